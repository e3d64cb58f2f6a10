/*
 * Turns a request read by an HTTP adapter into a response, and a response into the text sent on
 * the wire; the WebSocket side reuses the same checks. Before any body is read, CheckHead refuses
 * a request by its head: Host and Origin, body framing, the bearer token under /api/, the route,
 * then the body's size and type. Handle runs CheckHead again, resolves the target, and then serves
 * a page file, answers from the backend, or passes a script to Commands. Commands submits the
 * parsed script and blocks on the shared Waits until the line's callback stores an outcome or Stop
 * sets stopping. The constructor's subscription sends each backend line event to both hubs,
 * formatted from one JSON fragment.
 */
#include "serve/HttpApi.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "device_link/CommandWords.h"
#include "platform/AsciiText.h"
#include "platform/JsonString.h"
#include "serve/RemotePage.h"

using device_link::LineEvent;
using device_link::ParseCommandScript;
using device_link::WordParse;
using platform::QuotedWord;

namespace {

// --- Routes ---

enum class Route { Ports, Commands, Events, State, Socket };

// A path pattern's segments; "{port}" stands for one segment, the port's name.
struct RouteRow {
    // Compared exactly against the request's method, so "get" never matches "GET".
    std::string_view method;
    std::string_view pattern;
    Route route;
};
// The only placeholder Matches knows. A pattern holds at most one, because only its first
// occurrence is looked for.
constexpr std::string_view kPortSegment = "{port}";
constexpr RouteRow kRoutes[] = {
    {"GET", "/api/ports", Route::Ports},   {"POST", "/api/ports/{port}/commands", Route::Commands},
    {"GET", "/api/events", Route::Events}, {"GET", "/api/ports/{port}/state", Route::State},
    {"GET", "/api/socket", Route::Socket},
};
// CheckHead asks for the token only on paths with this prefix. The compile-time check below
// therefore keeps every route behind the token when one is set.
constexpr std::string_view kApiPrefix = "/api/";

// Each method and pattern once, and every route under /api/, where the token is asked for.
constexpr bool RoutesAreWellFormed() {
    // A quadratic scan is fine for a handful of rows, and it runs at compile time only.
    for (std::size_t i = 0; i < std::size(kRoutes); ++i) {
        if (!kRoutes[i].pattern.starts_with(kApiPrefix)) {
            return false;
        }
        for (std::size_t j = i + 1; j < std::size(kRoutes); ++j) {
            if (kRoutes[i].method == kRoutes[j].method &&
                kRoutes[i].pattern == kRoutes[j].pattern) {
                return false;
            }
        }
    }
    return true;
}
static_assert(RoutesAreWellFormed());

// Whether `path` fits `pattern`; the port's name goes to `port`. A port's name may hold
// '/' (a port given by its device path), so it is whatever lies between the pattern's
// parts before and after it.
bool Matches(std::string_view pattern, std::string_view path, std::string_view& port) {
    // A pattern without the placeholder must equal the path exactly, with no prefix or
    // trailing-slash leniency.
    const std::size_t at = pattern.find(kPortSegment);
    if (at == std::string_view::npos) {
        return pattern == path;
    }
    const std::string_view before = pattern.substr(0, at);
    const std::string_view after = pattern.substr(at + kPortSegment.size());
    // Requiring the path to be strictly longer than before+after refuses an empty port name, so
    // "/api/ports//commands" matches nothing.
    if (path.size() <= before.size() + after.size() || !path.starts_with(before) ||
        !path.ends_with(after)) {
        return false;
    }
    // Example: pattern "/api/ports/{port}/commands" and path "/api/ports/dev/ttyUSB0/commands".
    // Here before is 11 characters and after is 9, so port becomes "dev/ttyUSB0".
    port = path.substr(before.size(), path.size() - before.size() - after.size());
    return true;
}

// --- Headers ---

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// A header's value; nullopt when absent. A header given twice counts as a value of its
// own that matches nothing, so "Host: ours" followed by "Host: theirs" is refused.
std::optional<std::string_view> Header(const HttpRequest& request, std::string_view name) {
    std::optional<std::string_view> found;
    for (const HttpHeader& header : request.headers) {
        // Header names are matched without regard to case, as HTTP requires. The value is returned
        // as given, untrimmed.
        if (platform::AsciiSameIgnoringCase(header.name, name)) {
            if (found) {
                // Returns at the second occurrence without scanning the rest. The line break in
                // the value keeps it from equalling any real header value.
                return std::string_view("\n(given twice)");
            }
            found = header.value;
        }
    }
    return found;
}

// Compares without stopping at the first difference, so the time taken does not tell
// how much of a guessed token was right.
bool SameSecret(std::string_view given, std::string_view secret) {
    // A length mismatch is recorded up front, but the loop still runs over every character of
    // `given`. The modulo keeps the index into `secret` in range. The secret must not be empty;
    // both callers check this first.
    unsigned char difference = given.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // Example: given "abXd" against secret "abcd" leaves a nonzero bit from 'X'^'c', so the
        // result is false even though three characters agree.
        difference |= static_cast<unsigned char>(given[i] ^ secret[i % secret.size()]);
    }
    return difference == 0;
}

