// lcdwall-send: sends the control panel's frames from a command line or a script, for
// schedulers and control systems that drive the wall without a window. Every word is
// checked before the port is opened, so a call either sends all it was given or (short
// of the line failing) nothing at all.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/CaptionText.h"
#include "device_link/CommandWords.h"
#include "device_link/FrameSender.h"
#include "device_link/Trace.h"
#include "platform/LogLine.h"
#include "platform/OptionTable.h"
#include "platform/SerialDeviceMap.h"
#include "send/HandOff.h"
#include "send/SendExit.h"
#include "send/SendGroup.h"
#include "send/SendPort.h"
#include "send/StopSignals.h"

using device_link::ArgumentKind;
using device_link::CommandWord;
using device_link::CommandWords;
using device_link::FrameSink;
using device_link::kMaxCaptionUnits;
using device_link::kMaxRectValue;
using device_link::kMaxScriptBytes;
using device_link::kMinRectValue;
using device_link::ParseCommandScript;
using device_link::ParseCommandWords;
using device_link::SendFrame;
using device_link::SendWordCommand;
using device_link::WordCommand;
using device_link::WordParse;
using platform::QuotedWord;

namespace {

// kProgram.data() is used as a C string. This works only because the view spans a whole string
// literal, which ends in a null character.
constexpr std::string_view kProgram = "lcdwall-send";

// Every option, once: the parser, --help and the usage errors all read it.
constexpr platform::OptionSpec kOptions[] = {
    {"--port", "", "COMn", "the port numbered as in the lcdwall window (COM1 to COM256)"},
    {"--device", "", "PATH",
     "a serial device, or a gateway's tcp:// or rfc2217:// address\n(give several --port and "
     "--device to send to all at once)"},
    {"--dry-run", "", "", "open nothing; print each frame in hexadecimal, one a line"},
    {"--list-ports", "", "", "print each port the window would list, with its device"},
    {"--state", "", "",
     "print the wall's state as the holder of the one port given keeps it (JSON)"},
    {"--help", "-h", "", "print this help"},
    {"--version", "", "", "print the version"},
};
// This column, passed to OptionHelp together with kOptions, lines up the option descriptions in
// the help text.
constexpr std::size_t kHelpColumn = 18;

// Failures at run time go through LogLine, which main configures with the program name. Bad
// command lines go through UsageError instead.
void Complain(const std::string& message) {
    platform::LogLine(message);
}

// Every caller returns this value straight from main, before any port is opened, so a usage error
// never sends anything.
int UsageError(const std::string& problem) {
    std::fputs(platform::UsageErrorText(kProgram, problem).c_str(), stderr);
    return ExitCode(SendExit::Usage);
}

std::string HelpText() {
    std::string text = std::string("Usage: ") + kProgram.data() +
                       " (--port COMn | --device PATH)... COMMAND [ARG...]...\n"
                       "       lcdwall-send (--port COMn | --device PATH)... -\n"
                       "       lcdwall-send --dry-run (COMMAND [ARG...]... | -)\n"
                       "       lcdwall-send --list-ports\n"
                       "       lcdwall-send (--port COMn | --device PATH) --state\n"
                       "\n"
                       "Sends commands to the LCD wall controller, in order, with the pauses the\n"
                       "controller needs, exactly as the lcdwall window's controls do. Every word\n"
                       "is checked before anything is sent.\n"
                       "\n"
                       "Commands:\n";
    // Each row's argument kind decides what follows its word. For example, a Choice row with the
    // choices a and b prints "a|b" after the word.
    for (const CommandWord& row : CommandWords()) {
        std::string line = "  " + std::string(row.word);
        switch (row.kind) {
            case ArgumentKind::None:
                break;
            case ArgumentKind::Choice:
                line += " ";
                // The '|' goes before every choice except the first.
                for (std::size_t i = 0; i < row.choices.size(); ++i) {
                    if (i > 0) {
                        line += '|';
                    }
                    line += row.choices[i].word;
                }
                break;
            case ArgumentKind::Rectangle:
                line += " X Y W H";
                break;
            case ArgumentKind::Text:
                line += " TEXT";
                break;
        }
        text += line + "\n";
    }
    // The limits come from the same constants the parser checks, so the help text follows them.
    // For example, 300 goes out as 01 2C, because 300 / 256 is 1 and its low 8 bits are 0x2C.
    text +=
        "\n"
        "  TEXT is UTF-8, up to " +
        std::to_string(kMaxCaptionUnits) +
        " UTF-16 units, one argument (quote it in the shell).\n"
        "  X Y W H are whole numbers from " +
        std::to_string(kMinRectValue) + " to " + std::to_string(kMaxRectValue) +
        ";\n"
        "     each goes out as the window sends it: high byte = value / 256 (toward\n"
        "     zero), low byte = the value's low 8 bits; -1 is 00 FF, 65535 FF FF.\n"
        "  -  as the only command reads commands from standard input, one a line;\n"
        "     blank lines and lines starting with # are skipped; on a caption line the\n"
        "     text is the rest of the line after 'caption' and one blank.\n"
        "\n"
        "Options:\n" +
        platform::OptionHelp(kOptions, kHelpColumn) + "\n";
    // The numbers from the enum, so that the help cannot drift from what main returns.
    const auto code = [](SendExit status) { return std::to_string(ExitCode(status)); };
    text += "Exit status: " + code(SendExit::Sent) + " all sent, " + code(SendExit::OutputFailed) +
            " standard output failed, " + code(SendExit::Usage) + " usage error (nothing\nsent), " +
            code(SendExit::PortNotOpened) + " the port could not be opened, " +
            code(SendExit::LineFailed) + " the line failed while sending, " +
            code(SendExit::NoState) +
            " (--state) no holder\nthat keeps the wall's state holds the port.\n"
            "LCDWALL_TRACE=1 prints each frame and its write outcome to standard error.\n";
    return text;
}

// ParseOptions fills these fields. The targets keep the command-line order of --port and --device,
// and the commands are the operands in the order given.
struct Options {
    std::vector<SendTarget> targets;
    bool dryRun = false;
    bool listPorts = false;
    bool state = false;
    bool help = false;
    bool version = false;
    std::vector<std::string_view> commands;
};

// The options come first; the first word that is not one starts the commands, so that a
// negative rectangle value is never taken for an option. "--" ends the options.
std::string ParseOptions(int argc, char** argv, Options& options) {
    const platform::ParsedArguments parsed =
        platform::ParseArguments(kOptions, argc, argv, platform::Operands::AfterOptions);
    if (!parsed.ok()) {
        return parsed.error;
    }
    // Repeated flags only set the same bool again. Every --port and --device adds a target,
    // duplicates included.
    for (const platform::GivenOption& given : parsed.options) {
        if (given.Is("--port")) {
            // A name that PortNumberOfName rejects becomes a usage error before anything is
            // opened.
            const std::optional<int> port = platform::PortNumberOfName(given.value);
            if (!port) {
                return "--port: " + QuotedWord(given.value) +
                       " is not a port: expected COM1 to COM256 (see --list-ports)";
            }
            // A port target carries its number and an empty device; a device target carries
            // nullopt and the path. PrintState tells the two apart by the port field.
            options.targets.push_back({port, {}});
        } else if (given.Is("--device")) {
            // An empty path is refused here, so neither sending nor PrintState ever sees one.
            if (given.value.empty()) {
                return "--device: missing value: expected a device path";
            }
            options.targets.push_back({std::nullopt, std::string(given.value)});
        } else if (given.Is("--dry-run")) {
            options.dryRun = true;
        } else if (given.Is("--list-ports")) {
            options.listPorts = true;
        } else if (given.Is("--state")) {
            options.state = true;
        } else if (given.Is("--help")) {
            options.help = true;
        } else if (given.Is("--version")) {
            options.version = true;
        }
    }
    options.commands = parsed.operands;
    return {};
}

// Standard input, whole, or nullopt when it could not be read. A script longer than the
// parser takes is cut one byte past the limit, enough for the parser to refuse it.
std::optional<std::string> ReadStandardInput() {
    std::string text;
    char buffer[65536];
    // The loop reads 64 KiB at a time until end of input or until the text grows past the limit.
    // For a limit of 100000 bytes and a 200000-byte input, two reads give 131072 bytes, the loop
    // ends, and the text is cut to 100001 bytes.
    while (text.size() <= kMaxScriptBytes) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) {
            return text;
        }
        if (got < 0) {
            // A read cut short by a signal is retried. Any other error is left in errno, which
            // main quotes right after the call.
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    text.resize(kMaxScriptBytes + 1);
    return text;
}

// Everything printed has to arrive: a full disk or a closed pipe is no success.
int FlushStandardOutput(const std::string& what) {
    // fflush writes out whatever is still buffered. ferror also catches earlier failures such as a
    // short fwrite in PrintingSink, which DryRun never checks itself.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Complain("cannot write " + what + " to standard output: " + std::strerror(errno));
        return ExitCode(SendExit::OutputFailed);
    }
    return ExitCode(SendExit::Sent);
}

