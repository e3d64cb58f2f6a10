// The real lcdwall-send, run as a scheduler or a shell script runs it, with a
// pseudo-terminal as the wall: the bytes and pauses on the line, scripts on standard input,
// every way a call can be refused, ports that do not open, and a line that goes away.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device_link/CommandTable.h"
#include "platform/ShareSocket.h"
#include "support/Bytes.h"
#include "support/ChildProcess.h"
#include "support/LineRecorder.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

using device_link::kPauseAfterChunkMs;
using device_link::kPauseAfterCommandMs;

namespace {

using namespace testing_support;
using Milliseconds = std::chrono::milliseconds;

constexpr int kRunLimitMs = 60000;  // any single run; the longest sends for a few seconds

// Usage errors, failures and successes, as the manual page lists them.
constexpr int kExitOutputFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPortNotOpened = 3;
constexpr int kExitLineFailed = 4;

struct Outcome {
    ExitStatus status;
    std::string out;
    std::string err;
};

// A finished run's output and status, with the frames split into lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

class SendProgram : public ::testing::Test {
  protected:
    // argv after the program's name; `script`, when given, is its standard input.
    ChildOptions Options(const std::vector<std::string>& args,
                         const std::optional<std::string>& script = std::nullopt) {
        ChildOptions options;
        if (script) {
            const std::string path = scratch.File("script-" + std::to_string(++scripts_));
            WriteFileBytes(path, *script);
            options.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" < \"$LCDWALL_SCRIPT\"",
                            LCDWALL_SEND_EXECUTABLE};
            options.environment.push_back({"LCDWALL_SCRIPT", path});
        } else {
            options.argv = {LCDWALL_SEND_EXECUTABLE};
        }
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.stdoutPath = scratch.File("stdout");
        options.stderrPath = scratch.File("stderr");
        return options;
    }

    Outcome Finish(ChildProcess& child, const ChildOptions& options) {
        Outcome run;
        const std::optional<ExitStatus> status = child.WaitForExit(kRunLimitMs);
        EXPECT_TRUE(status.has_value()) << "still running after " << kRunLimitMs << " ms";
        run.status = status ? *status : child.Stop(0);
        run.out = ReadFileBytes(options.stdoutPath);
        run.err = ReadFileBytes(options.stderrPath);
        return run;
    }

    Outcome Start(const std::vector<std::string>& args,
                  const std::optional<std::string>& script = std::nullopt) {
        const ChildOptions options = Options(args, script);
        ChildProcess child(options);
        return Finish(child, options);
    }

    // A second call, on the device of the port the first is sending to: it exits 0 once its
    // merge-single has followed the first call's frames, and the first exits 0 too. The
    // bytes of both, as they reached the line.
    Bytes SecondCallFollows(ChildProcess& first, const ChildOptions& firstOptions,
                            LineRecorder& line, const Bytes& expected, const Bytes& followed) {
        ChildOptions secondOptions = Options({"--device", wall.SlavePath(), "merge-single"});
        secondOptions.stdoutPath = scratch.File("second-stdout");
        secondOptions.stderrPath = scratch.File("second-stderr");
        ChildProcess second(secondOptions);
        const Outcome waited = Finish(second, secondOptions);
        ExpectExit(waited, 0);
        EXPECT_EQ(waited.err, "");
        ExpectExit(Finish(first, firstOptions), 0);
        EXPECT_TRUE(line.WaitForCount(expected.size() + followed.size(), 3000));
        Bytes both = expected;
        both.insert(both.end(), followed.begin(), followed.end());
        EXPECT_EQ(HexText(line.AllBytes()), HexText(both));
        return both;
    }

    static void ExpectExit(const Outcome& run, int code) {
        EXPECT_TRUE(run.status.exited && run.status.code == code)
            << Describe(run.status) << ", expected exit code " << code << "\nstderr: " << run.err;
    }

