#pragma once

// lcdwall-serve's HTTP requests and their answers, without any HTTP library: a request as
// the adapter read it (method, path, headers, body) goes in, the response comes out, and
// the response's bytes as they go on the wire. It checks who is asking (the Host the
// request was sent to, the Origin of a browser page, the bearer token) and how the body is
// framed, all from the head, so that the adapter reads no body of a request it will refuse;
// then it routes, parses a script with the command words and hands it to the held lines
// (HttpBackend), and formats what they answer as JSON. The adapter that speaks HTTP on a
// socket is serve/HttpServer; the page itself is serve/RemotePage.
//
// Never sends anything for a request it refuses; never blocks but for a unit of commands
// it has queued (until the line is done with it, or Stop).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/EventHub.h"
#include "serve/HttpBackend.h"
#include "serve/HttpSettings.h"

// A script is a few lines; a request body beyond this is refused unread.
inline constexpr std::size_t kMaxRequestBodyBytes = 64 * 1024;
// A request must arrive whole, head and body, within this; each write of an answer must go
// out within it too.
inline constexpr int kRequestTimeoutMs = 5000;
// Pages connected to the event stream at once, and events queued for one of them.
inline constexpr std::size_t kMaxEventClients = 64;
// WebSocket clients at once; each has a queue as a page of the event stream has.
inline constexpr std::size_t kMaxSocketClients = 64;
inline constexpr std::size_t kMaxQueuedEvents = 256;

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method;  // "GET"
    // The path, its %XX escapes resolved and its dot segments gone (as HTTP libraries hand
    // it over; "/api/ports/COM3/commands"), without the query.
    std::string path;
    std::vector<HttpHeader> headers;
    std::string body;
    bool bodyTooLarge = false;    // the adapter stopped reading past kMaxRequestBodyBytes
    bool bodyCut = false;         // the client stopped sending before the body's end
    bool bodyLate = false;        // the body had not come whole by the request's deadline
    std::string version = "1.1";  // of HTTP, from the request line
};

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<HttpHeader> headers;  // beyond Content-Type and Content-Length
    // Set on an accepted GET /api/events: the adapter sends the head and then the events
    // of EventStreamClient (the body is empty).
    bool eventStream = false;
};

struct HttpAccess {
    HostPolicy hosts;
    std::string token;  // empty: no token asked for (loopback only)
};

class HttpApi {
  public:
    HttpApi(HttpBackend& backend, HttpAccess access);
    ~HttpApi();
    HttpApi(const HttpApi&) = delete;
    HttpApi& operator=(const HttpApi&) = delete;

    // The answer to a whole request (head and body). It refuses whatever CheckHead refuses.
    HttpResponse Handle(const HttpRequest& request);
    // The refusal of a request by its head alone (who asks, the body's framing and length,
    // the method and the route), or nullopt when its body is worth reading.
    std::optional<HttpResponse> CheckHead(const HttpRequest& request);
    // Host and Origin, the part of CheckHead a WebSocket upgrade shares.
    std::optional<HttpResponse> CheckHostAndOrigin(const HttpRequest& request) const;

    // Ends every event stream and every wait for a unit: those requests answer 503.
    void Stop();

    EventHub& Events() { return hub_; }

    // The WebSocket side (serve/SocketSession): the upgrade request's refusal by the same
    // Host and Origin rules and the route, the token left for the first message (a browser
    // cannot set a header on a WebSocket); the token's check; a snapshot of every held
    // line's state document; a script handed over as the POST of it would be, its answer
    // as {"status": 200, "answer": {...the POST's JSON...}}; and the clients' hub.
    std::optional<HttpResponse> CheckSocket(const HttpRequest& request);
    bool TokenAsked() const;
    bool TokenAccepted(std::string_view token) const;
    std::string SocketSnapshot();
    std::string SocketScript(const HttpRequest& handshake, std::string_view token,
                             std::string_view port, std::string_view script);
    EventHub& Sockets() { return sockets_; }

  private:
    struct Waits;

    HttpResponse Commands(const HttpRequest& request, const std::string& port);

    HttpBackend& backend_;
    HttpAccess access_;
    EventHub hub_;
    EventHub sockets_;
    std::shared_ptr<Waits> waits_;
    int subscription_ = 0;
};

// Whether the request's head announces a body (a Content-Length above 0, or a
// Transfer-Encoding): one left unread ends the connection after the answer.
bool AnnouncesBody(const HttpRequest& request);

// Whether the client waits for leave to send its body ("Expect: 100-continue"), which it
// gets once the head has passed: a refused head's body is then never sent at all.
bool ExpectsContinue(const HttpRequest& request);
inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Whether the client asked to keep the connection open after the answer: HTTP/1.1 unless
// it said "Connection: close", HTTP/1.0 only when it said "Connection: keep-alive".
bool AsksToKeepAlive(const HttpRequest& request);

// The answer as it goes on the wire, head and body in one piece, so that it leaves in one
// write: the status line, Date (`date`, as HTTP writes it), Connection (keep-alive or
// close), Content-Type and Content-Length, the headers every answer carries and the
// response's own, then the body. An event stream's head has no length, always closes,
// and is followed by the stream's preamble.
std::string ResponseText(const HttpResponse& response, std::string_view date, bool keepAlive);

// The answer to a script as JSON: the port, the words of each command sent in full, whether
// all were, and why not ({"port": "COM3", "sent": [...], "complete": true}).
std::string OutcomeJson(const std::string& port, const UnitOutcome& outcome);

// The text of one event on the stream, in the event-stream format: "event: command" and
// a JSON data line, then a blank line.
std::string EventStreamText(const device_link::LineEvent& event);
// The same event as one WebSocket message: {"type": "command", "port": ..., ...}.
std::string SocketEventText(const device_link::LineEvent& event);

// The first thing a stream sends: how soon to reconnect after the stream ends.
inline constexpr int kEventRetryMs = 1000;
std::string EventStreamPreamble();
// What keeps a quiet stream from being taken for a dead one by whatever lies between (a
// proxy, a phone's network). A reader that leaves is noticed by its connection closing.
inline constexpr int kEventKeepAliveMs = 15000;
inline constexpr std::string_view kEventKeepAlive = ": keep-alive\n\n";
