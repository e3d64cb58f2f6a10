/*
 * Turns lcdwall-serve's arguments into a ServeOptions and writes its help text, both from the one
 * table kServeOptions. ParseServeOptions lets platform::ParseArguments split the arguments against
 * that table, then hands each given option to Apply in the order given. Apply sends it to a
 * per-option helper, and the first non-empty message stops the parse. Afterwards it fills in the
 * default allowed group and checks the options against one another. Because --group attaches to
 * options.lines.back(), the order of --port, --device and --group on the command line matters.
 */
#include "serve/ServeOptions.h"

#include <algorithm>
#include <fstream>

#include "device_link/CommandWords.h"
#include "device_link/PortList.h"
#include "platform/OptionTable.h"
#include "platform/SerialDeviceMap.h"

using device_link::PortDisplayName;
using platform::QuotedWord;

namespace {

// Appends the line unless one of the same name is already held, and returns an empty string, the
// sign every helper here uses for "accepted". Names are compared as text, so "--port COM3" given
// twice is refused, while a port and a device path are never equal.
std::string NoteLine(ServeOptions& options, LineToHold line) {
    for (const LineToHold& held : options.lines) {
        if (held.name == line.name) {
            return QuotedWord(line.name) + " is given twice: expected each line once";
        }
    }
    options.lines.push_back(std::move(line));
    return {};
}

// A port line carries no device path, and its name comes from PortDisplayName, so two spellings
// that PortNumberOfName maps to the same number still collide in NoteLine.
std::string ApplyPort(ServeOptions& options, std::string_view value) {
    const std::optional<int> number = platform::PortNumberOfName(value);
    if (!number) {
        return "--port: " + QuotedWord(value) +
               " is not a port: expected COM1 to COM256 (see lcdwall-send --list-ports)";
    }
    return NoteLine(options, {*number, {}, PortDisplayName(*number)});
}

// A device line has port number 0 and uses the text as given for both device and name, so two
// different spellings of one device are both held.
std::string ApplyDevice(ServeOptions& options, std::string_view value) {
    if (value.empty()) {
        return "--device: missing value: expected a device path or a network address";
    }
    return NoteLine(options, {0, std::string(value), std::string(value)});
}

std::string ApplyHttp(ServeOptions& options, std::string_view value) {
    std::string error;
    // Each --http overwrites the field, so the last one given wins. On a bad address it becomes
    // nullopt, but the parse stops there anyway.
    options.http = ParseListenAddress(value, error);
    return options.http ? std::string() : "--http: " + error;
}

std::string ApplyTokenFile(ServeOptions& options, std::string_view value) {
    std::string error;
    // An unreadable file leaves httpToken empty, and the checks in ParseServeOptions read an empty
    // token as "no token given".
    const std::optional<std::string> token = ReadTokenFile(std::string(value), error);
    options.httpToken = token.value_or("");
    return token ? std::string() : "--token-file: " + error;
}

std::string ApplyAllowGroup(ServeOptions& options, std::string_view value) {
    // GroupNamed gives nullopt for a name the system does not know, which is what turns into the
    // message.
    options.allowGroup = platform::GroupNamed(std::string(value));
    return options.allowGroup ? std::string()
                              : "--allow-group: " + QuotedWord(value) +
                                    " is no group of this system: expected a group's name";
}

std::string ApplyMqtt(ServeOptions& options, std::string_view value) {
    std::string error;
    options.mqtt = ParseMqttUrl(value, error);
    return options.mqtt ? std::string() : "--mqtt: " + error;
}

std::string ApplyMqttCa(ServeOptions& options, std::string_view value) {
    // An empty path is refused because the later checks read an empty mqttCaFile as "not given".
    // Readability is tested by opening the file; the stream closes again at the end of the
    // expression.
    options.mqttCaFile = std::string(value);
    if (value.empty() || !std::ifstream(options.mqttCaFile)) {
        return "--mqtt-ca: cannot read " + QuotedWord(value) +
               ": expected a file of PEM certificates";
    }
    return {};
}

std::string ApplyMqttCredentials(ServeOptions& options, std::string_view value) {
    std::string error;
    options.mqttCredentials = ReadMqttCredentials(std::string(value), error);
    return options.mqttCredentials ? std::string() : "--mqtt-credentials: " + error;
}

// Shared by --mqtt-node and --group; `into` is written only once the value passes IsTopicWord, so
// a refused value leaves the field as it was.
std::string ApplyTopicWord(std::string_view option, std::string& into, std::string_view value) {
    if (!IsTopicWord(value)) {
        return std::string(option) + ": " + QuotedWord(value) + " is not a name: expected 1 to " +
               std::to_string(kMaxTopicWordBytes) + " letters, digits, '-' or '_'";
    }
    into = std::string(value);
    return {};
}

// A group belongs to the line given last before it.
std::string ApplyGroup(ServeOptions& options, std::string_view value) {
    // Options are applied in the order given, so lines.back() is the last --port or --device
    // before this --group, and a --group ahead of every line fails.
    if (options.lines.empty()) {
        return "--group " + std::string(value) +
               ": expected a --port or --device before it, the line it puts in the group";
    }
    std::string group;
    if (std::string error = ApplyTopicWord("--group", group, value); !error.empty()) {
        return error;
    }
    std::vector<std::string>& groups = options.lines.back().groups;
    // Each line keeps a group only once: "--port COM3 --group a --group a" leaves COM3 with groups
    // {"a"}.
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
        groups.push_back(std::move(group));
    }
    return {};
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
    {"--mqtt", "", "URL",
     "publish the lines to the MQTT broker at mqtt://HOST[:PORT] (mqtts:// for TLS) and "
     "take scripts from it; Home Assistant finds each wall there"},
    {"--mqtt-ca", "", "FILE",
     "the certificate authority of an mqtts:// broker (else the system's)"},
    {"--mqtt-credentials", "", "FILE", "the broker's user and password: one line, USER:PASSWORD"},
    {"--mqtt-node", "", "NAME",
     "this holder's name in the topics (lcdwall/NAME/...); the host name"},
    {"--group", "", "NAME",
     "put the line given before it in group NAME: lcdwall/group/NAME/command reaches it"},
    {"--help", "", "", "print this help"},
    {"--version", "", "", "print the version"},
};
// The column handed to OptionHelp when it lays out the option list in ServeHelpText.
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
        // An empty value is refused because an empty stateDir means the option was not given.
        if (given.value.empty()) {
            return "--state-dir: expected a folder";
        }
        options.stateDir = std::string(given.value);
        return {};
    }
    if (given.Is("--allow-group")) {
        return ApplyAllowGroup(options, given.value);
    }
    if (given.Is("--mqtt")) {
        return ApplyMqtt(options, given.value);
    }
    if (given.Is("--mqtt-ca")) {
        return ApplyMqttCa(options, given.value);
    }
    if (given.Is("--mqtt-credentials")) {
        return ApplyMqttCredentials(options, given.value);
    }
    if (given.Is("--mqtt-node")) {
        return ApplyTopicWord("--mqtt-node", options.mqttNode, given.value);
    }
    if (given.Is("--group")) {
        return ApplyGroup(options, given.value);
    }
    (given.Is("--no-token") ? options.httpNoToken
     : given.Is("--help")   ? options.help
                            : options.version) = true;
    // The conditional just above handles the three value-less flags. Any table option without a
    // case of its own here would fall through to it and set version, so each new row needs its own
    // branch.
    return {};
}

