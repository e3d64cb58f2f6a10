/*
 * Serves HttpBackend over real serial ports. Add opens a device, hooks its loss to a Lost event
 * and starts one sender thread that runs Run for that line. Submit puts a unit on the named open
 * line's queue and wakes that line's thread. The thread takes units in arrival order, sends each
 * command through a Sink, tells listeners about each CommandSent, then calls the unit's done with
 * the outcome. mutex_ guards the line list, listeners and counters, while each Line's own mutex
 * guards its queue and stopping flag; the destructor sets each stopping flag and joins every
 * thread.
 */
#include "PtyLines.h"

#include "device_link/FrameSender.h"

using device_link::FrameSink;
using device_link::kControllerBaudRate;
using device_link::LineEvent;
using device_link::SendFrame;
using device_link::SendWordCommand;
using device_link::TSerialPort;
using device_link::WordCommand;

namespace testing_support {

namespace {

// Thrown by Sink to leave SendWordCommand partway through a unit and land in Run's catch.
struct LineFailed {};

// Stops a unit at the first frame the line does not take.
class Sink : public FrameSink {
  public:
    explicit Sink(TSerialPort& port) : port_(port) {}
    bool SendFrame(const unsigned char* bytes, int length) override {
        // The leading :: reaches the free SendFrame brought in by the using declaration above, not
        // this override.
        if (!::SendFrame(port_, bytes, length)) {
            throw LineFailed{};
        }
        return true;
    }

  private:
    TSerialPort& port_;
};

}  // namespace

// Run returns only once its queue is empty, so units queued before destruction are still sent
// before join returns.
PtyLines::~PtyLines() {
    for (const std::unique_ptr<Line>& line : lines_) {
        {
            std::lock_guard lock(line->mutex);
            line->stopping = true;
        }
        line->changed.notify_all();
        line->sender.join();
    }
}

bool PtyLines::Add(const std::string& name, const std::string& device) {
    auto line = std::make_unique<Line>();
    line->name = name;
    line->device = device;
    if (!line->port.OpenDevice(device, kControllerBaudRate)) {
        return false;
    }
    Line* raw = line.get();
    // raw stays valid after the move below because the Line lives on the heap and lines_ keeps it
    // until destruction.
    line->port.SetLossHandler([this, raw] { Tell({LineEvent::Kind::Lost, raw->name, {}, {}}); });
    line->sender = std::thread([this, raw] { Run(*raw); });
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    return true;
}

std::vector<HeldLineStatus> PtyLines::Ports() {
    std::lock_guard lock(mutex_);
    std::vector<HeldLineStatus> ports;
    for (const std::unique_ptr<Line>& line : lines_) {
        std::lock_guard lineLock(line->mutex);
        ports.push_back({line->name, line->device, line->port.IsOpened()});
    }
    return ports;
}

HttpBackend::Accepted PtyLines::Submit(const std::string& portName, std::vector<WordCommand> unit,
                                       const std::string& sender,
                                       std::function<void(UnitOutcome)> done) {
    std::lock_guard lock(mutex_);
    // Counts every call, including those answered NoSuchPort or Lost.
    ++submitted_;
    for (const std::unique_ptr<Line>& line : lines_) {
        if (line->name != portName) {
            continue;
        }
        {
            std::lock_guard lineLock(line->mutex);
            if (!line->port.IsOpened()) {
                return Accepted::Lost;
            }
            line->queue.push_back({std::move(unit), sender, std::move(done)});
        }
        line->changed.notify_all();
        return Accepted::Queued;
    }
    return Accepted::NoSuchPort;
}

void PtyLines::Run(Line& line) {
    for (;;) {
        Unit unit;
        {
            std::unique_lock lock(line.mutex);
            line.changed.wait(lock, [&] { return line.stopping || !line.queue.empty(); });
            // An empty queue here means stopping is set; units still queued at stop are sent
            // before this point is reached.
            if (line.queue.empty()) {
                return;
            }
            unit = std::move(line.queue.front());
            line.queue.pop_front();
        }
        UnitOutcome outcome;
        Sink sink(line.port);
        try {
            for (const WordCommand& command : unit.commands) {
                SendWordCommand(sink, command);
                outcome.sent.push_back(command.words);
                Tell({LineEvent::Kind::CommandSent, line.name, command.words, unit.sender});
            }
            outcome.complete = true;
        } catch (const LineFailed&) {
            outcome.failure = "the line was lost";
        }
        unit.done(std::move(outcome));
    }
}

int PtyLines::Subscribe(std::function<void(const LineEvent&)> listener) {
    std::lock_guard lock(mutex_);
    listeners_[nextToken_] = std::move(listener);
    return nextToken_++;
}

void PtyLines::Unsubscribe(int token) {
    std::lock_guard lock(mutex_);
    listeners_.erase(token);
}

// Listeners must not call back into Subscribe, Unsubscribe, Submit or Ports: mutex_ is held while
// they run and is not recursive.
void PtyLines::Tell(const LineEvent& event) {
    std::lock_guard lock(mutex_);
    for (const auto& [token, listener] : listeners_) {
        listener(event);
    }
}

int PtyLines::Submitted() {
    std::lock_guard lock(mutex_);
    return submitted_;
}

}  // namespace testing_support
