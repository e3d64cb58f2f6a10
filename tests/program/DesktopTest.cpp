// The program on the desktops operators use: alive while a caption goes out, with the
// operator's input and close requests handled afterwards in order; and under a real window
// manager (openbox), both windows keep their designed outer size and place whatever frame
// the theme draws.

#include <thread>

#include "program/ProgramFixture.h"
#include "support/WindowManager.h"

namespace program_test {
namespace {

using namespace testing_support;

constexpr std::size_t kChunkFrameBytes = 14;

class Desktop : public ProgramTest {};

TEST_F(Desktop, AliveWhileACaptionGoesOutAndInputWaitsItsTurn) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    std::size_t offset = 0;
    LinkPort("com1", wall.SlavePath());
    StartProgram();
    Connect(wall);
    // Two hundred characters: forty chunks, eight seconds of pauses, time enough for the
    // test to act in the middle of them even on a busy machine.
    std::u16string caption;
    while (caption.size() < 200) {
        caption += u"The wall shows this caption while the operator goes on working. ";
    }
    caption.resize(200);
    TypeCaption(caption);
    const std::vector<Bytes> chunks = CaptionFrames(caption);
    const std::size_t captionEnd = offset + chunks.size() * kChunkFrameBytes;

    Click(ctl::kSend);
    ASSERT_TRUE(line.WaitForCount(offset + kChunkFrameBytes, kFrameMs)) << "no chunk went out";
    // The window manager's liveness ping is answered while the caption is still going out.
    const std::optional<double> answer = windows_.Ping(main_.id, kFrameMs);
    const std::size_t sentAtAnswer = line.Count();
    ASSERT_TRUE(answer.has_value()) << "the ping was not answered";
    EXPECT_LT(sentAtAnswer, captionEnd) << "the ping was answered only after the send";

    // A click and then the title bar's close button, both during the send: the click's
    // frame follows the whole caption, and the program ends only after it.
    input_.Click(At(ctl::kCaptionOff));
    windows_.RequestClose(main_.id);
    EXPECT_LT(line.Count(), captionEnd) << "the caption ended before the test could act";
    std::vector<Bytes> expected = chunks;
    expected.push_back(CommandFrame(0x2B));
    ExpectFrames(line, offset, expected, 60000);
    const std::optional<ExitStatus> status = program_.WaitForExit(kExitMs);
    ASSERT_TRUE(status.has_value()) << "the close request was lost";
    EXPECT_TRUE(status->Clean()) << Describe(*status);
    ExpectSilence(line, offset, 100);
}

struct FrameCase {
    const char* name;
    WindowManager::Theme theme;
    bool sideBorders;
};

const FrameCase kThemes[] = {
    {"default theme", WindowManager::Theme::Default, true},
    {"title bar only", WindowManager::Theme::TitleOnly, false},
};

// Waits until the window is framed and its frame has the outer size: the window manager
// frames a window in steps, and the program fits its client area to the frame afterwards.
// Returns what is shown then, or at the deadline.
FramedWindow WaitForOuterSize(XClient& windows, std::string_view title, int width, int height) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWindowMs);
    for (;;) {
        FramedWindow window = windows.WaitForManagedWindow(title, kStartMs);
        const bool settled = window.frame.id != window.client.id && window.frame.width == width &&
                             window.frame.height == height &&
                             window.client.width == width - window.left - window.right &&
                             window.client.height == height - window.top - window.bottom;
        if (settled || std::chrono::steady_clock::now() > deadline) {
            return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ExpectFramed(const FramedWindow& window, const FrameCase& theme, int x, int y, int width,
                  int height) {
    SCOPED_TRACE(theme.name + std::string(": ") + window.client.title);
    EXPECT_EQ(window.frame.x, x);
    EXPECT_EQ(window.frame.y, y);
    EXPECT_EQ(window.frame.width, width);
    EXPECT_EQ(window.frame.height, height);
    // The frame the window manager announces is the frame it drew.
    EXPECT_EQ(window.client.width, width - window.left - window.right);
    EXPECT_EQ(window.client.height, height - window.top - window.bottom);
    EXPECT_EQ(window.client.x, x + window.left);
    EXPECT_EQ(window.client.y, y + window.top);
    EXPECT_GT(window.top, 0) << "no title bar";
    if (theme.sideBorders) {
        EXPECT_GT(window.left, 0);
        EXPECT_GT(window.right, 0);
    } else {
        EXPECT_EQ(window.left, 0);
        EXPECT_EQ(window.right, 0);
    }
}

TEST_F(Desktop, UnderOpenboxBothWindowsKeepTheirOuterSizeAndPlace) {
    for (const FrameCase& theme : kThemes) {
        WindowManager manager(x_.Display(), theme.theme);
        program_.Start({x_.Display(), ports_.Path(), "", std::nullopt, {}});

        const FramedWindow main = WaitForOuterSize(windows_, kEnglishTitle, 718, 535);
        ExpectFramed(main, theme, 374, 26, 718, 535);
        // However thin the frame, the controls keep their room: they reach 697 x 497.
        EXPECT_GE(main.client.width, 697);
        EXPECT_GE(main.client.height, 497);

        main_ = main.client;
        Click(ctl::kVirtualKey);
        const FramedWindow remote = WaitForOuterSize(windows_, kRemoteTitle, 334, 337);
        ExpectFramed(remote, theme, 538, 114, 334, 337);

        // Closed by their frames, the remote first; the program ends cleanly.
        windows_.RequestClose(remote.client.id);
        EXPECT_TRUE(windows_.WaitUntilGone(remote.frame.id, kWindowMs) ||
                    !windows_.Find(kRemoteTitle));
        windows_.RequestClose(main.client.id);
        const std::optional<ExitStatus> status = program_.WaitForExit(kExitMs);
        ASSERT_TRUE(status.has_value()) << theme.name << ": the program did not end";
        EXPECT_TRUE(status->Clean()) << Describe(*status);
    }
}

}  // namespace
}  // namespace program_test
