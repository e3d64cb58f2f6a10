#pragma once

#include <termios.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/SerialApi.h"

namespace platform {

// The serial seam on a POSIX tty driver (Linux).
//
// A device is opened non-blocking and every wait is a poll() with a limit, so that no
// call on a stuck or vanished device waits for ever. A device counts as
// held when another open file has it locked (flock) or in exclusive mode (TIOCEXCL), or a
// live process names it in a UUCP lock file. While it is ours we hold the flock and the
// UUCP lock, the two that end provably with their holder; never the exclusive mode, which
// outlives a holder that is killed while anything else keeps the terminal open.
class PosixSerialApi final : public SerialApi {
  public:
    // The instance TSerialPort uses by default. It has no state; being a function-local
    // static it outlives any static TSerialPort that reached it during construction.
    static PosixSerialApi& Instance();

    OpenResult OpenDevice(const std::string& devicePath) override;
    bool GetLineSettings(SerialHandle handle, LineSettings& settings) override;
    bool SetLineSettings(SerialHandle handle, const LineSettings& settings) override;
    void Purge(SerialHandle handle, PurgeQueues queues) override;
    WriteResult WriteByte(SerialHandle handle, unsigned char byte, int waitMs) override;
    WriteResult Drain(SerialHandle handle, int limitMs) override;
    bool HasGone(SerialHandle handle) override;
    void ClosePort(SerialHandle handle) override;
    int BytesWaiting(SerialHandle handle) override;
    bool WaitForInput(SerialHandle handle, int limitMs) override;
    ReadResult Read(SerialHandle handle, void* buffer, int count) override;

  private:
    // The UUCP lock file taken with each open handle. Several threads open and close ports
    // at once (a group send, lcdwall-serve's lines), so the map has a lock of its own.
    std::mutex lockFilesMutex_;
    std::map<SerialHandle, std::string> lockFiles_;
};

// The driver's record as the seam carries it, and back.
DriverRecord ToDriverRecord(const termios& t);
termios ToTermios(const DriverRecord& record);
LineSettings LineSettingsOf(int baudRate, int byteSize, bool raw, const termios& driver);

// The driver's record with `settings` applied: the rate, the byte size and, when asked,
// raw transfer and no parity with one stop bit; hardware flow control and the rest stay as
// in settings.driver. nullopt for a rate or byte size that termios cannot express.
std::optional<termios> ToTermios(const LineSettings& settings);

}  // namespace platform