    // What --dry-run prints for these words, as the bytes that should reach the line.
    Bytes DryRunBytes(const std::vector<std::string>& words,
                      const std::optional<std::string>& script = std::nullopt) {
        std::vector<std::string> args = {"--dry-run"};
        args.insert(args.end(), words.begin(), words.end());
        const Outcome run = Start(args, script);
        ExpectExit(run, 0);
        return HexBytes(run.out);
    }

    TempDir scratch;
    PortsDir ports;
    PseudoTerminal wall;

  private:
    int scripts_ = 0;
};

// --- What reaches the line ---

TEST_F(SendProgram, DryRunPrintsEachFrameOnItsOwnLineAndOpensNothing) {
    ports.Link("com1", wall.SlavePath());
    const Outcome run =
        Start({"--dry-run", "--port", "COM1", "caption-on", "caption-size", "large", "caption",
               "Good morning", "led-cut", "-1", "0", "1920", "1080", "key", "ok", "merge-single"});
    ExpectExit(run, 0);
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{
                                  "FF 08 3B 01 00 78 79 FF",
                                  "FF 08 2F 0A 00 78 79 FF",
                                  "FF 0E 2A 01 47 00 6F 00 6F 00 64 00 20 00",
                                  "FF 0E 2A 02 6D 00 6F 00 72 00 6E 00 69 00",
                                  "FF 0E 2A 03 6E 00 67 00 FF FF FF FF FF FF",
                                  "FF 0B 34 00 FF 00 00 07 80 04 38",
                                  "FF 08 4C 00 00 78 79 FF",
                                  "FF 08 4F 00 00 78 79 FF",
                              }));
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(wall.ReadAvailable(100).empty());
}

