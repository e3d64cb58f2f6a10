// lcdwall-serve and lcdwall-send as a control room runs them, with pseudo-terminals as the
// walls: lines held and shared, several senders on one line, several lines from one call,
// senders the holder must refuse, a holder that dies or is told to end, and a sender that
// stalls; lines behind gateways, held by a service's own user, and a gateway that notifies
// without end. What is checked is what reaches each line, and when, and what each program
// says.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device_link/CommandTable.h"
#include "platform/NetworkSerialApi.h"
#include "platform/ShareSocket.h"
#include "support/Bytes.h"
#include "support/ChildProcess.h"
#include "support/FakeGateway.h"
#include "support/LineRecorder.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/RunInChild.h"
#include "support/Ser2net.h"
#include "support/TempDir.h"

using device_link::kPauseAfterChunkMs;
using device_link::kPauseAfterCommandMs;

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr int kRunLimitMs = 60000;  // any single run; the longest sends for a few seconds
constexpr int kStartLimitMs = 20000;
constexpr int kExitPortNotOpened = 3;
constexpr int kExitLineFailed = 4;
constexpr std::size_t kChunkBytes = 14;

struct Outcome {
    ExitStatus status;
    std::string err;
};

long MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<Milliseconds>(to - from).count();
}

unsigned PauseAfter(const TimedFrame& frame) {
    return frame.bytes.size() == kChunkBytes ? kPauseAfterChunkMs : kPauseAfterCommandMs;
}

// Every frame comes at least the pause its predecessor needs after it, whoever sent them.
void ExpectEveryPauseKept(const std::vector<TimedFrame>& frames) {
    std::vector<long> pauses;
    for (const TimedFrame& frame : frames) {
        pauses.push_back(PauseAfter(frame));
    }
    ExpectPausesKept(frames, pauses);
}

class ServeProgram : public ::testing::Test {
  protected:
    ServeProgram() {
        // Lock files go to a folder of the test's own, whoever runs it.
        ::chmod(locks.Path().c_str(), 01777);
    }

    ChildOptions Options(std::vector<std::string> argv, const std::string& name) {
        ChildOptions options;
        options.argv = std::move(argv);
        options.stderrPath = scratch.File(name + "-" + std::to_string(++runs_) + ".stderr");
        options.environment = {{"LCDWALL_LOCK_DIR", locks.Path()},
                               {"LCDWALL_PORTS_DIR", ports.Path()},
                               {"LCDWALL_TRACE", std::nullopt}};
        return options;
    }

    // Starts lcdwall-serve and waits until it has opened `lines` lines. `adjust` may change
    // how it runs (as whom, from where).
    std::unique_ptr<ChildProcess> StartServe(
        const std::vector<std::string>& args, std::size_t lines,
        const std::function<void(ChildOptions&)>& adjust = {}) {
        std::vector<std::string> argv = {LCDWALL_SERVE_EXECUTABLE};
        argv.insert(argv.end(), args.begin(), args.end());
        serveOptions_ = Options(argv, "serve");
        if (adjust) {
            adjust(serveOptions_);
        }
        auto serve = std::make_unique<ChildProcess>(serveOptions_);
        const auto deadline = Clock::now() + Milliseconds(kStartLimitMs);
        while (Clock::now() < deadline && Count(ServeLog(), "open at 115200 baud") < lines) {
            std::this_thread::sleep_for(Milliseconds(20));
        }
        EXPECT_EQ(Count(ServeLog(), "open at 115200 baud"), lines) << ServeLog();
        return serve;
    }
    std::string ServeLog() { return ReadFileBytes(serveOptions_.stderrPath); }

    static std::size_t Count(const std::string& text, const std::string& what) {
        std::size_t count = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1)) {
            ++count;
        }
        return count;
    }

    ChildOptions SendOptions(const std::vector<std::string>& args,
                             const std::string& executable = LCDWALL_SEND_EXECUTABLE) {
        std::vector<std::string> argv = {executable};
        argv.insert(argv.end(), args.begin(), args.end());
        return Options(argv, "send");
    }
    Outcome Finish(ChildProcess& child, const ChildOptions& options) {
        Outcome run;
        const std::optional<ExitStatus> status = child.WaitForExit(kRunLimitMs);
        EXPECT_TRUE(status.has_value()) << "still running after " << kRunLimitMs << " ms";
        run.status = status ? *status : child.Stop(0);
        run.err = ReadFileBytes(options.stderrPath);
        return run;
    }
    Outcome Send(const std::vector<std::string>& args) {
        const ChildOptions options = SendOptions(args);
        ChildProcess child(options);
        return Finish(child, options);
    }
    static void ExpectExit(const Outcome& run, int code) {
        EXPECT_TRUE(run.status.exited && run.status.code == code)
            << Describe(run.status) << ", expected exit code " << code << "\nstderr: " << run.err;
    }

    // The bytes lcdwall-send would send for these words.
    Bytes Frames(const std::vector<std::string>& words) {
        std::vector<std::string> argv = {LCDWALL_SEND_EXECUTABLE, "--dry-run"};
        argv.insert(argv.end(), words.begin(), words.end());
        ChildOptions options = Options(argv, "dry-run");
        options.stdoutPath = scratch.File("dry-run.stdout");
        ChildProcess child(options);
        ExpectExit(Finish(child, options), 0);
        return HexBytes(ReadFileBytes(options.stdoutPath));
    }

    TempDir scratch;
    TempDir locks;
    PortsDir ports;

  private:
    ChildOptions serveOptions_;
    int runs_ = 0;
};

