#pragma once

// lcdwall-serve's command line: one table (kServeOptions) drives the parsing, the help text
// and the usage errors. A new option is a row there, a case in Apply and a field in
// ServeOptions.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ShareSocket.h"
#include "serve/HttpSettings.h"
#include "serve/MqttSettings.h"

// The group whose members may hand the holder commands when --allow-group names none.
inline constexpr std::string_view kDefaultAllowGroup = "lcdwall";

// The exit status, as the manual page documents it.
enum class ServeExit : int {
    Ended = 0,         // by a signal (or after --help, --version)
    OutputFailed = 1,  // standard output could not be written (--help, --version)
    Usage = 2,
    NoHttp = 3,  // the HTTP address cannot be listened on
};

constexpr int ExitCode(ServeExit status) {
    return static_cast<int>(status);
}

// One line to hold, as given.
struct LineToHold {
    int portNumber = 0;  // --port COMn; 0 for --device
    std::string device;  // --device PATH|ADDRESS
    std::string name;    // "COM3", or the device as given
    std::vector<std::string> groups = {};  // --group NAME after the line: MQTT group topics
};

struct ServeOptions {
    std::vector<LineToHold> lines;
    std::optional<ListenAddress> http;  // --http ADDRESS:PORT
    std::string httpToken;              // read from --token-file FILE
    bool httpNoToken = false;           // --no-token: none asked for (loopback only)
    // --state-dir DIR: where each line's kept state is saved; empty when not given (then
    // the service's $STATE_DIRECTORY, if any, is used; else the state is not saved).
    std::string stateDir;
    // --allow-group NAME: its members may hand the lines commands, as the holder's own user
    // and root may. Without the option, group kDefaultAllowGroup when the system has it.
    std::optional<platform::ShareGroup> allowGroup;
    std::optional<MqttBroker> mqtt;                  // --mqtt mqtt[s]://HOST[:PORT]
    std::string mqttCaFile;                          // --mqtt-ca FILE
    std::optional<MqttCredentials> mqttCredentials;  // read from --mqtt-credentials FILE
    std::string mqttNode;                            // --mqtt-node NAME; "" for the host name
    bool help = false;
    bool version = false;
};

// Every argument after the program's name; a message for the operator when one is wrong.
std::string ParseServeOptions(std::span<const std::string_view> args, ServeOptions& options);

std::string ServeHelpText();
