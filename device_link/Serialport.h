#pragma once

#include <functional>
#include <optional>
#include <string>

#include "device_link/LinkResult.h"
#include "platform/SerialApi.h"
#include "platform/SerialDeviceMap.h"

namespace device_link {

// The controller's line speed; the programs open every port at it.
inline constexpr int kControllerBaudRate = 115200;

// The serial line to the wall controller: opens a port by number (or a device by path),
// writes bytes one at a time with a bounded wait for each, flushes, and closes. There is
// one instance for the whole window program. The controller never answers; the read side
// serves only to drain what arrives anyway (line noise, an echo).
//
// Every wait has a limit (a byte 1000 ms, the flush after a frame 5000 ms, input 2000 ms),
// so a stuck or vanished device costs at most those and never hangs the calling thread.
// A byte the line does not take within its wait ends that frame: the rest is dropped, so
// the line never carries a frame's tail without its head. A device that refuses a write or
// hangs up is lost: the port closes itself and tells whoever asked (SetLossHandler).
class TSerialPort {
  public:
    TSerialPort();  // on the real POSIX serial functions, or a network line for an address
    explicit TSerialPort(platform::SerialApi& api);  // on a seam of the caller's (tests)
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // The serial device map that port numbers are opened through, resolved by the program
    // once at start. A port handed none reads the environment's map when it opens by
    // number (a test, a benchmark).
    void UseDeviceMap(platform::SerialDeviceMap map) { deviceMap_ = std::move(map); }

    // Parity and stop bits for the opens that follow: as the device has them (the default,
    // the panel's way), or none and one whatever an earlier program left (a listener's).
    void UseFraming(platform::Framing framing) { framing_ = framing; }

    // Opens port `portNumber` (1 to 256) through the serial device map at `baud`, 8 data
    // bits, raw. False, and still closed, when the port is missing, held elsewhere, not a
    // serial line or refuses the rate. On a port already open: true, and it keeps its
    // settings.
    bool Open(int portNumber, int baud);
    // The same for port `portNumber` whose device a listing of the map has already found,
    // so that one listing serves both the port box and the open.
    bool OpenListed(int portNumber, const std::string& devicePath, int baud);
    // The same for a device named by its path, outside the map.
    bool OpenDevice(const std::string& devicePath, int baud);

    // --- Opening off the port's own thread ---
    // A line opened and set up as OpenDevice does, but not yet the port's: made on any
    // thread (an open may wait on a network gateway for seconds), then handed to the port
    // on the thread that uses it (Adopt). A line never handed over is closed when it goes.
    class PreparedLine {
      public:
        PreparedLine() = default;
        ~PreparedLine();
        PreparedLine(PreparedLine&& other) noexcept;
        PreparedLine& operator=(PreparedLine&& other) noexcept;
        PreparedLine(const PreparedLine&) = delete;
        PreparedLine& operator=(const PreparedLine&) = delete;

        bool IsOpen() const { return handle_ != platform::kNoSerialHandle; }
        // What came of the open, as LastOpen() tells it after OpenDevice.
        const LinkResult& Result() const { return result_; }
        // Closes the line now.
        void Release();

      private:
        friend class TSerialPort;
        platform::SerialApi* api_ = nullptr;
        platform::SerialHandle handle_ = platform::kNoSerialHandle;
        LinkResult result_;
        int baud_ = 0;
    };
    // Opens and sets up `devicePath` at `baud` without touching the port's own state, so it
    // may run on another thread while the port is used (closed) on its own.
    PreparedLine PrepareDevice(const std::string& devicePath, int baud) const;
    // Makes `line` the port's open device, as port `portNumber` (0 for a device outside
    // the map), and records its outcome as LastOpen. False, and the line closed, when it
    // did not open or the port is open already.
    bool Adopt(PreparedLine line, int portNumber);
    // Always true; on a closed port it does nothing.
    bool Close();
    bool IsOpened() const;
    // True when the line took the byte within its wait.
    bool WriteCommByte(unsigned char b);
    // Writes each byte on its own, then waits for the line to drain. The number of bytes
    // the line took: `length` when all went out (0 when it is not positive), fewer when a
    // byte was not taken in time or the device was lost; 0 without a call when closed.
    int SendData(const char* data, int length);
    // Bytes waiting to be read, after waiting up to 2000 ms for the first.
    int ReadDataWaiting();
    // Reads what is waiting, at most `limit` bytes, and discards the rest.
    int ReadData(void* buffer, int limit);
    // Reads what has arrived, at most `limit` bytes (limit > 0), neither waiting nor
    // discarding the rest: a listener's read, where every byte counts. Done with the count
    // (a terminal may say 0 for nothing), WouldBlock for nothing yet, Failed when the line
    // has ended (a gateway that closed, a device in error) or the port is closed.
    platform::ReadResult ReadAvailable(void* buffer, int limit);

    // What came of the last Open: why it failed, the device the port stood for (empty when
    // the map knows no such port) and the errno behind it; ok after a successful Open.
    const LinkResult& LastOpen() const { return lastOpen_; }
    platform::OpenFailure LastOpenFailure() const { return lastOpen_.failure; }
    const std::string& LastOpenDevice() const { return lastOpen_.device; }
    int LastOpenErrno() const { return lastOpen_.errorNumber; }
    // What came of the last SendData that wrote: ok when the line took every byte.
    const LinkResult& LastSend() const { return lastSend_; }

    // --- Loss of the device ---
    // Looks, without waiting, whether the open device has gone; if so the port is lost as
    // by a failed write. False when the port is not open (any more).
    bool CheckLink();
    // Called once for each loss, after the port has closed itself.
    void SetLossHandler(std::function<void()> handler) { lossHandler_ = std::move(handler); }
    // How many times a device was lost while open, ever; a sender that sees this change
    // knows that what it was sending was cut off.
    unsigned Losses() const { return losses_; }

    // The open port's number (0 for a device opened by path) and device; after a loss or
    // a close, those of the port that was open last.
    int PortNumber() const { return portNumber_; }
    const std::string& Device() const { return device_; }
    // The open device, for watching it; kNoSerialHandle while closed.
    platform::SerialHandle Handle() const { return PortHandle; }

  private:
    platform::WriteResult WriteOne(unsigned char b);
    void Lose(int errorNumber);

    platform::SerialApi& api_;
    std::optional<platform::SerialDeviceMap> deviceMap_;

    // The open device; kNoSerialHandle before the first Open and after Close.
    platform::SerialHandle PortHandle;
    // Every wait on it is bounded by the seam's poll() limits.
    bool OpenFlag;

    platform::Framing framing_ = platform::Framing::AsFound;
    LinkResult lastOpen_;
    LinkResult lastSend_;
    int portNumber_ = 0;
    std::string device_;
    unsigned losses_ = 0;
    std::function<void()> lossHandler_;
};

}  // namespace device_link