// --- One holder, many senders ---

TEST_F(ServeProgram, HoldsTwoLinesAndOneCallSendsToBothAtOnceThroughIt) {
    PseudoTerminal wallA, wallB;
    LineRecorder lineA(wallA), lineB(wallB);
    ports.Link("com3", wallA.SlavePath());
    auto serve = StartServe({"--port", "COM3", "--device", wallB.SlavePath()}, 2);
    const std::vector<std::string> words = {"caption-off", "caption", std::string(30, 'x'),
                                            "caption-on"};
    const Bytes expected = Frames(words);

    std::vector<std::string> args = {"--port", "COM3", "--device", wallB.SlavePath()};
    args.insert(args.end(), words.begin(), words.end());
    const Outcome run = Send(args);
    ExpectExit(run, 0);
    EXPECT_EQ(run.err, "");
    for (LineRecorder* line : {&lineA, &lineB}) {
        ASSERT_TRUE(line->WaitForCount(expected.size(), 3000));
        EXPECT_EQ(HexText(line->AllBytes()), HexText(expected));
        ExpectEveryPauseKept(line->FramesFrom(0));
    }
    // At once, not one wall after the other: 100 + 3 x 200 + 100 ms of pauses per line.
    const long oneLineMs = 100 + 3 * 200 + 100;
    EXPECT_LT(std::abs(MsBetween(lineA.FramesFrom(0).front().arrived,
                                 lineB.FramesFrom(0).front().arrived)),
              oneLineMs / 2);
    EXPECT_TRUE(serve->Running());
}

TEST_F(ServeProgram, SendersOnOneLineGoOneAfterTheOtherEachWholeWithEveryPauseKept) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    auto serve = StartServe({"--device", wall.SlavePath()}, 1);
    // A caption of ten chunks (two seconds), and short calls that come while it goes out.
    const std::vector<std::string> first = {"caption", std::string(50, 'a'), "caption-on"};
    const std::vector<std::vector<std::string>> others = {
        {"caption-off", "key", "ok"}, {"led-cut", "0", "0", "960", "540"}, {"merge-single"}};
    std::vector<Bytes> units = {Frames(first)};
    for (const auto& words : others) {
        units.push_back(Frames(words));
    }

    std::vector<std::string> args = {"--device", wall.SlavePath()};
    args.insert(args.end(), first.begin(), first.end());
    const ChildOptions firstOptions = SendOptions(args);
    ChildProcess firstCall(firstOptions);
    ASSERT_TRUE(line.WaitForCount(2 * kChunkBytes, 10000)) << "the caption did not start";
    std::vector<std::pair<ChildOptions, std::unique_ptr<ChildProcess>>> calls;
    for (const auto& words : others) {
        std::vector<std::string> more = {"--device", wall.SlavePath()};
        more.insert(more.end(), words.begin(), words.end());
        ChildOptions options = SendOptions(more);
        calls.emplace_back(options, std::make_unique<ChildProcess>(options));
    }
    ExpectExit(Finish(firstCall, firstOptions), 0);
    for (auto& [options, call] : calls) {
        ExpectExit(Finish(*call, options), 0);
    }

    // The caption first and whole; each other call's frames together, in some order.
    std::size_t total = 0;
    for (const Bytes& unit : units) {
        total += unit.size();
    }
    ASSERT_TRUE(line.WaitForCount(total, 3000));
    const Bytes all = line.AllBytes();
    ASSERT_EQ(all.size(), total);
    std::size_t at = units[0].size();
    EXPECT_EQ(Bytes(all.begin(), all.begin() + at), units[0]);
    std::vector<bool> seen(units.size(), false);
    while (at < all.size()) {
        bool found = false;
        for (std::size_t u = 1; u < units.size() && !found; ++u) {
            if (!seen[u] && std::equal(units[u].begin(), units[u].end(), all.begin() + at)) {
                seen[u] = found = true;
                at += units[u].size();
            }
        }
        ASSERT_TRUE(found) << "interleaved at byte " << at << ": " << HexText(all);
    }
    ExpectEveryPauseKept(line.FramesFrom(0));
}

// --- Who may hand a holder commands ---

