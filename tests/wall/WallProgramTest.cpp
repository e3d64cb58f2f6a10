// lcdwall-wall on its own, as a script or an installer runs it: a link in a ports folder,
// frames written into it, JSON lines out, and the exit on a signal or at the end of a line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "support/Bytes.h"
#include "support/PseudoTerminal.h"
#include "support/Ser2net.h"
#include "wall/WallRun.h"

namespace wall_test {
namespace {

using namespace testing_support;

// More than the controller's longest pause, so that frames written with it between them
// are never flagged, however late the wall reads them.
constexpr auto kSenderPause = std::chrono::milliseconds(400);

// Writes to the wall as the panel does: the line opened, the bytes written, the line closed.
void WriteToLine(const std::string& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

bool WaitForErrorText(WallRun& wall, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (wall.ErrorOutput().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || !wall.Process().Running()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

QJsonArray Array(std::initializer_list<QJsonValue> values) {
    return QJsonArray(values);
}

TEST(WallProgramTest, PrintsAJsonLinePerFrameAndTheStateWhenStopped) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir ports;
        const std::string link = ports.File("com1");
        // No display at all, and a platform that does not exist: headless needs neither.
        WallRun wall({"--link", link}, {{"DISPLAY", std::nullopt},
                                        {"WAYLAND_DISPLAY", std::nullopt},
                                        {"QT_QPA_PLATFORM", "none-such"}});
        wall.WaitForLink(link);

        WriteToLine(link, HexBytes("FF 08 3B 01 00 78 79 FF"));
        std::this_thread::sleep_for(kSenderPause);
        WriteToLine(link, HexBytes("FF 0B 33 03 C0 FE D4 07 80 FF FF"));
        std::this_thread::sleep_for(kSenderPause);
        // A chunk and stray bytes right behind it.
        WriteToLine(link, HexBytes("FF 0E 2A 01 2D 4E 87 65 FF FF FF FF FF FF 00 41"));
        std::this_thread::sleep_for(kSenderPause);
        WriteToLine(link, HexBytes("FF 08 4C 00 00 78 79 FF"));
        const std::vector<QJsonObject> frames = wall.WaitForLines(5);
        ASSERT_EQ(frames.size(), 5u);

        // Every frame line has every key; those that do not apply are null.
        const QStringList keys = {"t_ms",  "gap_ms", "bytes", "kind",       "command",
                                  "param", "rect",   "chunk", "text_bytes", "warnings"};
        for (const QJsonObject& line : frames) {
            EXPECT_EQ(line.keys().size(), keys.size());
            for (const QString& key : keys) {
                EXPECT_TRUE(line.contains(key)) << key.toStdString();
            }
            EXPECT_TRUE(line["t_ms"].isDouble());
            EXPECT_TRUE(line["warnings"].isArray());
        }
        EXPECT_TRUE(frames[0]["gap_ms"].isNull());
        EXPECT_GE(frames[1]["gap_ms"].toDouble(), 100);
        EXPECT_LE(frames[0]["t_ms"].toDouble(), frames[1]["t_ms"].toDouble());

        EXPECT_EQ(frames[0]["kind"], "command");
        EXPECT_EQ(frames[0]["command"], "CaptionOn");
        EXPECT_EQ(frames[0]["param"], 1);
        EXPECT_EQ(frames[0]["bytes"], "FF 08 3B 01 00 78 79 FF");
        EXPECT_EQ(frames[0]["warnings"], QJsonArray());

        EXPECT_EQ(frames[1]["kind"], "rect");
        EXPECT_EQ(frames[1]["command"], "LedScaler");
        EXPECT_EQ(frames[1]["rect"], Array({960, -300, 1920, -1}));
        EXPECT_TRUE(frames[1]["param"].isNull());

        EXPECT_EQ(frames[2]["kind"], "caption_chunk");
        EXPECT_EQ(frames[2]["command"], "CaptionTextChunk");
        EXPECT_EQ(frames[2]["chunk"], 1);
        EXPECT_EQ(frames[2]["text_bytes"], "2D 4E 87 65 FF FF FF FF FF FF");

        EXPECT_EQ(frames[3]["kind"], "invalid");
        EXPECT_EQ(frames[3]["bytes"], "00 41");
        EXPECT_TRUE(frames[3]["command"].isNull());
        EXPECT_EQ(frames[3]["gap_ms"], 0);
        const QJsonArray warnings = frames[3]["warnings"].toArray();
        ASSERT_EQ(warnings.size(), 2);
        EXPECT_EQ(warnings[0], "bytes outside any frame");
        EXPECT_TRUE(warnings[1].toString().contains("the controller needs 200 ms"));

        EXPECT_EQ(frames[4]["command"], "KeyOk");
        EXPECT_EQ(frames[4]["warnings"], QJsonArray()) << "a frame after stray bytes";

        wall.Process().Signal(signal);
        const std::optional<ExitStatus> status = wall.Process().WaitForExit(kExitMs);
        ASSERT_TRUE(status) << "the wall did not end on " << strsignal(signal);
        EXPECT_TRUE(status->Clean()) << Describe(*status) << "\n" << wall.ErrorOutput();
        const std::vector<QJsonObject> all = wall.Lines();
        ASSERT_EQ(all.size(), 6u);
        const QJsonObject state = FinalState(all);
        EXPECT_EQ(state, (QJsonObject{{"caption_on", true},
                                      {"caption_text", "中文"},
                                      {"caption_size", QJsonValue::Null},
                                      {"caption_position", QJsonValue::Null},
                                      {"caption_speed", QJsonValue::Null},
                                      {"text_colour", QJsonValue::Null},
                                      {"background_colour", QJsonValue::Null},
                                      {"led_on", false},
                                      {"scaler", Array({960, -300, 1920, -1})},
                                      {"cut", QJsonValue::Null},
                                      {"merge_single_count", 0},
                                      {"keys", Array({"KeyOk"})},
                                      {"key_count", 1}}));
        EXPECT_FALSE(std::filesystem::symlink_status(link).type() !=
                     std::filesystem::file_type::not_found)
            << "the link was left behind";
    }
}

TEST(WallProgramTest, BytesThatArriveBeforeTheSignalAreInTheFinalState) {
    TempDir ports;
    const std::string link = ports.File("com1");
    WallRun wall({"--link", link});
    wall.WaitForLink(link);
    // Stopped, the wall meets the frame and the signal together when it goes on, as it
    // does when a script writes its last frame and stops the wall right after.
    wall.Process().Signal(SIGSTOP);
    WriteToLine(link, HexBytes("FF 08 46 00 00 78 79 FF"));
    wall.Process().Signal(SIGTERM);
    wall.Process().Signal(SIGCONT);
    const std::optional<ExitStatus> status = wall.Process().WaitForExit(kExitMs);
    ASSERT_TRUE(status) << "the wall did not end on SIGTERM";
    EXPECT_TRUE(status->Clean()) << Describe(*status);
    const std::vector<QJsonObject> lines = wall.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["command"], "LedEnable");
    EXPECT_EQ(FinalState(lines)["led_on"], true);
}

TEST(WallProgramTest, OutlastsThePanelConnectingAndDisconnectingManyTimes) {
    TempDir ports;
    const std::string link = ports.File("com1");
    WallRun wall({"--link", link});
    wall.WaitForLink(link);
    constexpr int kConnections = 25;
    for (int i = 0; i < kConnections; ++i) {
        WriteToLine(link, HexBytes("FF 08 4F 00 00 78 79 FF"));
        std::this_thread::sleep_for(kSenderPause);
    }
    const std::vector<QJsonObject> lines = wall.WaitForLines(kConnections);
    for (const QJsonObject& line : lines) {
        EXPECT_EQ(line["command"], "MergeSingle");
    }
    wall.Process().Signal(SIGTERM);
    ASSERT_TRUE(wall.Process().WaitForExit(kExitMs));
    EXPECT_EQ(FinalState(wall.Lines())["merge_single_count"], kConnections);
}

TEST(WallProgramTest, TakesOverALinkLeftDanglingByAWallThatWasKilled) {
    TempDir ports;
    const std::string link = ports.File("com2");
    // The killed wall's pseudo-terminal number is free again at once, and a test running
    // beside this one may be handed it before the new wall looks: the link then leads to a
    // live terminal and is rightly not taken over. Such a round proves nothing; try again.
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        {
            WallRun killed({"--link", link});
            killed.WaitForLink(link);
            killed.Process().Signal(SIGKILL);
            ASSERT_TRUE(killed.Process().WaitForExit(kExitMs));
        }
        if (std::filesystem::exists(link)) {
            std::filesystem::remove(link);  // its number was handed out again already
            continue;
        }
        WallRun wall({"--link", link});
        if (!WaitForErrorText(wall, "listening on " + link)) {
            ASSERT_NE(wall.ErrorOutput().find("already links to"), std::string::npos)
                << wall.ErrorOutput();
            std::filesystem::remove(link);
            continue;
        }
        WriteToLine(link, HexBytes("FF 08 46 00 00 78 79 FF"));
        EXPECT_EQ(wall.WaitForLines(1).at(0)["command"], "LedEnable");
        return;
    }
    FAIL() << "every round's pseudo-terminal number was handed to another program at once";
}

TEST(WallProgramTest, ARealSerialLineIsHeldAndItsEndEndsTheWall) {
    PseudoTerminal device;  // its terminal side stands in for the null-modem cable's end
    WallRun wall({"--device", device.SlavePath()});
    ASSERT_TRUE(WaitForErrorText(wall, "listening on " + device.SlavePath())) << wall.ErrorOutput();

    // Held as the panel holds its port: a second holder is refused.
    const int other = ::open(device.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) {  // root may open a device in exclusive mode; the lock still refuses
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the device is not held";
        ::close(other);
    }
    // Raw, so that 0x0A reaches the wall as it was sent.
    device.Write(HexBytes("FF 08 2F 0A 00 78 79 FF"));
    EXPECT_EQ(wall.WaitForLines(1).at(0)["param"], 10);

    // A line with nothing waiting reads empty; that is silence, not the line's end.
    constexpr int kBursts = 4;
    for (int burst = 0; burst < kBursts; ++burst) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        device.Write(HexBytes("FF 08 3B 01 00 78 79 FF"));
    }
    EXPECT_EQ(wall.WaitForLines(1 + kBursts).size(), 1u + kBursts);
    EXPECT_TRUE(wall.Process().Running()) << "the wall took an empty read for the line's end";

