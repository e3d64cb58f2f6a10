#pragma once

// A serial line reached over the network, named as a port's device: "tcp://HOST:PORT" (the
// gateway passes bytes through; "socket://" means the same) or "rfc2217://HOST:PORT" (a
// Telnet COM-PORT-OPTION gateway, which also sets the line). HOST is an IPv4 address, an
// IPv6 address in brackets ("[::1]") or a host name; PORT is 1 to 65535 and required.
// Only the text is looked at here: nothing is resolved or connected.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class NetworkScheme {
    RawTcp,   // tcp:// and socket://
    Rfc2217,  // rfc2217://
};

struct NetworkAddress {
    NetworkScheme scheme = NetworkScheme::RawTcp;
    std::string host;  // without brackets: "::1", "10.0.0.5", "gateway.example"
    int port = 0;      // 1 to 65535

    bool operator==(const NetworkAddress&) const = default;
};

// True when `device` starts with one of the schemes above (in any letter case), so that it
// names a network line and never a device file, whether or not the rest is well formed.
bool LooksLikeNetworkAddress(std::string_view device);

// The address `device` names; nullopt when it is no network address or is malformed (no
// port, a port out of range or with a sign, unbalanced brackets, spaces, a path after it).
std::optional<NetworkAddress> ParseNetworkAddress(std::string_view device);

}  // namespace platform
