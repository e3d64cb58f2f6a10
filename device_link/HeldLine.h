#pragma once

// One held line with its queue, for a holder without a window (lcdwall-serve): a thread of
// its own opens the port, sends each unit of commands whole and in arrival order with the
// controller's pauses kept between all frames whoever sent them, hears the device go away
// at once (a wait on the device, never a poll loop), and while it is lost tries it again
// every kRetryWhileLostMs, reopening only the very device it had. Idle, it makes no
// wake-ups. It never listens on a socket; whoever does hands it units.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "device_link/CommandWords.h"
#include "device_link/LineEvent.h"
#include "device_link/Serialport.h"
#include "device_link/ShareProtocol.h"
#include "platform/DeviceIdentity.h"
#include "platform/SerialDeviceMap.h"
#include "platform/Wakeup.h"

namespace device_link {

// One sender's commands, to go out whole.
struct UnitToSend {
    std::vector<WordCommand> commands;
    std::string sender;  // kSenderScript, kSenderWeb, ...
    // Each called on the line's thread; none may block.
    std::function<void()> started;
    std::function<void(std::size_t index)> sentOne;
    std::function<void(const UnitResult& result, const std::string& why)> done;
    // Set by whoever handed the unit over when nobody waits for it any more; a unit not
    // yet started is then dropped.
    std::shared_ptr<std::atomic<bool>> withdrawn;
};

class HeldLine {
  public:
    // While a line is lost, how often it is tried again when nothing else brings it back.
    static constexpr int kRetryWhileLostMs = 500;

    struct Hooks {
        // One line for the operator's log ("open", "lost", "failed").
        std::function<void(const std::string& line)> log;
        // Every event of the line, with the line's name as its port. Called on the line's
        // thread; must not block.
        std::function<void(const LineEvent& event)> event;
        // Every frame the line took whole (never one cut short), with the kind of sender
        // of its unit. Called on the line's thread; must not block.
        std::function<void(std::span<const unsigned char> frame, const std::string& sender)>
            written;
    };

    // A port by its number (through the program's serial device map `map`, at every open)
    // or a device by path or address (portNumber 0).
    HeldLine(std::string name, int portNumber, std::string device, platform::SerialDeviceMap map,
             Hooks hooks);
    ~HeldLine();  // Stop()
    HeldLine(const HeldLine&) = delete;
    HeldLine& operator=(const HeldLine&) = delete;

    // Opens the line once (so the caller can tell at once whether it is there) and starts
    // its thread. True when the line is open now.
    bool Start();
    // Ends the frame under way (never half a frame), fails every unit not yet over, frees
    // the line and joins the thread. The units' `done` are called before it returns.
    void Stop();

    // Queues the unit behind whatever is queued. False while the line is lost (the unit
    // then is not queued and none of its calls are made).
    bool Submit(UnitToSend unit);

    const std::string& Name() const { return name_; }
    // What the port stands for: the device or address it opens ("/dev/ttyUSB0").
    std::string Device() const;
    bool IsOpen() const { return open_.load(); }
    // The line's identity for sharing (platform::LineIdentity); empty before the first open.
    std::string Identity() const;

  private:
    bool TryOpen();
    void Run();
    void RunUnit(UnitToSend& unit);
    void Watch();
    void FailQueued(const std::string& why);

    const std::string name_;
    const int portNumber_;
    const std::string device_;
    const platform::SerialDeviceMap map_;
    Hooks hooks_;

    TSerialPort port_;  // used on the line's thread only, once it runs
    // Taken at the first open: what proves a returning device to be this one (none for a
    // pseudo-terminal or a built-in port, which are then never reopened).
    bool openedOnce_ = false;
    std::optional<std::string> identity_;
    bool lostLogged_ = false;

    mutable std::mutex mutex_;
    std::deque<UnitToSend> queue_;
    std::string openDevice_;  // under mutex_
    std::atomic<bool> open_{false};
    std::atomic<bool> stopping_{false};
    platform::Wakeup wakeup_;
    std::thread thread_;
};

}  // namespace device_link
