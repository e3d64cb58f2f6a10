/*
 * Shared helpers for the program tests: where each control sits on screen, the exact bytes each
 * frame should carry on the line, and a fixture that starts the program, drives its window through
 * pointer clicks, keys and the clipboard, and checks the frames a LineRecorder captures for
 * content, order and spacing. Most helpers click at positions from At, which needs main_ to have
 * been set by StartProgram. PortHolder and PortIsFree let tests hold a device the way another
 * program would, or check that nothing still holds it.
 */
#include "program/ProgramFixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/Utf8.h"

namespace program_test {

using namespace testing_support;

namespace {

// Between typed keys, as a fast typist.
constexpr int kTypingDelayMs = 10;

// A message box's buttons and the margin below them, kept clear of probing clicks.
constexpr int kBoxButtonRowHeight = 50;

// Top-left corner of a parent group box inside the main window; At adds it to a control's own
// position.
struct Offset {
    int x, y;
};

Offset OffsetOf(Parent parent) {
    switch (parent) {
        case Parent::GroupBox1:
            return {8, 14};
        case Parent::GroupBox2:
            return {8, 208};
        case Parent::Window:
            break;
    }
    return {0, 0};
}

// A 14-byte frame is a caption chunk (4 header bytes plus 10 text bytes from CaptionFrames). Every
// other length, such as an 8-byte command or an 11-byte rectangle, is followed by the command
// pause.
int PauseAfter(const Bytes& frame) {
    return frame.size() == 14 ? kChunkGapMs : kCommandGapMs;
}

}  // namespace

namespace ctl {

// Text colour buttons sit 32 px apart: index 2 gives left 88 + 64 = 152 within GroupBox1.
Control TextColour(int index) {
    static const char* const kNames[] = {"BitBtn1", "BitBtn2", "BitBtn3",
                                         "BitBtn4", "BitBtn5", "BitBtn6"};
    return {kNames[index], Parent::GroupBox1, 88 + 32 * index, 115, 25, 25};
}

// Background colour buttons use the same 32 px step from 400: index 3 gives left 496.
Control BackgroundColour(int index) {
    static const char* const kNames[] = {"BitBtn7",  "BitBtn8",  "BitBtn9", "BitBtn10",
                                         "BitBtn11", "BitBtn12", "BitBtn13"};
    return {kNames[index], Parent::GroupBox1, 400 + 32 * index, 115, 25, 25};
}

}  // namespace ctl

// Each key holds its name, its position inside the remote window and the command byte it sends;
// AtRemoteKey clicks the centre of a key of fixed size at that position.
const RemoteKey kRemoteKeys[9] = {
    {"SP", 56, 64, 0x4F},    {"UP", 136, 64, 0x48},    {"INPUT", 216, 64, 0x47},
    {"LEFT", 56, 112, 0x4A}, {"OK", 136, 112, 0x4C},   {"RIGHT", 216, 112, 0x4B},
    {"MENU", 56, 160, 0x4D}, {"DOWN", 136, 160, 0x49}, {"EXIT", 216, 160, 0x4E},
};

// --- Frames ---

Bytes CommandFrame(unsigned char command, unsigned char parameter) {
    // CommandFrame(0x3B, 1) gives FF 08 3B 01 00 78 79 FF, the frame the trace test looks for.
    return {0xFF, 0x08, command, parameter, 0x00, 0x78, 0x79, 0xFF};
}

// Eleven bytes: FF 0B, the command, then two bytes for each of x, y, width and height.
Bytes RectFrame(unsigned char command, std::int32_t x, std::int32_t y, std::int32_t width,
                std::int32_t height) {
    Bytes frame{0xFF, 0x0B, command};
    for (std::int32_t value : {x, y, width, height}) {
        // High byte first; the high byte is the quotient by 256 truncated toward zero, so
        // -1 is 00 FF (its magnitude's quotient, negated) and -300 is FF D4.
        const std::int64_t magnitude = value < 0 ? -std::int64_t{value} : value;
        // For 300: magnitude 300, quotient 1, low byte 0x2C, giving 01 2C.
        const std::int64_t quotient = value < 0 ? -(magnitude / 256) : magnitude / 256;
        frame.push_back(static_cast<unsigned char>(quotient & 0xFF));
        frame.push_back(static_cast<unsigned char>(std::int64_t{value} & 0xFF));
    }
    return frame;
}

// Text goes out as UTF-16 little-endian, five units per chunk, and the last chunk is padded with
// FF. For example, 100 units make 200 bytes and so 20 chunks, as the long caption test expects.
// Empty text gives no frames.
std::vector<Bytes> CaptionFrames(std::u16string_view text) {
    Bytes bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    std::vector<Bytes> frames;
    for (std::size_t at = 0; at < bytes.size(); at += 10) {
        // Chunks are numbered from 1 in their fourth byte.
        Bytes frame{0xFF, 0x0E, 0x2A, static_cast<unsigned char>(frames.size() + 1)};
        for (std::size_t i = at; i < at + 10; ++i) {
            frame.push_back(i < bytes.size() ? bytes[i] : 0xFF);
        }
        frames.push_back(frame);
    }
    return frames;
}

// A high surrogate followed by another unit is joined with it into one code point. For example,
// D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Every other unit is encoded on its
// own.
std::string Utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        platform::AppendUtf8(out, c);
    }
    return out;
}