TEST_F(SendProgram, SendsTheFramesInOrderWithTheControllersPauses) {
    ports.Link("com1", wall.SlavePath());
    const std::vector<std::string> words = {
        "caption-on", "caption", "Twenty letters, four", "led-scaler", "0", "0", "1920", "1080",
        "key",        "exit"};
    const Bytes expected = DryRunBytes(words);
    ASSERT_EQ(expected.size(), 8u + 4 * 14 + 11 + 8);

    LineRecorder line(wall);
    std::vector<std::string> args = {"--port", "COM1"};
    args.insert(args.end(), words.begin(), words.end());
    const auto started = std::chrono::steady_clock::now();
    const Outcome run = Start(args);
    const auto ended = std::chrono::steady_clock::now();
    ExpectExit(run, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(line.WaitForCount(expected.size(), 3000));
    EXPECT_EQ(HexText(line.AllBytes()), HexText(expected));

    // Each frame waits for the pause the one before it needs.
    const std::vector<TimedFrame> frames = line.FramesFrom(0);
    ASSERT_EQ(frames.size(), 7u) << DescribeFrames(frames);
    ExpectPausesKept(frames, {kPauseAfterCommandMs, kPauseAfterChunkMs, kPauseAfterChunkMs,
                              kPauseAfterChunkMs, kPauseAfterChunkMs, kPauseAfterCommandMs});
    // The last frame's pause is taken too, before the program ends.
    EXPECT_GE(std::chrono::duration_cast<Milliseconds>(ended - started).count(),
              100 + 4 * 200 + 100 + 100);
}

TEST_F(SendProgram, AScriptOnStandardInputSendsWhatItsLinesSay) {
    ports.Link("com7", wall.SlavePath());
    const std::string script =
        "# The morning caption, for lcdwall-send --port COM7 - < morning.lcdwall\n"
        "\n"
        "caption-off\r\n"
        "caption-colour yellow\n"
        "caption-background black\n"
        "caption Welcome to the control room  # not a comment\n"
        "caption-on\n";
    const Bytes expected = DryRunBytes({"-"}, script);
    EXPECT_EQ(
        expected,
        DryRunBytes({"caption-off", "caption-colour", "yellow", "caption-background", "black",
                     "caption", "Welcome to the control room  # not a comment", "caption-on"}));

    LineRecorder line(wall);
    const Outcome run = Start({"--port", "com7", "-"}, script);
    ExpectExit(run, 0);
    ASSERT_TRUE(line.WaitForCount(expected.size(), 3000));
    EXPECT_EQ(HexText(line.AllBytes()), HexText(expected));
}

// --- Refused calls: exit 2, a message naming the bad word, nothing sent ---

struct UsageCase {
    std::vector<std::string> args;
    std::optional<std::string> script;
    const char* message;  // the first line of standard error, after "lcdwall-send: "
};

const UsageCase kUsageCases[] = {
    {{}, {}, "no command: expected at least one command, or - to read them from standard input"},
    {{"--port", "COM1"},
     {},
     "no command: expected at least one command, or - to read them from standard input"},
    {{"caption-on"}, {}, "no port: expected --port COMn or --device PATH (or --dry-run)"},
    {{"--port", "COM0", "caption-on"},
     {},
     "--port: 'COM0' is not a port: expected COM1 to COM256 (see --list-ports)"},
    {{"--port", "COM257", "caption-on"},
     {},
     "--port: 'COM257' is not a port: expected COM1 to COM256 (see --list-ports)"},
    {{"--port", "COM01", "caption-on"},
     {},
     "--port: 'COM01' is not a port: expected COM1 to COM256 (see --list-ports)"},
    {{"--port=/dev/ttyS0", "caption-on"},
     {},
     "--port: '/dev/ttyS0' is not a port: expected COM1 to COM256 (see --list-ports)"},
    {{"--port"}, {}, "--port: missing value: expected COMn"},
    {{"--device="}, {}, "--device: missing value: expected a device path"},
    {{"--dry-run=yes", "caption-on"}, {}, "--dry-run takes no value, got 'yes'"},
    {{"--baud", "9600", "caption-on"}, {}, "unknown option '--baud'"},
    {{"--list-ports", "caption-on"},
     {},
     "--list-ports stands alone: expected no other option or command"},
    {{"--port", "COM1", "caption-on", "-"},
     {},
     "'-' reads the commands from standard input: expected it as the only command"},
    {{"--port", "COM1", "caption-on", "caption-size", "huge", "key", "ok"},
     {},
     "caption-size: 'huge' is not a size: expected small, middle or large"},
    {{"--port", "COM1", "led-on", "led-cut", "0", "0", "1920"},
     {},
     "led-cut: missing H after 3 numbers: expected four whole numbers X Y W H, each from "
     "-32768 to 65535"},
    {{"--port", "COM1", "caption", std::string(501, 'x')},
     {},
     "caption: the text has 501 UTF-16 units: expected at most 500"},
    // Options come before the commands: later, a word with dashes is a bad command.
    {{"caption-on", "--port", "COM1"},
     {},
     "no port: expected --port COMn or --device PATH (or --dry-run)"},
    {{"--port", "COM1", "-"}, "", "standard input holds no command: expected one command a line"},
    {{"--port", "COM1", "-"},
     "# only comments\n\n",
     "standard input holds no command: expected one command a line"},
    {{"--port", "COM1", "-"},
     "caption-on\nled-on\nkey ok please\n",
     "line 3: key takes one word: unexpected 'please' after 'key ok'"},
    {{"--port", "COM1", "-"},
     std::string("caption-size lar\0ge\n", 20),
     "line 1: caption-size: 'lar\\x00ge' is not a size: expected small, middle or large"},
    {{"--baud\x1B[2J", "caption-on"}, {}, "unknown option '--baud\\x1B[2J'"},
};

TEST_F(SendProgram, ARefusedCallSaysWhyAndSendsNothing) {
    ports.Link("com1", wall.SlavePath());
    for (const UsageCase& c : kUsageCases) {
        SCOPED_TRACE(c.message);
        const Outcome run = Start(c.args, c.script);
        ExpectExit(run, kExitUsage);
        EXPECT_EQ(Lines(run.err),
                  (std::vector<std::string>{std::string("lcdwall-send: ") + c.message,
                                            "Try 'lcdwall-send --help' for more information."}));
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(wall.ReadAvailable(100).empty());
}

TEST_F(SendProgram, HelpVersionAndPortListGoToStandardOutput) {
    const Outcome help = Start({"--help"});
    ExpectExit(help, 0);
    EXPECT_NE(help.out.find("caption-background red|green|yellow|violet|black|white|silver\n"),
              std::string::npos)
        << help.out;
    EXPECT_EQ(help.err, "");
    const Outcome version = Start({"--version"});
    ExpectExit(version, 0);
    EXPECT_EQ(version.out, "lcdwall-send 1.1.0\n");

    PseudoTerminal second;
    ports.Link("com12", second.SlavePath());
    ports.Link("com3", wall.SlavePath());
    ports.Link("com4", "/nonexistent/device");  // dangling: not listed, as in the window
    const Outcome list = Start({"--list-ports"});
    ExpectExit(list, 0);
    EXPECT_EQ(Lines(list.out), (std::vector<std::string>{"COM3\t" + wall.SlavePath(),
                                                         "COM12\t" + second.SlavePath()}));
}

TEST_F(SendProgram, OutputThatCannotBeWrittenIsAnErrorNotASuccess) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--dry-run", "caption-on"},
          std::vector<std::string>{"--list-ports"}, std::vector<std::string>{"--help"}}) {
        SCOPED_TRACE(args.front());
        ports.Link("com1", wall.SlavePath());
        ChildOptions options = Options(args);
        options.stdoutPath = "/dev/full";
        ChildProcess child(options);
        const std::optional<ExitStatus> status = child.WaitForExit(kRunLimitMs);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(status->exited && status->code == kExitOutputFailed) << Describe(*status);
        const std::string err = ReadFileBytes(options.stderrPath);
        EXPECT_TRUE(err.starts_with("lcdwall-send: cannot write ")) << err;
        EXPECT_NE(err.find("to standard output: No space left on device"), std::string::npos)
            << err;
        ::unlink((ports.Path() + "/com1").c_str());
    }
}

