// The panel on a port that lcdwall-serve holds, as a hall runs them: the service holds the
// wall's line day and night, and the operator's "Open" goes through it instead of failing.
// What is checked is what reaches the line and when (the panel's clicks and captions whole,
// with their pauses, other senders only between them), what the operator is told when the
// holder ends or loses the line, and that a port held by a program that is not ours still
// gives the in-use box.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ShareSocket.h"
#include "program/ProgramFixture.h"
#include "support/ChildProcess.h"
#include "support/Json.h"
#include "support/WindowManager.h"

namespace program_test {
namespace {

using namespace testing_support;
using Milliseconds = std::chrono::milliseconds;

constexpr int kStartServeMs = 20000;
constexpr int kCallLimitMs = 60000;
constexpr int kTracedWithinMs = 20000;
// The main window's designed outer size, frame included.
constexpr int kOuterWidth = 718;
constexpr int kOuterHeight = 535;

class ProgramThroughHolder : public ProgramTest {
  protected:
    // Starts lcdwall-serve holding `device` and waits until the line is open.
    void StartServe(const std::string& device) {
        serveOptions_.argv = {LCDWALL_SERVE_EXECUTABLE, "--device", device};
        serveOptions_.environment = {{"LCDWALL_LOCK_DIR", locks_.Path()},
                                     {"LCDWALL_TRACE", std::nullopt}};
        serveOptions_.stderrPath = scratch_.File("serve.stderr");
        serve_ = std::make_unique<ChildProcess>(serveOptions_);
        const auto deadline = std::chrono::steady_clock::now() + Milliseconds(kStartServeMs);
        while (ServeLog().find("open at 115200 baud") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(Milliseconds(20));
        }
        ASSERT_NE(ServeLog().find("open at 115200 baud"), std::string::npos) << ServeLog();
    }
    std::string ServeLog() { return ReadFileBytes(serveOptions_.stderrPath); }

    // Starts the panel under a window manager, as an operator meets it, and waits until
    // its main window is framed at its designed outer size.
    void StartTracedProgram() {
        ProgramUnderTest::StartOptions options;
        options.display = x_.Display();
        options.portsDir = ports_.Path();
        options.environment.push_back({"LCDWALL_TRACE", "1"});
        options.environment.push_back({"LCDWALL_LOCK_DIR", locks_.Path()});
        manager_ = std::make_unique<WindowManager>(x_.Display(), WindowManager::Theme::Default);
        program_.Start(options);
        const auto deadline = std::chrono::steady_clock::now() + Milliseconds(kWindowMs);
        for (;;) {
            const FramedWindow main = windows_.WaitForManagedWindow(kEnglishTitle, kStartMs);
            // The frame comes in steps; the program fits its client area to it afterwards.
            const bool settled = main.frame.id != main.client.id &&
                                 main.frame.width == kOuterWidth &&
                                 main.frame.height == kOuterHeight &&
                                 main.client.width == kOuterWidth - main.left - main.right &&
                                 main.client.height == kOuterHeight - main.top - main.bottom;
            if (settled || std::chrono::steady_clock::now() > deadline) {
                main_ = main.client;
                return;
            }
            std::this_thread::sleep_for(Milliseconds(20));
        }
    }

    // The warning box, as the window manager frames it: its own window.
    WindowInfo WaitForWarning() {
        return windows_.WaitForManagedWindow("Warning", kWindowMs).client;
    }

    // Waits until the panel's trace holds `text`.
    bool Traced(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + Milliseconds(kTracedWithinMs);
        while (program_.ErrorOutput().find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(Milliseconds(20));
        }
        return program_.ErrorOutput().find(text) != std::string::npos;
    }

    // "Open" on the port the holder has: the panel goes through it, and says so.
    void OpenThroughHolder(const std::string& device) {
        Click(ctl::kConnect);
        ASSERT_TRUE(Traced("port " + device + ": through lcdwall-serve (process " +
                           std::to_string(serve_->Pid()) + ")"))
            << program_.ErrorOutput();
    }

