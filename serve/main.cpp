// lcdwall-serve: holds serial lines to the walls for as long as it runs, without a window,
// and lets the other programs hand it commands, so that one program owns each line and
// every sender's commands reach it whole, one sender after another.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LogLine.h"
#include "platform/OptionTable.h"
#include "platform/SerialDeviceMap.h"
#include "platform/Wakeup.h"
#include "serve/HeldLines.h"
#include "serve/HttpServer.h"
#include "serve/HttpSettings.h"
#include "serve/MqttService.h"
#include "serve/ServeOptions.h"
#include "serve/ShareListener.h"

namespace {

constexpr std::string_view kProgram = "lcdwall-serve";

// Every part's messages, the HTTP library's included, go through the program's one writer.
void LogLine(const std::string& line) {
    platform::LogLine(line);
}

platform::Wakeup* stopSignal = nullptr;

void EndOnSignal(int) {
    stopSignal->Signal();  // a write(2): safe in a signal handler
}

void CatchEndingSignals() {
    struct sigaction action {};
    action.sa_handler = &EndOnSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    // A sender that goes away mid-reply must not end the server.
    signal(SIGPIPE, SIG_IGN);
}

// Where the walls' states are kept: --state-dir, else the folder systemd made for the
// service (StateDirectory=; the first, should it name several), else nowhere.
std::string StateFolder(const ServeOptions& options) {
    if (!options.stateDir.empty()) {
        return options.stateDir;
    }
    const char* given = std::getenv("STATE_DIRECTORY");
    const std::string folders = given != nullptr ? given : "";
    return folders.substr(0, folders.find(':'));
}

int Serve(const ServeOptions& options) {
    platform::Wakeup stop;
    stopSignal = &stop;
    CatchEndingSignals();

    // The environment is read once, here, and the map handed to every line.
    const platform::SerialDeviceMap map = platform::SerialDeviceMap::FromEnvironment();
    HeldLines lines(options.lines, map, &LogLine, StateFolder(options));
    // Both the share sockets and the HTTP adapter hand units to `lines` and hear its events.
    ShareListener shares(lines, &LogLine, options.allowGroup);
    lines.StartAll();
    // The HTTP adapter runs on threads of its own beside the share sockets.
    std::unique_ptr<HttpServer> http;
    if (options.http) {
        std::string error;
        // The same rule as on the share sockets: no account but ours sends without proof.
        // Without a token file the proof is a token made now, which reaches the operator
        // through this log only (under systemd: the journal, which admins can read).
        std::optional<std::string> token = options.httpToken;
        const bool madeToken = options.httpToken.empty() && !options.httpNoToken;
        if (madeToken) {
            token = MakeToken(error);
        }
        if (token) {
            http = HttpServer::Start(lines, *options.http, *token, error);
        }
        if (http == nullptr) {
            LogLine("http: " + error);
            lines.StopAll();
            shares.Finish();
            return ExitCode(ServeExit::NoHttp);
        }
        LogLine("http: serving on " + http->Url());
        if (madeToken) {
            LogLine("http: a token was made for this run; the remote: " + http->Url() +
                    "?token=" + *token);
        } else if (options.httpNoToken) {
            LogLine(
                "http: no token is asked for (--no-token): any account of this machine "
                "may send commands");
        }
    }
    // The MQTT side runs on a thread of its own too; a broker away or slow holds up nothing.
    std::unique_ptr<MqttService> mqtt;
    if (options.mqtt) {
        MqttServiceSettings settings;
        settings.broker = *options.mqtt;
        settings.caFile = options.mqttCaFile;
        settings.credentials = options.mqttCredentials;
        settings.node = options.mqttNode.empty() ? MachineNodeName() : options.mqttNode;
        for (const LineToHold& line : options.lines) {
            settings.lines.push_back({line.name, line.groups});
        }
        LogLine("mqtt: publishing under lcdwall/" + settings.node + "/ on " +
                settings.broker.Url());
        mqtt = MqttService::Start(lines, std::move(settings), &LogLine);
    }
    shares.Run(stop);

    LogLine("ending");
    lines.StopAll();
    // After the lines, so that a request waiting for its unit hears how the unit ended.
    http.reset();
    mqtt.reset();
    shares.Finish();
    return ExitCode(ServeExit::Ended);
}

}  // namespace

int main(int argc, char** argv) {
    platform::SetLogProgram(kProgram);
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ServeOptions options;
    if (const std::string error = ParseServeOptions(args, options); !error.empty()) {
        std::fputs(platform::UsageErrorText(kProgram, error).c_str(), stderr);
        return ExitCode(ServeExit::Usage);
    }
    if (options.help || options.version) {
        const std::string text =
            options.help ? ServeHelpText() : std::string(kProgram) + " " + LCDWALL_VERSION + "\n";
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            LogLine("cannot write to standard output");
            return ExitCode(ServeExit::OutputFailed);
        }
        return ExitCode(ServeExit::Ended);
    }
    return Serve(options);
}
