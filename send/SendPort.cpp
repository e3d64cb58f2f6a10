#include "send/SendPort.h"

#include "device_link/FrameSender.h"
#include "platform/SerialDeviceMap.h"

namespace {

constexpr int kBaudRate = 115200;

// Raised by the sink when the line refuses a frame, so that a caption's remaining chunks
// neither go out nor wait out their pauses on a dead line.
struct LineLost {};

class PortSink : public FrameSink {
  public:
    explicit PortSink(TSerialPort& port) : port_(port) {}
    bool SendFrame(const unsigned char* bytes, int length) override {
        if (!::SendFrame(port_, bytes, length)) {
            throw LineLost{};
        }
        return true;
    }

  private:
    TSerialPort& port_;
};

}  // namespace

bool SendPort::OpenNumber(int number) {
    what_ = "COM" + std::to_string(number);
    return port_.Open(number, kBaudRate);
}

bool SendPort::OpenDevice(const std::string& device) {
    what_ = device;
    return false;  // PENDING: TSerialPort::OpenDevice
}

std::string SendPort::OpenFailureMessage() const {
    std::string message = "cannot open " + what_;
    if (!port_.LastOpenDevice().empty() && port_.LastOpenDevice() != what_) {
        message += " (" + port_.LastOpenDevice() + ")";
    }
    return message + ": PENDING reason";
}

bool SendPort::Send(const WordCommand& command) {
    PortSink sink(port_);
    try {
        SendWordCommand(sink, command);
    } catch (const LineLost&) {
        return false;
    }
    return true;
}

std::vector<std::string> ListedPortLines() {
    std::vector<std::string> lines;
    for (const platform::SerialDeviceEntry& entry :
         platform::SerialDeviceMap::FromEnvironment().Entries()) {
        lines.push_back(entry.data + "\t" + entry.device);
    }
    return lines;
}