TEST_F(ServeProgram, AnotherUserIsRefusedAndNothingOfItsCallReachesTheLine) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running a sender as another user needs root";
    }
    PseudoTerminal wall;
    LineRecorder line(wall);
    // The other user may use the device (so that only the holder stands in its way) and
    // gets a copy of the program it can reach, wherever this checkout lies.
    ASSERT_EQ(::chmod(wall.SlavePath().c_str(), 0666), 0);
    TempDir reachable;
    const std::string copy = ReachableCopy(reachable, LCDWALL_SEND_EXECUTABLE);
    auto serve = StartServe({"--device", wall.SlavePath()}, 1);

    constexpr uid_t kNobody = 65534;
    ChildOptions options = SendOptions({"--device", wall.SlavePath(), "caption-on"}, copy);
    options.user = kNobody;
    options.group = kNobody;
    options.stderrPath = reachable.File("nobody.stderr");
    ChildProcess other(options);
    const Outcome refused = Finish(other, options);
    ExpectExit(refused, kExitPortNotOpened);
    EXPECT_NE(refused.err.find("is in use by another program."), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("refused the commands: only the user lcdwall-serve runs as and "
                               "root may hand it commands"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(ServeLog().find("refused a sender of user 65534"), std::string::npos) << ServeLog();
    EXPECT_TRUE(wall.ReadAvailable(300).empty() && line.Count() == 0);

    // Its own user is served all the same.
    ExpectExit(Send({"--device", wall.SlavePath(), "caption-on"}), 0);
    EXPECT_TRUE(line.WaitForCount(8, 3000));
}

// A group and two users made for one test, and removed with it: one user in the group,
// one not.
class MadeAccounts {
  public:
    MadeAccounts() {
        const std::string tag = std::to_string(::getpid() % 100000);
        group_ = "lcdwt" + tag;
        member_ = "lcdwm" + tag;
        other_ = "lcdwo" + tag;
        made_ = Run("groupadd " + group_) &&
                Run("useradd -M -N -g nogroup -G " + group_ + " " + member_) &&
                Run("useradd -M -N -g nogroup " + other_);
    }
    ~MadeAccounts() {
        Run("userdel " + member_);
        Run("userdel " + other_);
        Run("groupdel " + group_);
    }
    bool Made() const { return made_; }
    const std::string& Group() const { return group_; }
    // The user's id, main group and every group it is in.
    struct Account {
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups;
    };
    static Account Of(const std::string& name) {
        Account account;
        const passwd* entry = ::getpwnam(name.c_str());
        if (entry == nullptr) {
            return account;
        }
        account.uid = entry->pw_uid;
        account.gid = entry->pw_gid;
        int count = 64;
        account.groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(name.c_str(), entry->pw_gid, account.groups.data(), &count) < 0) {
            count = 0;
        }
        account.groups.resize(static_cast<std::size_t>(count));
        return account;
    }
    Account Member() const { return Of(member_); }
    Account Other() const { return Of(other_); }

  private:
    static bool Run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    std::string group_, member_, other_;
    bool made_ = false;
};

TEST_F(ServeProgram, AMemberOfTheAllowedGroupIsTakenAndANonMemberRefusedByTheirCredentials) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a group and users, and running senders as them, needs root";
    }
    MadeAccounts accounts;
    ASSERT_TRUE(accounts.Made()) << "groupadd/useradd failed";
    PseudoTerminal wall;
    LineRecorder line(wall);
    // The users may use the device (so that only the holder stands in their way) and get a
    // copy of the program they can reach, wherever this checkout lies.
    ASSERT_EQ(::chmod(wall.SlavePath().c_str(), 0666), 0);
    TempDir reachable;
    ASSERT_EQ(::chmod(reachable.Path().c_str(), 0755), 0);
    const std::string copy = ReachableCopy(reachable, LCDWALL_SEND_EXECUTABLE);
    auto serve = StartServe({"--device", wall.SlavePath(), "--allow-group", accounts.Group()}, 1);

    const auto sendAs = [&](const MadeAccounts::Account& account, const std::string& name) {
        ChildOptions options =
            SendOptions({"--device", wall.SlavePath(), "caption-size", "large"}, copy);
        options.user = account.uid;
        options.group = account.gid;
        options.groups = account.groups;
        options.stderrPath = reachable.File(name + ".stderr");
        ChildProcess child(options);
        return Finish(child, options);
    };
    const MadeAccounts::Account member = accounts.Member();
    const MadeAccounts::Account other = accounts.Other();
    ASSERT_NE(member.uid, 0u);
    ASSERT_NE(other.uid, 0u);

    const Outcome refused = sendAs(other, "other");
    ExpectExit(refused, kExitPortNotOpened);
    EXPECT_NE(refused.err.find("refused the commands: only the user lcdwall-serve runs as and "
                               "root may hand it commands, and the members of group " +
                               accounts.Group()),
              std::string::npos)
        << refused.err;
    EXPECT_NE(ServeLog().find("refused a sender of user " + std::to_string(other.uid)),
              std::string::npos)
        << ServeLog();
    EXPECT_TRUE(wall.ReadAvailable(300).empty() && line.Count() == 0);

    const Outcome taken = sendAs(member, "member");
    ExpectExit(taken, 0);
    ASSERT_TRUE(line.WaitForCount(8, 3000));
    EXPECT_EQ(line.AllBytes(), Frames({"caption-size", "large"}));
}

TEST_F(ServeProgram, ASocketSquattedUnderAHeldDevicesNameNeverGetsTheCommands) {
    PseudoTerminal wall;
    // Held by a program that is not ours, while someone else listens under its name.
    const int held = ::open(wall.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::ioctl(held, TIOCEXCL), 0);
    const int squatter = platform::ListenOnShareSocket(platform::LineIdentity(wall.SlavePath()));
    ASSERT_GE(squatter, 0);

    const Outcome run = Send({"--device", wall.SlavePath(), "caption-on"});
    ExpectExit(run, kExitPortNotOpened);
    EXPECT_EQ(run.err, "lcdwall-send: cannot open " + wall.SlavePath() + ": " + wall.SlavePath() +
                           " is in use by another program.\n");
    // It connected, found the listener not to be the device's holder, and said nothing.
    const int caller = platform::AcceptShareConnection(squatter);
    if (caller >= 0) {
        char byte;
        EXPECT_LE(::recv(caller, &byte, 1, MSG_DONTWAIT), 0) << "the squatter was told something";
        ::close(caller);
    }
    ::close(squatter);
    ::close(held);
}

