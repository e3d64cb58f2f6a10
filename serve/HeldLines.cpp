#include "serve/HeldLines.h"

using device_link::LineHolder;

HeldLines::HeldLines(const std::vector<ServeLine>& lines, const platform::SerialDeviceMap& map,
                     Log log, std::function<void()> changed)
    : changed_(std::move(changed)) {
    for (const ServeLine& line : lines) {
        const std::string name = line.name;
        LineHolder::Hooks hooks;
        hooks.log = log;
        hooks.event = [this, name](LineHolder::EventKind kind, const std::string& words,
                                   const std::string& sender) {
            LineEvent event;
            event.port = name;
            event.words = words;
            event.sender = sender;
            event.kind = kind == LineHolder::EventKind::CommandSent ? LineEvent::Kind::CommandSent
                         : kind == LineHolder::EventKind::Lost      ? LineEvent::Kind::Lost
                                                                    : LineEvent::Kind::Back;
            if (kind != LineHolder::EventKind::CommandSent && changed_) {
                changed_();
            }
            Publish(event);
        };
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

std::vector<LineHolder*> HeldLines::Lines() {
    std::vector<LineHolder*> lines;
    for (const auto& line : lines_) {
        lines.push_back(line.get());
    }
    return lines;
}

std::vector<HeldPort> HeldLines::Ports() {
    std::vector<HeldPort> ports;
    for (const auto& line : lines_) {
        ports.push_back({line->Name(), line->Device(), line->IsOpen()});
    }
    return ports;
}

HttpBackend::Accepted HeldLines::Submit(const std::string& portName, std::vector<WordCommand> unit,
                                        const std::string& sender,
                                        std::function<void(UnitOutcome)> done) {
    for (const auto& line : lines_) {
        if (line->Name() != portName) {
            continue;
        }
        device_link::ShareUnit share;
        share.commands = std::move(unit);
        share.sender = sender;
        // The words of each command, for the outcome: "caption-size large".
        auto names = std::make_shared<std::vector<std::string>>();
        for (const WordCommand& command : share.commands) {
            names->push_back(command.words);
        }
        auto words = std::make_shared<std::vector<std::string>>();
        share.sentOne = [words, names](std::size_t index) { words->push_back((*names)[index]); };
        share.done = [words, done = std::move(done)](const device_link::UnitResult& result,
                                                     const std::string& why) {
            if (done) {
                done(UnitOutcome{result.complete, *words, why});
            }
        };
        return line->Submit(std::move(share)) ? Accepted::Queued : Accepted::Lost;
    }
    return Accepted::NoSuchPort;
}

int HeldLines::Subscribe(std::function<void(const LineEvent&)> listener) {
    std::lock_guard lock(listenersMutex_);
    const int token = nextToken_++;
    listeners_[token] = std::move(listener);
    return token;
}

void HeldLines::Unsubscribe(int token) {
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(token);
}

void HeldLines::Publish(const LineEvent& event) {
    std::lock_guard lock(listenersMutex_);
    for (const auto& [token, listener] : listeners_) {
        listener(event);
    }
}
