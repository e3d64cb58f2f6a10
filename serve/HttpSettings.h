#pragma once

// Where lcdwall-serve's HTTP side listens and who may use it: the --http ADDRESS:PORT
// value, the Host values a request may carry (so a foreign name pointed at this machine,
// DNS rebinding, is refused), and the token: read from --token-file, or made at start.
// Pure: nothing here opens a socket; a file is read only by ReadTokenFile, and the system's
// random bytes only by MakeToken.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An IPv4 address and a port, as --http gives them ("127.0.0.1:8080", "localhost:8080",
// "0.0.0.0:8080"); port 0 lets the system pick one (tests).
struct ListenAddress {
    std::string address;  // dotted IPv4; "localhost" is read as 127.0.0.1
    int port = 0;
    bool loopback = false;  // 127.0.0.0/8: only this machine can connect
    bool any = false;       // 0.0.0.0: every interface
};

// The address, or nullopt and a message naming what is wrong.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error);

// The Host header values a request may carry: the address it was sent to, with the port
// the server really listens on.
struct HostPolicy {
    int port = 0;
    std::vector<std::string> names;  // host names or addresses accepted, without the port
    bool anyAddress = false;         // listening on every interface: any IPv4 address

    // True when `host` (a Host header value) names this server.
    bool Accepts(std::string_view host) const;
};

// The policy for a server bound to `address` that listens on `port` (the real one, when
// `address.port` was 0); `machineName` is the host's own name (gethostname), accepted
// with ".local" too when listening on every interface.
HostPolicy HostPolicyFor(const ListenAddress& address, int port, const std::string& machineName);

// A bearer token shorter than this is refused: it would be guessed.
inline constexpr std::size_t kMinTokenBytes = 16;
// And one longer than this is not a token but the wrong file.
inline constexpr std::size_t kMaxTokenBytes = 1024;

// The token in the file's first line (a final newline and blanks around it dropped); only
// visible ASCII is allowed, as in an HTTP header. nullopt and a message otherwise.
std::optional<std::string> ReadTokenFile(const std::string& path, std::string& error);

// Random bytes in a token made at start, when no token file is given: as many as a
// session key's, beyond guessing.
inline constexpr std::size_t kMadeTokenRandomBytes = 32;

// A new token of kMadeTokenRandomBytes from getrandom(2), in base64url without padding
// (43 characters that need no escaping in an address). nullopt and a message when the
// system gives no random bytes.
std::optional<std::string> MakeToken(std::string& error);
