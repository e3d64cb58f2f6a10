// An operator's session from start to close, and clicks made while the program is busy:
// every byte the wall receives, in order and with the controller's gaps between frames.

#include <chrono>
#include <filesystem>

#include "program/ProgramFixture.h"

namespace program_test {
namespace {

using namespace testing_support;

struct CommandCase {
    Control control;
    Bytes frame;
};

// Every caption button and swatch, and the merge/single button, with the frame it sends.
std::vector<CommandCase> CaptionCommands() {
    std::vector<CommandCase> cases = {
        {ctl::kCaptionOn, CommandFrame(0x3B, 1)},    {ctl::kCaptionOff, CommandFrame(0x2B)},
        {ctl::kSizeSmall, CommandFrame(0x2F, 0)},    {ctl::kSizeMiddle, CommandFrame(0x2F, 1)},
        {ctl::kSizeLarge, CommandFrame(0x2F, 0x0A)}, {ctl::kTop, CommandFrame(0x2C, 0)},
        {ctl::kBottom, CommandFrame(0x2C, 2)},       {ctl::kStill, CommandFrame(0x2E, 0)},
        {ctl::kMiddleSpeed, CommandFrame(0x2E, 1)},  {ctl::kFast, CommandFrame(0x2E, 2)},
    };
    for (int colour = 0; colour < 6; ++colour) {
        cases.push_back(
            {ctl::TextColour(colour), CommandFrame(0x2D, static_cast<unsigned char>(colour))});
    }
    for (int colour = 0; colour < 7; ++colour) {
        cases.push_back({ctl::BackgroundColour(colour),
                         CommandFrame(0x30, static_cast<unsigned char>(colour))});
    }
    cases.push_back({ctl::kMerge, CommandFrame(0x4F)});
    return cases;
}

class ProgramSession : public ProgramTest {
  protected:
    Point Thumb(const Control& bar) const { return At(bar); }  // at position 50, mid-way
    // The groove is drawn above the tick marks, 6 pixels below the slider's top edge.
    Point GrooveLeftOfThumb(const Control& bar) const {
        return {At(bar).x - 60, At(bar).y - bar.height / 2 + 6};
    }
    Point GrooveRightOfThumb(const Control& bar) const {
        return {At(bar).x + 60, At(bar).y - bar.height / 2 + 6};
    }
    Point FarLeftOf(const Control& bar) const { return {At(bar).x - 150, At(bar).y}; }
    Point FarRightOf(const Control& bar) const { return {At(bar).x + 150, At(bar).y}; }
};

// Enter held down on the focused Send button: the caption goes out once. The key repeats
// while the caption is under way; those repeats wait for the send to end, and must still
// count as the one press they are.
TEST_F(ProgramSession, EnterHeldDownOnAButtonClicksItOnce) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    std::size_t offset = 0;
    LinkPort("com1", wall.SlavePath());
    StartProgram();
    Connect(wall);
    // Six chunks: 1.2 s of pauses, past the delay before a held key repeats (660 ms).
    const std::u16string caption = u"Held down on Send, one caption";
    TypeCaption(caption);
    Click(ctl::kSend);  // the button takes the focus
    // (Nothing that moves the focus after it, as reading the caption box back would.)
    ExpectFrames(line, offset, CaptionFrames(caption));

    // Longer than the send: repeats come both during it and after it.
    input_.Play(InputScript().Hold("Return", 2000));
    ExpectFrames(line, offset, CaptionFrames(caption));
    ExpectSilence(line, offset, 1500);
    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
}

TEST_F(ProgramSession, EveryActionOfASessionReachesTheWallAsItsFrames) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    std::size_t offset = 0;
    StartProgram();

    // The wall is plugged in after the start: the refresh finds it.
    EXPECT_EQ(PortListText(), "");
    LinkPort("com3", wall.SlavePath());
    Click(ctl::kRefresh);
    EXPECT_EQ(PortListText(), "COM3");
    Connect(wall);
    EXPECT_FALSE(PortIsFree(wall.SlavePath())) << "the open port is not held";

    // Every command button, clicked faster than the program sends: each frame in click
    // order, each at least its pause after the one before.
    InputScript commands;
    std::vector<Bytes> commandFrames;
    for (const CommandCase& command : CaptionCommands()) {
        commands.Click(At(command.control));
        commandFrames.push_back(command.frame);
    }
    input_.Play(commands);
    ExpectFrames(line, offset, commandFrames);

    // An empty caption sends nothing.
    WaitUntilAnswering();
    input_.Play(InputScript().Click(At(ctl::kCaptionText)).Key("ctrl+a").Key("BackSpace"));
    Click(ctl::kSend);
    ExpectSilence(line, offset, 300);

