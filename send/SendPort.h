#pragma once

// The port lcdwall-send holds for the whole call: opened by the window's port number or by
// a device path, exclusively, as the window opens it; commands sent through it stop at the
// first write the line refuses.

#include <string>
#include <vector>

#include "device_link/CommandWords.h"
#include "device_link/Serialport.h"
#include "platform/SerialDeviceMap.h"

class SendPort {
  public:
    // Port numbers are opened through `map`, the program's serial device map.
    explicit SendPort(const platform::SerialDeviceMap& map) { port_.UseDeviceMap(map); }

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

    // Sends one command with its pauses; a failure as soon as the line fails, after the
    // pause of the frame that met it, the rest of the command unsent.
    device_link::LinkResult Send(const device_link::WordCommand& command);
    // True once a stop signal has ended a Send: nothing more is to be sent.
    bool Stopped() const { return stopped_; }

  private:
    device_link::TSerialPort port_;
    std::string what_;  // "COM3" or the device path, for messages
    bool stopped_ = false;
};

// "COM3\t/dev/ttyUSB0": each port the window would list from `map`, with the device it
// opens.
std::vector<std::string> ListedPortLines(const platform::SerialDeviceMap& map);
