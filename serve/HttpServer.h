#pragma once

// lcdwall-serve's HTTP side on a socket: the one file that knows the HTTP library
// (civetweb), so that it can be replaced without touching the requests' handling
// (serve/HttpApi). Reads each request's head, lets HttpApi refuse it from the head alone,
// reads the body only then (bounded in size, and by the request's deadline), hands the
// request to HttpApi and writes the answer in one piece; streams events to each page from
// its own queue until the page leaves. A client that sends or reads slowly holds only its
// own connection, for a bounded time; no answer is held back for the client's
// acknowledgement of the last one.

#include <memory>
#include <string>

#include "serve/HttpApi.h"
#include "serve/HttpBackend.h"
#include "serve/HttpSettings.h"

// Request head (request line and headers) larger than this is refused.
inline constexpr int kMaxRequestHeadBytes = 8 * 1024;
// An idle kept-alive connection is closed after this.
inline constexpr int kKeepAliveMs = 5000;

class HttpServer {
  public:
    // Listens on `address` and serves the lines of `backend`. nullptr, and a message in
    // `error`, when it cannot listen or when an address other than loopback comes without
    // a token.
    static std::unique_ptr<HttpServer> Start(HttpBackend& backend, const ListenAddress& address,
                                             std::string token, std::string& error);
    // Ends every stream and waiting request, then stops listening.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int Port() const;
    std::string Url() const;  // "http://127.0.0.1:8080/"

  private:
    struct Impl;
    explicit HttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