    device.HangUp();
    const std::optional<ExitStatus> status = wall.Process().WaitForExit(kExitMs);
    ASSERT_TRUE(status) << "the wall did not notice its line end";
    EXPECT_TRUE(status->Clean()) << Describe(*status);
    EXPECT_EQ(FinalState(wall.Lines())["caption_size"], 10);
}

TEST(WallProgramTest, AWallBehindAGatewayReadsItsLineAndEndsWithIt) {
    // The wall at the far end of ser2net: what the gateway's line receives reaches the
    // wall whole (0xFF and 0x0A among it, through a Telnet stream on RFC 2217), and the
    // gateway going away ends the wall as a device's end does.
    for (const Ser2net::Accepter kind : {Ser2net::Accepter::RawTcp, Ser2net::Accepter::Rfc2217}) {
        TempDir locks;
        PseudoTerminal line;
        Ser2net gateway(line);
        const std::string address = gateway.Address(kind);
        SCOPED_TRACE(address);
        WallRun wall({"--device", address}, {{"LCDWALL_LOCK_DIR", locks.Path()}});
        ASSERT_TRUE(WaitForErrorText(wall, "listening on " + address)) << wall.ErrorOutput();
        if (kind == Ser2net::Accepter::Rfc2217) {
            const termios settings = line.SlaveTermios();
            EXPECT_EQ(::cfgetospeed(&settings), B115200);
        }
        line.Write(HexBytes("FF 08 2F 0A 00 78 79 FF"));
        std::this_thread::sleep_for(kSenderPause);
        line.Write(HexBytes("FF 0B 34 FF FF 00 00 07 80 04 38"));
        const std::vector<QJsonObject> lines = wall.WaitForLines(2);
        ASSERT_EQ(lines.size(), 2u) << wall.ErrorOutput();
        EXPECT_EQ(lines[0]["param"], 10);
        EXPECT_EQ(lines[1]["bytes"], "FF 0B 34 FF FF 00 00 07 80 04 38");

        gateway.Stop();
        const std::optional<ExitStatus> status = wall.Process().WaitForExit(kExitMs);
        ASSERT_TRUE(status) << "the wall did not notice the gateway go";
        EXPECT_TRUE(status->Clean()) << Describe(*status);
        EXPECT_EQ(FinalState(wall.Lines())["caption_size"], 10);
    }
}

