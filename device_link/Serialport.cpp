#include "device_link/Serialport.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "device_link/Trace.h"
#include "platform/NetworkSerialApi.h"
#include "platform/PosixSerialApi.h"
#include "platform/SerialDeviceMap.h"
#include "platform/SerialRouter.h"

namespace device_link {

namespace {

constexpr int kByteWaitMs = 1000;    // per byte the line does not take at once
constexpr int kFlushLimitMs = 5000;  // for a whole frame to leave the line
constexpr int kInputWaitMs = 2000;
constexpr int kByteSize = 8;

// A local tty, or a line behind a network gateway when the device is an address; an RFC
// 2217 gateway is asked for the controller's speed as the local open sets it. Function-
// local statics, so that they outlive any static TSerialPort that reached them while
// being made.
platform::SerialApi& DefaultSerialApi() {
    static platform::NetworkSerialApi network(kControllerBaudRate);
    static platform::SerialRouter router(platform::PosixSerialApi::Instance(), network);
    return router;
}

}  // namespace

TSerialPort::TSerialPort() : TSerialPort(DefaultSerialApi()) {}

TSerialPort::TSerialPort(platform::SerialApi& api)
    : api_(api), PortHandle(platform::kNoSerialHandle), OpenFlag(false) {}

TSerialPort::~TSerialPort() {
    Close();
}

bool TSerialPort::Open(int portNumber, int baud) {
    if (OpenFlag) {
        return true;
    }
    // The one place a port number becomes a device; the seam sees only the device.
    const std::optional<std::string> device =
        (deviceMap_ ? *deviceMap_ : platform::SerialDeviceMap::FromEnvironment())
            .DeviceOf(portNumber);
    if (!device) {
        lastOpen_ = {platform::OpenFailure::NoSuchPort, ENOENT, {}};
        Trace("open COM" + std::to_string(portNumber) + ": no such port");
        return false;
    }
    return OpenListed(portNumber, *device, baud);
}

bool TSerialPort::OpenListed(int portNumber, const std::string& devicePath, int baud) {
    if (OpenFlag) {
        return true;
    }
    if (!OpenDevice(devicePath, baud)) {
        return false;
    }
    portNumber_ = portNumber;
    return true;
}

bool TSerialPort::OpenDevice(const std::string& devicePath, int baud) {
    if (OpenFlag) {
        return true;
    }
    return Adopt(PrepareDevice(devicePath, baud), 0);
}

TSerialPort::PreparedLine TSerialPort::PrepareDevice(const std::string& devicePath,
                                                     int baud) const {
    PreparedLine line;
    line.api_ = &api_;
    line.baud_ = baud;
    const platform::OpenResult opened = api_.OpenDevice(devicePath);
    line.result_ = {opened.error.failure, opened.error.errorNumber, devicePath};
    if (opened.handle == platform::kNoSerialHandle) {
        if (line.result_.ok()) {
            line.result_.failure = platform::OpenFailure::Other;
        }
        Trace("open " + devicePath + " failed: " + ErrnoText(line.result_.errorNumber));
        return line;
    }

    // The tty layer sizes its own queues: there are none to set here.
    platform::LineSettings settings;
    bool ok = api_.GetLineSettings(opened.handle, settings);
    if (ok) {
        settings.baudRate = baud;
        settings.byteSize = kByteSize;
        settings.raw = true;  // frames are binary: 0x0A must leave as 0x0A, 0x11 is no XON
        settings.framing = framing_;
        ok = api_.SetLineSettings(opened.handle, settings);
    }
    if (!ok) {
        line.result_ = {platform::OpenFailure::SettingsRefused, errno, devicePath};
        Trace("open " + devicePath + ": line settings refused");
        api_.ClosePort(opened.handle);
        return line;
    }
    api_.Purge(opened.handle, platform::PurgeQueues::Both);
    line.handle_ = opened.handle;
    return line;
}

bool TSerialPort::Adopt(PreparedLine line, int portNumber) {
    if (OpenFlag || line.api_ != &api_) {
        return false;  // the line closes as it goes
    }
    lastOpen_ = line.result_;
    if (!line.IsOpen()) {
        return false;
    }
    PortHandle = std::exchange(line.handle_, platform::kNoSerialHandle);
    OpenFlag = true;
    portNumber_ = portNumber;
    device_ = lastOpen_.device;
    Trace("open " + device_ + ": open at " + std::to_string(line.baud_) + " baud");
    return true;
}

TSerialPort::PreparedLine::~PreparedLine() {
    Release();
}

TSerialPort::PreparedLine::PreparedLine(PreparedLine&& other) noexcept
    : api_(other.api_),
      handle_(std::exchange(other.handle_, platform::kNoSerialHandle)),
      result_(std::move(other.result_)),
      baud_(other.baud_) {}

TSerialPort::PreparedLine& TSerialPort::PreparedLine::operator=(PreparedLine&& other) noexcept {
    if (this != &other) {
        Release();
        api_ = other.api_;
        handle_ = std::exchange(other.handle_, platform::kNoSerialHandle);
        result_ = std::move(other.result_);
        baud_ = other.baud_;
    }
    return *this;
}

void TSerialPort::PreparedLine::Release() {
    if (api_ == nullptr || handle_ == platform::kNoSerialHandle) {
        return;
    }
    // As Close does: nothing queued is waited for.
    api_->Purge(handle_, platform::PurgeQueues::Both);
    api_->ClosePort(handle_);
    Trace("close " + result_.device + " (opened, never used)");
    handle_ = platform::kNoSerialHandle;
}

bool TSerialPort::Close() {
    if (!OpenFlag || PortHandle == platform::kNoSerialHandle) {
        return true;
    }
    // Emptying the output queue first also keeps the driver from holding the close until
    // unsent bytes have gone out.
    api_.Purge(PortHandle, platform::PurgeQueues::Both);
    api_.ClosePort(PortHandle);
    OpenFlag = false;
    PortHandle = platform::kNoSerialHandle;
    Trace("close " + device_);
    return true;
}

bool TSerialPort::IsOpened() const {
    return OpenFlag;
}

void TSerialPort::Lose(int errorNumber) {
    Trace("lost " + device_ + ": " + ErrnoText(errorNumber));
    // Nothing queued can reach a device that is gone; drop it rather than wait on it.
    api_.Purge(PortHandle, platform::PurgeQueues::Both);
    api_.ClosePort(PortHandle);
    OpenFlag = false;
    PortHandle = platform::kNoSerialHandle;
    ++losses_;
    if (lossHandler_) {
        lossHandler_();
    }
}

bool TSerialPort::CheckLink() {
    if (!OpenFlag || PortHandle == platform::kNoSerialHandle) {
        return false;
    }
    if (api_.HasGone(PortHandle)) {
        Lose(EIO);
        return false;
    }
    return true;
}

platform::WriteResult TSerialPort::WriteOne(unsigned char b) {
    const platform::WriteResult result = api_.WriteByte(PortHandle, b, kByteWaitMs);
    if (result.outcome == platform::WriteOutcome::Failed) {
        Lose(result.errorNumber);
    }
    return result;
}

bool TSerialPort::WriteCommByte(unsigned char b) {
    if (!OpenFlag || PortHandle == platform::kNoSerialHandle) {
        return false;
    }
    return WriteOne(b).outcome == platform::WriteOutcome::Written;
}

int TSerialPort::SendData(const char* data, int length) {
    if (!OpenFlag || PortHandle == platform::kNoSerialHandle) {
        return 0;
    }
    const int count = data != nullptr ? std::max(length, 0) : 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    lastSend_ = {platform::OpenFailure::None, 0, device_};
    for (int i = 0; i < count; ++i) {
        const platform::WriteResult result = WriteOne(bytes[i]);
        if (result.outcome == platform::WriteOutcome::Written) {
            continue;
        }
        lastSend_ = result.outcome == platform::WriteOutcome::TimedOut
                        ? LinkResult{platform::OpenFailure::Other, ETIMEDOUT, device_}
                        : LinkResult{platform::OpenFailure::Lost, result.errorNumber, device_};
        // Whatever is left of the frame is dropped: sent after a gap, the controller would
        // read it as the start of a frame.
        if (TraceOn()) {
            Trace("frame " + HexBytes(bytes, count) + ": byte " + std::to_string(i + 1) + " of " +
                  std::to_string(count) +
                  (result.outcome == platform::WriteOutcome::TimedOut
                       ? " not taken within " + std::to_string(kByteWaitMs) +
                             " ms; rest of the frame dropped"
                       : " failed: " + ErrnoText(result.errorNumber) + "; port lost"));
        }
        return i;
    }
    // A line that fails before the frame has left (a gateway that stopped reading, then
    // reset) loses the frame with it: none of it counts as sent. One that only took longer
    // than the limit (a local line held by flow control) still sends it.
    const platform::WriteResult drained = api_.Drain(PortHandle, kFlushLimitMs);
    if (drained.outcome == platform::WriteOutcome::Failed) {
        lastSend_ = {platform::OpenFailure::Lost, drained.errorNumber, device_};
        if (TraceOn()) {
            Trace("frame " + HexBytes(bytes, count) + ": did not leave within " +
                  std::to_string(kFlushLimitMs) + " ms (" + ErrnoText(drained.errorNumber) +
                  "); port lost");
        }
        Lose(drained.errorNumber);
        return 0;
    }
    if (TraceOn()) {
        Trace("frame " + HexBytes(bytes, count) + ": written");
    }
    return count;
}

int TSerialPort::ReadDataWaiting() {
    if (!OpenFlag || PortHandle == platform::kNoSerialHandle) {
        return 0;
    }
    api_.WaitForInput(PortHandle, kInputWaitMs);
    return std::max(api_.BytesWaiting(PortHandle), 0);
}

int TSerialPort::ReadData(void* buffer, int limit) {
    if (!OpenFlag || PortHandle == platform::kNoSerialHandle) {
        return 0;
    }
    const int waiting = api_.BytesWaiting(PortHandle);
    if (waiting <= 0) {
        return 0;
    }
    const int wanted = buffer != nullptr ? std::min(waiting, limit) : 0;
    int count = 0;
    if (wanted > 0) {
        platform::ReadResult result = api_.Read(PortHandle, buffer, wanted);
        if (result.status == platform::ReadStatus::WouldBlock) {
            api_.WaitForInput(PortHandle, kInputWaitMs);
            result = api_.Read(PortHandle, buffer, wanted);
        }
        if (result.status == platform::ReadStatus::Failed) {
            return 0;
        }
        count = result.status == platform::ReadStatus::Done ? result.count : 0;
    }
    api_.Purge(PortHandle, platform::PurgeQueues::Input);
    return count;
}

platform::ReadResult TSerialPort::ReadAvailable(void* buffer, int limit) {
    if (!OpenFlag || PortHandle == platform::kNoSerialHandle || buffer == nullptr || limit <= 0) {
        return {platform::ReadStatus::Failed, 0};
    }
    return api_.Read(PortHandle, buffer, limit);
}

}  // namespace device_link
