#pragma once

// Whole-program tests: the real lcdwall executable on a private X server, driven through
// XTEST, with pseudo-terminals as the wall. What is checked is what an operator and the
// wall meet: window titles and message boxes on the screen, every byte on the line, the
// configuration file on disk and the exit code.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/Bytes.h"
#include "support/LineRecorder.h"
#include "support/ProgramUnderTest.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"
#include "support/XInput.h"
#include "support/XServer.h"

namespace program_test {

using testing_support::Bytes;
using testing_support::InputScript;
using testing_support::Point;
using testing_support::TimedFrame;
using testing_support::WindowInfo;

inline constexpr std::string_view kEnglishTitle = "LCD Wall Control";
inline constexpr std::string_view kChineseTitle = "液晶拼接墙控制软件";
inline constexpr std::string_view kRemoteTitle = "遥控";
inline constexpr std::string_view kErrorBoxTitle = "lcdwall";  // the application's name

// Generous bounds for "it does not hang"; none of them is a speed requirement.
inline constexpr int kStartMs = 60000;
inline constexpr int kWindowMs = 10000;
inline constexpr int kExitMs = 15000;
inline constexpr int kFrameMs = 10000;
inline constexpr int kEmptyCopyMs = 1500;

// The gaps the controller needs after a frame.
inline constexpr int kCommandGapMs = 100;
inline constexpr int kChunkGapMs = 200;

// --- Where the controls are, as the layout places them ---

enum class Parent { Window, GroupBox1, GroupBox2 };

struct Control {
    const char* name;
    Parent parent;
    int left, top, width, height;
    bool clickIndicator = false;  // a check box is ticked on its box, not in mid-air
};

namespace ctl {
// Caption and connection panel.
inline constexpr Control kPortList{"ComboBox_COM", Parent::GroupBox1, 88, 17, 97, 21};
inline constexpr Control kConnect{"com_connect", Parent::GroupBox1, 200, 14, 57, 25};
inline constexpr Control kRefresh{"Button_reflash", Parent::GroupBox1, 272, 14, 57, 25};
inline constexpr Control kMerge{"Button1", Parent::GroupBox1, 400, 16, 73, 25};
inline constexpr Control kVirtualKey{"Button32", Parent::GroupBox1, 520, 16, 65, 25};
inline constexpr Control kLanguage{"language_select", Parent::GroupBox1, 616, 16, 49, 25};
inline constexpr Control kCaptionOn{"Button2", Parent::GroupBox1, 88, 48, 49, 25};
inline constexpr Control kCaptionOff{"Button3", Parent::GroupBox1, 152, 48, 49, 25};
inline constexpr Control kSizeSmall{"Button4", Parent::GroupBox1, 400, 48, 49, 25};
inline constexpr Control kSizeMiddle{"Button5", Parent::GroupBox1, 468, 48, 49, 25};
inline constexpr Control kSizeLarge{"Button6", Parent::GroupBox1, 536, 48, 49, 25};
inline constexpr Control kTop{"Button7", Parent::GroupBox1, 88, 81, 49, 25};
inline constexpr Control kBottom{"Button8", Parent::GroupBox1, 152, 81, 49, 25};
inline constexpr Control kStill{"Button9", Parent::GroupBox1, 400, 81, 49, 25};
inline constexpr Control kMiddleSpeed{"Button10", Parent::GroupBox1, 468, 81, 49, 25};
inline constexpr Control kFast{"Button11", Parent::GroupBox1, 536, 81, 49, 25};
inline constexpr Control kCaptionText{"text_edit", Parent::GroupBox1, 88, 148, 497, 21};
inline constexpr Control kSend{"Button12", Parent::GroupBox1, 600, 150, 49, 25};
// The colour swatches: text colours 0-5 from x 88, background colours 0-6 from x 400.
Control TextColour(int index);
Control BackgroundColour(int index);

// LED panel.
inline constexpr Control kLedEnabled{"CheckBox1", Parent::GroupBox2, 16, 16, 185, 17, true};
inline constexpr Control kScalerXBar{"TrackBar_Scaler_X_Pos", Parent::GroupBox2, 160, 59, 150, 20};
inline constexpr Control kScalerYBar{"TrackBar_Scaler_Y_Pos", Parent::GroupBox2, 160, 84, 150, 20};
inline constexpr Control kScalerWidthBar{
    "TrackBar_Scaler_Width", Parent::GroupBox2, 160, 110, 150, 20};
inline constexpr Control kScalerHeightBar{
    "TrackBar_Scaler_Height", Parent::GroupBox2, 160, 136, 150, 20};
inline constexpr Control kCutXBar{"TrackBar_Cut_X_Pos", Parent::GroupBox2, 160, 190, 150, 20};
inline constexpr Control kCutYBar{"TrackBar_Cut_Y_Pos", Parent::GroupBox2, 160, 212, 150, 20};
inline constexpr Control kCutWidthBar{"TrackBar_Cut_Width", Parent::GroupBox2, 160, 236, 150, 20};
inline constexpr Control kCutHeightBar{"Cut_Scaler_Height", Parent::GroupBox2, 160, 259, 150, 20};
inline constexpr Control kScalerXMinus{"Button13", Parent::GroupBox2, 128, 62, 22, 17};
inline constexpr Control kScalerYMinus{"Button14", Parent::Window, 136, 294, 22, 17};
inline constexpr Control kScalerWidthMinus{"Button15", Parent::Window, 136, 320, 22, 17};
inline constexpr Control kScalerHeightMinus{"Button17", Parent::GroupBox2, 128, 138, 22, 17};
inline constexpr Control kCutXMinus{"Button16", Parent::GroupBox2, 128, 190, 22, 17};
inline constexpr Control kCutYMinus{"Button20", Parent::Window, 136, 422, 22, 17};
inline constexpr Control kCutWidthMinus{"Button19", Parent::Window, 136, 446, 22, 17};
inline constexpr Control kCutHeightMinus{"Button18", Parent::GroupBox2, 128, 262, 22, 17};
inline constexpr Control kScalerXPlus{"Button21", Parent::GroupBox2, 320, 62, 22, 17};
inline constexpr Control kScalerYPlus{"Button27", Parent::GroupBox2, 320, 86, 22, 17};
inline constexpr Control kScalerWidthPlus{"Button26", Parent::GroupBox2, 320, 110, 22, 17};
inline constexpr Control kScalerHeightPlus{"Button25", Parent::GroupBox2, 320, 138, 22, 17};
inline constexpr Control kCutXPlus{"Button24", Parent::GroupBox2, 320, 190, 22, 17};
inline constexpr Control kCutYPlus{"Button23", Parent::GroupBox2, 320, 214, 22, 17};
inline constexpr Control kCutWidthPlus{"Button22", Parent::GroupBox2, 320, 238, 22, 17};
inline constexpr Control kCutHeightPlus{"Button28", Parent::GroupBox2, 320, 262, 22, 17};
inline constexpr Control kScalerOk{"Button29", Parent::GroupBox2, 448, 128, 65, 25};
inline constexpr Control kCutOk{"Button30", Parent::GroupBox2, 448, 248, 65, 25};
}  // namespace ctl

// A key of the remote window: its place in the window and the command it sends.
struct RemoteKey {
    const char* caption;
    int left, top;
    unsigned char command;
};
inline constexpr int kRemoteKeyWidth = 57;
inline constexpr int kRemoteKeyHeight = 33;
extern const RemoteKey kRemoteKeys[9];

// --- Frames as the wall receives them ---

Bytes CommandFrame(unsigned char command, unsigned char parameter = 0);
Bytes RectFrame(unsigned char command, std::int32_t x, std::int32_t y, std::int32_t width,
                std::int32_t height);
// The chunk frames of a caption: its UTF-16LE bytes, ten to a frame, numbered from 1, the
// last one filled up with 0xFF.
std::vector<Bytes> CaptionFrames(std::u16string_view text);
std::string Utf8(std::u16string_view text);

// --- The fixture ---

// A message box's title and text.
struct MessageBoxText {
    std::string title;
    std::string text;
};

// A private X server, the input and window helpers on it, a ports folder for the wall
// lines, and a fresh copy of the program. At the end a test fails if the program left a
// sanitizer report, and a program still running is killed.
class ProgramTest : public ::testing::Test {
  protected:
    ProgramTest();
    void TearDown() override;

