#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "platform/OpenFailure.h"

namespace platform {

// An open serial device: a file descriptor on the real driver, any token a fake likes.
using SerialHandle = int;
inline constexpr SerialHandle kNoSerialHandle = -1;

// The driver's own record of a line, carried untouched from a read to the write back. Its
// layout belongs to the platform's implementation; here it is only bytes, so that users of
// the seam need no system headers.
struct DriverRecord {
    static constexpr std::size_t kBytes = 128;
    alignas(8) std::array<unsigned char, kBytes> bytes{};

    bool operator==(const DriverRecord&) const = default;
};

// Parity and stop bits: as the driver has them (the panel's port keeps whatever the device
// was set to), or no parity and one stop bit whatever an earlier program left (a listener
// that must read what a panel with default settings sends). A gateway's line is the
// gateway's to set: a network line takes either and changes nothing.
enum class Framing { AsFound, NoParityOneStop };

// The line settings as the driver reports them and as they are written back: the fields
// the port sets, and the driver's whole record for everything else (hardware flow control,
// and parity and stop bits unless `framing` sets them), which a write keeps as it found it.
struct LineSettings {
    int baudRate = 0;  // bits per second; 0 when the driver's rate has no number here
    int byteSize = 0;  // data bits, 5 to 8
    bool raw = false;  // bytes pass both ways untouched: no echo, no translation, no
                       // software flow control, modem-control lines ignored
    Framing framing = Framing::AsFound;  // what a write does; a read reports AsFound
    DriverRecord driver{};
};

enum class PurgeQueues { Input, Both };

enum class WriteOutcome {
    Written,   // the byte is with the driver
    TimedOut,  // the line took nothing within the wait; the byte was not written
    Failed,    // the device refused it (gone, hung up); no wait was spent
};

struct WriteResult {
    WriteResult(WriteOutcome outcome_ = WriteOutcome::Written, int errorNumber_ = 0)
        : outcome(outcome_), errorNumber(errorNumber_) {}
    WriteOutcome outcome;
    int errorNumber;  // errno when Failed
};

enum class ReadStatus { Done, WouldBlock, Failed };
struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    int count = 0;  // bytes read when Done
};

// The outcome of opening a device: a handle, or why there is none.
struct OpenResult {
    SerialHandle handle = kNoSerialHandle;
    OpenError error;
};

// The serial driver's operations that TSerialPort is built on, one platform step each.
// The port's own logic (what is called, in which order, with which limits, and what a
// failure means) lives in TSerialPort; a fake of this class records those steps in tests.
// Port names and numbers never reach this seam: callers resolve them to a device first.
class SerialApi {
  public:
    virtual ~SerialApi() = default;

    // Opens the device at `devicePath` for reading and writing, exclusively: a device that
    // another holder has (open exclusively, locked, or named in a live UUCP lock file)
    // does not open. Output that another program suspended is resumed. Never waits. On any
    // failure no handle, why, and nothing left held.
    virtual OpenResult OpenDevice(const std::string& devicePath) = 0;

    virtual bool GetLineSettings(SerialHandle handle, LineSettings& settings) = 0;
    // Fails when the driver does not take the settings as given.
    virtual bool SetLineSettings(SerialHandle handle, const LineSettings& settings) = 0;

    // Discards what is queued in the given direction. Result not reported: there is
    // nothing a caller could do about it.
    virtual void Purge(SerialHandle handle, PurgeQueues queues) = 0;

    // Writes one byte, waiting at most waitMs for the line to take it.
    virtual WriteResult WriteByte(SerialHandle handle, unsigned char byte, int waitMs) = 0;

    // Waits until the driver has sent what it holds, at most limitMs. Written when all of it
    // has left; TimedOut when some is still queued at the limit (it may leave later);
    // Failed when the device failed first: what it held will never leave, and the device
    // has gone (HasGone).
    virtual WriteResult Drain(SerialHandle handle, int limitMs) = 0;

    // True once the device has gone: hung up, unplugged, or in error. Never waits.
    virtual bool HasGone(SerialHandle handle) = 0;

    // Releases the device and whatever OpenDevice took with it.
    virtual void ClosePort(SerialHandle handle) = 0;

    // Bytes in the input queue; negative on failure.
    virtual int BytesWaiting(SerialHandle handle) = 0;
    // Waits at most limitMs for input; true when some has arrived.
    virtual bool WaitForInput(SerialHandle handle, int limitMs) = 0;
    // Reads up to `count` bytes (count > 0) without waiting.
    virtual ReadResult Read(SerialHandle handle, void* buffer, int count) = 0;
};

}  // namespace platform
