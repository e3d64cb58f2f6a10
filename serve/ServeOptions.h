#pragma once

// lcdwall-serve's command line: one table drives the parsing, the help text and the usage
// message. Another part of the program adds its own rows (its own options and their
// fields) by extending kServeOptions and ServeOptions.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serve/HttpSettings.h"

// One line to hold, as given.
struct ServeLine {
    int portNumber = 0;  // --port COMn; 0 for --device
    std::string device;  // --device PATH|ADDRESS
    std::string name;    // "COM3", or the device as given
};

struct ServeOptions {
    std::vector<ServeLine> lines;
    std::optional<ListenAddress> http;  // --http ADDRESS:PORT
    std::string httpToken;              // read from --token-file FILE
    bool httpNoToken = false;           // --no-token: none asked for (loopback only)
    bool help = false;
    bool version = false;
};

struct ServeOption {
    std::string_view name;   // "--port"
    std::string_view value;  // the value's placeholder ("COMn"); empty when it takes none
    std::string_view help;   // one line for --help
    // Takes the value into `options`; a message naming what was expected when it is wrong.
    std::string (*apply)(ServeOptions& options, std::string_view value);
};

std::span<const ServeOption> ServeOptionTable();

// Every argument after the program's name; a message for the operator when one is wrong.
std::string ParseServeOptions(std::span<const std::string_view> args, ServeOptions& options);

std::string ServeHelpText();
