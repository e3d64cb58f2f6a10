#pragma once

// Why a serial port did not open, in the few kinds an operator can act on, with the errno
// kept beside it for the trace. Shared by the window and the command-line programs.

namespace platform {

enum class OpenFailure {
    None,
    NoSuchPort,        // the map has no such port, or its device is gone
    PermissionDenied,  // the user may not use the device
    InUse,             // another holder has the port (open exclusively, flock, UUCP lock)
    NotASerialPort,    // the device is no terminal
    SettingsRefused,   // the driver would not take 115200 baud, 8 data bits
    Lost,              // the device went away (unplugged, hung up) while it was open
    // A line behind a network gateway (tcp://, rfc2217://):
    BadAddress,         // a scheme, but no well-formed HOST:PORT after it
    CannotResolve,      // the host name has no address
    ConnectionRefused,  // nothing listens at that address and port
    NoAnswer,           // no connection, or no answer to the negotiation, within the wait
    GatewayBusy,        // the gateway closed the connection at once: its line is taken
    GatewaySpeed,       // the gateway acknowledged another speed than the one asked for
    Other,
};

struct OpenError {
    OpenFailure failure = OpenFailure::None;
    int errorNumber = 0;  // errno of the step that failed; 0 when no system call failed
};

}  // namespace platform