TEST_F(ServeProgram, ASenderThatStallsHoldsUpNeitherTheLineNorOtherSenders) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    auto serve = StartServe({"--device", wall.SlavePath()}, 1);
    // Half a request, then nothing. (The holder listens a moment after it opens the line.)
    int stalled = -1;
    for (int tries = 0; stalled < 0 && tries < 250; ++tries) {
        stalled = platform::ConnectToShareSocket(platform::LineIdentity(wall.SlavePath()));
        std::this_thread::sleep_for(Milliseconds(stalled < 0 ? 20 : 0));
    }
    ASSERT_GE(stalled, 0);
    const std::string half = "lcdwall-share 1 script 100\ncaption-on";
    ASSERT_EQ(::send(stalled, half.data(), half.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(half.size()));

    const auto started = Clock::now();
    ExpectExit(Send({"--device", wall.SlavePath(), "caption-off"}), 0);
    EXPECT_LT(MsBetween(started, Clock::now()), 3000) << "the stalled sender held the line up";
    ASSERT_TRUE(line.WaitForCount(8, 3000));
    EXPECT_EQ(HexText(line.AllBytes()), HexText(Frames({"caption-off"})));

    // The stalled one is let go after a bounded time, told why; nothing of it was sent.
    std::string heard;
    char buffer[512];
    for (long got; (got = platform::ReadWithin(stalled, buffer, sizeof buffer, 15000)) > 0;) {
        heard.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(heard, "ready\nrefused the request did not come in time\n");
    ::close(stalled);
    EXPECT_EQ(line.Count(), 8u);
}

// --- A holder that dies, a holder that is told to end ---

TEST_F(ServeProgram, AHolderThatDiesMidCallEndsTheCallWithFourAndNothingHalfSent) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    auto serve = StartServe({"--device", wall.SlavePath()}, 1);
    const std::vector<std::string> words = {"caption-on", "caption", std::string(100, 'k'),
                                            "caption-off"};
    const Bytes expected = Frames(words);
    std::vector<std::string> args = {"--device", wall.SlavePath()};
    args.insert(args.end(), words.begin(), words.end());
    const ChildOptions options = SendOptions(args);
    ChildProcess call(options);
    ASSERT_TRUE(line.WaitForCount(8 + 3 * kChunkBytes, 10000)) << "the caption did not start";
    serve->Signal(SIGKILL);
    serve->WaitForExit(5000);

    const Outcome run = Finish(call, options);
    ExpectExit(run, kExitLineFailed);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "lcdwall-send: the line failed while sending command 2 (caption) of 3; the last "
              "command sent in full was command 1 (caption-on)")
        << run.err;
    EXPECT_NE(run.err.find("the holder ended"), std::string::npos) << run.err;
    // Whole frames only, each the one the call meant, in order.
    std::this_thread::sleep_for(Milliseconds(300));
    const Bytes got = line.AllBytes();
    ASSERT_EQ((got.size() - 8) % kChunkBytes, 0u) << HexText(got);
    EXPECT_EQ(Bytes(expected.begin(), expected.begin() + static_cast<long>(got.size())), got);
}

TEST_F(ServeProgram, EndingMidCallFinishesTheFrameAndTellsTheCallerWhatWasSent) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    auto serve = StartServe({"--device", wall.SlavePath()}, 1);
    const std::vector<std::string> words = {"caption", std::string(100, 'e'), "caption-on"};
    const Bytes expected = Frames(words);
    std::vector<std::string> args = {"--device", wall.SlavePath()};
    args.insert(args.end(), words.begin(), words.end());
    const ChildOptions options = SendOptions(args);
    ChildProcess call(options);
    ASSERT_TRUE(line.WaitForCount(3 * kChunkBytes, 10000)) << "the caption did not start";
    const auto told = Clock::now();
    serve->Signal(SIGTERM);
    const std::optional<ExitStatus> ended = serve->WaitForExit(5000);
    ASSERT_TRUE(ended.has_value()) << "still running";
    EXPECT_TRUE(ended->Clean()) << Describe(*ended);
    // At most the pause under way, not the rest of the caption.
    EXPECT_LT(MsBetween(told, Clock::now()), 2000);

    const Outcome run = Finish(call, options);
    ExpectExit(run, kExitLineFailed);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "lcdwall-send: the line failed while sending command 1 (caption) of 2; no command "
              "was sent in full")
        << run.err;
    EXPECT_NE(run.err.find("the holder is ending"), std::string::npos) << run.err;
    std::this_thread::sleep_for(Milliseconds(300));
    const Bytes got = line.AllBytes();
    ASSERT_EQ(got.size() % kChunkBytes, 0u) << HexText(got);
    EXPECT_LT(got.size(), expected.size());
    EXPECT_EQ(Bytes(expected.begin(), expected.begin() + static_cast<long>(got.size())), got);
}