// Prints each frame instead of sending it; nothing waits.
class PrintingSink : public FrameSink {
  public:
    bool SendFrame(const unsigned char* bytes, int length) override {
        const std::string line = device_link::HexBytes(bytes, length) + "\n";
        // A short write makes this return false, and it also sets the error flag on stdout that
        // FlushStandardOutput later reports.
        return std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    }
    // The pauses are the line's; with no line there is nothing to wait for.
    void Pause(unsigned) override {}
};

int DryRun(const WordParse& parse) {
    PrintingSink sink;
    // The answer of each SendWordCommand is ignored here; a write failure shows up only through
    // the final flush.
    for (const WordCommand& command : parse.commands) {
        SendWordCommand(sink, command);
    }
    return FlushStandardOutput("the frames");
}

// The holder's state of the one port given, as JSON on standard output.
int PrintState(const SendTarget& target, const platform::SerialDeviceMap& map) {
    // For a port target, the device is looked up in the map, and a number with no device there
    // yields nullopt.
    const std::string what = target.port ? "COM" + std::to_string(*target.port) : target.device;
    const std::optional<std::string> device =
        target.port ? map.DeviceOf(*target.port) : std::optional<std::string>(target.device);
    if (!device) {
        Complain("cannot ask for the state of " + what + ": no such port (see --list-ports)");
        return ExitCode(SendExit::NoState);
    }
    // This reads "COM3 (/dev/ttyUSB0)" for a port target and the bare path for a device target.
    const std::string named = target.port ? what + " (" + *device + ")" : what;
    const StateOutcome outcome = AskHolderForState(*device);
    switch (outcome.kind) {
        case StateOutcome::Kind::NoHolder:
            Complain("no state of " + named +
                     ": no lcdwall-serve holds it; only the holder keeps the wall's state" +
                     (outcome.why.empty() ? "" : " (" + outcome.why + ")"));
            return ExitCode(SendExit::NoState);
        case StateOutcome::Kind::Refused:
            Complain("no state of " + named + ": the holder (process " +
                     std::to_string(outcome.holderPid) + ") said: " + outcome.why);
            return ExitCode(SendExit::NoState);
        case StateOutcome::Kind::State:
            break;
    }
    std::fputs(outcome.json.c_str(), stdout);
    // The output always ends in exactly one newline of its own; an empty document prints just
    // "\n".
    if (outcome.json.empty() || outcome.json.back() != '\n') {
        std::fputc('\n', stdout);
    }
    return FlushStandardOutput("the state");
}