// --- Responses ---

// The page may load and reach nothing but this server, and no other site may frame it.
constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Every JSON answer, errors included, carries this type.
constexpr std::string_view kJson = "application/json; charset=utf-8";

// A newline is appended after the JSON. SocketScript strips it again before nesting a body inside
// another object.
HttpResponse Json(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.contentType = std::string(kJson);
    response.body = std::move(body) + "\n";
    return response;
}

HttpResponse Error(int status, const std::string& message) {
    // JsonString quotes and escapes the message, so a quoted path or port cannot break the object.
    return Json(status, "{\"error\": " + platform::JsonString(message) + "}");
}

std::string PortsJson(const std::vector<HeldLineStatus>& ports) {
    std::string out = "[";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        out += i ? ", " : "";
        // Example element: {"name": "COM3", "device": "/dev/ttyUSB0", "state": "open"}. A port
        // that is not open is reported as "lost".
        out += "{\"name\": " + platform::JsonString(ports[i].name) +
               ", \"device\": " + platform::JsonString(ports[i].device) +
               ", \"state\": " + (ports[i].open ? "\"open\"" : "\"lost\"") + "}";
    }
    return out + "]";
}

// A plain text body for the commands route: text/plain in any charset that is UTF-8, or
// none said (curl's --data-binary with no Content-Type says form data; see README).
bool IsScriptType(std::optional<std::string_view> type) {
    if (!type) {
        return true;
    }
    // When there is no ';', find gives npos and the min clamps it to the whole string. Only the
    // media type is compared. Example: "TEXT/PLAIN ; charset=utf-8" becomes "TEXT/PLAIN", which
    // matches.
    std::string_view media = type->substr(0, std::min(type->find(';'), type->size()));
    while (!media.empty() && media.back() == ' ') {
        media.remove_suffix(1);
    }
    return platform::AsciiSameIgnoringCase(media, "text/plain");
}

// Where a request goes.
struct Target {
    // When set, this wins over everything else. It can be set together with `file`, for a page
    // file asked for with a method other than GET.
    std::optional<HttpResponse> refusal;
    const PageFile* file = nullptr;
    std::optional<Route> route;
    // Copied out of the path, because the string_view from Matches points into the request.
    std::string port;  // for a route with {port}
};

