#include "platform/NetworkAddress.h"
#include "platform/AsciiText.h"

#include <charconv>

namespace platform {
namespace {

struct SchemeName {
    std::string_view prefix;
    NetworkScheme scheme;
};

// "socket://" is the name Python's serial library gives a raw TCP line.
constexpr SchemeName kSchemes[] = {
    {"tcp://", NetworkScheme::RawTcp},
    {"socket://", NetworkScheme::RawTcp},
    {"rfc2217://", NetworkScheme::Rfc2217},
};

constexpr int kLastPort = 65535;

const SchemeName* SchemeOf(std::string_view device) {
    for (const SchemeName& name : kSchemes) {
        if (AsciiStartsIgnoringCase(device, name.prefix)) {
            return &name;
        }
    }
    return nullptr;
}

// A host name or an IPv4 address: letters, digits, dots, hyphens and underscores. What it
// resolves to is the resolver's business.
bool PlainHost(std::string_view host) {
    if (host.empty() || host.size() > 253) {
        return false;
    }
    for (const char c : host) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!fits) {
            return false;
        }
    }
    return true;
}

// The inside of [...]: hexadecimal digits, colons and dots (an IPv4 tail), and a zone after
// '%' ("fe80::1%eth0").
bool Ipv6Host(std::string_view host) {
    const std::size_t zone = host.find('%');
    const std::string_view address = host.substr(0, zone);
    if (address.size() < 2 || address.find(':') == std::string_view::npos) {
        return false;
    }
    for (const char c : address) {
        const bool fits = (c >= '0' && c <= '9') ||
                          (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f') || c == ':' || c == '.';
        if (!fits) {
            return false;
        }
    }
    return zone == std::string_view::npos || PlainHost(host.substr(zone + 1));
}

std::optional<int> PortNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 5 || digits[0] == '0') {
        return std::nullopt;
    }
    int port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port > kLastPort) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

bool LooksLikeNetworkAddress(std::string_view device) {
    return SchemeOf(device) != nullptr;
}

std::optional<NetworkAddress> ParseNetworkAddress(std::string_view device) {
    const SchemeName* scheme = SchemeOf(device);
    if (scheme == nullptr) {
        return std::nullopt;
    }
    std::string_view rest = device.substr(scheme->prefix.size());
    // A trailing slash is what a copied URL often carries; nothing may follow it.
    if (rest.ends_with('/')) {
        rest.remove_suffix(1);
    }
    std::string_view host;
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        if (!Ipv6Host(host)) {
            return std::nullopt;
        }
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (!PlainHost(host)) {
            return std::nullopt;  // also a bare IPv6 address: it needs its brackets
        }
    }
    const std::optional<int> number = PortNumber(port);
    if (!number) {
        return std::nullopt;
    }
    return NetworkAddress{scheme->scheme, std::string(host), *number};
}

}  // namespace platform
