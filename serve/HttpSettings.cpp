/*
 * Turns the --http text into a ListenAddress, derives from it the HostPolicy that judges each
 * request's Host header, and reads or makes the bearer token. ParseListenAddress and
 * HostPolicy::Accepts share the strict IPv4 and port readers in the anonymous namespace, so an
 * address is read the same way when it is configured and when a request names it. HostPolicyFor
 * takes the port apart from the parsed one, so it can be given the real port after binding to port
 * 0. ReadTokenFile and MakeToken are the two ways to get a token.
 */
#include "serve/HttpSettings.h"
#include "platform/AsciiText.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr int kMaxPort = 65535;

// A dotted IPv4 address in its plain form: four decimal numbers up to 255, no leading zeros
// (which some readers take for octal).
bool IsIpv4(std::string_view text, unsigned& first) {
    int parts = 0;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = std::min(text.find('.', pos), text.size());
        const std::string_view part = text.substr(pos, end - pos);
        unsigned value = 0;
        const auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 3 || error != std::errc{} ||
            stop != part.data() + part.size() || value > 255 ||
            (part.size() > 1 && part.front() == '0') || ++parts > 4) {
            return false;
        }
        if (parts == 1) {
            first = value;
        }
        if (end == text.size()) {
            return parts == 4;
        }
        pos = end + 1;
    }
}

// Only the whole text as a decimal from 0 to 65535 passes. "-1" parses but is below zero, "80x"
// leaves stop short, and "" and "+80" fail inside from_chars, while "080" is read as 80.
std::optional<int> PortNumber(std::string_view text) {
    int port = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc{} || stop != text.data() + text.size() || port < 0 ||
        port > kMaxPort) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error) {
    // The last colon splits host from port, so "localhost:8080" gives host "localhost". ":8080"
    // leaves an empty host, which is refused below as not IPv4.
    const std::size_t colon = text.rfind(':');
    const std::string expected =
        ": expected ADDRESS:PORT, an IPv4 address or localhost and a port from 0 to " +
        std::to_string(kMaxPort) + " (127.0.0.1:8080)";
    if (colon == std::string_view::npos) {
        error = "'" + std::string(text) + "' has no port" + expected;
        return std::nullopt;
    }
    const std::string_view host = text.substr(0, colon);
    const std::optional<int> port = PortNumber(text.substr(colon + 1));
    if (!port) {
        error = "'" + std::string(text.substr(colon + 1)) + "' is not a port" + expected;
        return std::nullopt;
    }
    ListenAddress address;
    address.port = *port;
    unsigned first = 0;
    if (platform::AsciiSameIgnoringCase(host, "localhost")) {
        address.address = "127.0.0.1";
    } else if (IsIpv4(host, first)) {
        address.address = std::string(host);
    } else {
        error = "'" + std::string(host) + "' is not an IPv4 address" + expected;
        return std::nullopt;
    }
    IsIpv4(address.address, first);
    address.loopback = first == 127;
    address.any = address.address == "0.0.0.0";
    return address;
}

bool HostPolicy::Accepts(std::string_view host) const {
    // host [":" port]; without a port the request meant port 80.
    std::string_view name = host;
    int hostPort = 80;
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
        const std::optional<int> parsed = PortNumber(host.substr(colon + 1));
        if (!parsed) {
            return false;
        }
        hostPort = *parsed;
        name = host.substr(0, colon);
    }
    // A Host that names another port, or ":8080" with no name, is refused before any name is
    // compared. A bare "localhost" sent to a server on 8080 fails here, because it stands for port
    // 80.
    if (hostPort != port || name.empty()) {
        return false;
    }
    for (const std::string& accepted : names) {
        if (platform::AsciiSameIgnoringCase(name, accepted)) {
            return true;
        }
    }
    unsigned first = 0;
    return anyAddress && IsIpv4(name, first);
}

HostPolicy HostPolicyFor(const ListenAddress& address, int port, const std::string& machineName) {
    HostPolicy policy;
    policy.port = port;
    if (address.any) {
        policy.anyAddress = true;
        policy.names = {"localhost"};
        if (!machineName.empty()) {
            policy.names.push_back(machineName);
            policy.names.push_back(machineName + ".local");
        }
        return policy;
    }
    policy.names = {address.address};
    if (address.loopback) {
        policy.names.push_back("localhost");
    }
    return policy;
}

std::optional<std::string> ReadTokenFile(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the token file " + path;
        return std::nullopt;
    }
    // Only the first line counts, so reading stops at its newline or after kMaxTokenBytes + 3
    // characters.
    std::string first;
    char c = 0;
    // Reads no more than a token can hold, whatever the file is.
    while (first.size() <= kMaxTokenBytes + 2 && file.get(c) && c != '\n') {
        first += c;
    }
    // Spaces, tabs and a carriage return are trimmed from both ends, so a CRLF file reads the
    // same. An empty or all-blank line gives "", which fails the length check with 0 characters.
    const std::size_t begin = first.find_first_not_of(" \t\r");
    const std::size_t end = first.find_last_not_of(" \t\r");
    const std::string token =
        begin == std::string::npos ? "" : first.substr(begin, end - begin + 1);
    if (token.size() < kMinTokenBytes || token.size() > kMaxTokenBytes) {
        error = "the token in " + path + " has " + std::to_string(token.size()) +
                " characters: expected " + std::to_string(kMinTokenBytes) + " to " +
                std::to_string(kMaxTokenBytes) + " on its first line";
        return std::nullopt;
    }
    for (char t : token) {
        if (t <= ' ' || t > '~') {
            error =
                "the token in " + path + " holds a blank or a character that is not visible ASCII";
            return std::nullopt;
        }
    }
    return token;
}

std::optional<std::string> MakeToken(std::string& error) {
    unsigned char random[kMadeTokenRandomBytes];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked, so it is called until the buffer is full. A
    // call cut short by a signal (EINTR) is retried, and any other failure ends with its message.
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = std::string("cannot make a token: getrandom: ") + std::strerror(errno);
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string token;
    unsigned bits = 0;
    int pending = 0;
    // Each byte adds 8 bits, and each full 6 bits yields one character from the top of the pending
    // ones. Only the low bits are read, so bits shifted off the top do no harm. 32 bytes are 256
    // bits, which gives 42 characters with 4 bits left over.
    for (const unsigned char byte : random) {
        bits = (bits << 8) | byte;
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            token += kAlphabet[(bits >> pending) & 0x3F];
        }
    }
    // The leftover bits are padded with zeros to 6. The 4 bits shifted left by 2 make the 43rd
    // character, and no '=' is added.
    if (pending > 0) {
        token += kAlphabet[(bits << (6 - pending)) & 0x3F];
    }
    return token;
}
