// What is installed beside lcdwall-send: its bash completion, run in a real bash against the
// real program, and its manual page, formatted by groff with every warning on.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

namespace {

using namespace testing_support;

constexpr int kRunLimitMs = 30000;
const std::string kSendFolder = LCDWALL_SEND_SOURCE_DIR;

// Runs the completion function as bash would for a command line whose last word is being
// typed, and gives the words it offers.
std::vector<std::string> Complete(std::vector<std::string> words) {
    TempDir scratch;
    const std::string driver =
        "source \"$1\"; shift\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
        "_lcdwall_send\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    ChildOptions options;
    options.argv = {"bash",
                    "--norc",
                    "--noprofile",
                    "-c",
                    driver,
                    "bash",
                    kSendFolder + "/lcdwall-send.bash-completion",
                    LCDWALL_SEND_EXECUTABLE};
    options.argv.insert(options.argv.end(), words.begin(), words.end());
    options.stdoutPath = scratch.File("out");
    const CommandResult result = RunCommand(options, kRunLimitMs);
    EXPECT_TRUE(result.status.Clean()) << Describe(result.status) << result.errorOutput;
    EXPECT_EQ(result.errorOutput, "");
    std::vector<std::string> offered;
    const std::string out = ReadFileBytes(options.stdoutPath);
    std::size_t pos = 0;
    while (pos < out.size()) {
        const std::size_t end = out.find('\n', pos);
        if (end > pos) {
            offered.push_back(out.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    return offered;
}

TEST(SendCompletion, OffersCommandsTheirWordsOptionsAndPorts) {
    PortsDir ports;
    PseudoTerminal wallA;
    PseudoTerminal wallB;
    ports.Link("com12", wallA.SlavePath());
    ports.Link("com3", wallB.SlavePath());
    using Words = std::vector<std::string>;
    struct Case {
        Words typed;  // the words after the program's name; the last is being typed
        Words offered;
    };
    const Case cases[] = {
        {{"caption-s"}, {"caption-size", "caption-speed"}},
        {{"led"}, {"led-on", "led-off", "led-scaler", "led-cut"}},
        {{"caption-size", ""}, {"small", "middle", "large"}},
        {{"caption-background", "s"}, {"silver"}},
        {{"--port", "COM3", "caption-on", "key", ""},
         {"input", "up", "down", "left", "right", "ok", "menu", "exit"}},
        {{"--port", ""}, {"COM3", "COM12"}},
        {{"--port", "COM1"}, {"COM12"}},
        {{"--dry-run", "caption", ""}, {}},  // the caption text is free
        {{"led-cut", "1", "2", ""}, {}},     // so are the numbers
        {{"led-cut", "1", "2", "3", "4", "merge"}, {"merge-single"}},
        {{"caption", "a b", "caption-c"}, {"caption-colour"}},
        {{"--d"}, {"--device", "--dry-run"}},
        {{"--list-ports", ""}, {}},
        {{"caption-on", "--"}, {}},  // no option after a command
    };
    for (const Case& c : cases) {
        std::string typed;
        for (const std::string& w : c.typed) {
            typed += "[" + w + "]";
        }
        SCOPED_TRACE(typed);
        EXPECT_EQ(Complete(c.typed), c.offered);
    }
}

TEST(SendManualPage, FormatsWithoutAWarning) {
    TempDir scratch;
    ChildOptions options;
    options.argv = {"groff", "-man", "-Tutf8", "-ww", "-z", kSendFolder + "/lcdwall-send.1"};
    const CommandResult result = RunCommand(options, kRunLimitMs);
    EXPECT_TRUE(result.status.Clean()) << Describe(result.status);
    EXPECT_EQ(result.errorOutput, "");
}

}  // namespace
