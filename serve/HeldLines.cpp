#include "serve/HeldLines.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "serve/StateFile.h"
#include "serve/StateFolder.h"

using device_link::HeldLine;
using device_link::KeptState;
using device_link::LineEvent;
using device_link::LineState;
using device_link::WordCommand;

namespace {

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

HeldLines::HeldLines(const std::vector<LineToHold>& lines, const platform::SerialDeviceMap& map,
                     Log log, std::string stateDir)
    : log_(std::move(log)), stateDir_(std::move(stateDir)) {
    for (const LineToHold& line : lines) {
        const std::size_t index = lines_.size();
        kept_.push_back(std::make_unique<Kept>());
        HeldLine::Hooks hooks;
        hooks.log = log_;
        hooks.event = [this, index](const LineEvent& event) {
            if (event.kind == LineEvent::Kind::Lost) {
                std::lock_guard lock(keptMutex_);
                kept_[index]->since = {StateSince::Event::Lost, NowMs()};
            }
            Publish(event);
        };
        hooks.written = [this, index](std::span<const unsigned char> frame,
                                      const std::string& sender) { Written(index, frame, sender); };
        lines_.push_back(
            std::make_unique<HeldLine>(line.name, line.portNumber, line.device, map, hooks));
    }
}

HeldLines::~HeldLines() {
    StopAll();
}

void HeldLines::StartAll() {
    Restore();
    const std::int64_t now = NowMs();
    {
        std::lock_guard lock(keptMutex_);
        for (const auto& kept : kept_) {
            kept->since = {StateSince::Event::Started, now};
        }
    }
    if (!stateDir_.empty()) {
        saver_ = std::thread([this] { SaveLoop(); });
    }
    for (const auto& line : lines_) {
        line->Start();
    }
}

void HeldLines::StopAll() {
    for (const auto& line : lines_) {
        line->Stop();
    }
    // After the lines: nothing more can change, and the last change is saved.
    if (saver_.joinable()) {
        {
            std::lock_guard lock(keptMutex_);
            stopSaving_ = true;
        }
        saveWanted_.notify_all();
        saver_.join();
    }
}

void HeldLines::Written(std::size_t line, std::span<const unsigned char> frame,
                        const std::string& sender) {
    Kept& kept = *kept_[line];
    std::vector<std::string> names = kept.state.Written(frame, sender, NowMs());
    if (names.empty()) {
        return;
    }
    LineEvent event{LineEvent::Kind::StateChanged, lines_[line]->Name(), {}, {}};
    event.values = ChangedValuesJson(kept.state.Snapshot(), names);
    event.changed = std::move(names);
    if (!stateDir_.empty()) {
        {
            std::lock_guard lock(keptMutex_);
            kept.dirty = true;
        }
        saveWanted_.notify_all();
    }
    Publish(event);
}

void HeldLines::Restore() {
    if (stateDir_.empty()) {
        return;
    }
    // The folder is ours to make when it is not there (systemd makes it for the service).
    if (::mkdir(stateDir_.c_str(), 0700) != 0 && errno != EEXIST && log_) {
        log_("state: cannot make the folder " + stateDir_ + ": " + std::strerror(errno) +
             "; the wall's state is not kept across restarts");
    }
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::string& name = lines_[i]->Name();
        const std::string path = stateDir_ + "/" + StateFileName(name);
        std::string text;
        const StateRead read = ReadStateText(path, text);
        if (read == StateRead::Missing) {
            continue;
        }
        std::string why = "cannot be read (not a regular file of sensible size, or no right)";
        std::optional<KeptState> saved;
        if (read == StateRead::Read) {
            saved = ReadStateFile(text, name, why);
        }
        if (!saved) {
            if (log_) {
                log_(name + ": the saved state " + path + " is ignored: " + why);
            }
            continue;
        }
        kept_[i]->state.Restore(*saved);
        if (log_) {
            log_(name + ": the wall's state as last sent read back from " + path);
        }
    }
}

void HeldLines::SaveLoop() {
    std::unique_lock lock(keptMutex_);
    while (true) {
        saveWanted_.wait(lock, [this] {
            if (stopSaving_) {
                return true;
            }
            for (const auto& kept : kept_) {
                if (kept->dirty) {
                    return true;
                }
            }
            return false;
        });
        const bool last = stopSaving_;
        lock.unlock();
        SaveDirty();
        lock.lock();
        if (last) {
            return;
        }
        saveWanted_.wait_for(lock, std::chrono::milliseconds(kSaveEveryMs),
                             [this] { return stopSaving_; });
    }
}

void HeldLines::SaveDirty() {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        {
            std::lock_guard lock(keptMutex_);
            if (!kept_[i]->dirty) {
                continue;
            }
            kept_[i]->dirty = false;
        }
        const std::string& name = lines_[i]->Name();
        const std::string path = stateDir_ + "/" + StateFileName(name);
        const std::string text = StateFileText(name, kept_[i]->state.Snapshot());
        if (!WriteStateText(path, text) && log_) {
            log_(name + ": cannot save the wall's state in " + path);
        }
    }
}

std::string HeldLines::StateJson(std::string_view portName) {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i]->Name() != portName) {
            continue;
        }
        StateSince since;
        {
            std::lock_guard lock(keptMutex_);
            since = kept_[i]->since;
        }
        return StateDocumentJson(portName, lines_[i]->IsOpen(), since, kept_[i]->state.Snapshot(),
                                 NowMs());
    }
    return {};
}

std::vector<HeldLineStatus> HeldLines::Ports() {
    std::vector<HeldLineStatus> ports;
    for (const auto& line : lines_) {
        const bool open = line->IsOpen();
        ports.push_back({line->Name(), line->Device(), open, open ? line->Identity() : ""});
    }
    return ports;
}

HttpBackend::Accepted HeldLines::Submit(const std::string& portName, device_link::UnitToSend unit) {
    for (const auto& line : lines_) {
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
        words.push_back(command.words);
    }
    device_link::UnitToSend share;
    share.commands = std::move(unit);
    share.sender = sender;
    share.done = [words = std::move(words), done = std::move(done)](
                     const device_link::UnitResult& result, const std::string& why) {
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
