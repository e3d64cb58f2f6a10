#pragma once

// One WebSocket client of lcdwall-serve, without any library: the messages it may send and
// what each one gets. The adapter (serve/HttpServer) speaks the WebSocket protocol, hands
// each whole text message here, and sends what the client's queue holds.
//
// A client sends JSON objects of strings:
//     {"token": "TOKEN"}                          first, when the server asks for a token
//     {"port": "COM1", "script": "caption-on\n", "id": "7"}   a script, as the POST takes it
// and is sent, once let in, a snapshot of every held line's state document, then every
// event as it comes ({"type": "state" | "command" | "lost" | "back", "port": ..., ...}),
// and for each script {"type": "answer", "id": "7", "status": 200, "answer": {...}}: the
// POST's own answer. A client without the right token, or whose first message is not
// one, is sent nothing and closed; so is one that sends anything larger than
// kMaxSocketMessageBytes, or in pieces.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "serve/HttpApi.h"

// A script of the largest body the POST takes, written as a JSON string (each byte at most
// six), with its port and id.
inline constexpr std::size_t kMaxSocketMessageBytes = 6 * kMaxRequestBodyBytes + 1024;

// A JSON object whose members are all strings, each name once ({"a": "x", "b": "y"}), as
// its names and values (UTF-8, escapes resolved); nullopt, with why, for anything else.
std::optional<std::map<std::string, std::string>> ParseStringObject(std::string_view text,
                                                                    std::string& why);

class SocketSession {
  public:
    // `handshake` is the upgrade request, whose Host the client's scripts are sent under.
    SocketSession(HttpApi& api, HttpRequest handshake);

    // Let in from the start: the server asks for no token.
    bool Admitted() const { return admitted_; }

    enum class Step {
        Stay,      // go on reading; `reply`, when not empty, is for this client alone
        Admitted,  // the token was right: from now on the client hears everything
        Close,     // end the connection, sending nothing
    };
    // A whole text message from the client. Blocks while a script goes out (as the POST
    // does); the client's further messages wait meanwhile, its events do not.
    Step Take(std::string_view message, std::string& reply);

  private:
    HttpApi& api_;
    const HttpRequest handshake_;
    std::string token_;
    bool admitted_ = false;
};