TEST_F(ServeProgram, EndingSignalsFreeEveryLineAndEndWithZero) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        PseudoTerminal wallA, wallB;
        auto serve = StartServe({"--device", wallA.SlavePath(), "--device", wallB.SlavePath()}, 2);
        const auto told = Clock::now();
        serve->Signal(signal);
        const std::optional<ExitStatus> status = serve->WaitForExit(5000);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_TRUE(status->Clean()) << Describe(*status);
        EXPECT_LT(MsBetween(told, Clock::now()), 2000);
        EXPECT_EQ(Count(ServeLog(), ": closed"), 2u) << ServeLog();
        // Free for the next program at once: a direct call opens it itself.
        LineRecorder line(wallA);
        ExpectExit(Send({"--device", wallA.SlavePath(), "caption-on"}), 0);
        EXPECT_TRUE(line.WaitForCount(8, 3000));
        EXPECT_FALSE(std::filesystem::exists(
            std::filesystem::path(locks.Path()) /
            ("LCK.." + wallB.SlavePath().substr(std::strlen("/dev/")).replace(3, 1, "_"))));
    }
}

TEST_F(ServeProgram, UsageErrorsSayWhatWasExpected) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{}, "no line: expected at least one --port COMn or --device PATH"},
        {{"--port", "COM0"},
         "--port: 'COM0' is not a port: expected COM1 to COM256 (see lcdwall-send --list-ports)"},
        {{"--port"}, "--port: missing value: expected COMn"},
        {{"--port", "COM2", "--port", "com2"}, "'COM2' is given twice: expected each line once"},
        {{"--listen"}, "unknown option '--listen'"},
        {{"COM3"}, "unexpected argument 'COM3'"},
        {{"--help=yes"}, "--help takes no value, got 'yes'"},
        {{"--port", "COM2", "--allow-group", "no-such-group-of-lcdwall"},
         "--allow-group: 'no-such-group-of-lcdwall' is no group of this system: expected a "
         "group's name"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {LCDWALL_SERVE_EXECUTABLE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildOptions options = Options(argv, "usage");
        ChildProcess child(options);
        const Outcome run = Finish(child, options);
        ExpectExit(run, 2);
        EXPECT_EQ(run.err, "lcdwall-serve: " + c.message +
                               "\nTry 'lcdwall-serve --help' for more information.\n");
    }
}

// --- Lines behind gateways ---

// Runs the program of `options` as `user`, from its reachable copy. The leak checker would
// want its suppressions file from the checkout; leaks are looked for in every other run.
void RunAs(ChildOptions& options, uid_t user, const std::string& copy) {
    options.user = user;
    options.group = user;
    options.argv.front() = copy;
    options.environment.push_back({"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0"});
}

// The value of `key` in the service's unit, as installed; empty when it has none.
std::string UnitSetting(const std::string& key) {
    std::ifstream unit(std::string(LCDWALL_SERVE_SOURCE_DIR) + "/lcdwall-serve.service");
    std::string value;
    for (std::string line; std::getline(unit, line);) {
        if (line.starts_with(key + "=")) {
            value = line.substr(key.size() + 1);
        }
    }
    return value;
}

constexpr uid_t kServiceUser = 65534;   // the service's own user, as DynamicUser= makes one
constexpr uid_t kOperatorUser = 65533;  // an operator: neither the service's user nor root

TEST_F(ServeProgram, AGatewayNotifyingWithoutEndLeavesTheHoldersMemoryFlat) {
    // A gateway sends modem-state notifications by itself; this one sends them as fast as
    // the holder takes them. What the holder keeps of them does not grow.
    FakeGateway gateway({.rfc2217 = true});
    auto serve = StartServe({"--device", gateway.Address()}, 1);
    ASSERT_TRUE(gateway.WaitForNegotiation(5000));
    // A first burst, so that what a line's thread needs anyway is there before measuring.
    gateway.StartFlood(1 << 20);
    ASSERT_TRUE(gateway.WaitForFlood(60000)) << gateway.Flooded();
    const long beforeKb = ResidentKb(serve->Pid());
    constexpr std::uint64_t kFloodBytes = 32 << 20;
    gateway.StartFlood(kFloodBytes);
    ASSERT_TRUE(gateway.WaitForFlood(180000)) << gateway.Flooded();
    const long afterKb = ResidentKb(serve->Pid());
    ASSERT_GT(beforeKb, 0);
    // Far less than what came, however it is counted: a quarter of it.
    EXPECT_LT(afterKb - beforeKb, static_cast<long>(kFloodBytes / 1024 / 4))
        << beforeKb << " kB before " << kFloodBytes / 1024 << " kB of notifications, " << afterKb
        << " kB after";

    // The line still serves.
    ExpectExit(Send({"--device", gateway.Address(), "caption-on"}), 0);
    EXPECT_TRUE(gateway.WaitForReceived(8, 3000));
    EXPECT_EQ(HexText(gateway.Received()), HexText(Frames({"caption-on"})));
    EXPECT_TRUE(serve->Running());
}

TEST_F(ServeProgram, RootsSendReachesAGatewayLineTheServiceHoldsAsItsOwnUser) {
    // The service runs as a user of its own; root's cron hands it commands. The holder of
    // an address proves itself by the address's lock, as the holder of a device does.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running the holder as another user needs root";
    }
    PseudoTerminal wall;
    Ser2net gateway(wall);
    LineRecorder line(wall);
    TempDir reachable;
    ASSERT_EQ(::chmod(reachable.Path().c_str(), 0755), 0);
    const std::string serveCopy = ReachableCopy(reachable, LCDWALL_SERVE_EXECUTABLE);
    for (const Ser2net::Accepter kind : {Ser2net::Accepter::Rfc2217, Ser2net::Accepter::RawTcp}) {
        const std::string address = gateway.Address(kind);
        SCOPED_TRACE(address);
        auto serve = StartServe({"--device", address}, 1, [&](ChildOptions& options) {
            RunAs(options, kServiceUser, serveCopy);
        });
        const std::size_t before = line.Count();
        const Outcome run = Send({"--device", address, "caption-on"});
        ExpectExit(run, 0);
        EXPECT_EQ(run.err, "");
        ASSERT_TRUE(line.WaitForCount(before + 8, 3000));
        const Bytes all = line.AllBytes();
        EXPECT_EQ(HexText(Bytes(all.begin() + static_cast<long>(before), all.end())),
                  HexText(Frames({"caption-on"})));
        EXPECT_TRUE(serve->Running());
        serve->Stop(5000);
        std::this_thread::sleep_for(Milliseconds(100));  // ser2net lets go of its line
    }
}