    // A Chinese caption typed with real key events: its UTF-16LE bytes in numbered chunks.
    const std::u16string caption = u"欢迎光临 Wall 1号";
    TypeCaption(caption);
    Click(ctl::kSend);
    ExpectFrames(line, offset, CaptionFrames(caption));

    // The LED panel: enabled, values set with the sliders and the step buttons, both
    // rectangles sent, disabled again. Only the check box and the OK buttons send.
    InputScript led;
    led.Click(At(ctl::kLedEnabled));
    // Scaler X: dragged to the end (1920), +1, -2: 1919.
    led.Drag(Thumb(ctl::kScalerXBar), FarRightOf(ctl::kScalerXBar))
        .Click(At(ctl::kScalerXPlus))
        .Click(At(ctl::kScalerXMinus))
        .Click(At(ctl::kScalerXMinus));
    // Scaler Y: a click left of the thumb pages down 2 positions (48: 518), +1, -2: 517.
    led.Click(GrooveLeftOfThumb(ctl::kScalerYBar))
        .Click(At(ctl::kScalerYPlus))
        .Click(At(ctl::kScalerYMinus))
        .Click(At(ctl::kScalerYMinus));
    // Scaler width: +1, -2: 959.
    led.Click(At(ctl::kScalerWidthPlus))
        .Click(At(ctl::kScalerWidthMinus))
        .Click(At(ctl::kScalerWidthMinus));
    // Scaler height: dragged to the start (0), +1, -2: -1, which goes out as 00 FF.
    led.Drag(Thumb(ctl::kScalerHeightBar), FarLeftOf(ctl::kScalerHeightBar))
        .Click(At(ctl::kScalerHeightPlus))
        .Click(At(ctl::kScalerHeightMinus))
        .Click(At(ctl::kScalerHeightMinus));
    led.Click(At(ctl::kScalerOk));
    // Cut X: +3 leaves the thumb at 50; pressing it without a move sets the value from the
    // thumb again (960); -1: 959.
    led.Click(At(ctl::kCutXPlus))
        .Click(At(ctl::kCutXPlus))
        .Click(At(ctl::kCutXPlus))
        .Click(Thumb(ctl::kCutXBar))
        .Click(At(ctl::kCutXMinus));
    // Cut Y: +1, -2: 599.
    led.Click(At(ctl::kCutYPlus)).Click(At(ctl::kCutYMinus)).Click(At(ctl::kCutYMinus));
    // Cut width: +1, -1: 960.
    led.Click(At(ctl::kCutWidthPlus)).Click(At(ctl::kCutWidthMinus));
    // Cut height: a click right of the thumb pages up 2 positions (52: 624), +1, -1: 624.
    led.Click(GrooveRightOfThumb(ctl::kCutHeightBar))
        .Click(At(ctl::kCutHeightPlus))
        .Click(At(ctl::kCutHeightMinus));
    led.Click(At(ctl::kCutOk));
    led.Click(At(ctl::kLedEnabled));
    led.Click(At(ctl::kScalerOk));  // disabled again: sends nothing
    input_.Play(led);
    ExpectFrames(line, offset,
                 {CommandFrame(0x46), RectFrame(0x33, 1919, 517, 959, -1),
                  RectFrame(0x34, 959, 599, 960, 624), CommandFrame(0x35)});

    // The remote: its nine keys, while the main window refuses clicks.
    Click(ctl::kVirtualKey);
    const WindowInfo remote = windows_.WaitForWindow(kRemoteTitle, kWindowMs);
    EXPECT_EQ(remote.x, 538);
    EXPECT_EQ(remote.y, 114);
    InputScript keys;
    std::vector<Bytes> keyFrames;
    for (const RemoteKey& key : kRemoteKeys) {
        keys.Click(AtRemoteKey(remote, key));
        keyFrames.push_back(CommandFrame(key.command));
    }
    keys.Click(At(ctl::kCaptionOn));             // the main window is blocked: sends nothing
    keys.MoveTo(remote.Centre()).Key("Escape");  // does not close the remote
    input_.Play(keys);
    ExpectFrames(line, offset, keyFrames);
    EXPECT_FALSE(windows_.WaitUntilGone(remote.id, 300)) << "Escape closed the remote";
    // Closed from its title bar; opened again, it stands where it stood, and opening and
    // closing send nothing.
    windows_.RequestClose(remote.id);
    ASSERT_TRUE(windows_.WaitUntilGone(remote.id, kWindowMs));
    Click(ctl::kVirtualKey);
    const WindowInfo again = windows_.WaitForWindow(kRemoteTitle, kWindowMs);
    EXPECT_EQ(again.x, remote.x);
    EXPECT_EQ(again.y, remote.y);
    EXPECT_EQ(again.width, remote.width);
    EXPECT_EQ(again.height, remote.height);
    windows_.RequestClose(again.id);
    ASSERT_TRUE(windows_.WaitUntilGone(again.id, kWindowMs));
    Click(ctl::kCaptionOff);  // the main window takes clicks again
    ExpectFrames(line, offset, {CommandFrame(0x2B)});

