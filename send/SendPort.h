#pragma once

// The port lcdwall-send holds for the whole call: opened by the window's port number or by
// a device path, exclusively, as the window opens it; commands sent through it stop at the
// first write the line refuses.

#include <string>
#include <vector>

#include "device_link/CommandWords.h"
#include "device_link/Serialport.h"

class SendPort {
  public:
    bool OpenNumber(int number);
    bool OpenDevice(const std::string& device);
    // Why the last open failed, for the operator: "cannot open COM3 (/dev/ttyUSB0): ...".
    std::string OpenFailureMessage() const;
    // Why the last open failed, and the device the port stood for (empty when none).
    platform::OpenFailure LastOpenFailure() const { return port_.LastOpenFailure(); }
    const std::string& LastOpenDevice() const { return port_.LastOpenDevice(); }
    // The open device; frees the port.
    const std::string& Device() const { return port_.Device(); }
    void Close() { port_.Close(); }

    // Sends one command with its pauses; false as soon as the line fails, the rest of
    // the command unsent and no more pauses taken.
    bool Send(const WordCommand& command);

  private:
    TSerialPort port_;
    std::string what_;  // "COM3" or the device path, for messages
};

// "COM3\t/dev/ttyUSB0": each port the window would list, with the device it opens.
std::vector<std::string> ListedPortLines();