// Where the request goes: a page file, a route (with its port), or a refusal (no such
// path, or not with this method).
Target Resolve(const HttpRequest& request) {
    Target target;
    const std::string_view path = request.path;
    if (path.empty() || path.front() != '/') {
        target.refusal = Error(400, "the request target is not a path");
        return target;
    }
    // Page files are looked up before routes, so a page path never reaches the route table.
    if ((target.file = FindPageFile(path)) != nullptr) {
        if (request.method != "GET") {
            target.refusal = Error(405, "only GET is allowed here");
            target.refusal->headers.push_back({"Allow", "GET"});
        }
        return target;
    }
    std::string allowed;
    // Every row is tried. Each pattern that fits but has another method adds that method to
    // `allowed`, and the first row that fits in both path and method wins.
    for (const RouteRow& row : kRoutes) {
        std::string_view port;
        if (!Matches(row.pattern, path, port)) {
            continue;
        }
        if (row.method != request.method) {
            allowed += (allowed.empty() ? "" : ", ") + std::string(row.method);
            continue;
        }
        target.route = row.route;
        target.port = std::string(port);
        return target;
    }
    // Example: GET /api/ports/COM3/commands fits only the POST row, so the answer is 405 with
    // "Allow: POST".
    if (!allowed.empty()) {
        target.refusal = Error(405, "only " + allowed + " is allowed here");
        target.refusal->headers.push_back({"Allow", allowed});
        return target;
    }
    target.refusal = Error(404, "there is nothing at " + QuotedWord(path));
    return target;
}

HttpResponse TooLarge() {
    // With the limit at 64 * 1024, the message reads "more than 65536 bytes".
    return Error(413,
                 "the script has more than " + std::to_string(kMaxRequestBodyBytes) + " bytes");
}

// How the head says the body is framed. A length given twice over, or both a length and a
// transfer coding, would let a proxy in front and this server disagree on where the body
// ends (and the next request begins), so either is refused.
struct Framing {
    long long length = -1;  // Content-Length; -1 when none was given
    bool chunked = false;
    std::string error;  // why the framing is refused; empty when it is not
};

Framing FramingOf(const HttpRequest& request) {
    Framing framing;
    int codings = 0;
    for (const HttpHeader& header : request.headers) {
        if (platform::AsciiSameIgnoringCase(header.name, "Transfer-Encoding")) {
            ++codings;
            // Each Transfer-Encoding header overwrites `chunked`, but a second one is refused
            // below regardless. "gzip, chunked" is not exactly "chunked", so it is refused too.
            framing.chunked = platform::AsciiSameIgnoringCase(Trimmed(header.value), "chunked");
        } else if (platform::AsciiSameIgnoringCase(header.name, "Content-Length")) {
            const std::string_view value = Trimmed(header.value);
            long long length = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), length);
            // from_chars accepts a leading '-' for a signed type, so signs are refused by hand. It
            // also rejects values out of range for long long and trailing characters such as "10
            // x".
            if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
                value.front() == '-' || value.front() == '+') {
                framing.error = "the Content-Length " + QuotedWord(value) + " is not a length";
                return framing;
            }
            // Repeating the same length is accepted: "10" twice passes, while "10" then "12" is
            // refused.
            if (framing.length >= 0 && framing.length != length) {
                framing.error = "the request gives two different Content-Length values";
                return framing;
            }
            framing.length = length;
        }
    }
    if (codings > 0 && framing.length >= 0) {
        framing.error = "the request gives both a Transfer-Encoding and a Content-Length";
    } else if (codings > 1 || (codings == 1 && !framing.chunked)) {
        framing.error = "the only Transfer-Encoding understood is chunked, given once";
    }
    return framing;
}

}  // namespace

// Shared with every pending Submit callback through a shared_ptr. A line thread that finishes
// after HttpApi is gone still locks a live mutex.
struct HttpApi::Waits {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
};

HttpApi::HttpApi(HttpBackend& backend, HttpAccess access)
    : backend_(backend),
      access_(std::move(access)),
      hub_(kMaxEventClients, kMaxQueuedEvents),
      sockets_(kMaxSocketClients, kMaxQueuedEvents),
      waits_(std::make_shared<Waits>()) {
    // The callback captures `this`, so the destructor unsubscribes before the hubs it publishes to
    // are destroyed.
    subscription_ = backend_.Subscribe([this](const LineEvent& event) {
        hub_.Publish(EventStreamText(event));
        sockets_.Publish(SocketEventText(event));
    });
}

