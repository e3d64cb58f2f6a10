#pragma once

#include <string>

#include "platform/SerialApi.h"

// The serial line to the wall controller: opens a port by number, writes bytes one at a
// time with a bounded wait for each, flushes, and closes. There is one instance for the
// whole program; it has a read side that the program never calls.
//
// Every wait has a limit (a byte 1000 ms, the flush after a frame 5000 ms, input 2000 ms),
// so a stuck or vanished device costs at most those and never hangs the window thread.
// Failures are silent: a byte that cannot be written is lost, and SendData still counts it.
class TSerialPort {
  public:
    TSerialPort();                                   // on the real POSIX serial functions
    explicit TSerialPort(platform::SerialApi& api);  // on a seam of the caller's (tests)
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // Opens port `port` ("com" + port through the device map) at `baud`, 8 data bits, raw.
    // False, and still closed, when the port is missing, held elsewhere, not a serial line
    // or refuses the rate. On a port already open: true, and it keeps its settings.
    bool Open(int port, int baud);
    // Always true; on a closed port it does nothing.
    bool Close();
    bool IsOpened() const;
    // Always true: a byte the line does not take is lost without a word.
    bool WriteCommByte(unsigned char b);
    // Writes each byte on its own, then waits for the line to drain. The number of bytes
    // attempted (length, or 0 when it is not positive); 0 without a call when closed.
    int SendData(const char* data, int length);
    // Bytes waiting to be read, after waiting up to 2000 ms for the first.
    int ReadDataWaiting();
    // Reads what is waiting, at most `limit` bytes, and discards the rest.
    int ReadData(void* buffer, int limit);

    // Why the last Open that failed did so, and the device the port stood for (empty when
    // the map knows no such port). None after a successful Open.
    platform::OpenFailure LastOpenFailure() const { return lastFailure_; }
    const std::string& LastOpenDevice() const { return lastDevice_; }

  private:
    platform::SerialApi& api_;

    // The open device; kNoSerialHandle before the first Open and after Close.
    platform::SerialHandle PortHandle;
    // No ReadRequest or WriteRequest: on Win32 those overlapped records and their events
    // served only to bound the waits, which the seam does here with poll() limits.
    bool OpenFlag;

    platform::OpenFailure lastFailure_ = platform::OpenFailure::None;
    std::string lastDevice_;
};
