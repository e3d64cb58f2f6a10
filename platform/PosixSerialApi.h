#pragma once

#include <termios.h>

#include <optional>

#include "platform/SerialApi.h"

namespace platform {

// The serial seam on a POSIX tty driver (Linux).
//
// A port is opened non-blocking and every wait is a poll() with a limit, which is what the
// Win32 overlapped records, events and write timeouts amounted to. A port counts as
// held when another open file has it locked (flock) or in exclusive mode (TIOCEXCL); we
// take both while it is ours. The names resolve through SerialDeviceMap::FromEnvironment()
// at each open, so the map always reflects what is plugged in now.
class PosixSerialApi final : public SerialApi {
  public:
    // The instance TSerialPort uses by default. It has no state; being a function-local
    // static it outlives any static TSerialPort that reached it during construction.
    static PosixSerialApi& Instance();

    OpenResult OpenPort(const std::string& portName) override;
    bool GetLineSettings(SerialHandle handle, LineSettings& settings) override;
    bool SetLineSettings(SerialHandle handle, const LineSettings& settings) override;
    void Purge(SerialHandle handle, PurgeQueues queues) override;
    WriteOutcome WriteByte(SerialHandle handle, unsigned char byte, int waitMs) override;
    void Drain(SerialHandle handle, int limitMs) override;
    void ClosePort(SerialHandle handle) override;
    int BytesWaiting(SerialHandle handle) override;
    bool WaitForInput(SerialHandle handle, int limitMs) override;
    ReadResult Read(SerialHandle handle, void* buffer, int count) override;
};

// The driver's record with `settings` applied: the rate, the byte size and, when asked,
// raw transfer; parity, stop bits, hardware flow control and the rest stay as in
// settings.driver. nullopt for a rate or byte size that termios cannot express.
std::optional<termios> ToTermios(const LineSettings& settings);

}  // namespace platform