HttpApi::~HttpApi() {
    // Unsubscribes before stopping, so no event from the backend is published while the hubs
    // close.
    backend_.Unsubscribe(subscription_);
    Stop();
}

void HttpApi::Stop() {
    {
        // The flag is set under the mutex. A waiter between checking its predicate and sleeping
        // therefore cannot miss the notification.
        std::lock_guard lock(waits_->mutex);
        waits_->stopping = true;
    }
    waits_->changed.notify_all();
    hub_.Close();
    sockets_.Close();
}

std::optional<HttpResponse> HttpApi::CheckSocket(const HttpRequest& request) {
    // The bearer check of CheckHead is not run here. The token is checked later through
    // TokenAccepted.
    if (std::optional<HttpResponse> refusal = CheckHostAndOrigin(request)) {
        return refusal;
    }
    const Target target = Resolve(request);
    if (target.refusal) {
        return target.refusal;
    }
    // A path that resolved to a page file or another route has no socket behind it.
    if (target.route != Route::Socket) {
        return Error(404, "there is no WebSocket at " + QuotedWord(request.path));
    }
    return std::nullopt;
}

bool HttpApi::TokenAsked() const {
    return !access_.token.empty();
}

bool HttpApi::TokenAccepted(std::string_view token) const {
    // With no token configured, any token is accepted, including an empty one.
    return access_.token.empty() || SameSecret(token, access_.token);
}

std::string HttpApi::SocketSnapshot() {
    std::string ports;
    for (const HeldLineStatus& port : backend_.Ports()) {
        const std::string state = backend_.StateJson(port.name);
        // A port whose state document comes back empty is left out, so the array can hold fewer
        // entries than Ports() returned.
        if (!state.empty()) {
            ports += (ports.empty() ? "" : ", ") + state;
        }
    }
    return "{\"type\": \"snapshot\", \"ports\": [" + ports + "]}";
}

std::string HttpApi::SocketScript(const HttpRequest& handshake, std::string_view token,
                                  std::string_view port, std::string_view script) {
    // The same request as the POST, so the same rules and the same answer.
    HttpRequest request;
    request.method = "POST";
    // Port names containing '/' still route, because Matches takes everything between the
    // pattern's fixed parts.
    request.path = std::string(kApiPrefix) + "ports/" + std::string(port) + "/commands";
    // The handshake's Host is copied so the Host check passes or fails as it did for the upgrade.
    // No Origin is added, so the Origin check is not applied again.
    if (const std::optional<std::string_view> host = Header(handshake, "Host")) {
        request.headers.push_back({"Host", std::string(*host)});
    }
    if (!token.empty()) {
        // The token travels as the header CheckHead expects, so a wrong token gets the same 401 a
        // POST would.
        request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
    }
    request.headers.push_back({"Content-Type", "text/plain"});
    request.headers.push_back({"Content-Length", std::to_string(script.size())});
    request.body = std::string(script);
    // Goes through Handle, so this may block like a POST until the unit is done or Stop is called.
    const HttpResponse response = Handle(request);
    std::string body = response.body;
    // Removes the newline that Json appended, so the answer nests as a JSON value.
    while (!body.empty() && body.back() == '\n') {
        body.pop_back();
    }
    return "{\"status\": " + std::to_string(response.status) + ", \"answer\": " + body + "}";
}

// The one rule of who may ask, for requests and WebSocket upgrades alike: a Host this
// server listens on, and no page but our own (a browser names the page that makes the
// request in its Origin).
std::optional<HttpResponse> HttpApi::CheckHostAndOrigin(const HttpRequest& request) const {
    const std::optional<std::string_view> host = Header(request, "Host");
    if (!host || !access_.hosts.Accepts(*host)) {
        return Error(403, "the Host of the request is not an address this server listens on");
    }
    const std::optional<std::string_view> origin = Header(request, "Origin");
    if (origin && *origin != "http://" + std::string(*host)) {
        return Error(403, "requests from other sites' pages are refused");
    }
    return std::nullopt;
}