    // lcdwall-send for the ports folder's COM1, with these commands, to its end.
    void Send(const std::vector<std::string>& words) {
        ChildOptions options;
        options.argv = {LCDWALL_SEND_EXECUTABLE, "--port", "COM1"};
        options.argv.insert(options.argv.end(), words.begin(), words.end());
        options.environment = {{"LCDWALL_PORTS_DIR", ports_.Path()},
                               {"LCDWALL_LOCK_DIR", locks_.Path()},
                               {"LCDWALL_TRACE", std::nullopt}};
        options.stderrPath = scratch_.File("send.stderr");
        ChildProcess call(options);
        const std::optional<ExitStatus> status = call.WaitForExit(kCallLimitMs);
        ASSERT_TRUE(status.has_value()) << "the call did not end";
        EXPECT_TRUE(status->Clean()) << Describe(*status) << "\n"
                                     << ReadFileBytes(options.stderrPath);
    }

    // What `lcdwall-send --state` prints of the holder's state of the ports folder's COM1.
    JsonValue HolderState() {
        ChildOptions options;
        options.argv = {LCDWALL_SEND_EXECUTABLE, "--port", "COM1", "--state"};
        options.environment = {{"LCDWALL_PORTS_DIR", ports_.Path()},
                               {"LCDWALL_LOCK_DIR", locks_.Path()},
                               {"LCDWALL_TRACE", std::nullopt}};
        options.stdoutPath = scratch_.File("state.stdout");
        options.stderrPath = scratch_.File("state.stderr");
        ChildProcess call(options);
        const std::optional<ExitStatus> status = call.WaitForExit(kCallLimitMs);
        EXPECT_TRUE(status && status->Clean()) << ReadFileBytes(options.stderrPath);
        const std::string printed = ReadFileBytes(options.stdoutPath);
        std::string error;
        const std::optional<JsonValue> state = ParseJson(printed, &error);
        EXPECT_TRUE(state.has_value()) << error << ": " << printed;
        return state.value_or(JsonValue{});
    }

