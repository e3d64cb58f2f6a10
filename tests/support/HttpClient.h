#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A plain HTTP/1.1 client on a TCP socket to 127.0.0.1, for tests that need to say exactly
// what goes on the wire (a foreign Host, a body too big, one byte a second) and for the
// WebDriver protocol. Every wait is bounded.
struct HttpReply {
    int status = 0;  // 0: no answer (refused, closed, timed out)
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string Header(const std::string& name) const;  // "" when absent
};

struct HttpCall {
    std::string method = "GET";
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> headers;  // Host is added unless given
    std::string body;  // with Content-Length when not empty or method is POST
};

HttpReply Http(int port, const HttpCall& call, int timeoutMs = 10000);

// Raw bytes to the port and whatever comes back until the server closes, `until` has come
// (when not empty), or timeoutMs.
std::string RawExchange(int port, const std::string& bytes, int timeoutMs,
                        const std::string& until = {});

// Connects to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(int port);

// A free TCP port on 127.0.0.1 at the moment of asking: FreeLoopbackPort(), beside the
// test gateway in support/Ser2net.h.

}  // namespace testing_support
