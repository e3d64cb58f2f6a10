#pragma once

#include <termios.h>

#include <string>

namespace platform {

// An open serial device: a file descriptor on the real driver, any token a fake likes.
using SerialHandle = int;
inline constexpr SerialHandle kNoSerialHandle = -1;

// The line settings as the driver reports them and as they are written back: the fields
// the port sets, and the driver's whole record for everything else (parity, stop bits,
// hardware flow control), which a write keeps as it found it.
struct LineSettings {
    int baudRate = 0;  // bits per second; 0 when the driver's rate has no number here
    int byteSize = 0;  // data bits, 5 to 8
    bool raw = false;  // bytes pass both ways untouched: no echo, no translation, no
                       // software flow control, modem-control lines ignored
    termios driver{};  // the driver's record as read
};

enum class PurgeQueues { Input, Both };

enum class WriteOutcome {
    Written,   // the byte is with the driver
    TimedOut,  // the line took nothing within the wait; the byte was not written
    Failed,    // the device refused it (gone, hung up); no wait was spent
};

enum class ReadStatus { Done, WouldBlock, Failed };
struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    int count = 0;  // bytes read when Done
};

// Why a port did not open, as far as the system can tell, so the operator can be told
// what to do about it.
enum class OpenFailure {
    None,
    NoSuchPort,        // the map has no such port, or its device is gone
    PermissionDenied,  // the user may not use the device
    InUse,             // another holder has the port
    NotASerialPort,    // the device is no terminal
    SettingsRefused,   // the driver would not take 115200 baud, 8 data bits
    Other,
};

// The outcome of opening a port: a handle, or why there is none. `device` names what the
// port resolved to, when it resolved at all.
struct OpenResult {
    SerialHandle handle = kNoSerialHandle;
    OpenFailure failure = OpenFailure::None;
    std::string device;
};

// The serial driver's operations that TSerialPort is built on, one platform step each.
// The port's own logic (what is called, in which order, with which limits, and what a
// failure means) lives in TSerialPort; a fake of this class records those steps in tests.
class SerialApi {
  public:
    virtual ~SerialApi() = default;

    // Opens the port called `portName` ("com3") for reading and writing, as the serial
    // device map resolves it, exclusively: a port that another holder has open does not
    // open. Never waits. On any failure no handle, why, and nothing left held.
    virtual OpenResult OpenPort(const std::string& portName) = 0;

    virtual bool GetLineSettings(SerialHandle handle, LineSettings& settings) = 0;
    // Fails when the driver does not take the settings as given.
    virtual bool SetLineSettings(SerialHandle handle, const LineSettings& settings) = 0;

    // Discards what is queued in the given direction. Result not reported: there is
    // nothing a caller could do about it.
    virtual void Purge(SerialHandle handle, PurgeQueues queues) = 0;

    // Writes one byte, waiting at most waitMs for the line to take it.
    virtual WriteOutcome WriteByte(SerialHandle handle, unsigned char byte, int waitMs) = 0;

    // Waits until the driver has sent what it holds, at most limitMs.
    virtual void Drain(SerialHandle handle, int limitMs) = 0;

    // Releases the device and whatever OpenPort took with it.
    virtual void ClosePort(SerialHandle handle) = 0;

    // Bytes in the input queue; negative on failure.
    virtual int BytesWaiting(SerialHandle handle) = 0;
    // Waits at most limitMs for input; true when some has arrived.
    virtual bool WaitForInput(SerialHandle handle, int limitMs) = 0;
    // Reads up to `count` bytes (count > 0) without waiting.
    virtual ReadResult Read(SerialHandle handle, void* buffer, int count) = 0;
};

}  // namespace platform
