#include "serve/ServeOptions.h"

#include "device_link/CommandWords.h"
#include "device_link/PortList.h"
#include "platform/OptionTable.h"
#include "platform/SerialDeviceMap.h"

using device_link::PortDisplayName;
using platform::QuotedWord;

namespace {

std::string NoteLine(ServeOptions& options, LineToHold line) {
    for (const LineToHold& held : options.lines) {
        if (held.name == line.name) {
            return QuotedWord(line.name) + " is given twice: expected each line once";
        }
    }
    options.lines.push_back(std::move(line));
    return {};
}

std::string ApplyPort(ServeOptions& options, std::string_view value) {
    const std::optional<int> number = platform::PortNumberOfName(value);
    if (!number) {
        return "--port: " + QuotedWord(value) +
               " is not a port: expected COM1 to COM256 (see lcdwall-send --list-ports)";
    }
    return NoteLine(options, {*number, {}, PortDisplayName(*number)});
}

std::string ApplyDevice(ServeOptions& options, std::string_view value) {
    if (value.empty()) {
        return "--device: missing value: expected a device path or a network address";
    }
    return NoteLine(options, {0, std::string(value), std::string(value)});
}

std::string ApplyHttp(ServeOptions& options, std::string_view value) {
    std::string error;
    options.http = ParseListenAddress(value, error);
    return options.http ? std::string() : "--http: " + error;
}

std::string ApplyTokenFile(ServeOptions& options, std::string_view value) {
    std::string error;
    const std::optional<std::string> token = ReadTokenFile(std::string(value), error);
    options.httpToken = token.value_or("");
    return token ? std::string() : "--token-file: " + error;
}

std::string ApplyAllowGroup(ServeOptions& options, std::string_view value) {
    options.allowGroup = platform::GroupNamed(std::string(value));
    return options.allowGroup ? std::string()
                              : "--allow-group: " + QuotedWord(value) +
                                    " is no group of this system: expected a group's name";
}

// Every option, once: the parser, the help text and the usage errors all read it.
constexpr platform::OptionSpec kServeOptions[] = {
    {"--port", "", "COMn", "hold the port numbered as in the lcdwall window (COM1 to COM256)"},
    {"--device", "", "PATH|ADDRESS", "hold a serial device named directly, or a network port"},
    {"--http", "", "ADDRESS:PORT",
     "serve the HTTP API and the web remote there (127.0.0.1:8080; loopback only "
     "unless a token file is given)"},
    {"--token-file", "", "FILE",
     "the token HTTP clients must send (Authorization: Bearer); else one is made and logged"},
    {"--no-token", "", "",
     "ask HTTP clients for no token: any local account may send (loopback only)"},
    {"--state-dir", "", "DIR",
     "keep each wall's state across restarts in DIR (default: $STATE_DIRECTORY)"},
    {"--allow-group", "", "NAME",
     "let the members of this group hand the lines commands too (default: lcdwall, when "
     "it exists)"},
    {"--help", "", "", "print this help"},
    {"--version", "", "", "print the version"},
};
constexpr std::size_t kHelpColumn = 30;

// Takes one option as given into `options`; a message naming what was expected when its
// value is wrong.
std::string Apply(ServeOptions& options, const platform::GivenOption& given) {
    if (given.Is("--port")) {
        return ApplyPort(options, given.value);
    }
    if (given.Is("--device")) {
        return ApplyDevice(options, given.value);
    }
    if (given.Is("--http")) {
        return ApplyHttp(options, given.value);
    }
    if (given.Is("--token-file")) {
        return ApplyTokenFile(options, given.value);
    }
    if (given.Is("--state-dir")) {
        if (given.value.empty()) {
            return "--state-dir: expected a folder";
        }
        options.stateDir = std::string(given.value);
        return {};
    }
    if (given.Is("--allow-group")) {
        return ApplyAllowGroup(options, given.value);
    }
    (given.Is("--no-token") ? options.httpNoToken
     : given.Is("--help")   ? options.help
                            : options.version) = true;
    return {};
}

}  // namespace

std::string ParseServeOptions(std::span<const std::string_view> args, ServeOptions& options) {
    const platform::ParsedArguments parsed =
        platform::ParseArguments(kServeOptions, args, platform::Operands::Refused);
    if (!parsed.ok()) {
        return parsed.error;
    }
    for (const platform::GivenOption& given : parsed.options) {
        if (std::string error = Apply(options, given); !error.empty()) {
            return error;
        }
    }
    bool groupGiven = false;
    for (const platform::GivenOption& given : parsed.options) {
        groupGiven = groupGiven || given.Is("--allow-group");
    }
    if (!groupGiven) {
        options.allowGroup = platform::GroupNamed(std::string(kDefaultAllowGroup));
    }
    if (!options.help && !options.version && options.lines.empty()) {
        return "no line: expected at least one --port COMn or --device PATH";
    }
    // Anyone on the network could drive the walls otherwise.
    if (options.http && !options.http->loopback && options.httpToken.empty()) {
        return "--http " + options.http->address +
               " lets other machines in: expected --token-file FILE too" +
               (options.httpNoToken ? " (--no-token is for loopback only)" : "");
    }
    if (!options.http && !options.httpToken.empty()) {
        return "--token-file: expected --http ADDRESS:PORT too";
    }
    if (!options.http && options.httpNoToken) {
        return "--no-token: expected --http ADDRESS:PORT too";
    }
    if (options.httpNoToken && !options.httpToken.empty()) {
        return "--no-token and --token-file: expected one of them, not both";
    }
    return {};
}

std::string ServeHelpText() {
    std::string text =
        "Usage: lcdwall-serve [--port COMn]... [--device PATH|ADDRESS]...\n"
        "                     [--http ADDRESS:PORT [--token-file FILE | --no-token]]\n"
        "                     [--state-dir DIR]\n"
        "                     [--allow-group NAME]\n"
        "\n"
        "Holds each line given and lets the lcdwall programs of the same user, root and\n"
        "the members of the allowed group hand it commands: lcdwall-send for a held port\n"
        "passes its commands here, and the lcdwall window opens it through here. Lines\n"
        "that go away are reopened when the same device comes back. Opens, losses and\n"
        "failures are logged to standard error; SIGTERM, SIGINT or SIGHUP end it.\n"
        "\n"
        "Options:\n";
    text += platform::OptionHelp(kServeOptions, kHelpColumn);
    // The numbers from the enum, so that the help cannot drift from what main returns.
    const auto code = [](ServeExit status) { return std::to_string(ExitCode(status)); };
    text += "\nExit status: " + code(ServeExit::Ended) + " ended by a signal, " +
            code(ServeExit::Usage) + " usage error, " + code(ServeExit::NoHttp) +
            " the HTTP address cannot be\nlistened on.\n";
    return text;
}