// --- The fixture ---

ProgramTest::ProgramTest()
    : windows_(x_.Display()), input_(x_.Display()), program_(LCDWALL_EXECUTABLE) {}

// The program is killed first so its sanitizer reports are complete when read; any report fails
// the test and shows the program's whole standard error.
void ProgramTest::TearDown() {
    if (program_.Running()) {
        program_.Kill();
    }
    const std::vector<std::string> reports = program_.SanitizerReports();
    EXPECT_TRUE(reports.empty()) << "the program under test reported:\n" << program_.ErrorOutput();
}

// An empty portsDir means the fixture's own ports folder. The window is looked for every 20 ms,
// and a program that ends first fails the start with its exit status and standard error.
void ProgramTest::StartProgram(std::string_view title, ProgramUnderTest::StartOptions options) {
    options.display = x_.Display();
    if (options.portsDir.empty()) {
        options.portsDir = ports_.Path();
    }
    program_.Start(options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    for (;;) {
        if (std::optional<WindowInfo> window = windows_.Find(title)) {
            main_ = *window;
            return;
        }
        if (!program_.Running()) {
            throw std::runtime_error("the program ended (" + Describe(*program_.WaitForExit(0)) +
                                     ") before showing a window titled \"" + std::string(title) +
                                     "\"\n" + program_.ErrorOutput());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Names what is shown instead.
            windows_.WaitForWindow(title, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// If the program has not ended within kExitMs it is killed before the throw, so no process
// outlives the test.
ExitStatus ProgramTest::CloseMainWindow() {
    windows_.RequestClose(main_.id);
    if (std::optional<ExitStatus> status = program_.WaitForExit(kExitMs)) {
        return *status;
    }
    program_.Kill();
    throw std::runtime_error("the program did not end within " + std::to_string(kExitMs) +
                             " ms of its main window being closed");
}

// The link's name is the entry the program lists, and its target need not exist. symlink fails if
// the name is already taken, which is why a loop reusing a name unlinks it first.
void ProgramTest::LinkPort(const std::string& name, const std::string& target) {
    const std::string link = ports_.File(name);
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        throw std::runtime_error("symlink " + link + ": " + std::strerror(errno));
    }
}

void ProgramTest::UnlinkPort(const std::string& name) {
    std::filesystem::remove(ports_.File(name));
}

// Clicks the control's centre, or a point 7 px in from its left edge for controls with a click
// indicator. For example, TextColour(1) lands at main_.x + 8 + 120 + 12 and main_.y + 14 + 115 +
// 12.
Point ProgramTest::At(const Control& control) const {
    const Offset offset = OffsetOf(control.parent);
    const int x = control.clickIndicator ? 7 : control.width / 2;
    return {main_.x + offset.x + control.left + x,
            main_.y + offset.y + control.top + control.height / 2};
}

Point ProgramTest::AtRemoteKey(const WindowInfo& remote, const RemoteKey& key) const {
    return {remote.x + key.left + kRemoteKeyWidth / 2, remote.y + key.top + kRemoteKeyHeight / 2};
}

std::string ProgramTest::MainTitle() {
    return windows_.Title(main_.id).value_or("<main window not shown>");
}

WindowInfo ProgramTest::WaitForBox(std::string_view title) {
    return windows_.WaitForWindow(title, kWindowMs);
}

// The clipboard is taken before each try, so text from an earlier try or test is not read back as
// the box's text.
MessageBoxText ProgramTest::CopyBoxText(const WindowInfo& box) {
    // The box's text can be selected with the mouse; it sits in the upper part of the box,
    // right of the icon and above the buttons. Click down that column until a click lands
    // on the text, then select it all and copy it, as a user quoting the message would.
    const int x = box.x + box.width * 3 / 5;
    for (int y = box.y + 8; y < box.y + box.height - kBoxButtonRowHeight; y += 5) {
        windows_.TakeClipboard();
        input_.Play(InputScript().Click({x, y}).Key("ctrl+a").Key("ctrl+c"));
        try {
            return {windows_.Title(box.id).value_or(""), windows_.WaitForClipboardText(300)};
        } catch (const std::runtime_error&) {
            // Not on the text: nothing was copied.
        }
    }
    throw std::runtime_error("could not copy the text of the box \"" + box.title + "\"");
}

// Return is sent with the pointer over the box; the call throws if the box is still shown after
// kWindowMs.
void ProgramTest::DismissBox(const WindowInfo& box) {
    input_.Play(InputScript().MoveTo(box.Centre()).Key("Return"));
    if (!windows_.WaitUntilGone(box.id, kWindowMs)) {
        throw std::runtime_error("the box \"" + box.title + "\" stayed after Return");
    }
}

// An empty list copies nothing, so the wait ends with an error after kEmptyCopyMs and "" is
// returned; WaitForPortListText("") relies on this.
std::string ProgramTest::PortListText() {
    windows_.TakeClipboard();
    input_.Play(InputScript().Click(At(ctl::kPortList)).Key("ctrl+a").Key("ctrl+c"));
    try {
        return windows_.WaitForClipboardText(kEmptyCopyMs);
    } catch (const std::runtime_error&) {
        return "";
    }
}

// Reads the list at least once and keeps reading until it matches or kWindowMs has passed.
void ProgramTest::WaitForPortListText(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWindowMs);
    std::string shown = PortListText();
    while (shown != text && std::chrono::steady_clock::now() < deadline) {
        shown = PortListText();
    }
    if (shown != text) {
        throw std::runtime_error("the port list shows \"" + shown + "\", not \"" + text + "\"");
    }
}

std::string ProgramTest::CaptionBoxText() {
    windows_.TakeClipboard();
    input_.Play(InputScript().Click(At(ctl::kCaptionText)).Key("ctrl+a").Key("ctrl+c"));
    return windows_.WaitForClipboardText(kWindowMs);
}

// Each UTF-16 unit is bound as its own character, while the typed text is UTF-8 with surrogate
// pairs joined. Select-all first makes the typing replace the old caption. The bindings are
// removed only after the program answers again.
void ProgramTest::TypeCaption(std::u16string_view caption) {
    std::u32string characters;
    for (char16_t unit : caption) {
        characters += static_cast<char32_t>(unit);
    }
    input_.Play(InputScript().Click(At(ctl::kCaptionText)).Key("ctrl+a"));
    windows_.BindCharacters(characters);
    input_.Type(Utf8(caption), kTypingDelayMs);
    WaitUntilAnswering();
    windows_.UnbindCharacters();
}

// Polls the slave side's settings every 20 ms; only raw mode with 8 data bits at 115200 baud
// counts as set up.
void ProgramTest::WaitForLineSetUp(PseudoTerminal& wall) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWindowMs);
    for (;;) {
        const termios settings = wall.SlaveTermios();
        const bool raw = (settings.c_lflag & (ICANON | ECHO | ISIG)) == 0 &&
                         (settings.c_oflag & OPOST) == 0 &&
                         (settings.c_iflag & (IXON | ICRNL)) == 0;
        if (raw && ::cfgetospeed(&settings) == B115200 && (settings.c_cflag & CSIZE) == CS8) {
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the program did not set up " + wall.SlavePath() +
                                     " (raw, 115200 baud, 8 bits) within " +
                                     std::to_string(kWindowMs) + " ms");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Succeeds once the line is set up; a warning box the click may raise is not looked for here.
void ProgramTest::Connect(PseudoTerminal& wall) {
    Click(ctl::kConnect);
    WaitForLineSetUp(wall);
}

// offset counts the bytes already checked. Whole frames are skipped until their sizes reach it,
// and "from" is the frame just before the new ones, so the gap after the earlier frame is checked
// too. For example, with offset 8 and one new 8-byte command, the wait is for 16 bytes, first is 1
// and from is 0. Each gap must be at least the pause after the frame before it, less
// kDeliveryLagMs. The span from "from" to the last frame must be at least the sum of those pauses,
// less the same lag.
std::vector<TimedFrame> ProgramTest::ExpectFrames(LineRecorder& line, std::size_t& offset,
                                                  const std::vector<Bytes>& expected,
                                                  int timeoutMs) {
    std::size_t total = offset;
    for (const Bytes& frame : expected) {
        total += frame.size();
    }
    line.WaitForCount(total, timeoutMs);
    // Everything from the start, so that the gap to the frame before these is checked too.
    const std::vector<TimedFrame> all = line.FramesFrom(0);
    std::size_t first = 0;
    for (std::size_t seen = 0; first < all.size() && seen < offset; ++first) {
        seen += all[first].bytes.size();
    }
    const std::vector<TimedFrame> got(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    std::vector<Bytes> gotBytes;
    for (const TimedFrame& frame : got) {
        gotBytes.push_back(frame.bytes);
    }
    EXPECT_EQ(gotBytes, expected) << "on the line after byte " << offset << ":\n"
                                  << DescribeFrames(got);
    const std::size_t from = std::max<std::size_t>(first, 1) - 1;
    long long pauses = 0;
    for (std::size_t i = from + 1; i < all.size(); ++i) {
        const long long gap = LongestGapMs(all[i - 1], all[i]);
        pauses += PauseAfter(all[i - 1].bytes);
        EXPECT_GE(gap, PauseAfter(all[i - 1].bytes) - kDeliveryLagMs)
            << "frame " << HexText(all[i].bytes) << " came too soon after "
            << HexText(all[i - 1].bytes);
    }
    if (from + 1 < all.size()) {
        EXPECT_GE(LongestGapMs(all[from], all.back()), pauses - kDeliveryLagMs)
            << "the frames came closer together than their pauses:\n"
            << DescribeFrames(std::vector<TimedFrame>(
                   all.begin() + static_cast<std::ptrdiff_t>(from), all.end()));
    }
    // Moved past every byte on the line, including any that were not expected, so the next call
    // starts after them.
    offset = line.Count();
    return got;
}

// A fixed wait, then the byte count must still equal offset.
void ProgramTest::ExpectSilence(LineRecorder& line, std::size_t offset, int quietMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
    EXPECT_EQ(line.Count(), offset) << "unexpected bytes on the line:\n"
                                    << DescribeFrames(line.FramesFrom(offset));
}

// --- Another program on the port ---

PortHolder::PortHolder(const std::string& device, How how) {
    // Opened non-blocking so the open does not wait on the terminal, and close-on-exec so the
    // program under test does not inherit the descriptor.
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open " + device + ": " + std::strerror(errno));
    }
    // Either an advisory flock or the terminal's exclusive mode, depending on how.
    const bool held =
        how == How::Flock ? ::flock(fd_, LOCK_EX | LOCK_NB) == 0 : ::ioctl(fd_, TIOCEXCL) == 0;
    if (!held) {
        // errno is saved because close may overwrite it.
        const int error = errno;
        ::close(fd_);
        throw std::runtime_error("cannot hold " + device + ": " + std::strerror(error));
    }
}

// Exclusive mode is cleared before closing; for the flock kind, closing releases the lock.
PortHolder::~PortHolder() {
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
}

::testing::AssertionResult PortIsFree(const std::string& device) {
    // The port counts as free only if it opens, an exclusive flock is granted at once, and the
    // exclusive-mode query succeeds and reports off; the probe's own lock goes with the close.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return ::testing::AssertionFailure()
               << "cannot open " << device << ": " << std::strerror(errno);
    }
    int exclusive = 0;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool queried = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    if (!locked) {
        return ::testing::AssertionFailure() << device << " is still locked (flock)";
    }
    if (!queried || exclusive != 0) {
        return ::testing::AssertionFailure() << device << " is still in exclusive mode";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace program_test
