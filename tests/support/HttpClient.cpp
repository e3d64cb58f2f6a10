/*
 * Speaks just enough HTTP/1.1 over a blocking loopback socket. ConnectLoopback opens the socket,
 * SendAll pushes the whole request, and ReadUntil collects the reply until a completion test
 * passes, the peer closes or one deadline passes. Http then splits the text into status, headers
 * and body. A failed connect or an unparsable reply gives an empty string or a reply with status
 * 0, rather than an error.
 */
#include "support/HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// Lowers ASCII letters only. The cast to unsigned char keeps bytes above 0x7F from reaching
// tolower as negative values.
std::string Lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Loops over partial sends and returns false on the first error or zero-byte send. MSG_NOSIGNAL
// keeps a closed peer from raising SIGPIPE.
bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until `done` says the reply is whole, the peer closes, or the deadline.
template <typename Done>
std::string ReadUntil(int fd, Clock::time_point deadline, Done done) {
    std::string in;
    char buffer[4096];
    while (!done(in)) {
        // The remaining time is recomputed each round, so the deadline bounds the whole read
        // rather than each single poll.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // A poll timeout or error, or a recv of 0 below, ends the loop with whatever was read so
        // far.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        in.append(buffer, static_cast<std::size_t>(n));
    }
    return in;
}

}  // namespace

// Returns the first header whose name matches case-insensitively. An absent header and an empty
// value both give an empty string.
std::string HttpReply::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (Lowered(key) == Lowered(name)) {
            return value;
        }
    }
    return {};
}

int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect blocks until it succeeds or fails; a refused port gives -1.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

std::string RawExchange(int port, const std::string& bytes, int timeoutMs,
                        const std::string& until) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) {
        return {};
    }
    // The send result is ignored; a failed write shows up as a missing or empty reply.
    SendAll(fd, bytes);
    const std::string in = ReadUntil(
        fd, Clock::now() + std::chrono::milliseconds(timeoutMs), [&](const std::string& got) {
            // With an empty until the test never passes, so reading lasts until the peer closes or
            // the deadline passes.
            return !until.empty() && got.find(until) != std::string::npos;
        });
    ::close(fd);
    return in;
}

HttpReply Http(int port, const HttpCall& call, int timeoutMs) {
    HttpReply reply;
    const int fd = ConnectLoopback(port);
    if (fd < 0) {
        return reply;
    }
    std::string request = call.method + " " + call.path + " HTTP/1.1\r\n";
    bool hasHost = false;
    for (const auto& [name, value] : call.headers) {
        // Host is matched case-insensitively, so a caller's "host" header replaces the default.
        hasHost = hasHost || Lowered(name) == "host";
        request += name + ": " + value + "\r\n";
    }
    if (!hasHost) {
        request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    }
    // A POST without a body still gets Content-Length: 0.
    if (!call.body.empty() || call.method == "POST") {
        request += "Content-Length: " + std::to_string(call.body.size()) + "\r\n";
    }
    // Connection: close makes the server end the stream, which is how a reply without
    // Content-Length finishes.
    request += "Connection: close\r\n\r\n" + call.body;
    SendAll(fd, request);

    // Whole when the head is in and Content-Length bytes follow it (or at close).
    const std::string in = ReadUntil(
        fd, Clock::now() + std::chrono::milliseconds(timeoutMs), [](const std::string& got) {
            const std::size_t end = got.find("\r\n\r\n");
            if (end == std::string::npos) {
                return false;
            }
            const std::string head = Lowered(got.substr(0, end));
            // 17 is the length of "\r\ncontent-length:", and strtoull skips the spaces after it.
            // With the blank line at 100 and a length of 5, the reply is whole at 109 bytes;
            // without the header it is whole only when the peer closes.
            const std::size_t at = head.find("\r\ncontent-length:");
            return at != std::string::npos &&
                   got.size() >= end + 4 + std::strtoull(head.c_str() + at + 17, nullptr, 10);
        });
    ::close(fd);
    const std::size_t end = in.find("\r\n\r\n");
    if (in.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) {
        return reply;
    }
    // "HTTP/1.1 " is 9 characters, so atoi at 9 reads the status, for example 200 from "HTTP/1.1
    // 200 OK".
    reply.status = std::atoi(in.c_str() + 9);
    std::size_t pos = in.find("\r\n") + 2;
    // Walks the header lines between the status line and the blank line. Lines without a colon are
    // skipped, and spaces after the colon are stripped.
    while (pos < end) {
        const std::size_t lineEnd = in.find("\r\n", pos);
        const std::string line = in.substr(pos, lineEnd - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::size_t valueStart = colon + 1;
            while (valueStart < line.size() && line[valueStart] == ' ') {
                ++valueStart;
            }
            reply.headers.emplace_back(line.substr(0, colon), line.substr(valueStart));
        }
        pos = lineEnd + 2;
    }
    // The body is everything after the blank line, including any bytes past Content-Length.
    reply.body = in.substr(end + 4);
    return reply;
}

}  // namespace testing_support