// Who is asking and how the body is framed, before anything else: a request refused here
// reaches no route, and its body is never read.
std::optional<HttpResponse> HttpApi::CheckHead(const HttpRequest& request) {
    if (std::optional<HttpResponse> refusal = CheckHostAndOrigin(request)) {
        return refusal;
    }
    const Framing framing = FramingOf(request);
    if (!framing.error.empty()) {
        return Error(400, framing.error);
    }
    // The token is required only under /api/, so the page files themselves load without it.
    if (!access_.token.empty() && std::string_view(request.path).starts_with(kApiPrefix)) {
        const std::optional<std::string_view> authorization = Header(request, "Authorization");
        constexpr std::string_view kBearer = "Bearer ";
        // The "Bearer " prefix is matched without regard to case, and the length test refuses a
        // header that has the prefix but no token after it.
        if (!authorization || authorization->size() <= kBearer.size() ||
            !platform::AsciiSameIgnoringCase(authorization->substr(0, kBearer.size()), kBearer) ||
            !SameSecret(authorization->substr(kBearer.size()), access_.token)) {
            HttpResponse refused =
                Json(401, "{\"error\": \"a valid bearer token is needed\", \"token\": true}");
            refused.headers.push_back({"WWW-Authenticate", "Bearer"});
            return refused;
        }
    }
    const Target target = Resolve(request);
    if (target.refusal) {
        return target.refusal;
    }
    // Refused unread: a body over the bound, whatever it is for, or one that is no script.
    if (framing.length > static_cast<long long>(kMaxRequestBodyBytes)) {
        return TooLarge();
    }
    if (target.route == Route::Commands && !IsScriptType(Header(request, "Content-Type"))) {
        return Error(415, "expected a text/plain script, one command a line");
    }
    return std::nullopt;
}

HttpResponse HttpApi::Handle(const HttpRequest& request) {
    if (std::optional<HttpResponse> refusal = CheckHead(request)) {
        return std::move(*refusal);
    }
    // Resolves again after CheckHead. Since that check passed there is no refusal, so either
    // `file` or `route` is set and dereferencing the route is valid.
    const Target target = Resolve(request);
    HttpResponse response;
    if (target.file != nullptr) {
        response.status = 200;
        response.contentType = std::string(target.file->contentType);
        response.body = target.file->body();
        response.headers.push_back({"Content-Security-Policy", std::string(kPagePolicy)});
        response.headers.push_back({"Referrer-Policy", "no-referrer"});
        return response;
    }
    switch (*target.route) {
        case Route::Ports:
            return Json(200, PortsJson(backend_.Ports()));
        case Route::Events:
            response.status = 200;
            response.contentType = "text/event-stream";
            // The body stays empty; ResponseText writes the preamble in its place.
            response.eventStream = true;
            return response;
        case Route::State: {
            std::string state = backend_.StateJson(target.port);
            if (state.empty()) {
                return Error(404, "this server holds no port " + QuotedWord(target.port));
            }
            return Json(200, std::move(state));
        }
        case Route::Socket:
            // Reached only by a plain GET. An upgrade goes through CheckSocket instead.
            return Error(426, "expected a WebSocket: this path takes an Upgrade only");
        case Route::Commands:
            break;
    }
    return Commands(request, target.port);
}