    // Disconnect: the port is given back while the program runs, and clicks send nothing.
    Click(ctl::kConnect);
    WaitUntilAnswering();
    EXPECT_TRUE(PortIsFree(wall.SlavePath()));
    Click(ctl::kCaptionOn);
    ExpectSilence(line, offset, 500);

    EXPECT_EQ(MainTitle(), kEnglishTitle);
    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
    EXPECT_FALSE(std::filesystem::exists(program_.ConfigFile())) << "nothing asked to write it";
}

// Values stepped below zero with the real buttons: the controller gets the high byte as
// the value divided by 256, truncated toward zero, and the low byte as the value's low 8
// bits; not the 16-bit two's complement, which would send -1 as FF FF, -2 as FF FE and
// -300 as FE D4.
TEST_F(ProgramSession, NegativeLedValuesGoOutAsTheControllerKnowsThem) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    std::size_t offset = 0;
    LinkPort("com1", wall.SlavePath());
    StartProgram();
    Connect(wall);
    Click(ctl::kLedEnabled);
    ExpectFrames(line, offset, {CommandFrame(0x46)});

    struct Steps {
        Control bar;
        Control minus;
        int times;  // below 0, where the slider leaves it
    };
    const Steps kSteps[] = {
        {ctl::kCutXBar, ctl::kCutXMinus, 1},         {ctl::kCutYBar, ctl::kCutYMinus, 300},
        {ctl::kCutWidthBar, ctl::kCutWidthMinus, 2}, {ctl::kScalerXBar, ctl::kScalerXMinus, 257},
        {ctl::kScalerYBar, ctl::kScalerYMinus, 255},
    };
    for (const Steps& steps : kSteps) {
        input_.Play(InputScript()
                        .Drag(Thumb(steps.bar), FarLeftOf(steps.bar))
                        .ClickTimes(At(steps.minus), steps.times));
    }
    Click(ctl::kCutOk);
    Click(ctl::kScalerOk);
    // Cut: -1, -300, -2 and the height's start, 600. Scaler: -257, -255 and the starts of
    // width and height, 960 and 540.
    ExpectFrames(line, offset,
                 {HexBytes("FF 0B 34 00 FF FF D4 00 FE 02 58"),
                  HexBytes("FF 0B 33 FF FF 00 01 03 C0 02 1C")},
                 60000);
    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
}

TEST_F(ProgramSession, ClicksDuringACaptionAreHandledAfterItInOrder) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    std::size_t offset = 0;
    LinkPort("com1", wall.SlavePath());
    StartProgram();
    Connect(wall);
    // Eight chunks: 1.6 s of sending.
    const std::u16string caption = u"Clicks wait for every chunk of this text";
    ASSERT_EQ(caption.size(), 40u);
    TypeCaption(caption);
    Click(ctl::kSend);

    // Once the first chunk is out, click away: a command, the send button again, two more.
    ASSERT_TRUE(line.WaitForCount(14, kFrameMs)) << "the caption did not start";
    input_.Play(InputScript()
                    .Click(At(ctl::kSizeLarge))
                    .Click(At(ctl::kSend))
                    .Click(At(ctl::TextColour(3)))
                    .Click(At(ctl::kMerge)));
    const SteadyTime clicked = std::chrono::steady_clock::now();

    std::vector<Bytes> expected = CaptionFrames(caption);
    expected.push_back(CommandFrame(0x2F, 0x0A));
    for (const Bytes& chunk : CaptionFrames(caption)) {
        expected.push_back(chunk);
    }
    expected.push_back(CommandFrame(0x2D, 3));
    expected.push_back(CommandFrame(0x4F));
    const std::vector<TimedFrame> frames = ExpectFrames(line, offset, expected);
    ASSERT_EQ(frames.size(), expected.size());
    EXPECT_LT(clicked, frames[7].arrived) << "the clicks came after the first caption was out";
    ExpectSilence(line, offset, 300);
}

}  // namespace
}  // namespace program_test
