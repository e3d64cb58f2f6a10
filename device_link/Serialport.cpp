#include "device_link/Serialport.h"

#include <algorithm>
#include <string>

#include "platform/PosixSerialApi.h"

namespace {

constexpr int kByteWaitMs = 1000;    // per byte the line does not take at once
constexpr int kFlushLimitMs = 5000;  // the Win32 port's total write timeout
constexpr int kInputWaitMs = 2000;
constexpr int kByteSize = 8;

}  // namespace

TSerialPort::TSerialPort() : TSerialPort(platform::PosixSerialApi::Instance()) {}

TSerialPort::TSerialPort(platform::SerialApi& api)
    : api_(api), PortHandle(platform::kNoSerialHandle), OpenFlag(false) {}

TSerialPort::~TSerialPort() {
    Close();
}

bool TSerialPort::Open(int port, int baud) {
    if (OpenFlag) {
        return true;
    }
    // The port's name, never a path: only the device map turns it into one.
    const platform::OpenResult opened = api_.OpenPort("com" + std::to_string(port));
    lastFailure_ = opened.failure;
    lastDevice_ = opened.device;
    PortHandle = opened.handle;
    if (PortHandle == platform::kNoSerialHandle) {
        if (lastFailure_ == platform::OpenFailure::None) {
            lastFailure_ = platform::OpenFailure::Other;
        }
        return false;
    }

    // No counterpart to Win32's SetupComm: the tty layer sizes its own queues, so there
    // is nothing to set and nothing of it to fail.
    platform::LineSettings line;
    bool ok = api_.GetLineSettings(PortHandle, line);
    if (ok) {
        line.baudRate = baud;
        line.byteSize = kByteSize;
        line.raw = true;  // frames are binary: 0x0A must leave as 0x0A, 0x11 is no XON
        ok = api_.SetLineSettings(PortHandle, line);
    }
    if (!ok) {
        lastFailure_ = platform::OpenFailure::SettingsRefused;
        api_.ClosePort(PortHandle);
        PortHandle = platform::kNoSerialHandle;
        return false;
    }

    api_.Purge(PortHandle, platform::PurgeQueues::Both);
    OpenFlag = true;
    return true;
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
    return true;
}

bool TSerialPort::IsOpened() const {
    return OpenFlag;
}

bool TSerialPort::WriteCommByte(unsigned char b) {
    // Whether the byte went out, waited in vain or met a dead device, the next byte is
    // written regardless; a byte not taken within the wait is simply not written.
    api_.WriteByte(PortHandle, b, kByteWaitMs);
    return true;
}

int TSerialPort::SendData(const char* data, int length) {
    if (!OpenFlag || PortHandle == platform::kNoSerialHandle) {
        return 0;
    }
    const int count = data != nullptr ? std::max(length, 0) : 0;
    for (int i = 0; i < count; ++i) {
        WriteCommByte(static_cast<unsigned char>(data[i]));
    }
    api_.Drain(PortHandle, kFlushLimitMs);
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
