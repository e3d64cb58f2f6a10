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

#include "platform/OptionTable.h"
#include "wall/Output.h"
#include "wall/WallLine.h"
#include "wall/WallSession.h"
#include "wall/WallWindow.h"

namespace {

constexpr int kExitUsage = 2;

// Every option, once: the parser, the usage text and its errors all read it.
constexpr platform::OptionSpec kOptions[] = {
    {"--link", "", "PATH",
     "create a pseudo-terminal and make PATH a link to it, for example\n"
     "com1 in the ports folder the panel lists (LCDWALL_PORTS_DIR)"},
    {"--device", "", "DEVICE", "listen on a real serial device (115200 baud, 8N1, raw)"},
    {"--headless", "", "", "no window: print the frame log on standard output"},
    {"--json", "", "", "print one JSON object per frame, and the wall's state at the end"},
    {"--help", "", "", "show this text"},  // -h too, unlisted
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
    std::fprintf(stderr, "lcdwall-wall: %s\n\n%s", problem.c_str(), Usage().c_str());
    return kExitUsage;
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
            std::fprintf(stderr, "lcdwall-wall: poll: %s\n", std::strerror(errno));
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
        std::fprintf(stderr, "lcdwall-wall: cannot write to standard output\n");
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const platform::OptionSpec* option =
            platform::FindOption(kOptions, arg == "-h" ? "--help" : arg);
        if (option == nullptr) {
            return UsageError("unknown argument " + std::string(arg));
        }
        if (option->TakesValue()) {
            if (i + 1 >= argc || *argv[i + 1] == '\0') {
                return UsageError(std::string(arg) + " needs a path");
            }
            (option->name == "--link" ? options.link : options.device) = argv[++i];
        } else if (option->name == "--help") {
            std::fputs(Usage().c_str(), stdout);
            return EXIT_SUCCESS;
        } else if (option->name == "--version") {
            std::printf("lcdwall-wall %s\n", LCDWALL_VERSION);
            return EXIT_SUCCESS;
        } else {
            (option->name == "--headless" ? options.headless : options.json) = true;
        }
    }
    if (options.link.empty() == options.device.empty()) {
        return UsageError(options.link.empty() ? "say where the line is: --link or --device"
                                               : "--link and --device exclude each other");
    }
    if (!options.headless && !HaveDisplay()) {
        std::fprintf(stderr,
                     "lcdwall-wall: there is no display (DISPLAY and WAYLAND_DISPLAY are not "
                     "set); use --headless, or start it in a desktop session\n");
        return EXIT_FAILURE;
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
        std::fprintf(stderr, "lcdwall-wall: signalfd: %s\n", std::strerror(errno));
        return EXIT_FAILURE;
    }

    const auto openLine = [&options]() -> std::unique_ptr<WallLine> {
        std::string error;
        std::unique_ptr<WallLine> line = options.link.empty()
                                             ? WallLine::OpenDevice(options.device, error)
                                             : WallLine::CreateLink(options.link, error);
        if (!line) {
            std::fprintf(stderr, "lcdwall-wall: %s\n", error.c_str());
        } else if (line->IsDevice()) {
            std::fprintf(stderr, "lcdwall-wall: listening on %s\n", line->Name().c_str());
        } else {
            std::fprintf(stderr, "lcdwall-wall: listening on %s (%s)\n", line->Name().c_str(),
                         line->TerminalPath().c_str());
        }
        return line;
    };

    // A window shows the log itself; standard output carries it only when asked for JSON.
    LineOutput output(options.json       ? LineOutput::Form::Json
                      : options.headless ? LineOutput::Form::Text
                                         : LineOutput::Form::None);
    int code = EXIT_FAILURE;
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
