// The virtual wall judging the gaps between frames, on its own pseudo-terminal: a sender
// that keeps its pauses (the real lcdwall-serve) is not flagged however late the wall
// gets to read what came, and a sender that really sends early is, even right after an
// idle pause.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QJsonArray>
#include <chrono>
#include <csignal>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/Bytes.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "wall/WallRun.h"

namespace wall_test {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How far short of the controller's pause a gap warning says the frame came: for "came
// 97 ms after ... needs 100 ms" 3, for "came between 87.0 and 90.5 ms ..." the least of it.
double ShortfallMs(const std::string& warning) {
    static const std::regex exact(R"(^came ([0-9.]+) ms after .* needs ([0-9]+) ms$)");
    static const std::regex range(
        R"(^came between (-?[0-9.]+) and (-?[0-9.]+) ms .* needs ([0-9]+) ms$)");
    std::smatch match;
    if (std::regex_match(warning, match, exact)) {
        return std::stod(match[2]) - std::stod(match[1]);
    }
    if (std::regex_match(warning, match, range)) {
        return std::stod(match[3]) - std::stod(match[2]);
    }
    return 0;  // not about a gap
}

struct Serve {
    explicit Serve(const std::string& link) {
        ::chmod(locks.Path().c_str(), 01777);
        options.argv = {LCDWALL_SERVE_EXECUTABLE, "--device", link};
        options.stderrPath = files.File("serve.stderr");
        options.environment = {{"LCDWALL_LOCK_DIR", locks.Path()}, {"LCDWALL_TRACE", std::nullopt}};
        process = std::make_unique<ChildProcess>(options);
        const auto deadline = Clock::now() + milliseconds(kStartMs);
        while (Log().find("open at 115200 baud") == std::string::npos && Clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(20));
        }
        EXPECT_NE(Log().find("open at 115200 baud"), std::string::npos) << Log();
    }
    std::string Log() const { return ReadFileBytes(options.stderrPath); }
    // lcdwall-send hands the words to the holder; true when all went out.
    bool Send(const std::string& link, const std::vector<std::string>& words) {
        ChildOptions send;
        send.argv = {LCDWALL_SEND_EXECUTABLE, "--device", link};
        send.argv.insert(send.argv.end(), words.begin(), words.end());
        send.environment = options.environment;
        send.stderrPath = files.File("send.stderr");
        const CommandResult run = RunCommand(send, 60000);
        EXPECT_TRUE(run.status.Clean()) << Describe(run.status) << ReadFileBytes(send.stderrPath);
        return run.status.Clean();
    }

    TempDir files;
    TempDir locks;
    ChildOptions options;
    std::unique_ptr<ChildProcess> process;
};

TEST(WallGapsTest, ASenderThatKeepsItsPausesIsNotFlaggedHoweverLateTheWallReadsWhatCame) {
    TempDir ports;
    const std::string link = ports.File("com1");
    WallRun wall({"--link", link});
    wall.WaitForLink(link);
    Serve serve(link);

    // The line idle for a while; then, while the wall cannot run (a machine too busy to
    // give it a processor, at its most), lcdwall-serve sends a command and a caption with
    // every pause kept. The wall reads it all at once when it runs again.
    std::this_thread::sleep_for(milliseconds(1500));
    wall.Process().Signal(SIGSTOP);
    const bool sent =
        serve.Send(link, {"caption-off", "caption", "abcdefghijklmnopqrst", "caption-on"});
    wall.Process().Signal(SIGCONT);
    ASSERT_TRUE(sent);
    constexpr std::size_t kFrames = 6;  // a command, four chunks, a command
    const std::vector<QJsonObject> lines = wall.WaitForLines(kFrames);
    ASSERT_EQ(lines.size(), kFrames);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["warnings"].toArray(), QJsonArray())
            << "frame " << i << ": " << lines[i]["command"].toString().toStdString();
    }
}

TEST(WallGapsTest, ASenderThatSendsEarlyIsFlaggedEvenRightAfterAnIdlePause) {
    TempDir ports;
    const std::string link = ports.File("com1");
    WallRun wall({"--link", link});
    wall.WaitForLink(link);
    const int line = ::open(link.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    termios raw{};
    ::tcgetattr(line, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(line, TCSANOW, &raw);
    // After an idle pause, three commands 40 ms apart: the controller needs 100 ms.
    std::this_thread::sleep_for(milliseconds(1500));
    const Bytes frame = HexBytes("FF 08 3B 01 00 78 79 FF");
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(milliseconds(40));
        }
        ASSERT_EQ(::write(line, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    ::close(line);
    const std::vector<QJsonObject> lines = wall.WaitForLines(3);
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const QJsonArray warnings = lines[i]["warnings"].toArray();
        ASSERT_EQ(warnings.size(), 1) << "frame " << i;
        EXPECT_GT(ShortfallMs(warnings[0].toString().toStdString()), 20.0)
            << warnings[0].toString().toStdString();
    }
}

}  // namespace
}  // namespace wall_test