TEST(WallProgramTest, WallsStartedTogetherOnOneStaleLinkLeaveOneListening) {
    TempDir ports;
    const std::string link = ports.File("com1");
    constexpr int kRounds = 8;
    constexpr int kWalls = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Left by a wall that was killed: its terminal has gone.
        std::filesystem::create_symlink("/dev/pts/999999", link);
        std::vector<std::unique_ptr<WallRun>> walls;
        for (int w = 0; w < kWalls; ++w) {
            walls.push_back(std::make_unique<WallRun>(std::vector<std::string>{"--link", link}));
        }
        int listening = -1;
        for (int w = 0; w < kWalls; ++w) {
            WallRun& wall = *walls[w];
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
            while (wall.ErrorOutput().find("listening on") == std::string::npos &&
                   wall.Process().Running() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (wall.ErrorOutput().find("listening on") != std::string::npos) {
                EXPECT_EQ(listening, -1) << "two walls say they listen on one link";
                listening = w;
                continue;
            }
            const std::optional<ExitStatus> status = wall.Process().WaitForExit(kExitMs);
            ASSERT_TRUE(status);
            EXPECT_TRUE(status->exited && status->code == 1) << Describe(*status);
            EXPECT_NE(wall.ErrorOutput().find("not replacing it"), std::string::npos)
                << wall.ErrorOutput();
        }
        ASSERT_NE(listening, -1) << "no wall listens";
        // The link leads to the wall that listens.
        const std::string said = walls[listening]->ErrorOutput();
        EXPECT_NE(said.find("(" + std::filesystem::read_symlink(link).string() + ")"),
                  std::string::npos)
            << said;
        EXPECT_TRUE(walls[listening]->Process().Stop(kExitMs).Clean());
        walls.clear();
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
        // Nothing else was left in the folder.
        EXPECT_TRUE(std::filesystem::is_empty(ports.Path()));
        std::filesystem::remove(link);
    }
}