HttpResponse HttpApi::Commands(const HttpRequest& request, const std::string& port) {
    // Checked again because a chunked or mislabelled body can exceed the bound after CheckHead
    // passed on the head.
    if (request.bodyTooLarge || request.body.size() > kMaxRequestBodyBytes) {
        return TooLarge();
    }
    // Half a script would send its first half.
    if (request.bodyLate) {
        // With a 5000 ms timeout, the message reads "within 5 s".
        return Error(408, "the request did not arrive whole within " +
                              std::to_string(kRequestTimeoutMs / 1000) + " s: nothing was sent");
    }
    if (request.bodyCut) {
        return Error(400, "the request body ended before its end: nothing was sent");
    }
    WordParse parse = ParseCommandScript(request.body);
    if (!parse.ok()) {
        return Error(400, parse.error);
    }
    if (parse.commands.empty()) {
        return Error(400, "the script holds no command: expected one command a line");
    }

    // The outcome is written by the line's thread, perhaps before Submit returns.
    std::shared_ptr<Waits> waits = waits_;
    {
        std::lock_guard lock(waits->mutex);
        // Checked before Submit, so no unit is queued once stopping is set.
        if (waits->stopping) {
            return Error(503, "the server is stopping: nothing was sent");
        }
    }
    // Shared with the callback, which may run after this call has returned 503 on Stop and still
    // needs somewhere to write.
    auto outcome = std::make_shared<std::optional<UnitOutcome>>();
    const HttpBackend::Accepted accepted =
        backend_.Submit(port, std::move(parse.commands), "web", [waits, outcome](UnitOutcome done) {
            {
                std::lock_guard lock(waits->mutex);
                *outcome = std::move(done);
            }
            waits->changed.notify_all();
        });
    switch (accepted) {
        case HttpBackend::Accepted::NoSuchPort:
            return Error(404, "this server holds no port " + QuotedWord(port));
        case HttpBackend::Accepted::Lost:
            return Error(503, QuotedWord(port) + " is lost: nothing was sent");
        case HttpBackend::Accepted::Queued:
            break;
    }
    std::unique_lock lock(waits->mutex);
    // The predicate also wakes on stopping. If Stop sets the flag after the check above, this wait
    // still ends.
    waits->changed.wait(lock, [&] { return outcome->has_value() || waits->stopping; });
    if (!outcome->has_value()) {
        return Error(503, "the server is stopping");
    }
    // A unit that was queued but not sent in full answers 503 and carries the outcome, including
    // what was sent.
    return Json((*outcome)->complete ? 200 : 503, OutcomeJson(port, **outcome));
}

std::string OutcomeJson(const std::string& port, const UnitOutcome& outcome) {
    std::string out = "{\"port\": " + platform::JsonString(port) + ", \"sent\": [";
    for (std::size_t i = 0; i < outcome.sent.size(); ++i) {
        out += (i ? ", " : "") + platform::JsonString(outcome.sent[i]);
    }
    out += "], \"complete\": ";
    out += outcome.complete ? "true" : "false";
    // "error" appears only for an incomplete unit. Example: {"port": "COM3", "sent": ["a"],
    // "complete": false, "error": "..."}.
    if (!outcome.complete) {
        out += ", \"error\": " + platform::JsonString(outcome.failure);
    }
    return out + "}";
}

namespace {

// An event's name and its data, a JSON object without its closing brace.
std::pair<std::string, std::string> EventNameAndData(const LineEvent& event) {
    std::string name;
    // The closing brace is left off so each format can append its own ending.
    std::string data = "{\"port\": " + platform::JsonString(event.port);
    switch (event.kind) {
        case LineEvent::Kind::CommandSent:
            name = "command";
            data += ", \"words\": " + platform::JsonString(event.words) +
                    ", \"sender\": " + platform::JsonString(event.sender);
            break;
        case LineEvent::Kind::Lost:
            name = "lost";
            break;
        case LineEvent::Kind::Back:
            name = "back";
            break;
        case LineEvent::Kind::StateChanged:
            name = "state";
            // `values` is inserted as raw JSON text, and an empty string becomes an empty object.
            data += ", \"changed\": " + (event.values.empty() ? "{}" : event.values);
            break;
    }
    return {name, data};
}

}  // namespace

std::string EventStreamText(const LineEvent& event) {
    const auto [name, data] = EventNameAndData(event);
    // JsonString escapes every line break, so the data is one line of the stream.
    return "event: " + name + "\ndata: " + data + "}\n\n";
}

