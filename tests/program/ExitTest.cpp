// Closing the main window ends the program with exit code 0 and gives the port back, so
// that another program can take it at once.

#include <filesystem>

#include "program/ProgramFixture.h"

namespace program_test {
namespace {

using namespace testing_support;

struct ExitCase {
    const char* name;
    bool connected;
    bool remoteOpened;  // the remote window was opened and closed before
};

const ExitCase kExitCases[] = {
    {"PortClosed", false, false},
    {"PortOpen", true, false},
    {"PortOpenAfterTheRemote", true, true},
};

void PrintTo(const ExitCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgramExit : public ProgramTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ProgramExit, ClosingTheMainWindowEndsWithZeroAndFreesThePort) {
    const ExitCase& c = GetParam();
    PseudoTerminal wall;
    LineRecorder line(wall);
    std::size_t offset = 0;
    LinkPort("com1", wall.SlavePath());
    StartProgram();
    if (c.connected) {
        Connect(wall);
        Click(ctl::kMerge);
        ExpectFrames(line, offset, {CommandFrame(0x4F)});
    }
    if (c.remoteOpened) {
        Click(ctl::kVirtualKey);
        const WindowInfo remote = windows_.WaitForWindow(kRemoteTitle, kWindowMs);
        windows_.RequestClose(remote.id);
        ASSERT_TRUE(windows_.WaitUntilGone(remote.id, kWindowMs));
    }

    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
    EXPECT_TRUE(PortIsFree(wall.SlavePath()));
    EXPECT_TRUE(windows_.Windows().empty()) << "a window outlived the program";
    ExpectSilence(line, offset, 200);
    EXPECT_FALSE(std::filesystem::exists(program_.ConfigFile()));
}

INSTANTIATE_TEST_SUITE_P(States, ProgramExit, ::testing::ValuesIn(kExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace program_test