    // Starts the program (from a working folder other than its own) and waits until its
    // main window is shown with `title`.
    void StartProgram(std::string_view title = kEnglishTitle,
                      testing_support::ProgramUnderTest::StartOptions options = {});
    // Asks the main window to close, as its title bar's close button does, and returns
    // how the program ended (failing the test if it does not end).
    testing_support::ExitStatus CloseMainWindow();

    // A link in the ports folder: "com3" -> the device it names.
    void LinkPort(const std::string& name, const std::string& target);
    void UnlinkPort(const std::string& name);

    Point At(const Control& control) const;  // where a user clicks it, on the screen
    Point AtRemoteKey(const WindowInfo& remote, const RemoteKey& key) const;
    void Click(const Control& control) { input_.Click(At(control)); }
    std::string MainTitle();

    // Message boxes: wait for one; read its title, and its text as a user copies it (a click
    // on the text, Ctrl+A, Ctrl+C); close it with Return.
    WindowInfo WaitForBox(std::string_view title);
    MessageBoxText CopyBoxText(const WindowInfo& box);
    void DismissBox(const WindowInfo& box);

    // The port list's current text, as Ctrl+A, Ctrl+C in it copies it. An empty text
    // copies nothing: after kEmptyCopyMs without a copy it counts as empty.
    std::string PortListText();
    // Waits until the port list shows `text` (it follows the ports folder by itself).
    void WaitForPortListText(const std::string& text);
    // The caption box's text, copied the same way.
    std::string CaptionBoxText();
    // Returns once the program has handled every input event given before: it answers a
    // copy from the caption box only then. The caption box must not be empty.
    void WaitUntilAnswering() { CaptionBoxText(); }

