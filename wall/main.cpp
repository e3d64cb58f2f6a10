// lcdwall-wall: plays the wall controller at the far end of the panel's line, and shows
// or prints what it makes of every frame.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/LogLine.h"
#include "platform/OptionTable.h"
#include "wall/Output.h"
#include "wall/WallLine.h"
#include "wall/WallSession.h"
#include "wall/WallWindow.h"

using device_link::FrameRecord;

namespace {

constexpr std::string_view kProgram = "lcdwall-wall";

// The exit status, as the manual page documents it.
enum class WallExit : int {
    Ended = 0,   // by a signal, by closing the window, or by the end of a device line
    Failed = 1,  // the line could not be set up, or standard output took no more
    Usage = 2,
};

constexpr int ExitCode(WallExit status) {
    return static_cast<int>(status);
}

// Every option, once: the parser, the usage text and its errors all read it.
constexpr platform::OptionSpec kOptions[] = {
    {"--link", "", "PATH",
     "create a pseudo-terminal and make PATH a link to it, for example\n"
     "com1 in the ports folder the panel lists (LCDWALL_PORTS_DIR)"},
    {"--device", "", "DEVICE", "listen on a real serial device (115200 baud, 8N1, raw)"},
    {"--headless", "", "", "no window: print the frame log on standard output"},
    {"--json", "", "", "print one JSON object per frame, and the wall's state at the end"},
    {"--help", "", "", "show this text"},  // -h too, unlisted, as in every program
    {"--version", "", "", "print the version"},
};
constexpr std::size_t kHelpColumn = 19;

std::string Usage() {
    return "Usage: lcdwall-wall (--link PATH | --device DEVICE) [--headless] [--json]\n"
           "Plays the LCD wall controller at the far end of lcdwall's serial line and shows "
           "what\n"
           "it makes of every frame.\n"
           "\n" +
           platform::OptionHelp(kOptions, kHelpColumn) +
           "\n"
           "It runs until SIGINT or SIGTERM (or the end of a --device line).\n";
}

struct Options {
    std::string link;
    std::string device;
    bool headless = false;
    bool json = false;
};

int UsageError(const std::string& problem) {
    std::fputs(platform::UsageErrorText(kProgram, problem).c_str(), stderr);
    return ExitCode(WallExit::Usage);
}

// A message for the operator when an argument is wrong; empty when all are understood.
std::string ParseOptions(int argc, char** argv, Options& options, bool& help, bool& version) {
    const platform::ParsedArguments parsed =
        platform::ParseArguments(kOptions, argc, argv, platform::Operands::Refused);
    if (!parsed.ok()) {
        return parsed.error;
    }
    for (const platform::GivenOption& given : parsed.options) {
        if (given.option->TakesValue() && given.value.empty()) {
            return std::string(given.option->name) + ": missing value: expected " +
                   std::string(given.option->value);
        }
        if (given.Is("--link") || given.Is("--device")) {
            (given.Is("--link") ? options.link : options.device) = given.value;
        } else if (given.Is("--help") || given.Is("--version")) {
            (given.Is("--help") ? help : version) = true;
        } else {
            (given.Is("--headless") ? options.headless : options.json) = true;
        }
    }
    if (help || version) {
        return {};
    }
    if (options.link.empty() == options.device.empty()) {
        return options.link.empty() ? "say where the line is: --link or --device"
                                    : "--link and --device exclude each other";
    }
    return {};
}

bool HaveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            return true;
        }
    }
    return false;
}

int RunHeadless(WallLine& line, int signalFd, LineOutput& output) {
    WallSession session(
        line.ReadFd(), [&](const FrameRecord& r) { output.Record(r); }, line.Reader());
    bool ended = false;
    while (!output.Failed()) {
        pollfd fds[2] = {{line.ReadFd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
        // No timeout unless a piece is pending: an idle wall does not wake at all.
        session.Waiting();
        if (::poll(fds, 2, session.MillisecondsUntilTick()) < 0) {
            if (errno == EINTR) {
                continue;
            }
            platform::LogLine(std::string("poll: ") + std::strerror(errno));
            break;
        }
        if (fds[1].revents != 0) {
            // Bytes that reached the line before the signal are part of what the wall was
            // sent: the state printed last must include them.
            ended = session.ReadAvailable() == WallSession::ReadOutcome::Ended;
            break;
        }
        if (fds[0].revents != 0 && session.ReadAvailable() == WallSession::ReadOutcome::Ended) {
            ended = true;
            break;
        }
        session.Tick();
    }
    if (!ended) {
        session.Finish();
    }
    output.State(session.State());
    if (output.Failed()) {
        platform::LogLine("cannot write to standard output");
        return ExitCode(WallExit::Failed);
    }
    return ExitCode(WallExit::Ended);
}

}  // namespace

int main(int argc, char** argv) {
    platform::SetLogProgram(kProgram);
    Options options;
    bool help = false;
    bool version = false;
    if (const std::string error = ParseOptions(argc, argv, options, help, version);
        !error.empty()) {
        return UsageError(error);
    }
    if (help || version) {
        const std::string text =
            help ? Usage() : std::string(kProgram) + " " + LCDWALL_VERSION + "\n";
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            platform::LogLine("cannot write to standard output");
            return ExitCode(WallExit::Failed);
        }
        return ExitCode(WallExit::Ended);
    }
    if (!options.headless && !HaveDisplay()) {
        platform::LogLine(
            "there is no display (DISPLAY and WAYLAND_DISPLAY are not set); use --headless, or "
            "start it in a desktop session");
        return ExitCode(WallExit::Failed);
    }

    // The signals that end the wall are taken through a descriptor, in the loop, so that
    // the link is removed and the state printed by ordinary code. They are blocked before
    // any thread exists, so that every thread inherits the block.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&endSignals, s);
    }
    ::pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    // A reader that closes the pipe shows up as a failed write, handled like any other.
    ::signal(SIGPIPE, SIG_IGN);
    const int signalFd = ::signalfd(-1, &endSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        platform::LogLine(std::string("signalfd: ") + std::strerror(errno));
        return ExitCode(WallExit::Failed);
    }

    const auto openLine = [&options]() -> std::unique_ptr<WallLine> {
        std::string error;
        std::unique_ptr<WallLine> line = options.link.empty()
                                             ? WallLine::OpenDevice(options.device, error)
                                             : WallLine::CreateLink(options.link, error);
        if (!line) {
            platform::LogLine(error);
        } else if (line->IsDevice()) {
            platform::LogLine("listening on " + line->Name());
        } else {
            platform::LogLine("listening on " + line->Name() + " (" + line->TerminalPath() + ")");
        }
        return line;
    };

    // A window shows the log itself; standard output carries it only when asked for JSON.
    LineOutput output(options.json       ? LineOutput::Form::Json
                      : options.headless ? LineOutput::Form::Text
                                         : LineOutput::Form::None);
    int code = ExitCode(WallExit::Failed);
    if (options.headless) {
        if (std::unique_ptr<WallLine> line = openLine()) {
            code = RunHeadless(*line, signalFd, output);
        }
    } else {
        code = RunWindow(argc, argv, openLine, signalFd, output);
    }
    ::close(signalFd);
    return code;
}