TEST_F(ServeProgram, AnOperatorsSendOnAGatewayTheServiceHoldsIsRefusedNeverSentBehindItsBack) {
    // The service made its lock under its own user and umask (as its unit runs it): another
    // user's sender must still see the address held, and be told by the holder that it may
    // not hand it commands, not open a second connection to the gateway.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running the programs as other users needs root";
    }
    const std::string unitUmask = UnitSetting("UMask");
    ASSERT_FALSE(unitUmask.empty());
    FakeGateway gateway({});
    TempDir reachable;
    ASSERT_EQ(::chmod(reachable.Path().c_str(), 0755), 0);
    const std::string serveCopy = ReachableCopy(reachable, LCDWALL_SERVE_EXECUTABLE);
    const std::string sendCopy = ReachableCopy(reachable, LCDWALL_SEND_EXECUTABLE);
    const mode_t umaskBefore = ::umask(static_cast<mode_t>(std::stoul(unitUmask, nullptr, 8)));
    auto serve = StartServe({"--device", gateway.Address()}, 1, [&](ChildOptions& options) {
        RunAs(options, kServiceUser, serveCopy);
    });
    ::umask(umaskBefore);
    ASSERT_EQ(gateway.Connections(), 1);
    struct stat lock {};
    ASSERT_EQ(
        ::stat(locks.File(platform::NetworkLockName("127.0.0.1", gateway.Port())).c_str(), &lock),
        0);
    EXPECT_EQ(lock.st_mode & 0777, 0644u) << "the lock file is closed to other users";

    ChildOptions options = SendOptions({"--device", gateway.Address(), "caption-on"});
    RunAs(options, kOperatorUser, sendCopy);
    ChildProcess operatorSend(options);
    const Outcome refused = Finish(operatorSend, options);
    ExpectExit(refused, kExitPortNotOpened);
    EXPECT_NE(refused.err.find("refused the commands: only the user lcdwall-serve runs as and "
                               "root may hand it commands"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(gateway.Connections(), 1) << "a second client went to the gateway";
    EXPECT_TRUE(gateway.Received().empty());
    EXPECT_TRUE(serve->Running());
}

// --- A holder killed outright ---

TEST_F(ServeProgram, AHolderKilledWhileTheTerminalStaysOpenLeavesTheLineToTheNextSender) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    // Something else keeps the terminal open besides its other side, as lcdwall-wall does.
    const int keeper = ::open(wall.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(keeper, 0);
    ASSERT_EQ(::chmod(wall.SlavePath().c_str(), 0666), 0);
    auto serve = StartServe({"--device", wall.SlavePath()}, 1);
    serve->Signal(SIGKILL);
    ASSERT_TRUE(serve->WaitForExit(5000).has_value());

    // Provably gone: its flock went with it and its lock names a process that has ended.
    // An ordinary user gets the line, and so does the test's own.
    std::size_t expected = 0;
    if (::geteuid() == 0) {
        TempDir reachable;
        const std::string copy = ReachableCopy(reachable, LCDWALL_SEND_EXECUTABLE);
        ChildOptions options = SendOptions({"--device", wall.SlavePath(), "caption-on"}, copy);
        options.user = 65534;
        options.group = 65534;
        options.stderrPath = reachable.File("nobody.stderr");
        ChildProcess nobody(options);
        ExpectExit(Finish(nobody, options), 0);
        expected += 8;
        EXPECT_TRUE(line.WaitForCount(expected, 3000));
    }
    ExpectExit(Send({"--device", wall.SlavePath(), "caption-off"}), 0);
    expected += 8;
    EXPECT_TRUE(line.WaitForCount(expected, 3000));
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::path(locks.Path()) /
        ("LCK.." + wall.SlavePath().substr(std::strlen("/dev/")).replace(3, 1, "_"))))
        << "the dead holder's lock was not cleared";
    ::close(keeper);
}

// --- The share socket under a crowd ---

// A caller that neither waits for room in the holder's queue nor says anything: -1 when
// the queue is full.
int ConnectWithoutWaiting(const std::string& device) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const std::string name = platform::ShareSocketName(platform::LineIdentity(device));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::size_t OpenDescriptors(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

// The processor time a process has used so far.
Milliseconds ProcessorTime(pid_t pid) {
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::stoll(field);  // user time, then system time
        }
    }
    return Milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