// Groups live on the lines rather than in a field of their own, so this is how the parser tells
// that some --group was given.
bool HasGroups(const ServeOptions& options) {
    for (const LineToHold& line : options.lines) {
        if (!line.groups.empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string ParseServeOptions(std::span<const std::string_view> args, ServeOptions& options) {
    // Operands are refused, so only the options in kServeOptions are taken.
    const platform::ParsedArguments parsed =
        platform::ParseArguments(kServeOptions, args, platform::Operands::Refused);
    if (!parsed.ok()) {
        return parsed.error;
    }
    // Stops at the first error, so `options` may be left partly filled when a message comes back.
    for (const platform::GivenOption& given : parsed.options) {
        if (std::string error = Apply(options, given); !error.empty()) {
            return error;
        }
    }
    // This scans the given options rather than testing allowGroup. An --allow-group naming an
    // unknown group has already failed above, so only its absence brings in the default.
    bool groupGiven = false;
    for (const platform::GivenOption& given : parsed.options) {
        groupGiven = groupGiven || given.Is("--allow-group");
    }
    if (!groupGiven) {
        // When the system has no group of that name, GroupNamed gives nullopt and no group is
        // allowed; this is not an error.
        options.allowGroup = platform::GroupNamed(std::string(kDefaultAllowGroup));
    }
    // --help and --version need no line.
    if (!options.help && !options.version && options.lines.empty()) {
        return "no line: expected at least one --port COMn or --device PATH";
    }
    // Anyone on the network could drive the walls otherwise.
    if (options.http && !options.http->loopback && options.httpToken.empty()) {
        // When the address ParseListenAddress marked as not loopback has no token, it is refused,
        // even with --no-token; in that case the note about loopback is appended.
        return "--http " + options.http->address +
               " lets other machines in: expected --token-file FILE too" +
               (options.httpNoToken ? " (--no-token is for loopback only)" : "");
    }
    // The three checks below refuse token options without --http, and --no-token together with
    // --token-file.
    if (!options.http && !options.httpToken.empty()) {
        return "--token-file: expected --http ADDRESS:PORT too";
    }
    if (!options.http && options.httpNoToken) {
        return "--no-token: expected --http ADDRESS:PORT too";
    }
    if (options.httpNoToken && !options.httpToken.empty()) {
        return "--no-token and --token-file: expected one of them, not both";
    }
    if (!options.mqtt) {
        for (const std::string_view option :
             {std::string_view("--mqtt-ca"), std::string_view("--mqtt-credentials"),
              std::string_view("--mqtt-node"), std::string_view("--group")}) {
            // Each option is detected through the field it fills. --group has none, so HasGroups
            // stands in for it, and the first option found in this list is the one named.
            const bool given = option == "--mqtt-ca" ? !options.mqttCaFile.empty()
                               : option == "--mqtt-credentials"
                                   ? options.mqttCredentials.has_value()
                               : option == "--mqtt-node" ? !options.mqttNode.empty()
                                                         : HasGroups(options);
            if (given) {
                return std::string(option) + ": expected --mqtt mqtt://HOST too";
            }
        }
    } else if (!options.mqttCaFile.empty() && !options.mqtt->tls) {
        return "--mqtt-ca: expected an mqtts:// broker (" + options.mqtt->Url() +
               " is not encrypted)";
    }
    return {};
}

std::string ServeHelpText() {
    std::string text =
        "Usage: lcdwall-serve [--port COMn]... [--device PATH|ADDRESS]...\n"
        "                     [--http ADDRESS:PORT [--token-file FILE | --no-token]]\n"
        "                     [--state-dir DIR]\n"
        "                     [--allow-group NAME]\n"
        "                     [--mqtt mqtt[s]://HOST[:PORT] [--mqtt-ca FILE]\n"
        "                      [--mqtt-credentials FILE] [--mqtt-node NAME]] [--group NAME]...\n"
        "\n"
        "Holds each line given and lets the lcdwall programs of the same user, root and\n"
        "the members of the allowed group hand it commands: lcdwall-send for a held port\n"
        "passes its commands here, and the lcdwall window opens it through here. Lines\n"
        "that go away are reopened when the same device comes back. Opens, losses and\n"
        "failures are logged to standard error; SIGTERM, SIGINT or SIGHUP end it.\n"
        "\n"
        "Options:\n";
    // The option lines come from the same kServeOptions that the parser reads.
    text += platform::OptionHelp(kServeOptions, kHelpColumn);
    // The numbers from the enum, so that the help cannot drift from what main returns.
    const auto code = [](ServeExit status) { return std::to_string(ExitCode(status)); };
    // With Ended 0, Usage 2 and NoHttp 3 this reads "0 ended by a signal, 2 usage error, 3 ...";
    // OutputFailed is not listed.
    text += "\nExit status: " + code(ServeExit::Ended) + " ended by a signal, " +
            code(ServeExit::Usage) + " usage error, " + code(ServeExit::NoHttp) +
            " the HTTP address cannot be\nlistened on.\n";
    return text;
}
