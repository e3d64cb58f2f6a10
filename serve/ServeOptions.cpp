#include "serve/ServeOptions.h"

#include "device_link/CommandWords.h"
#include "device_link/PortList.h"
#include "platform/SerialDeviceMap.h"

namespace {

std::string NoteLine(ServeOptions& options, ServeLine line) {
    for (const ServeLine& held : options.lines) {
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

std::string ApplyNoToken(ServeOptions& options, std::string_view) {
    options.httpNoToken = true;
    return {};
}

std::string ApplyHelp(ServeOptions& options, std::string_view) {
    options.help = true;
    return {};
}

std::string ApplyVersion(ServeOptions& options, std::string_view) {
    options.version = true;
    return {};
}

constexpr ServeOption kServeOptions[] = {
    {"--port", "COMn", "hold the port numbered as in the lcdwall window (COM1 to COM256)",
     &ApplyPort},
    {"--device", "PATH|ADDRESS", "hold a serial device named directly, or a network port",
     &ApplyDevice},
    {"--http", "ADDRESS:PORT",
     "serve the HTTP API and the web remote there (127.0.0.1:8080; loopback only "
     "unless a token file is given)",
     &ApplyHttp},
    {"--token-file", "FILE",
     "the token HTTP clients must send (Authorization: Bearer); else one is made and logged",
     &ApplyTokenFile},
    {"--no-token", "", "ask HTTP clients for no token: any local account may send (loopback only)",
     &ApplyNoToken},
    {"--help", "", "print this help", &ApplyHelp},
    {"--version", "", "print the version", &ApplyVersion},
};

const ServeOption* Find(std::string_view name) {
    for (const ServeOption& option : kServeOptions) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

std::span<const ServeOption> ServeOptionTable() {
    return kServeOptions;
}

std::string ParseServeOptions(std::span<const std::string_view> args, ServeOptions& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> value;
        if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != name.npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "-h") {
            name = "--help";
        }
        const ServeOption* option = Find(name);
        if (option == nullptr) {
            std::string expected;
            for (const ServeOption& row : kServeOptions) {
                expected += (expected.empty() ? "" : ", ") + std::string(row.name);
            }
            return "unknown option " + QuotedWord(args[i]) + ": expected " + expected;
        }
        if (option->value.empty() && value) {
            return std::string(name) + " takes no value, got " + QuotedWord(*value);
        }
        if (!option->value.empty() && !value) {
            if (i + 1 >= args.size()) {
                return std::string(name) + ": missing value: expected " +
                       std::string(option->value);
            }
            value = args[++i];
        }
        if (std::string error = option->apply(options, value.value_or("")); !error.empty()) {
            return error;
        }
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
        "\n"
        "Holds each line given and lets the lcdwall programs of the same user (and root)\n"
        "hand it commands: lcdwall-send for a held port passes its commands here. Lines\n"
        "that go away are reopened when the same device comes back. Opens, losses and\n"
        "failures are logged to standard error; SIGTERM, SIGINT or SIGHUP end it.\n"
        "\n"
        "Options:\n";
    for (const ServeOption& option : kServeOptions) {
        // Appended piece by piece: GCC 12 misreads "literal" + std::string in Release.
        std::string left = "  ";
        left += option.name;
        if (!option.value.empty()) {
            left += ' ';
            left += option.value;
        }
        left.resize(std::max<std::size_t>(left.size() + 2, 30), ' ');
        text += left + std::string(option.help) + "\n";
    }
    text +=
        "\nExit status: 0 ended by a signal, 2 usage error, 3 the HTTP address cannot be\nlistened "
        "on.\n";
    return text;
}