std::string SocketEventText(const LineEvent& event) {
    const auto [name, data] = EventNameAndData(event);
    // substr(1) drops the data's opening brace, so its fields follow "type". A lost COM3 becomes
    // {"type": "lost", "port": "COM3"}.
    return "{\"type\": \"" + name + "\", " + data.substr(1) + "}";
}

std::string EventStreamPreamble() {
    // With kEventRetryMs at 1000, this is "retry: 1000\n\n", a comment-free block that sets the
    // client's reconnect delay.
    return "retry: " + std::to_string(kEventRetryMs) + "\n\n";
}

namespace {

struct StatusRow {
    int status;
    std::string_view reason;
};
// Every status this server answers with, rising.
constexpr StatusRow kStatuses[] = {
    {200, "OK"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {413, "Content Too Large"},
    {415, "Unsupported Media Type"},
    {426, "Upgrade Required"},
    {503, "Service Unavailable"},
};
// Checked at compile time. ReasonPhrase is a plain linear scan, so the order is kept for
// readability only.
constexpr bool StatusesRise() {
    for (std::size_t i = 1; i < std::size(kStatuses); ++i) {
        if (kStatuses[i - 1].status >= kStatuses[i].status) {
            return false;
        }
    }
    return true;
}
static_assert(StatusesRise());

std::string_view ReasonPhrase(int status) {
    for (const StatusRow& row : kStatuses) {
        if (row.status == status) {
            return row.reason;
        }
    }
    // A status missing from the table still produces a well-formed status line.
    return "Unknown";
}

bool HasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        // Splits on commas, trims each element and compares without regard to case. Example:
        // "keep-alive, Upgrade" contains "keep-alive".
        const std::size_t comma = std::min(list.find(','), list.size());
        if (platform::AsciiSameIgnoringCase(Trimmed(list.substr(0, comma)), token)) {
            return true;
        }
        // The min keeps the last element, with no trailing comma, from stepping past the end, so
        // the loop always ends.
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return false;
}

}  // namespace

bool AnnouncesBody(const HttpRequest& request) {
    for (const HttpHeader& header : request.headers) {
        if (platform::AsciiSameIgnoringCase(header.name, "Transfer-Encoding") ||
            (platform::AsciiSameIgnoringCase(header.name, "Content-Length") &&
             Trimmed(header.value) != "0")) {
            return true;
        }
    }
    return false;
}

bool ExpectsContinue(const HttpRequest& request) {
    const std::optional<std::string_view> expect = Header(request, "Expect");
    // Only an HTTP/1.1 client is answered with 100 Continue.
    return request.version == "1.1" && expect &&
           platform::AsciiSameIgnoringCase(Trimmed(*expect), "100-continue");
}

bool AsksToKeepAlive(const HttpRequest& request) {
    const std::optional<std::string_view> connection = Header(request, "Connection");
    // "close" wins even on HTTP/1.1.
    if (connection && HasToken(*connection, "close")) {
        return false;
    }
    if (request.version == "1.1") {
        return true;
    }
    return connection && HasToken(*connection, "keep-alive");
}

std::string ResponseText(const HttpResponse& response, std::string_view date, bool keepAlive) {
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " ";
    text += ReasonPhrase(response.status);
    text += "\r\nDate: ";
    text += date;
    text +=
        keepAlive && !response.eventStream ? "\r\nConnection: keep-alive" : "\r\nConnection: close";
    if (!response.contentType.empty()) {
        text += "\r\nContent-Type: " + response.contentType;
    }
    if (!response.eventStream) {
        text += "\r\nContent-Length: " + std::to_string(response.body.size());
    }
    // Every response, refusals included, is marked not to be cached or sniffed.
    text += "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff";
    for (const HttpHeader& header : response.headers) {
        text += "\r\n" + header.name + ": " + header.value;
    }
    text += "\r\n\r\n";
    // A stream's body is never sent; the preamble is written in its place.
    text += response.eventStream ? EventStreamPreamble() : response.body;
    return text;
}