    // Types a caption into the caption box, replacing what it held, with real key events;
    // returns once the program has taken every key.
    void TypeCaption(std::u16string_view caption);

    // Waits until the program has set the line up (115200 baud, raw) after a connect.
    void WaitForLineSetUp(testing_support::PseudoTerminal& wall);
    // Connects to the port shown in the port list and waits until the line is set up.
    void Connect(testing_support::PseudoTerminal& wall);

    // Waits for `expected` frames after `offset` bytes of the recording, fails the test
    // unless they are exactly these bytes, spaced by at least their pauses (100 ms after a
    // command, 200 ms after a caption chunk; within what arrival times can tell), and moves
    // `offset` past them. Returns the frames as they arrived.
    std::vector<TimedFrame> ExpectFrames(testing_support::LineRecorder& line, std::size_t& offset,
                                         const std::vector<Bytes>& expected,
                                         int timeoutMs = kFrameMs);
    // Fails the test if anything arrives after `offset` within quietMs.
    void ExpectSilence(testing_support::LineRecorder& line, std::size_t offset, int quietMs);

    testing_support::XServer x_;
    testing_support::XClient windows_;
    testing_support::XInput input_;
    testing_support::TempDir ports_;
    testing_support::ProgramUnderTest program_;
    WindowInfo main_;
};

// A second program holding a port the way ours does, to see it refused: the device open,
// and locked with flock or put in exclusive mode (TIOCEXCL).
class PortHolder {
  public:
    enum class How { Flock, Exclusive };
    PortHolder(const std::string& device, How how);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

  private:
    int fd_ = -1;
};

// Whether another program could take the port now: open it, flock it without waiting, and
// find it not in exclusive mode.
::testing::AssertionResult PortIsFree(const std::string& device);

}  // namespace program_test