int ListPortsToStdout(const platform::SerialDeviceMap& map) {
    for (const std::string& line : ListedPortLines(map)) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
    }
    return FlushStandardOutput("the port list");
}

}  // namespace

// The checks run in this order: parse error, --help, --version, --list-ports, --state, then
// sending. For example, "--help --list-ports" prints the help and returns.
int main(int argc, char** argv) {
    // The environment is read once, here, and the map handed to whoever lists or opens.
    platform::SetLogProgram(kProgram);
    const platform::SerialDeviceMap map = platform::SerialDeviceMap::FromEnvironment();
    Options options;
    if (const std::string error = ParseOptions(argc, argv, options); !error.empty()) {
        return UsageError(error);
    }
    if (options.help) {
        std::fputs(HelpText().c_str(), stdout);
        return FlushStandardOutput("the help");
    }
    if (options.version) {
        std::printf("%s %s\n", kProgram.data(), LCDWALL_VERSION);
        return FlushStandardOutput("the version");
    }
    if (options.listPorts) {
        // --list-ports combined with any target, command or --dry-run is a usage error.
        if (!options.commands.empty() || !options.targets.empty() || options.dryRun) {
            return UsageError("--list-ports stands alone: expected no other option or command");
        }
        return ListPortsToStdout(map);
    }
    if (options.state) {
        // Exactly one target is required, because the state belongs to the holder of a single
        // port.
        if (!options.commands.empty() || options.targets.size() != 1 || options.dryRun) {
            return UsageError(
                "--state asks one holder: expected one --port COMn or --device PATH and no "
                "command");
        }
        return PrintState(options.targets.front(), map);
    }
    // This check comes before the target check, so running the program with no arguments reports
    // that no command was given.
    if (options.commands.empty()) {
        return UsageError(
            "no command: expected at least one command, or - to read them from "
            "standard input");
    }
    // Targets given together with --dry-run are not refused; DryRun never opens them.
    if (!options.dryRun && options.targets.empty()) {
        return UsageError("no port: expected --port COMn or --device PATH (or --dry-run)");
    }

    WordParse parse;
    // '-' reads standard input only when it is the sole operand. The loop below refuses '-'
    // anywhere else.
    const bool fromScript = options.commands.size() == 1 && options.commands.front() == "-";
    if (fromScript) {
        const std::optional<std::string> script = ReadStandardInput();
        if (!script) {
            return UsageError(std::string("cannot read the commands from standard input: ") +
                              std::strerror(errno));
        }
        parse = ParseCommandScript(*script);
        // A script that parses but holds only blank lines and comments is a usage error as well.
        if (parse.ok() && parse.commands.empty()) {
            return UsageError("standard input holds no command: expected one command a line");
        }
    } else {
        for (const std::string_view word : options.commands) {
            if (word == "-") {
                return UsageError(
                    "'-' reads the commands from standard input: expected it as the only "
                    "command");
            }
        }
        parse = ParseCommandWords(options.commands);
    }
    // Errors from both paths stop the program here, before the signal handlers are installed and
    // before any port is opened, so the call sends everything or nothing.
    if (!parse.ok()) {
        return UsageError(parse.error);
    }
    if (options.dryRun) {
        return DryRun(parse);
    }
    // The stop signals are caught only while sending; before this point they end the process with
    // their default action.
    StopSignals stop;
    const int code = SendToTargets(options.targets, parse, map);
    // Every port is closed and given back by now.
    if (const int signal = StopSignals::Caught(); signal != 0) {
        StopSignals::EndBy(signal);
    }
    return code;
}
