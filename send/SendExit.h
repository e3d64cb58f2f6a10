#pragma once

// lcdwall-send's exit status, as its help and manual page document it: a script can tell
// what went wrong without reading the message. For a group of ports the worst (highest)
// of the ports' counts.

enum class SendExit : int {
    Sent = 0,
    OutputFailed = 1,   // standard output could not be written
    Usage = 2,          // a bad option or word; nothing was sent
    PortNotOpened = 3,  // a port could not be opened (or its holder refused)
    LineFailed = 4,     // the line failed while sending
    NoState = 5,        // --state: no holder that keeps the wall's state holds the port
};

constexpr int ExitCode(SendExit status) {
    return static_cast<int>(status);
}