TEST_F(ServeProgram, ANameTakenForAMomentAtStartIsListenedOnOnceItIsFree) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    const int squatter = platform::ListenOnShareSocket(platform::LineIdentity(wall.SlavePath()));
    ASSERT_GE(squatter, 0);
    auto serve = StartServe({"--device", wall.SlavePath()}, 1);
    const auto said = [&](const std::string& text) {
        const auto deadline = Clock::now() + Milliseconds(kStartLimitMs);
        while (ServeLog().find(text) == std::string::npos && Clock::now() < deadline) {
            std::this_thread::sleep_for(Milliseconds(20));
        }
        return ServeLog().find(text) != std::string::npos;
    };
    ASSERT_TRUE(said("cannot share the line on @")) << ServeLog();
    ::close(squatter);

    ASSERT_TRUE(said("sharing the line on @")) << ServeLog();
    ExpectExit(Send({"--device", wall.SlavePath(), "caption-on"}), 0);
    EXPECT_TRUE(line.WaitForCount(8, 3000));
    EXPECT_EQ(Count(ServeLog(), "cannot share the line"), 1u) << ServeLog();
}

TEST_F(ServeProgram, ALineThatFirstOpensAfterTheStartIsSharedOnceItOpens) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    auto serve = StartServe({"--port", "COM3"}, 0);
    const auto deadline = Clock::now() + Milliseconds(kStartLimitMs);
    while (ServeLog().find("waiting for it") == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(Milliseconds(20));
    }
    ASSERT_NE(ServeLog().find("waiting for it"), std::string::npos) << ServeLog();
    ports.Link("com3", wall.SlavePath());
    const std::string identity = platform::LineIdentity(wall.SlavePath());
    // Opened, and then listened for: a caller can reach the holder.
    bool listening = false;
    while (!listening && Clock::now() < deadline) {
        const int fd = platform::ConnectToShareSocket(identity);
        listening = fd >= 0;
        platform::CloseDescriptor(fd);
        std::this_thread::sleep_for(Milliseconds(20));
    }
    ASSERT_TRUE(listening) << ServeLog();
    EXPECT_EQ(Count(ServeLog(), "open at 115200 baud"), 1u) << ServeLog();
    ExpectExit(Send({"--port", "COM3", "caption-on"}), 0);
    EXPECT_TRUE(line.WaitForCount(8, 3000));
    EXPECT_TRUE(serve->Running());
}

TEST_F(ServeProgram, AFloodOfRefusedCallersIsLoggedAtABoundedRate) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "calling as another user needs root";
    }
    PseudoTerminal wall;
    auto serve = StartServe({"--device", wall.SlavePath()}, 1);
    constexpr int kCalls = 3000;
    TempDir reachable;
    ASSERT_EQ(::chmod(reachable.Path().c_str(), 0755), 0);
    // Another user calls again and again, as fast as it can, and is refused each time.
    const int flooded = RunInChild(reachable.Path(), Rights::kUnprivileged, [&] {
        int refused = 0;
        for (int call = 0; call < kCalls; ++call) {
            const int fd = ConnectWithoutWaiting(wall.SlavePath());
            char reply[128];
            if (fd >= 0 && platform::ReadWithin(fd, reply, sizeof reply, 5000) > 0 &&
                std::string_view(reply, 7) == "refused") {
                ++refused;
            }
            ::close(fd);
        }
        return refused > kCalls / 2 ? 0 : 1;
    });
    ASSERT_EQ(flooded, 0) << "the calls were not refused";
    EXPECT_EQ(Count(ServeLog(), "refused a sender of user 65534"), 1u) << ServeLog();
    // What was held back is said, as a count, once its time has come.
    const auto deadline = Clock::now() + Milliseconds(20000);
    while (Count(ServeLog(), " more senders of user 65534 in the last ") == 0 &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(Milliseconds(100));
    }
    EXPECT_EQ(Count(ServeLog(), " more senders of user 65534 in the last "), 1u) << ServeLog();
    EXPECT_LE(Count(ServeLog(), "refused"), 4u) << ServeLog();
}

TEST_F(ServeProgram, CallersAreBoundedInNumberAndTheHolderKeepsServing) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    auto serve = StartServe({"--device", wall.SlavePath()}, 1);
    const std::size_t before = OpenDescriptors(serve->Pid());
    // A caption going out (2 s) while a crowd of callers comes and says nothing.
    const std::vector<std::string> words = {"caption", std::string(50, 'c'), "caption-on"};
    std::vector<std::string> args = {"--device", wall.SlavePath()};
    args.insert(args.end(), words.begin(), words.end());
    const ChildOptions options = SendOptions(args);
    ChildProcess call(options);
    ASSERT_TRUE(line.WaitForCount(kChunkBytes, 10000)) << "the caption did not start";
    std::vector<int> crowd;
    for (int i = 0; i < 400; ++i) {
        if (const int fd = ConnectWithoutWaiting(wall.SlavePath()); fd >= 0) {
            crowd.push_back(fd);
        }
    }
    std::this_thread::sleep_for(Milliseconds(1000));
    std::size_t greeted = 0;
    for (const int fd : crowd) {
        char reply[64];
        greeted += platform::ReadSome(fd, reply, sizeof reply) > 0 ? 1 : 0;
    }
    EXPECT_LE(greeted, platform::kMaxShareCallers);
    EXPECT_LE(OpenDescriptors(serve->Pid()), before + platform::kMaxShareCallers + 2);

    // The caption goes on whole, and once the crowd has gone a caller is served at once.
    ExpectExit(Finish(call, options), 0);
    EXPECT_EQ(HexText(line.AllBytes()), HexText(Frames(words)));
    for (const int fd : crowd) {
        ::close(fd);
    }
    const auto started = Clock::now();
    ExpectExit(Send({"--device", wall.SlavePath(), "caption-off"}), 0);
    EXPECT_LT(MsBetween(started, Clock::now()), 8000);
    EXPECT_TRUE(serve->Running());
}

