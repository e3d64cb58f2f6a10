#include "send/SendPort.h"

#include <cstring>

#include "device_link/FrameSender.h"
#include "device_link/OpenFailureText.h"
#include "device_link/PortList.h"
#include "send/StopSignals.h"

using device_link::kControllerBaudRate;
using device_link::LineAnswer;
using device_link::LinkResult;
using device_link::ListedPort;
using device_link::ListPorts;
using device_link::OpenFailureReason;
using device_link::PortDisplayName;
using device_link::PortSink;
using device_link::SendFrame;
using device_link::SendWordCommand;
using device_link::WordCommand;

namespace {

constexpr int kEnglish = 1;  // messages to standard error are in English

// The port's sink, told of the stop signals: a frame asked for after one is not sent, and
// the pause after a frame ends as soon as one comes. Either way the message ends there.
class StoppablePortSink : public PortSink {
  public:
    using PortSink::PortSink;
    bool SendFrame(const unsigned char* bytes, int length) override {
        // Asked to stop: the frame before this one went out whole, and nothing follows.
        stopped_ = stopped_ || StopSignals::Caught() != 0;
        return !stopped_ && PortSink::SendFrame(bytes, length);
    }
    void Pause(unsigned milliseconds) override { StopSignals::PauseUnlessCaught(milliseconds); }
    LineAnswer AnswerAfterFrame() const override {
        // A stop signal during the frame or its pause: the frame was finished, the rest
        // of the message is not sent.
        return Stopped() ? LineAnswer::Stop : PortSink::AnswerAfterFrame();
    }
    bool Stopped() const { return stopped_ || StopSignals::Caught() != 0; }

  private:
    bool stopped_ = false;
};

}  // namespace

bool SendPort::OpenNumber(int number) {
    what_ = PortDisplayName(number);
    return port_.Open(number, kControllerBaudRate);
}

bool SendPort::OpenDevice(const std::string& device) {
    what_ = device;
    return port_.OpenDevice(device, kControllerBaudRate);
}

std::string SendPort::OpenFailureMessage() const {
    const LinkResult& opened = port_.LastOpen();
    const std::string& device = opened.device;
    std::string message = "cannot open " + what_;
    // The reasons name the device themselves; without one, the system's word for it.
    const std::string reason = OpenFailureReason(opened.failure, device, kEnglish);
    if (!reason.empty()) {
        message += ": " + reason;
    } else {
        if (!device.empty() && device != what_) {
            message += " (" + device + ")";
        }
        if (opened.errorNumber != 0) {
            message += std::string(": ") + std::strerror(opened.errorNumber);
        }
    }
    if (device.empty()) {
        message += "\n'lcdwall-send --list-ports' lists the ports there are.";
    }
    return message;
}

LinkResult SendPort::Send(const WordCommand& command) {
    StoppablePortSink sink(port_);
    const LineAnswer answer = SendWordCommand(sink, command);
    stopped_ = sink.Stopped();
    if (answer == LineAnswer::GoOn) {
        return {platform::OpenFailure::None, 0, port_.Device()};
    }
    // Refused by a line that is still open, or by one a lost device has closed.
    return port_.IsOpened() || !port_.LastSend().ok()
               ? port_.LastSend()
               : LinkResult{platform::OpenFailure::Lost, 0, port_.Device()};
}

std::vector<std::string> ListedPortLines(const platform::SerialDeviceMap& map) {
    std::vector<std::string> lines;
    for (const ListedPort& port : ListPorts(map)) {
        lines.push_back(PortDisplayName(port.number) + "\t" + port.device);
    }
    return lines;
}
