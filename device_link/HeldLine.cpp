/*
 * Keeps one serial line to the controller, driven from a thread of its own. Start tries a first
 * open and then runs Run; Submit queues units of commands under the mutex and wakes the thread.
 * Run either sends the next unit, waits on the port and the wakeup, or, while the port is closed,
 * fails the queued units and retries the open on a timer. Once opened, a line is reopened only on
 * a device whose identity matches the first one's. Stop sets stopping_, wakes the thread and joins
 * it, after which Run fails what is left and closes the port.
 */
#include "device_link/HeldLine.h"

#include <array>

#include "device_link/FrameSender.h"
#include "device_link/OpenFailureText.h"
#include "platform/SerialDeviceMap.h"
#include "platform/ShareSocket.h"

namespace device_link {
namespace {

// Passed as the language argument to OpenFailureReason.
constexpr int kEnglish = 1;  // the log is in English

// "COM3 (/dev/ttyUSB0)", or the device alone when it is the line's name.
std::string Named(const std::string& name, const std::string& device) {
    // "COM3" with device "/dev/ttyUSB0" gives "COM3 (/dev/ttyUSB0)"; an empty device gives "COM3"
    // alone.
    return device.empty() || device == name ? name : name + " (" + device + ")";
}

}  // namespace

HeldLine::HeldLine(std::string name, int portNumber, std::string device,
                   platform::SerialDeviceMap map, Hooks hooks)
    : name_(std::move(name)),
      portNumber_(portNumber),
      device_(std::move(device)),
      map_(std::move(map)),
      hooks_(std::move(hooks)) {
    // Given before any open, so a port number resolves through the same map TryOpen consults.
    port_.UseDeviceMap(map_);
}

HeldLine::~HeldLine() {
    Stop();
}

std::string HeldLine::Device() const {
    std::lock_guard lock(mutex_);
    // Read under the mutex because Run's thread writes openDevice_; before the first open, the
    // configured device is returned.
    return openDevice_.empty() ? device_ : openDevice_;
}

std::string HeldLine::Identity() const {
    std::lock_guard lock(mutex_);
    return openDevice_.empty() ? std::string() : platform::LineIdentity(openDevice_);
}

// The thread starts even when the first open fails, so Run keeps retrying; the result reports only
// the first attempt.
bool HeldLine::Start() {
    const bool opened = TryOpen();
    thread_ = std::thread([this] { Run(); });
    return opened;
}

void HeldLine::Stop() {
    // A second Stop, or the destructor after Stop, finds no joinable thread and returns.
    if (!thread_.joinable()) {
        return;
    }
    stopping_ = true;
    // Wakes a Run blocked in WaitReadable, so it sees stopping_ without waiting for the port.
    wakeup_.Signal();
    thread_.join();
}

bool HeldLine::Submit(UnitToSend unit) {
    // Refused at once while the line is down or ending. A unit that passed this check just before
    // a loss is failed later by FailQueued.
    if (!open_ || stopping_) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(unit));
    }
    wakeup_.Signal();
    return true;
}

bool HeldLine::TryOpen() {
    std::string device = device_;
    if (portNumber_ != 0) {
        const std::optional<std::string> mapped = map_.DeviceOf(portNumber_);
        if (!mapped) {
            // lostLogged_ keeps a missing port from logging on every retry; a successful open
            // clears it.
            if (!lostLogged_ && hooks_.log) {
                hooks_.log(name_ + ": cannot open: " +
                           OpenFailureReason(platform::OpenFailure::NoSuchPort, {}, kEnglish) +
                           "; waiting for it");
            }
            lostLogged_ = true;
            return false;
        }
        device = *mapped;
    }
    // Only the first open records identity_. When that first device had no identity, the line is
    // never reopened.
    if (openedOnce_ && (!identity_ || platform::DeviceIdentityOf(device) != identity_)) {
        return false;  // another device under the old name, or none provably ours: wait
    }
    const bool opened = portNumber_ != 0 ? port_.Open(portNumber_, kControllerBaudRate)
                                         : port_.OpenDevice(device, kControllerBaudRate);
    if (!opened) {
        if (!lostLogged_ && hooks_.log) {
            hooks_.log(Named(name_, device) + ": cannot open: " + OpenFailureWhy(port_.LastOpen()) +
                       "; trying again");
        }
        lostLogged_ = true;
        return false;
    }
    if (!openedOnce_) {
        openedOnce_ = true;
        // Recorded only on the first open; later opens are compared against it.
        identity_ = platform::DeviceIdentityOf(device);
    }
    {
        std::lock_guard lock(mutex_);
        openDevice_ = device;
    }
    lostLogged_ = false;
    open_ = true;
    if (hooks_.log) {
        hooks_.log(Named(name_, device) + ": open at " + std::to_string(kControllerBaudRate) +
                   " baud");
    }
    return true;
}

