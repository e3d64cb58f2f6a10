// Ports folders as installations fill them: stale links, links to things that are not
// serial ports, names that are not port names, and more entries than the list holds.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "program/ProgramFixture.h"

namespace program_test {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

class ProgramPortsFolder : public ProgramTest {
  protected:
    // The port list's entries from the one shown on, stepping down with the arrow key
    // until the last one repeats.
    std::vector<std::string> WalkPortList(std::size_t atMost) {
        std::vector<std::string> entries{PortListText()};
        while (entries.size() <= atMost) {
            windows_.TakeClipboard();
            // The focus is in the list since PortListText clicked into it.
            input_.Play(InputScript().Key("Down").Key("ctrl+a").Key("ctrl+c"));
            std::string next = windows_.WaitForClipboardText(kWindowMs);
            if (next == entries.back()) {
                break;
            }
            entries.push_back(std::move(next));
        }
        return entries;
    }

    // Arrow keys in the port list, as many as `times`.
    void PressKey(const char* key, std::size_t times) {
        InputScript keys;
        keys.Click(At(ctl::kPortList));
        for (std::size_t i = 0; i < times; ++i) {
            keys.Key(key);
        }
        input_.Play(keys);
    }

    // Connects to the selected entry and proves the wall hears the program.
    void ConnectAndSend(PseudoTerminal& wall) {
        LineRecorder line(wall);
        std::size_t offset = 0;
        Connect(wall);
        Click(ctl::kCaptionOn);
        ExpectFrames(line, offset, {CommandFrame(0x3B, 1)});
    }
};

TEST_F(ProgramPortsFolder, OnlyEntriesThatNamePortsAndLeadToDevicesAreListed) {
    PseudoTerminal wall;
    TempDir elsewhere;
    WriteFileBytes(elsewhere.File("file"), "not a device");
    fs::create_directory(elsewhere.File("folder"));
    fs::create_symlink(wall.SlavePath(), elsewhere.File("by-id"));

    LinkPort("com1", "/dev/serial/by-id/usb-unplugged-if00-port0");  // dangling
    LinkPort("com2", elsewhere.File("file"));
    LinkPort("com3", elsewhere.File("folder"));
    LinkPort("com4", "/dev/null");  // a character device, but no terminal
    LinkPort("com5", wall.SlavePath());
    LinkPort("com6", elsewhere.File("by-id"));  // a link to a link
    // The right device behind names that are not port names.
    for (const char* name : {"com0", "com01", "com257", "COM1000", "com5x", "com", "printer"}) {
        LinkPort(name, wall.SlavePath());
    }
    StartProgram();

    EXPECT_EQ(WalkPortList(20), (std::vector<std::string>{"COM4", "COM5", "COM6"}));
    PressKey("Up", 2);
    ASSERT_EQ(PortListText(), "COM4");
    // A device that is no terminal is listed but does not open.
    Click(ctl::kConnect);
    const WindowInfo box = WaitForBox("Warning");
    const std::string text = CopyBoxText(box).text;
    EXPECT_EQ(text.substr(0, text.find('\n')), "COM open error,please check it!");
    DismissBox(box);

    PressKey("Down", 1);
    ASSERT_EQ(PortListText(), "COM5");
    ConnectAndSend(wall);
    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
}

// "Reflesh" pressed with no port open lists the ports again with the first one chosen,
// whichever was chosen before; with a port open, that port stays the one shown.
TEST_F(ProgramPortsFolder, ReflashChoosesTheFirstPortUnlessOneIsOpen) {
    PseudoTerminal first;
    PseudoTerminal third;
    LinkPort("com1", first.SlavePath());
    LinkPort("com3", third.SlavePath());
    StartProgram();
    ASSERT_EQ(PortListText(), "COM1");
    PressKey("Down", 1);
    ASSERT_EQ(PortListText(), "COM3");
    Click(ctl::kRefresh);
    EXPECT_EQ(PortListText(), "COM1");

    // Open COM3: a refresh leaves it shown, and open.
    PressKey("Down", 1);
    ASSERT_EQ(PortListText(), "COM3");
    ConnectAndSend(third);
    Click(ctl::kRefresh);
    EXPECT_EQ(PortListText(), "COM3");
    EXPECT_FALSE(PortIsFree(third.SlavePath())) << "the refresh closed the port";

    // Closed again, a refresh chooses the first port, and the connect button opens it.
    Click(ctl::kConnect);
    WaitUntilAnswering();
    EXPECT_TRUE(PortIsFree(third.SlavePath()));
    Click(ctl::kRefresh);
    EXPECT_EQ(PortListText(), "COM1");
    ConnectAndSend(first);
    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
}

TEST_F(ProgramPortsFolder, AFolderOfMoreThan255PortsListsAtMost255InOrder) {
    PseudoTerminal wall;
    constexpr int kWallPort = 200;
    for (int number = 1; number <= 256; ++number) {
        LinkPort("com" + std::to_string(number),
                 number == kWallPort ? wall.SlavePath() : std::string("/dev/null"));
    }
    for (int number = 257; number <= 300; ++number) {
        LinkPort("com" + std::to_string(number), wall.SlavePath());
    }
    StartProgram();

    const std::vector<std::string> entries = WalkPortList(300);
    EXPECT_EQ(entries.size(), 255u);
    std::vector<int> numbers;
    for (const std::string& entry : entries) {
        ASSERT_EQ(entry.rfind("COM", 0), 0u) << entry;
        numbers.push_back(std::stoi(entry.substr(3)));
    }
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "twice";
    EXPECT_GE(numbers.front(), 1);
    EXPECT_LE(numbers.back(), 256);

    // The wall's port is among them, and opens.
    const auto wallEntry = std::find(entries.begin(), entries.end(), "COM200");
    ASSERT_NE(wallEntry, entries.end());
    PressKey("Up", static_cast<std::size_t>(entries.end() - 1 - wallEntry));
    ASSERT_EQ(PortListText(), "COM200");
    ConnectAndSend(wall);
    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
}

}  // namespace
}  // namespace program_test
