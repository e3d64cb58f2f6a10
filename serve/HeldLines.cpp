/*
 * Builds one LineHolder for each ServeLine and routes them all through this one object. Every line
 * shares the same log, and its event hook feeds Publish, which hands each event to every
 * subscribed listener. Submit finds a line by its name and queues a unit on it; the word-command
 * overload wraps the commands into a ShareUnit whose done callback reports which commands were
 * sent in full. No line runs until StartAll, and the destructor stops every line.
 */
#include "serve/HeldLines.h"

using device_link::LineHolder;

HeldLines::HeldLines(const std::vector<ServeLine>& lines, const platform::SerialDeviceMap& map,
                     Log log) {
    for (const ServeLine& line : lines) {
        LineHolder::Hooks hooks;
        hooks.log = log;
        // The hook captures this, so events raised on a line's thread reach Publish. StopAll in
        // the destructor body runs while listeners_ and its mutex still exist.
        hooks.event = [this](const LineEvent& event) { Publish(event); };
        lines_.push_back(
            std::make_unique<LineHolder>(line.name, line.portNumber, line.device, map, hooks));
    }
}

HeldLines::~HeldLines() {
    StopAll();
}

void HeldLines::StartAll() {
    for (const auto& line : lines_) {
        line->Start();
    }
}

void HeldLines::StopAll() {
    for (const auto& line : lines_) {
        line->Stop();
    }
}

std::vector<HeldPort> HeldLines::Ports() {
    std::vector<HeldPort> ports;
    for (const auto& line : lines_) {
        const bool open = line->IsOpen();
        // Identity is asked only of an open line; a closed line reports an empty identity.
        ports.push_back({line->Name(), line->Device(), open, open ? line->Identity() : ""});
    }
    return ports;
}

HttpBackend::Accepted HeldLines::Submit(const std::string& portName, device_link::ShareUnit unit) {
    for (const auto& line : lines_) {
        // The first line with a matching name takes the unit. Lost means the line was found but
        // its own Submit refused the unit.
        if (line->Name() == portName) {
            return line->Submit(std::move(unit)) ? Accepted::Queued : Accepted::Lost;
        }
    }
    return Accepted::NoSuchPort;
}

HttpBackend::Accepted HeldLines::Submit(const std::string& portName, std::vector<WordCommand> unit,
                                        const std::string& sender,
                                        std::function<void(UnitOutcome)> done) {
    // The words of each command, for the outcome: "caption-size large".
    std::vector<std::string> words;
    for (const WordCommand& command : unit) {
        // The words are copied out before the commands are moved into the ShareUnit, because the
        // outcome needs them after the move.
        words.push_back(command.words);
    }
    device_link::ShareUnit share;
    share.commands = std::move(unit);
    share.sender = sender;
    share.done = [words = std::move(words), done = std::move(done)](
                     const device_link::UnitResult& result, const std::string& why) {
        // A null done is allowed; the result is then dropped. For three commands with sentInFull
        // 2, the outcome lists the first two commands' words.
        if (done) {
            // The commands sent in full are the first ones, in order.
            done(UnitOutcome{
                result.complete,
                {words.begin(), words.begin() + static_cast<std::ptrdiff_t>(result.sentInFull)},
                why});
        }
    };
    return Submit(portName, std::move(share));
}

int HeldLines::Subscribe(std::function<void(const LineEvent&)> listener) {
    std::lock_guard lock(listenersMutex_);
    // Tokens start at 1 and only rise, so an old token never removes a listener added later.
    // Erasing an unknown token does nothing.
    const int token = nextToken_++;
    listeners_[token] = std::move(listener);
    return token;
}

void HeldLines::Unsubscribe(int token) {
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(token);
}

// Answers "{}" for a known name and "" for an unknown one, so a caller can tell the two apart by
// whether the result is empty.
std::string HeldLines::StateJson(std::string_view portName) {
    for (const auto& line : lines_) {
        if (line->Name() == portName) {
            return "{}";  // MERGE: the stand-in; the holder's state replaces it
        }
    }
    return {};
}

void HeldLines::Publish(const LineEvent& event) {
    // Listeners run in token order, on whichever line thread published the event, while the
    // listener lock is held.
    std::lock_guard lock(listenersMutex_);
    for (const auto& [token, listener] : listeners_) {
        listener(event);
    }
}