TEST(WallProgramTest, AnOutputThatTakesNothingIsAFailureNotSilence) {
    TempDir ports;
    const std::string link = ports.File("com1");
    ChildOptions options;
    options.argv = {LCDWALL_WALL_EXECUTABLE, "--headless", "--json", "--link", link};
    options.stdoutPath = "/dev/full";
    options.stderrPath = ports.File("stderr");
    ChildProcess wall(options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (!std::filesystem::is_symlink(link) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    WriteToLine(link, HexBytes("FF 08 4C 00 00 78 79 FF"));
    const std::optional<ExitStatus> status = wall.WaitForExit(kExitMs);
    ASSERT_TRUE(status) << "the wall went on writing into nothing";
    EXPECT_TRUE(status->exited && status->code == 1) << Describe(*status);
    EXPECT_NE(ReadFileBytes(ports.File("stderr")).find("cannot write to standard output"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

// The frame log on a terminal and the JSON lines: a caption from the line that holds an
// escape sequence, DEL or a C1 control is shown escaped, in the frames and in the state
// line, and never reaches the terminal as it came.
TEST(WallProgramTest, ControlCharactersFromTheLineAreShownEscapedInEveryOutput) {
    struct Case {
        const char* form;   // the option, or none for the frame log
        const char* shown;  // what a frame line shows of the first chunk
    };
    const Case cases[] = {{nullptr, "caption text chunk 1: \\u001b[2J\\u0007"},
                          {"--json", "\"warnings\": []"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form ? c.form : "frame log");
        TempDir ports;
        const std::string link = ports.File("com1");
        ChildOptions options;
        options.argv = {LCDWALL_WALL_EXECUTABLE, "--headless", "--link", link};
        if (c.form != nullptr) {
            options.argv.insert(options.argv.begin() + 2, c.form);
        }
        options.stdoutPath = ports.File("stdout");
        options.stderrPath = ports.File("stderr");
        ChildProcess wall(options);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
        while (!std::filesystem::is_symlink(link) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // ESC [ 2 J (clear the screen) and a bell, then DEL and U+009B (a terminal's CSI in
        // C1), as caption text.
        WriteToLine(link, HexBytes("FF 0E 2A 01 1B 00 5B 00 32 00 4A 00 07 00"));
        std::this_thread::sleep_for(kSenderPause);
        WriteToLine(link, HexBytes("FF 0E 2A 02 7F 00 9B 00 FF FF FF FF FF FF"));
        std::this_thread::sleep_for(kSenderPause);
        wall.Signal(SIGTERM);
        const std::optional<ExitStatus> status = wall.WaitForExit(kExitMs);
        ASSERT_TRUE(status) << "the wall did not end on SIGTERM";
        EXPECT_TRUE(status->Clean()) << Describe(*status);
        const std::string log = ReadFileBytes(ports.File("stdout"));
        EXPECT_NE(log.find(c.shown), std::string::npos) << log;
        // The state line, last in either form, holds the whole caption.
        EXPECT_NE(log.find("\"caption_text\": \"\\u001b[2J\\u0007\\u007f\\u009b"),
                  std::string::npos)
            << log;
        for (const std::string raw : {"\x1B", "\x07", "\x7F", "\xC2\x9B"}) {
            EXPECT_EQ(log.find(raw), std::string::npos) << log;
        }
    }
}

TEST(WallProgramTest, RefusesWithAReasonAndTouchesNothing) {
    TempDir ports;
    const std::string file = ports.File("com1");
    WriteFileBytes(file, "not a port");
    const std::string linked = ports.File("com2");
    std::filesystem::create_symlink(file, linked);
    // A port map entry for an adapter that is unplugged just now: dangling, but no wall's.
    const std::string unplugged = ports.File("com6");
    std::filesystem::create_symlink(ports.File("ttyUSB0"), unplugged);
    const struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* message;
    } cases[] = {
        {{"--headless", "--link", file}, 1, "exists and is not a link; not replacing it"},
        {{"--headless", "--link", linked}, 1, "already links to"},
        {{"--headless", "--link", unplugged}, 1, "which is not a pseudo-terminal a wall left"},
        {{"--headless", "--link", ports.File("no-such-folder/com3")}, 1, "cannot create the link"},
        {{"--headless", "--device", "/dev/null"},
         1,
         "cannot open /dev/null: /dev/null is not a serial port."},
        {{"--headless", "--device", ports.File("ttyNone")}, 1, "cannot open"},
        {{"--headless"}, 2, "say where the line is: --link or --device"},
        {{"--link", file, "--device", "/dev/null"}, 2, "--link and --device exclude each other"},
        {{"--link"}, 2, "--link: missing value: expected PATH"},
        {{"--frobnicate"}, 2, "unknown option '--frobnicate'"},
        {{"--link", ports.File("com4")}, 1, "there is no display"},
    };
    for (const Case& c : cases) {
        ChildOptions options;
        options.argv = {LCDWALL_WALL_EXECUTABLE};
        options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
        options.environment = {{"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"QT_QPA_PLATFORM", std::nullopt}};
        const CommandResult result = RunCommand(options, kExitMs);
        SCOPED_TRACE(options.argv.back());
        EXPECT_FALSE(result.timedOut);
        EXPECT_TRUE(result.status.exited && result.status.code == c.code)
            << Describe(result.status);
        EXPECT_NE(result.errorOutput.find(c.message), std::string::npos) << result.errorOutput;
        if (c.code == 2) {
            // A usage error names the problem and points at --help; the usage itself is
            // for --help to print.
            EXPECT_EQ(result.errorOutput, std::string("lcdwall-wall: ") + c.message +
                                              "\nTry 'lcdwall-wall --help' for more "
                                              "information.\n");
        }
    }
    EXPECT_EQ(ReadFileBytes(file), "not a port");
    EXPECT_EQ(std::filesystem::read_symlink(linked), file);
    EXPECT_EQ(std::filesystem::read_symlink(unplugged), ports.File("ttyUSB0"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(ports.File("com4"))));

    // A display that cannot be reached: Qt says so and ends the process itself, before the
    // wall has made its link, so none is left behind.
    ChildOptions unreachable;
    unreachable.argv = {LCDWALL_WALL_EXECUTABLE, "--link", ports.File("com5")};
    unreachable.environment = {{"DISPLAY", ":64999"}, {"QT_QPA_PLATFORM", "xcb"}};
    const CommandResult noDisplay = RunCommand(unreachable, kExitMs);
    EXPECT_FALSE(noDisplay.status.Clean());
    EXPECT_NE(noDisplay.errorOutput.find("could not connect to display"), std::string::npos)
        << noDisplay.errorOutput;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(ports.File("com5"))));

    ChildOptions help;
    help.argv = {LCDWALL_WALL_EXECUTABLE, "--help"};
    help.stdoutPath = ports.File("help");
    EXPECT_TRUE(RunCommand(help, kExitMs).status.Clean());
    EXPECT_NE(ReadFileBytes(ports.File("help")).find("Usage: lcdwall-wall"), std::string::npos);

    ChildOptions version;
    version.argv = {LCDWALL_WALL_EXECUTABLE, "--version"};
    version.stdoutPath = ports.File("version");
    EXPECT_TRUE(RunCommand(version, kExitMs).status.Clean());
    EXPECT_EQ(ReadFileBytes(ports.File("version")), "lcdwall-wall " LCDWALL_VERSION "\n");
}

}  // namespace
}  // namespace wall_test