void HeldLine::FailQueued(const std::string& why) {
    std::deque<UnitToSend> failed;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock and completed outside it, so no done callback runs while the
        // mutex is held. Each unit gets an empty UnitResult.
        failed.swap(queue_);
    }
    for (UnitToSend& unit : failed) {
        if (unit.done) {
            unit.done(UnitResult{}, why);
        }
    }
}

void HeldLine::RunUnit(UnitToSend& unit) {
    // A withdrawn unit returns before started and done, so neither callback runs for it.
    if (unit.withdrawn && unit.withdrawn->load()) {
        return;  // its sender has gone before it started
    }
    if (unit.started) {
        unit.started();
    }
    // Any frame the line does not take whole ends the unit; those it takes are the wall's.
    PortSink line(port_, [&](std::span<const unsigned char> frame) {
        if (hooks_.written) {
            hooks_.written(frame, unit.sender);
        }
    });
    // The predicate turns false once Stop is asked, and the callback reports each command with its
    // index.
    const UnitResult result = device_link::RunUnit(
        line, unit.commands, [this] { return !stopping_.load(); },
        [&](std::size_t index) {
            if (unit.sentOne) {
                unit.sentOne(index);
            }
            if (hooks_.event) {
                hooks_.event(
                    {LineEvent::Kind::CommandSent, name_, unit.commands[index].words, unit.sender});
            }
        });
    std::string why;
    if (!result.complete) {
        // Checked in this order, so an ending holder is named even when the port also closed. With
        // sentInFull 2 of 5 commands, the log reads "cut off at command 3 of 5".
        why = stopping_           ? "the holder is ending"
              : !port_.IsOpened() ? "the line was lost"
                                  : "the line did not take a frame in time";
        if (hooks_.log) {
            hooks_.log(name_ + ": commands from a " + unit.sender + " sender cut off at command " +
                       std::to_string(result.sentInFull + 1) + " of " +
                       std::to_string(unit.commands.size()) + ": " + why);
        }
    }
    if (unit.done) {
        unit.done(result, why);
    }
}

void HeldLine::Watch() {
    const std::array<int, 2> fds{port_.Handle(), wakeup_.Fd()};
    // Blocks with no timeout until the port is readable or Submit or Stop signal.
    const std::vector<bool> ready = platform::WaitReadable(fds, -1);
    if (ready[1]) {
        wakeup_.Clear();
    }
    if (ready[0] && port_.CheckLink()) {
        // The controller never speaks; whatever came (noise, an echo) is dropped so that it
        // does not wake us again and again.
        std::array<unsigned char, 256> discard;
        port_.ReadData(discard.data(), static_cast<int>(discard.size()));
    }
}

void HeldLine::Run() {
    while (!stopping_) {
        if (!port_.IsOpened()) {
            // open_ marks the first pass after a loss, so the log, the Lost event and the failing
            // of the queue happen once for each loss.
            if (open_) {
                open_ = false;
                const bool comesBack = identity_.has_value();
                if (hooks_.log) {
                    hooks_.log(Named(name_, Device()) + ": lost" +
                               (comesBack ? "; waiting for it to come back"
                                          : "; not provably the same device when back, so not "
                                            "reopened"));
                }
                lostLogged_ = true;
                FailQueued("the line was lost");
                if (hooks_.event) {
                    hooks_.event({LineEvent::Kind::Lost, name_, {}, {}});
                }
            }
            // A device without a lasting identity (a pseudo-terminal, a built-in port) is
            // never reopened: no retries, only the wait for the end.
            const bool retry = !openedOnce_ || identity_.has_value();
            const int fd = wakeup_.Fd();
            // Without a retry, this waits until Stop signals; otherwise it waits for the retry
            // period.
            platform::WaitReadable(std::span<const int>(&fd, 1), retry ? kRetryWhileLostMs : -1);
            wakeup_.Clear();
            // Catches units queued in the window before open_ was cleared.
            FailQueued("the line was lost");
            if (!stopping_ && retry && TryOpen() && hooks_.event) {
                hooks_.event({LineEvent::Kind::Back, name_, {}, {}});
            }
            continue;
        }
        // The unit is taken under the lock but run outside it, so Submit is not blocked while
        // frames and their pauses go out.
        std::optional<UnitToSend> unit;
        {
            std::lock_guard lock(mutex_);
            if (!queue_.empty()) {
                unit = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (unit) {
            RunUnit(*unit);
        } else {
            Watch();
        }
    }
    // Runs after the loop, so units queued before Stop get a done call.
    FailQueued("the holder is ending");
    if (port_.IsOpened()) {
        port_.Close();
        if (hooks_.log) {
            hooks_.log(Named(name_, Device()) + ": closed");
        }
    }
    open_ = false;
}

}  // namespace device_link