    std::unique_ptr<WindowManager> manager_;
    TempDir scratch_;
    TempDir locks_;
    ChildOptions serveOptions_;
    std::unique_ptr<ChildProcess> serve_;
};

TEST_F(ProgramThroughHolder, OpenGoesThroughTheHolderAndClicksKeepTheirExactFramesAndPauses) {
    PseudoTerminal wall;
    LinkPort("com1", wall.SlavePath());
    StartServe(wall.SlavePath());
    LineRecorder line(wall);
    StartTracedProgram();
    OpenThroughHolder(wall.SlavePath());
    std::size_t offset = 0;

    Click(ctl::kCaptionOn);
    Click(ctl::kSizeLarge);
    Click(ctl::kBottom);
    const std::u16string caption = u"through the holder";
    TypeCaption(caption);
    Click(ctl::kSend);
    std::vector<Bytes> expected = {CommandFrame(0x3B, 1), CommandFrame(0x2F, 0x0A),
                                   CommandFrame(0x2C, 2)};
    for (const Bytes& chunk : CaptionFrames(caption)) {
        expected.push_back(chunk);
    }
    // Exact bytes, each after the pause its predecessor needs: the holder keeps them.
    ExpectFrames(line, offset, expected);
    // The holder keeps what they left on the wall, as sent by the panel; a script asks it.
    const JsonValue state = HolderState();
    EXPECT_TRUE(state["state"]["caption_on"].boolean);
    EXPECT_EQ(state["state"]["caption_text"].string, "through the holder");
    EXPECT_EQ(state["set"]["caption_text"]["by"].string, "panel");
    EXPECT_EQ(state["set"]["caption_size"]["by"].string, "panel");

    // "Close" lets go of the holder: the panel's clicks go nowhere, the line stays held
    // and takes other senders' commands.
    Click(ctl::kConnect);
    ASSERT_TRUE(Traced("port " + wall.SlavePath() + ": let go of lcdwall-serve"))
        << program_.ErrorOutput();
    Click(ctl::kCaptionOff);
    WaitUntilAnswering();
    ExpectSilence(line, offset, 500);
    Send({"key", "ok"});
    ExpectFrames(line, offset, {CommandFrame(0x4C)});
    EXPECT_TRUE(serve_->Running()) << ServeLog();
}

TEST_F(ProgramThroughHolder, AnotherSendersCommandComesOnlyAfterThePanelsWholeCaption) {
    PseudoTerminal wall;
    LinkPort("com1", wall.SlavePath());
    StartServe(wall.SlavePath());
    LineRecorder line(wall);
    StartTracedProgram();
    OpenThroughHolder(wall.SlavePath());
    std::size_t offset = 0;
    // Twenty chunks: four seconds on the line.
    std::u16string caption;
    for (int i = 0; i < 10; ++i) {
        caption += u"long one. ";
    }
    const std::vector<Bytes> chunks = CaptionFrames(caption);
    ASSERT_EQ(chunks.size(), 20u);
    TypeCaption(caption);
    Click(ctl::kSend);
    ASSERT_TRUE(line.WaitForCount(2 * 14, kFrameMs)) << "the caption did not start";

    // A script's command while the caption goes out, then a click of the operator's.
    Send({"caption-size", "middle"});
    Click(ctl::kCaptionOff);
    std::vector<Bytes> expected = chunks;
    expected.push_back(CommandFrame(0x2F, 0x01));
    expected.push_back(CommandFrame(0x2B));
    ExpectFrames(line, offset, expected);
}

TEST_F(ProgramThroughHolder, TheHoldersEndGivesTheLossBoxAndTheButtonBackToOpen) {
    PseudoTerminal wall;
    LinkPort("com1", wall.SlavePath());
    StartServe(wall.SlavePath());
    LineRecorder line(wall);
    StartTracedProgram();
    OpenThroughHolder(wall.SlavePath());
    std::size_t offset = 0;
    Click(ctl::kCaptionOn);
    ExpectFrames(line, offset, {CommandFrame(0x3B, 1)});

    serve_->Signal(SIGKILL);
    ASSERT_TRUE(serve_->WaitForExit(kCallLimitMs).has_value());
    const WindowInfo box = WaitForWarning();
    EXPECT_EQ(CopyBoxText(box).text,
              "COM device lost!\nlcdwall-serve, which held " + wall.SlavePath() +
                  ", has ended: the port is closed. Open it again once lcdwall-serve is back.");
    DismissBox(box);

    // The button reads "Open" again: a click opens the port, now free, as the panel's own.
    Connect(wall);
    Click(ctl::kCaptionOff);
    ExpectFrames(line, offset, {CommandFrame(0x2B)});
    EXPECT_FALSE(PortIsFree(wall.SlavePath()));
}

TEST_F(ProgramThroughHolder, TheHolderLosingTheLineGivesTheLossBox) {
    PseudoTerminal wall;
    LinkPort("com1", wall.SlavePath());
    StartServe(wall.SlavePath());
    StartTracedProgram();
    OpenThroughHolder(wall.SlavePath());
    const std::string device = wall.SlavePath();

    wall.HangUp();
    const WindowInfo box = WaitForWarning();
    EXPECT_EQ(CopyBoxText(box).text,
              "COM device lost!\nlcdwall-serve, which holds " + device +
                  ", has lost it: the port is closed, and reopens by itself when lcdwall-serve "
                  "has the device again.");
    DismissBox(box);
}

TEST_F(ProgramThroughHolder, APortHeldByAProgramNotOursStillGivesTheInUseBox) {
    PseudoTerminal wall;
    LinkPort("com1", wall.SlavePath());
    // Held by its lock, while someone else listens under the line's share socket name:
    // only the device's real holder is ever gone through.
    PortHolder holder(wall.SlavePath(), PortHolder::How::Flock);
    const int squatter = platform::ListenOnShareSocket(platform::LineIdentity(wall.SlavePath()));
    ASSERT_GE(squatter, 0);
    LineRecorder line(wall);
    StartTracedProgram();
    Click(ctl::kConnect);
    const WindowInfo box = WaitForWarning();
    EXPECT_EQ(CopyBoxText(box).text, "COM open error,please check it!\n" + wall.SlavePath() +
                                         " is in use by another program.");
    DismissBox(box);
    Click(ctl::kCaptionOn);
    TypeCaption(u"nothing goes out");  // returns once the click before it was handled
    ExpectSilence(line, 0, 500);
    ::close(squatter);
}

}  // namespace
}  // namespace program_test