// --- Ports that do not open: exit 3, the window's reason, nothing sent ---

// Another program's hold on a port, for as long as it lives.
class PortHolder {
  public:
    enum class How { Flock, Exclusive };
    PortHolder(const std::string& device, How how) : how_(how) {
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0) << device;
        const bool held =
            how == How::Flock ? ::flock(fd_, LOCK_EX | LOCK_NB) == 0 : ::ioctl(fd_, TIOCEXCL) == 0;
        EXPECT_TRUE(held) << device;
    }
    ~PortHolder() {
        if (fd_ >= 0) {
            ::ioctl(fd_, TIOCNXCL);
            ::close(fd_);
        }
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    // Whether another program can tell the port is held. Root opens a terminal in exclusive
    // mode all the same, and sees the mode by TIOCGEXCL; qemu-user 7.2, which runs a cross
    // build's tests, answers that with ENOSYS without asking the kernel, so that there root
    // cannot see it.
    bool Seen() const {
        int exclusive = 0;
        return how_ != How::Exclusive || ::geteuid() != 0 ||
               ::ioctl(fd_, TIOCGEXCL, &exclusive) == 0 || errno != ENOSYS;
    }

  private:
    How how_;
    int fd_ = -1;
};

TEST_F(SendProgram, APortThatDoesNotOpenIsNamedWithTheWindowsReason) {
    ports.Link("com1", wall.SlavePath());
    const std::string pts = wall.SlavePath();
    const std::string listHint = "'lcdwall-send --list-ports' lists the ports there are.";
    struct Case {
        const char* name;
        std::vector<std::string> target;
        std::optional<PortHolder::How> held;
        std::vector<std::string> message;
    };
    const Case cases[] = {
        {"a number the ports folder lacks",
         {"--port", "COM9"},
         {},
         {"cannot open COM9: No such serial port: refresh and choose one from the list.",
          listHint}},
        {"held with flock",
         {"--port", "COM1"},
         PortHolder::How::Flock,
         {"cannot open COM1: " + pts + " is in use by another program."}},
        {"held in exclusive mode",
         {"--device", pts},
         PortHolder::How::Exclusive,
         {"cannot open " + pts + ": " + pts + " is in use by another program."}},
        {"a device that is no terminal",
         {"--device", "/dev/null"},
         {},
         {"cannot open /dev/null: /dev/null is not a serial port."}},
        {"a device path that leads nowhere",
         {"--device", scratch.File("ttyUSB9")},
         {},
         {"cannot open " + scratch.File("ttyUSB9") + ": Its device " + scratch.File("ttyUSB9") +
          " is gone (unplugged?): refresh the list."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PortHolder> holder;
        if (c.held) {
            holder.emplace(pts, *c.held);
            if (!holder->Seen()) {
                std::printf(
                    "not checked under this emulator: %s (it answers TIOCGEXCL with "
                    "ENOSYS)\n",
                    c.name);
                continue;
            }
        }
        std::vector<std::string> args = c.target;
        args.insert(args.end(), {"caption-on", "key", "ok"});
        const Outcome run = Start(args);
        ExpectExit(run, kExitPortNotOpened);
        std::vector<std::string> expected;
        for (const std::string& line : c.message) {
            expected.push_back(expected.empty() ? "lcdwall-send: " + line : line);
        }
        EXPECT_EQ(Lines(run.err), expected);
    }
    EXPECT_TRUE(wall.ReadAvailable(100).empty());
}

TEST_F(SendProgram, ADeviceTheUserMayNotUseGetsTheDialoutAdvice) {
    // Rights that fail for root too: the device closed to everyone but root, and the
    // program run as an unprivileged user when the test runs as root.
    const std::string pts = wall.SlavePath();
    ASSERT_EQ(::chmod(pts.c_str(), 0), 0);
    ChildOptions options = Options({"--device", pts, "caption-on"});
    TempDir reachable;
    if (::geteuid() == 0) {
        options.user = 65534;
        options.group = 65534;
        // The checkout may lie in a folder only its owner may enter (root's home, a 0700
        // home): that user runs a copy of the program from a folder open to everyone. The
        // leak checker would want its suppressions file from the checkout too; leaks are
        // looked for in every other run.
        const std::string program = ReachableCopy(reachable, LCDWALL_SEND_EXECUTABLE);
        options.argv.front() = program;
        options.environment.push_back({"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0"});
    }
    ChildProcess child(options);
    const Outcome run = Finish(child, options);
    ExpectExit(run, kExitPortNotOpened);
    EXPECT_EQ(run.err, "lcdwall-send: cannot open " + pts + ": No permission to use " + pts +
                           ": add your user to the \"dialout\" group and log in again.\n");
}

// --- The port is held for the whole call ---

TEST_F(SendProgram, ASecondCallOnAHeldPortWaitsAndFollowsTheFirstUndisturbed) {
    ports.Link("com1", wall.SlavePath());
    const std::vector<std::string> words = {"caption", std::string(50, 'a'), "caption-on"};
    const Bytes expected = DryRunBytes(words);  // ten chunks: two seconds of pauses
    const Bytes followed = DryRunBytes({"merge-single"});
    LineRecorder line(wall);

    std::vector<std::string> args = {"--port", "COM1"};
    args.insert(args.end(), words.begin(), words.end());
    const ChildOptions firstOptions = Options(args);
    ChildProcess first(firstOptions);
    ASSERT_TRUE(line.WaitForCount(14, 10000)) << "the first call did not start sending";

    // The second is told the port is busy, and takes it once the first has let it go.
    const Bytes both = SecondCallFollows(first, firstOptions, line, expected, followed);
    // After the first call's last frame, its pause, whoever sends next.
    const std::vector<TimedFrame> frames = line.FramesFrom(0);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_GE(LongestGapMs(frames[frames.size() - 2], frames.back()),
              static_cast<long>(kPauseAfterCommandMs) - kDeliveryLagMs)
        << DescribeFrames(frames);

    // Once both calls are over, the port is free at once.
    const Outcome after = Start({"--port", "COM1", "merge-single"});
    ExpectExit(after, 0);
    ASSERT_TRUE(line.WaitForCount(both.size() + 8, 3000));
}

TEST_F(SendProgram, ASecondCallStillFollowsWhenThePortsNameWasTakenAsTheFirstBegan) {
    ports.Link("com1", wall.SlavePath());
    const std::vector<std::string> words = {"caption", std::string(50, 'a'), "caption-on"};
    const Bytes expected = DryRunBytes(words);  // ten chunks: two seconds of pauses
    const Bytes followed = DryRunBytes({"merge-single"});
    LineRecorder line(wall);
    // Someone holds the port's share name for a moment as the first call opens the port.
    const int squatter = platform::ListenOnShareSocket(platform::LineIdentity(wall.SlavePath()));
    ASSERT_GE(squatter, 0);

    std::vector<std::string> args = {"--port", "COM1"};
    args.insert(args.end(), words.begin(), words.end());
    const ChildOptions firstOptions = Options(args);
    ChildProcess first(firstOptions);
    ASSERT_TRUE(line.WaitForCount(14, 10000)) << "the first call did not start sending";
    ::close(squatter);
    // The first call listens once the name is free (it tries every second).
    std::this_thread::sleep_for(Milliseconds(platform::kShareRetryMs + 300));

    SecondCallFollows(first, firstOptions, line, expected, followed);
}

// --- Several ports at once ---

TEST_F(SendProgram, AGroupSendsToEveryPortAtOnceAndEndsWithTheWorstStatusNamingThePort) {
    PseudoTerminal second;
    ports.Link("com1", wall.SlavePath());
    ports.Link("com2", second.SlavePath());
    const std::vector<std::string> words = {"caption", std::string(20, 'g'), "caption-on"};
    const Bytes expected = DryRunBytes(words);
    LineRecorder first(wall), other(second);

    std::vector<std::string> args = {"--port", "COM1",     "--port",
                                     "COM9",   "--device", second.SlavePath()};
    args.insert(args.end(), words.begin(), words.end());
    const Outcome run = Start(args);
    ExpectExit(run, kExitPortNotOpened);
    EXPECT_EQ(Lines(run.err),
              (std::vector<std::string>{
                  "lcdwall-send: COM9: cannot open COM9: No such serial port: refresh and choose "
                  "one from the list.",
                  "'lcdwall-send --list-ports' lists the ports there are."}));
    // The ports that opened got every frame, each line with its own pauses, side by side.
    for (LineRecorder* line : {&first, &other}) {
        ASSERT_TRUE(line->WaitForCount(expected.size(), 3000));
        EXPECT_EQ(HexText(line->AllBytes()), HexText(expected));
    }
    const auto apart = first.FramesFrom(0).front().arrived - other.FramesFrom(0).front().arrived;
    EXPECT_LT(std::abs(std::chrono::duration_cast<Milliseconds>(apart).count()), 300)
        << "the ports were sent to one after the other";
}

// --- Asked to stop while sending ---

TEST_F(SendProgram, AStopSignalEndsTheCallAfterTheFrameUnderWayAndGivesThePortBack) {
    ports.Link("com1", wall.SlavePath());
    const struct Case {
        const char* what;
        int signal;    // sent to the program; 0: it runs under timeout(1)
        int exitCode;  // when it ends by exiting rather than by the signal
    } cases[] = {{"kill", SIGTERM, -1},
                 {"Ctrl+C", SIGINT, -1},
                 {"the session's end", SIGHUP, -1},
                 {"timeout", 0, 124}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A hundred chunks: twenty seconds of pauses, cut short by the signal.
        std::vector<std::string> args = {"--port",    "COM1",    "caption-size",
                                         "large",     "caption", std::string(500, 's'),
                                         "caption-on"};
        ChildOptions options = Options(args);
        if (c.signal == 0) {
            options.argv.insert(options.argv.begin(), {"timeout", "1.5"});
        }
        auto line = std::make_unique<LineRecorder>(wall);
        ChildProcess child(options);
        ASSERT_TRUE(line->WaitForCount(8 + 2 * 14, 10000)) << "the caption did not start";
        if (c.signal != 0) {
            child.Signal(c.signal);
        }
        const std::optional<ExitStatus> status = child.WaitForExit(10000);
        ASSERT_TRUE(status.has_value()) << "the call went on after the signal";
        if (c.signal != 0) {
            // The shell's convention: ended by that very signal, 128 + its number to a shell.
            EXPECT_FALSE(status->exited) << Describe(*status);
            EXPECT_EQ(status->signal, c.signal) << Describe(*status);
        } else {
            EXPECT_TRUE(status->exited && status->code == c.exitCode) << Describe(*status);
        }
        std::this_thread::sleep_for(Milliseconds(50));  // anything still on its way
        line->Stop();
        // Whole frames only: the size-frame, then caption chunks of 14 bytes each.
        const Bytes sent = line->AllBytes();
        ASSERT_GE(sent.size(), 8u);
        EXPECT_EQ((sent.size() - 8) % 14, 0u) << sent.size() << " bytes";
        EXPECT_LT(sent.size(), 8u + 100 * 14) << "it did not stop";
        line.reset();

        // Everything given back: the next call opens the port at once.
        const Outcome after = Start({"--port", "COM1", "merge-single"});
        ExpectExit(after, 0);
        EXPECT_EQ(HexText(wall.ReadExactly(8)), HexText(DryRunBytes({"merge-single"})));
    }
}

// --- The line goes away while sending: exit 4 ---

TEST_F(SendProgram, ALineThatHangsUpMidCaptionEndsTheCallNamingTheLastCommandSent) {
    ports.Link("com1", wall.SlavePath());
    // A hundred chunks: twenty seconds of pauses, of which the call must not wait out the
    // rest once the line is gone.
    const std::vector<std::string> words = {"caption-size", "large", "caption",
                                            std::string(500, 'z'), "caption-on"};
    auto line = std::make_unique<LineRecorder>(wall);
    std::vector<std::string> args = {"--port", "COM1"};
    args.insert(args.end(), words.begin(), words.end());
    const ChildOptions options = Options(args);
    ChildProcess child(options);
    ASSERT_TRUE(line->WaitForCount(8 + 3 * 14, 10000)) << "the caption did not start";
    line->Stop();
    wall.HangUp();

    const std::optional<ExitStatus> status = child.WaitForExit(15000);
    ASSERT_TRUE(status.has_value()) << "still sending to a line that hung up";
    EXPECT_TRUE(status->exited && status->code == kExitLineFailed) << Describe(*status);
    EXPECT_EQ(ReadFileBytes(options.stderrPath),
              "lcdwall-send: the line failed while sending command 2 (caption) of 3; the last "
              "command sent in full was command 1 (caption-size large)\n");
}

TEST_F(SendProgram, ALineLostBeforeTheFirstCommandIsCompleteSaysNothingWasSentInFull) {
    ports.Link("com1", wall.SlavePath());
    auto line = std::make_unique<LineRecorder>(wall);
    const ChildOptions options =
        Options({"--port", "COM1", "-"}, "caption " + std::string(500, 'q') + "\nled-on\n");
    ChildProcess child(options);
    ASSERT_TRUE(line->WaitForCount(14, 10000)) << "the caption did not start";
    line->Stop();
    wall.HangUp();
    const std::optional<ExitStatus> status = child.WaitForExit(15000);
    ASSERT_TRUE(status.has_value()) << "still sending to a line that hung up";
    EXPECT_TRUE(status->exited && status->code == kExitLineFailed) << Describe(*status);
    EXPECT_EQ(ReadFileBytes(options.stderrPath),
              "lcdwall-send: the line failed while sending command 1 (line 1: caption) of 2; "
              "no command was sent in full\n");
}

}  // namespace