TEST_F(ServeProgram, AHolderOutOfDescriptorsWaitsForThemInsteadOfSpinning) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    auto serve = StartServe({"--device", wall.SlavePath()}, 1);
    // One call first: the sanitizers' checks of the code that takes a caller need a
    // descriptor of their own the first time round, and find none later.
    ExpectExit(Send({"--device", wall.SlavePath(), "caption-off"}), 0);
    ASSERT_TRUE(line.WaitForCount(8, 3000));
    // Room for one more descriptor, then none: callers beyond it make accept fail.
    rlimit original{};
    ASSERT_EQ(::prlimit(serve->Pid(), RLIMIT_NOFILE, nullptr, &original), 0);
    const rlimit tight{OpenDescriptors(serve->Pid()) + 1, original.rlim_max};
    ASSERT_EQ(::prlimit(serve->Pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
    std::vector<int> callers;
    for (int i = 0; i < 8; ++i) {
        if (const int fd = ConnectWithoutWaiting(wall.SlavePath()); fd >= 0) {
            callers.push_back(fd);
        }
    }
    const auto deadline = Clock::now() + Milliseconds(kStartLimitMs);
    while (ServeLog().find("cannot take more callers for now: errno 24") == std::string::npos &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(Milliseconds(20));
    }
    ASSERT_NE(ServeLog().find("cannot take more callers for now: errno 24"), std::string::npos)
        << ServeLog();

    // A spinning holder takes whatever processor a busy machine leaves it; a waiting one
    // takes next to nothing.
    const Milliseconds used = ProcessorTime(serve->Pid());
    std::this_thread::sleep_for(Milliseconds(3000));
    EXPECT_LT((ProcessorTime(serve->Pid()) - used).count(), 300)
        << "the holder kept the processor busy while it could take no caller";

    // Descriptors back: the callers are taken again without anyone's help.
    for (const int fd : callers) {
        ::close(fd);
    }
    ASSERT_EQ(::prlimit(serve->Pid(), RLIMIT_NOFILE, &original, nullptr), 0);
    ExpectExit(Send({"--device", wall.SlavePath(), "caption-on"}), 0);
    EXPECT_TRUE(line.WaitForCount(16, 3000));
    EXPECT_EQ(Count(ServeLog(), "cannot take more callers"), 1u) << ServeLog();
}

}  // namespace

namespace {

// --- The service ---

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(ServeUnit, BoundsItsMemoryTasksAndOpenFiles) {
    // Whatever a gateway or a client makes of it, the service cannot take the machine with
    // it. (That systemd takes these values is VerifiesCleanlyAndKeepsItsSandbox's check.)
    for (const char* key : {"MemoryMax", "TasksMax", "LimitNOFILE"}) {
        SCOPED_TRACE(key);
        const std::string value = UnitSetting(key);
        EXPECT_FALSE(value.empty()) << "no bound";
        EXPECT_NE(value, "infinity");
    }
}

TEST(ServeUnit, VerifiesCleanlyAndKeepsItsSandbox) {
    // The unit as installed, but starting the program built here, and its manual page where
    // man finds it.
    TempDir scratch;
    const std::string unit = scratch.File("lcdwall-serve.service");
    WriteFileBytes(unit, Replaced(ReadFileBytes(std::string(LCDWALL_SERVE_SOURCE_DIR) +
                                                "/lcdwall-serve.service"),
                                  "/usr/bin/lcdwall-serve", LCDWALL_SERVE_EXECUTABLE));
    std::filesystem::create_directories(scratch.File("man/man1"));
    std::filesystem::copy_file(std::string(LCDWALL_SERVE_SOURCE_DIR) + "/lcdwall-serve.1",
                               scratch.File("man/man1/lcdwall-serve.1"));

    ChildOptions verify;
    verify.argv = {"systemd-analyze", "verify", unit};
    verify.environment = {{"MANPATH", scratch.File("man")}, {"SYSTEMD_LOG_COLOR", "0"}};
    verify.stdoutPath = scratch.File("verify.out");
    const CommandResult verified = RunCommand(verify, 60000);
    EXPECT_TRUE(verified.status.Clean()) << Describe(verified.status) << verified.errorOutput;
    EXPECT_EQ(verified.errorOutput + ReadFileBytes(verify.stdoutPath), "");

    // systemd's own measure of what the service could do if taken over: 0 is nothing,
    // 10 everything. Serial devices and the network gateways are all it needs.
    ChildOptions security;
    security.argv = {"systemd-analyze", "security", "--offline=true", "--no-pager", unit};
    security.stdoutPath = scratch.File("security.out");
    const CommandResult measured = RunCommand(security, 60000);
    const std::string report = ReadFileBytes(security.stdoutPath) + measured.errorOutput;
    const std::string marker = "Overall exposure level for lcdwall-serve.service: ";
    const std::size_t at = report.find(marker);
    ASSERT_NE(at, std::string::npos) << report;
    const double exposure = std::stod(report.substr(at + marker.size()));
    EXPECT_LE(exposure, 2.0) << report;
}

}  // namespace
