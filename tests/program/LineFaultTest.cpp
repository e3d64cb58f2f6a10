// Faults of the line and the port as installations meet them: a wall that hangs up in the
// middle of a caption, a port another program holds, a port that is gone by the time the
// operator connects. Each ends in silence or the warning box, and the program goes on.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "program/ProgramFixture.h"

namespace program_test {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

using Milliseconds = std::chrono::milliseconds;

Bytes Concatenated(const std::vector<Bytes>& frames) {
    Bytes out;
    for (const Bytes& frame : frames) {
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

using ProgramLineFault = ProgramTest;

TEST_F(ProgramLineFault, AHangUpMidCaptionEndsItAtOnceAndTheReturningWallWaitsForTheOperator) {
    PseudoTerminal wall;
    const std::string device = wall.SlavePath();
    auto line = std::make_unique<LineRecorder>(wall);
    LinkPort("com1", device);
    StartProgram();
    Connect(wall);
    // Twenty chunks: four seconds of pauses.
    std::u16string caption;
    for (int i = 0; i < 10; ++i) {
        caption += u"line drop ";
    }
    const std::vector<Bytes> chunks = CaptionFrames(caption);
    ASSERT_EQ(chunks.size(), 20u);
    TypeCaption(caption);
    Click(ctl::kSend);

    // Three chunks reach the wall; then its end of the line goes away.
    ASSERT_TRUE(line->WaitForCount(3 * 14, kFrameMs)) << "the caption did not start";
    line->Stop();
    const Bytes before = line->AllBytes();
    wall.HangUp();
    const auto hungUp = std::chrono::steady_clock::now();
    // Its name goes with it, as a gateway's link does: left in place, the pseudo-terminal
    // number could be handed to another test's terminal, which the program would open.
    UnlinkPort("com1");
    const Bytes sent = Concatenated(chunks);
    ASSERT_LE(before.size(), sent.size());
    EXPECT_EQ(before,
              Bytes(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before.size())));
    const std::size_t remaining = chunks.size() - before.size() / 14;

    // The operator is told at once, not after the rest of the caption has waited out its
    // pauses, and told why.
    const WindowInfo box = WaitForBox("Warning");
    const auto toldAfter =
        std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - hungUp);
    EXPECT_LT(toldAfter.count(), static_cast<long>(remaining) * kChunkGapMs)
        << "the rest of the caption was waited out";
    EXPECT_EQ(CopyBoxText(box).text,
              "COM device lost!\nIts device " + device +
                  " is gone (unplugged?): the port is closed. Open it again once the device is "
                  "back.");
    DismissBox(box);

    // The wall comes back on a new line behind the same port name. A pseudo-terminal cannot
    // prove to be the one that was lost, so the program leaves it closed; once the operator
    // opens it, the next command reaches it, with nothing of the old caption before it.
    PseudoTerminal newWall;
    LineRecorder newLine(newWall);
    LinkPort("com1", newWall.SlavePath());
    WaitForPortListText("COM1");
    std::size_t offset = 0;
    ExpectSilence(newLine, offset, 3 * 500);
    Connect(newWall);
    Click(ctl::kCaptionOn);
    ExpectFrames(newLine, offset, {CommandFrame(0x3B, 1)});
    ExpectSilence(newLine, offset, 300);
    EXPECT_FALSE(windows_.Find("Warning")) << "told more than once";
    EXPECT_FALSE(fs::exists(program_.ConfigFile()));
    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
}

// --- A port that cannot be opened ---

enum class Fault {
    HeldWithFlock,    // another program has locked it
    HeldExclusively,  // another program has put the terminal in exclusive mode
    LinkRemoved,      // its name left the ports folder after the refresh
    DeviceGone,       // its device node vanished after the refresh (an adapter unplugged)
};

struct UnavailableCase {
    const char* name;
    Fault fault;
    bool chinese;
};

const UnavailableCase kUnavailableCases[] = {
    {"HeldWithFlock", Fault::HeldWithFlock, false},
    {"HeldWithFlockInChinese", Fault::HeldWithFlock, true},
    {"HeldExclusively", Fault::HeldExclusively, false},
    {"LinkRemovedAfterRefresh", Fault::LinkRemoved, false},
    {"DeviceGoneAfterRefresh", Fault::DeviceGone, false},
};

void PrintTo(const UnavailableCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgramUnavailablePort : public ProgramTest,
                               public ::testing::WithParamInterface<UnavailableCase> {};

TEST_P(ProgramUnavailablePort, TheWarningShowsNothingIsOpenedAndThePortWorksOnceBack) {
    const UnavailableCase& c = GetParam();
    const std::string config = "[Normal]\nLanguage_Select=0\n";
    if (c.chinese) {
        WriteFileBytes(program_.ConfigFile(), config);
    }
    PseudoTerminal wall;
    const std::string device = wall.SlavePath();
    // An adapter's node, as udev makes it, stands between the port's name and the line. It
    // is what vanishes when the adapter is unplugged. Closing the pseudo-terminal instead
    // would free its number for another test's terminal, which the program would then open.
    TempDir adapters;
    const std::string adapterNode = adapters.File("ttyUSB0");
    if (c.fault == Fault::DeviceGone) {
        fs::create_symlink(device, adapterNode);
        LinkPort("com1", adapterNode);
    } else {
        LinkPort("com1", device);
    }
    StartProgram(c.chinese ? kChineseTitle : kEnglishTitle);
    EXPECT_EQ(PortListText(), "COM1");

    // The window's list follows the folders within moments, so a port that vanishes does
    // so while the program stands still, with the click already waiting for it: the
    // operator clicks the entry the list still shows.
    const bool vanishes = c.fault == Fault::LinkRemoved || c.fault == Fault::DeviceGone;
    if (vanishes) {
        ::kill(program_.Pid(), SIGSTOP);
    }
    std::optional<PortHolder> holder;
    switch (c.fault) {
        case Fault::HeldWithFlock:
            holder.emplace(device, PortHolder::How::Flock);
            break;
        case Fault::HeldExclusively:
            holder.emplace(device, PortHolder::How::Exclusive);
            break;
        case Fault::LinkRemoved:
            UnlinkPort("com1");
            break;
        case Fault::DeviceGone:
            fs::remove(adapterNode);
            break;
    }
    LineRecorder line(wall);

    Click(ctl::kConnect);
    if (vanishes) {
        ::kill(program_.Pid(), SIGCONT);
    }
    const WindowInfo box = WaitForBox(c.chinese ? "提示" : "Warning");
    const std::string text = CopyBoxText(box).text;
    EXPECT_EQ(text.substr(0, text.find('\n')), c.chinese ? "串口被占用或者不存在此串口,请检查串口!"
                                                         : "COM open error,please check it!");
    DismissBox(box);

    // Nothing was opened: a command goes nowhere, and the holder's lock was never shared.
    Click(ctl::kCaptionOn);
    WaitUntilAnswering();
    ExpectSilence(line, 0, 300);
    holder.reset();
    EXPECT_TRUE(PortIsFree(device));

    // Once the port is back, the same button opens it and the wall hears the program.
    if (c.fault == Fault::LinkRemoved || c.fault == Fault::DeviceGone) {
        UnlinkPort("com1");
        LinkPort("com1", device);
        // The list follows the folder by itself; the operator connects once it shows.
        WaitForPortListText("COM1");
    }
    Connect(wall);
    std::size_t offset = 0;
    Click(ctl::kCaptionOn);
    ExpectFrames(line, offset, {CommandFrame(0x3B, 1)});

    if (c.chinese) {
        EXPECT_EQ(ReadFileBytes(program_.ConfigFile()), config);
    } else {
        EXPECT_FALSE(fs::exists(program_.ConfigFile()));
    }
    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
}

INSTANTIATE_TEST_SUITE_P(Faults, ProgramUnavailablePort, ::testing::ValuesIn(kUnavailableCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace program_test
