#pragma once

// What the HTTP adapter needs from the lines lcdwall-serve holds, and nothing more: the
// list of ports, a way to hand one port a unit of commands, and the events every client
// sees. The adapter (serve/HttpApi) knows no holder and no serial port; lcdwall-serve's
// set of held lines implements this, and tests may put a fake behind it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/CommandWords.h"
#include "device_link/LineEvent.h"

// One port lcdwall-serve holds.
struct HeldLineStatus {
    std::string name;    // "COM3"; the device or address itself for a port given by --device
    std::string device;  // the device path or network address it opens
    bool open = false;   // false while the line is lost (and being waited for)
    // What the line's share socket is named after (platform::LineIdentity) while it is
    // open; empty otherwise.
    std::string identity = {};
};

// How a unit of commands ended.
struct UnitOutcome {
    bool complete = false;          // every command went out whole
    std::vector<std::string> sent;  // the words of each command sent in full, in order
    std::string failure;            // empty when complete; else why the rest was not sent
};

// Something every client should hear of: a command sent (by whom), a line lost or back;
// its port is a HeldLineStatus::name.
using LineEvent = device_link::LineEvent;

class HttpBackend {
  public:
    virtual ~HttpBackend() = default;

    virtual std::vector<HeldLineStatus> Ports() = 0;

    enum class Accepted { Queued, NoSuchPort, Lost };
    // Queues `unit` (parsed, not empty) on the port named `portName`, to go out as one
    // unit after whatever is queued there already. `done` is called once, on any thread,
    // when the unit is over; never when the result is not Queued.
    virtual Accepted Submit(const std::string& portName, std::vector<device_link::WordCommand> unit,
                            const std::string& sender, std::function<void(UnitOutcome)> done) = 0;

    // `listener` hears every event of every held line, on any thread, until the returned
    // token is passed to Unsubscribe. A listener must not block.
    virtual int Subscribe(std::function<void(const device_link::LineEvent&)> listener) = 0;
    virtual void Unsubscribe(int token) = 0;

    // The state document of the port named `portName` (serve/StateDocument), one line of
    // JSON; empty when there is no such port.
    virtual std::string StateJson(std::string_view portName) {
        (void)portName;
        return {};
    }
};
