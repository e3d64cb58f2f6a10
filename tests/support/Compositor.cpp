/*
 * Runs weston for one test on its own socket in a fresh runtime folder. The constructor waits for
 * the socket file to appear, then starts weston-debug writing the protocol log to a file, and
 * waits for that log to show traffic. One deadline covers both waits. Every query rereads the
 * whole log file and parses its completed lines. Toplevels rebuilds the windows from get_toplevel,
 * set_title and set_parent requests, and the Wait methods poll these every kPollMs until their
 * deadline. The destructor stops the log reader before weston.
 */
#include "support/Compositor.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

constexpr int kStartMs = 20000;
constexpr int kPollMs = 20;
constexpr int kStopGraceMs = 3000;
// Weston's screen, big enough for both windows side by side.
constexpr const char* kWidth = "--width=1280";
constexpr const char* kHeight = "--height=900";

}  // namespace

// The chmod comes before weston starts, so the folder is already private when weston creates its
// socket.
Compositor::Compositor(Kind kind, const std::string& xDisplay) {
    // Wayland sockets live in XDG_RUNTIME_DIR, which must be private to its user.
    ::chmod(runtime_.Path().c_str(), 0700);
    ChildOptions options;
    options.argv = {
        "weston",
        kind == Kind::Headless ? "--backend=headless-backend.so" : "--backend=x11-backend.so",
        "--socket=" + socket_,
        "--idle-time=0",
        "--debug",
        "--use-pixman",
        kWidth,
        kHeight};
    // The test's own WAYLAND_DISPLAY is removed, and HOME and XDG_CONFIG_HOME point into the log
    // folder so that weston reads no configuration of the user running the tests.
    options.environment = {{"XDG_RUNTIME_DIR", runtime_.Path()},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"HOME", logs_.Path()},
                           {"XDG_CONFIG_HOME", logs_.File("config")}};
    // Only InsideX gets an X display; Headless has DISPLAY removed so that weston cannot reach the
    // test's own.
    if (kind == Kind::InsideX) {
        options.environment.emplace_back("DISPLAY", xDisplay);
    } else {
        options.environment.emplace_back("DISPLAY", std::nullopt);
    }
    options.stderrPath = logs_.File("weston.log");
    options.stdoutPath = logs_.File("weston.out");
    weston_ = std::make_unique<ChildProcess>(options);

    const std::string socketPath = runtime_.File(socket_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    // The socket file appearing is the sign that weston is ready. If weston exits or the deadline
    // passes, its stderr log goes into the error, and a failure to read that log is ignored so the
    // error is still thrown.
    while (!std::filesystem::exists(socketPath)) {
        if (!weston_->Running() || std::chrono::steady_clock::now() > deadline) {
            std::string log;
            try {
                log = ReadFileBytes(logs_.File("weston.log"));
            } catch (...) {
            }
            throw std::runtime_error("weston did not start: " + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }

    // Every request and event between weston and its clients, as weston sees them.
    ChildOptions logOptions;
    logOptions.argv = {"weston-debug", "proto"};
    // weston-debug connects to this weston's own socket through the same runtime folder.
    logOptions.environment = {{"XDG_RUNTIME_DIR", runtime_.Path()}, {"WAYLAND_DISPLAY", socket_}};
    logOptions.stdoutPath = logs_.File("proto.log");
    logOptions.stderrPath = logs_.File("proto.err");
    protocolLog_ = std::make_unique<ChildProcess>(logOptions);
    // The log runs once weston has told it about its own first client, the shell.
    while (ProtocolLog().find("weston_debug") == std::string::npos &&
           ProtocolLog().find("rq ") == std::string::npos) {
        // The deadline set for weston's start also bounds this wait, so the constructor's total
        // wait stays within kStartMs.
        if (!protocolLog_->Running() || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("weston-debug did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

Compositor::~Compositor() {
    // The log reader is a client of weston, so it is stopped first.
    if (protocolLog_) {
        protocolLog_->Stop(kStopGraceMs);
    }
    if (weston_) {
        weston_->Stop(kStopGraceMs);
    }
}

// The file is reread on each call, and an unreadable or missing log counts as empty.
std::string Compositor::ProtocolLog() const {
    try {
        return ReadFileBytes(logs_.File("proto.log"));
    } catch (...) {
        return {};
    }
}

// Counts events on any wl_keyboard object whose event name is enter. Requiring the dot before the
// line's end keeps a match on the same line, so ".key(" or ".leave(" lines are passed over.
int Compositor::KeyboardFocusCount() const {
    // "... client 0x55d1 ev wl_keyboard@13.enter(...)"
    const std::string log = ProtocolLog();
    int count = 0;
    for (std::size_t at = log.find(" ev wl_keyboard@"); at != std::string::npos;
         at = log.find(" ev wl_keyboard@", at + 1)) {
        const std::size_t end = log.find('\n', at);
        const std::size_t dot = log.find('.', at);
        if (end != std::string::npos && dot < end && log.compare(dot, 7, ".enter(") == 0) {
            ++count;
        }
    }
    return count;
}

void Compositor::WaitForKeyboardFocusCount(int count, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (KeyboardFocusCount() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("no window got weston's keyboard within " +
                                     std::to_string(timeoutMs) + " ms");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

std::vector<Compositor::Toplevel> Compositor::Toplevels() {
    // Lines such as:
    //   ... client 0x55d1 rq xdg_surface@18.get_toplevel(new id xdg_toplevel@19)
    //   ... client 0x55d1 rq xdg_toplevel@19.set_title("LCD Wall Control")
    //   ... client 0x55d1 rq xdg_toplevel@24.set_parent(xdg_toplevel@19)
    // Object numbers count per client, so an object is named with its client.
    static const std::regex made(
        R"(client (\S+) rq xdg_surface@\d+\.get_toplevel\(new id (xdg_toplevel@\d+)\))");
    static const std::regex titled(
        R"re(client (\S+) rq (xdg_toplevel@\d+)\.set_title\("(.*)"\)$)re");
    static const std::regex parented(R"(client (\S+) rq (xdg_toplevel@\d+)\.set_parent\((\S*)\))");
    std::vector<Toplevel> toplevels;
    // The search runs from the newest toplevel, so if an object name is used again later, requests
    // go to its latest toplevel.
    auto find = [&](const std::string& object) -> Toplevel* {
        for (auto it = toplevels.rbegin(); it != toplevels.rend(); ++it) {
            if (it->object == object) {
                return &*it;
            }
        }
        return nullptr;
    };
    const std::string log = ProtocolLog();
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) {
            // The unfinished last line is left for a later call, which rereads the whole log.
            break;  // a line still being written
        }
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        std::smatch match;
        if (std::regex_search(line, match, made)) {
            // Keyed by client and object name together, since different clients can use the same
            // object number.
            toplevels.push_back({match.str(1) + " " + match.str(2), "", false, ""});
        } else if (std::regex_search(line, match, titled)) {
            if (Toplevel* toplevel = find(match.str(1) + " " + match.str(2))) {
                toplevel->title = match[3];
                toplevel->titleSet = true;
            }
        } else if (std::regex_search(line, match, parented)) {
            if (Toplevel* toplevel = find(match.str(1) + " " + match.str(2))) {
                // "nil" clears the parent. Otherwise the parent is named with the same client,
                // because a client can only name its own objects.
                toplevel->parent = match.str(3) == "nil" ? "" : match.str(1) + " " + match.str(3);
            }
        }
    }
    return toplevels;
}

Compositor::Toplevel Compositor::WaitForTitle(std::string_view title, int timeoutMs,
                                              std::size_t madeBefore) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::vector<Toplevel> toplevels = Toplevels();
        // Starting at madeBefore skips toplevels made earlier, so a window of an earlier client
        // with the same title does not match.
        for (std::size_t i = madeBefore; i < toplevels.size(); ++i) {
            if (toplevels[i].titleSet && toplevels[i].title == title) {
                return toplevels[i];
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // On timeout, the error lists every toplevel made so far together with its title.
            std::string shown;
            for (const Toplevel& toplevel : Toplevels()) {
                shown += " " + toplevel.object + " \"" + toplevel.title + "\"";
            }
            throw std::runtime_error("no Wayland window titled \"" + std::string(title) +
                                     "\" within " + std::to_string(timeoutMs) +
                                     " ms; made:" + (shown.empty() ? " none" : shown));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

}  // namespace testing_support
