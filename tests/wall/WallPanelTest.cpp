// The panel and the virtual wall together, as an installer tries them before the wall is on
// site: the wall's link in the panel's ports folder, an operator's clicks, and the state the
// wall ends up in.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "program/ProgramFixture.h"
#include "wall/WallRun.h"

namespace wall_test {
namespace {

using namespace program_test;
using namespace testing_support;

class WallPanelTest : public ProgramTest {
  protected:
    Point FarLeftOf(const Control& bar) const { return {At(bar).x - 150, At(bar).y}; }
};

TEST_F(WallPanelTest, TheWallEndsInTheStateTheOperatorClicked) {
    const std::string link = ports_.File("com1");
    WallRun wall({"--link", link});
    wall.WaitForLink(link);
    StartProgram();
    EXPECT_EQ(PortListText(), "COM1");
    Click(ctl::kConnect);
    WaitUntilAnswering();

    InputScript caption;
    caption.Click(At(ctl::kCaptionOn))
        .Click(At(ctl::kSizeLarge))
        .Click(At(ctl::kBottom))
        .Click(At(ctl::kFast))
        .Click(At(ctl::TextColour(3)))
        .Click(At(ctl::BackgroundColour(6)))
        .Click(At(ctl::kMerge));
    input_.Play(caption);
    std::size_t frames = 7;

    const std::u16string text = u"欢迎 Wall 1号";
    TypeCaption(text);
    Click(ctl::kSend);
    frames += CaptionFrames(text).size();

    // LED on; the scaler sent as it starts, then with its height taken to -1; the cut with
    // its X two below its start.
    InputScript led;
    led.Click(At(ctl::kLedEnabled))
        .Click(At(ctl::kScalerOk))
        .Drag(At(ctl::kScalerHeightBar), FarLeftOf(ctl::kScalerHeightBar))
        .Click(At(ctl::kScalerHeightMinus))
        .Click(At(ctl::kScalerOk))
        .Click(At(ctl::kCutXMinus))
        .Click(At(ctl::kCutXMinus))
        .Click(At(ctl::kCutOk));
    input_.Play(led);
    frames += 4;

    Click(ctl::kVirtualKey);
    const WindowInfo remote = windows_.WaitForWindow(kRemoteTitle, kWindowMs);
    InputScript keys;
    for (const char* name : {"OK", "LEFT", "SP", "EXIT"}) {
        for (const RemoteKey& key : kRemoteKeys) {
            if (std::string_view(key.caption) == name) {
                keys.Click(AtRemoteKey(remote, key));
            }
        }
    }
    input_.Play(keys);
    frames += 4;

    const std::vector<QJsonObject> lines = wall.WaitForLines(frames);
    for (const QJsonObject& line : lines) {
        EXPECT_NE(line["kind"], "invalid") << line["bytes"].toString().toStdString();
    }
    // The panel is closed first: a wall that goes away under it is a lost line to it.
    windows_.RequestClose(remote.id);
    ASSERT_TRUE(windows_.WaitUntilGone(remote.id, kWindowMs));
    EXPECT_TRUE(CloseMainWindow().Clean());

    wall.Process().Signal(SIGTERM);
    const std::optional<ExitStatus> status = wall.Process().WaitForExit(kExitMs);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->Clean()) << Describe(*status);
    const std::vector<QJsonObject> all = wall.Lines();
    ASSERT_EQ(all.size(), frames + 1) << "frames the operator did not send";
    EXPECT_EQ(FinalState(all), (QJsonObject{{"caption_on", true},
                                            {"caption_text", "欢迎 Wall 1号"},
                                            {"caption_size", 10},
                                            {"caption_position", 2},
                                            {"caption_speed", 2},
                                            {"text_colour", 3},
                                            {"background_colour", 6},
                                            {"led_on", true},
                                            // The panel's -1 goes out as 00 FF: read as a
                                            // signed 16-bit number, 255.
                                            {"scaler", QJsonArray{960, 540, 960, 255}},
                                            {"cut", QJsonArray{958, 600, 960, 600}},
                                            {"merge_single_count", 2},
                                            {"keys", QJsonArray{"KeyOk", "KeyLeft", "KeyExit"}},
                                            {"key_count", 3}}));
}

// The window on a real X server: shown with the link in its title, the frames taken while
// it is up, and the same clean end on SIGTERM, with the state printed and the link removed.
TEST(WallWindowTest, ShowsItselfAndEndsCleanlyOnSigterm) {
    XServer x;
    XClient windows(x.Display());
    TempDir ports;
    const std::string link = ports.File("com1");
    ChildOptions options;
    options.argv = {LCDWALL_WALL_EXECUTABLE, "--json", "--link", link};
    options.environment = {{"DISPLAY", x.Display()}, {"QT_QPA_PLATFORM", "xcb"}};
    options.stdoutPath = ports.File("stdout");
    options.stderrPath = ports.File("stderr");
    // Sanitizers stay on; leak detection is off as for the panel: Qt and X keep one-time
    // allocations until exit.
    options.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    ChildProcess wall(options);
    const WindowInfo window = windows.WaitForWindow("lcdwall-wall — " + link, kStartMs);
    EXPECT_GT(window.width, 0);

    const int fd = ::open(link.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Bytes on = CommandFrame(0x3B, 1);
    ASSERT_EQ(::write(fd, on.data(), on.size()), static_cast<ssize_t>(on.size()));
    ::close(fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLinesMs);
    while (ReadFileBytes(ports.File("stdout")).find("CaptionOn") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    wall.Signal(SIGTERM);
    const std::optional<ExitStatus> status = wall.WaitForExit(kExitMs);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->Clean()) << Describe(*status) << ReadFileBytes(ports.File("stderr"));
    const std::string out = ReadFileBytes(ports.File("stdout"));
    EXPECT_NE(out.find("\"command\": \"CaptionOn\""), std::string::npos) << out;
    EXPECT_NE(out.find("{\"state\": {\"caption_on\": true"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

}  // namespace
}  // namespace wall_test
