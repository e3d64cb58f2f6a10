#include "serve/HttpApi.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "device_link/CommandWords.h"
#include "platform/Utf8.h"
#include "serve/RemotePage.h"

namespace {

// --- Routes ---

enum class Route { Ports, Commands, Events };

// A path pattern's segments; "{port}" stands for one segment, the port's name.
struct RouteRow {
    std::string_view method;
    std::string_view pattern;
    Route route;
};
constexpr std::string_view kPortSegment = "{port}";
constexpr RouteRow kRoutes[] = {
    {"GET", "/api/ports", Route::Ports},
    {"POST", "/api/ports/{port}/commands", Route::Commands},
    {"GET", "/api/events", Route::Events},
};
constexpr std::string_view kApiPrefix = "/api/";

// Each method and pattern once, and every route under /api/, where the token is asked for.
constexpr bool RoutesAreWellFormed() {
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
    const std::size_t at = pattern.find(kPortSegment);
    if (at == std::string_view::npos) {
        return pattern == path;
    }
    const std::string_view before = pattern.substr(0, at);
    const std::string_view after = pattern.substr(at + kPortSegment.size());
    if (path.size() <= before.size() + after.size() || !path.starts_with(before) ||
        !path.ends_with(after)) {
        return false;
    }
    port = path.substr(before.size(), path.size() - before.size() - after.size());
    return true;
}

// --- Headers ---

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameInsensitive(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// A header's value; nullopt when absent. A header given twice counts as a value of its
// own that matches nothing, so "Host: ours" followed by "Host: theirs" is refused.
std::optional<std::string_view> Header(const HttpRequest& request, std::string_view name) {
    std::optional<std::string_view> found;
    for (const HttpHeader& header : request.headers) {
        if (SameInsensitive(header.name, name)) {
            if (found) {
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
    unsigned char difference = given.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ secret[i % secret.size()]);
    }
    return difference == 0;
}

// --- Responses ---

// A JSON string literal for any bytes: UTF-8 passes through, control characters are
// escaped (so a value never breaks an event's line) and bytes that are not UTF-8 become
// U+FFFD, so that every answer is valid JSON whatever a port's name or a message holds.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = platform::NextCodePoint(text, pos);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        } else {
            platform::AppendUtf8(out, c);
        }
    }
    return out + "\"";
}

// The page may load and reach nothing but this server, and no other site may frame it.
constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

constexpr std::string_view kJson = "application/json; charset=utf-8";

HttpResponse Json(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.contentType = std::string(kJson);
    response.body = std::move(body) + "\n";
    return response;
}

HttpResponse Error(int status, const std::string& message) {
    return Json(status, "{\"error\": " + JsonString(message) + "}");
}

std::string PortsJson(const std::vector<HeldPort>& ports) {
    std::string out = "[";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        out += i ? ", " : "";
        out += "{\"name\": " + JsonString(ports[i].name) +
               ", \"device\": " + JsonString(ports[i].device) +
               ", \"state\": " + (ports[i].open ? "\"open\"" : "\"lost\"") + "}";
    }
    return out + "]";
}

std::string OutcomeJson(const std::string& port, const UnitOutcome& outcome) {
    std::string out = "{\"port\": " + JsonString(port) + ", \"sent\": [";
    for (std::size_t i = 0; i < outcome.sent.size(); ++i) {
        out += (i ? ", " : "") + JsonString(outcome.sent[i]);
    }
    out += "], \"complete\": ";
    out += outcome.complete ? "true" : "false";
    if (!outcome.complete) {
        out += ", \"error\": " + JsonString(outcome.failure);
    }
    return out + "}";
}

// A plain text body for the commands route: text/plain in any charset that is UTF-8, or
// none said (curl's --data-binary with no Content-Type says form data; see README).
bool IsScriptType(std::optional<std::string_view> type) {
    if (!type) {
        return true;
    }
    std::string_view media = type->substr(0, std::min(type->find(';'), type->size()));
    while (!media.empty() && media.back() == ' ') {
        media.remove_suffix(1);
    }
    return SameInsensitive(media, "text/plain");
}

}  // namespace

struct HttpApi::Waits {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
};

HttpApi::HttpApi(HttpBackend& backend, HttpAccess access)
    : backend_(backend),
      access_(std::move(access)),
      hub_(kMaxEventClients, kMaxQueuedEvents),
      waits_(std::make_shared<Waits>()) {
    subscription_ = backend_.Subscribe(
        [this](const LineEvent& event) { hub_.Publish(EventStreamText(event)); });
}

HttpApi::~HttpApi() {
    backend_.Unsubscribe(subscription_);
    Stop();
}

void HttpApi::Stop() {
    {
        std::lock_guard lock(waits_->mutex);
        waits_->stopping = true;
    }
    waits_->changed.notify_all();
    hub_.Close();
}

// Who is asking, before anything else: a request refused here reaches no route.
HttpResponse HttpApi::Refusal(const HttpRequest& request) {
    const std::optional<std::string_view> host = Header(request, "Host");
    if (!host || !access_.hosts.Accepts(*host)) {
        return Error(403, "the Host of the request is not an address this server listens on");
    }
    // A browser names the page that makes the request; only our own pages may.
    const std::optional<std::string_view> origin = Header(request, "Origin");
    if (origin && *origin != "http://" + std::string(*host)) {
        return Error(403, "requests from other sites' pages are refused");
    }
    if (!access_.token.empty() && std::string_view(request.path).starts_with(kApiPrefix)) {
        const std::optional<std::string_view> authorization = Header(request, "Authorization");
        constexpr std::string_view kBearer = "Bearer ";
        if (!authorization || authorization->size() <= kBearer.size() ||
            !SameInsensitive(authorization->substr(0, kBearer.size()), kBearer) ||
            !SameSecret(authorization->substr(kBearer.size()), access_.token)) {
            HttpResponse refused =
                Json(401, "{\"error\": \"a valid bearer token is needed\", \"token\": true}");
            refused.headers.push_back({"WWW-Authenticate", "Bearer"});
            return refused;
        }
    }
    HttpResponse none;
    none.status = 0;
    return none;
}

HttpResponse HttpApi::Handle(const HttpRequest& request) {
    HttpResponse response = Refusal(request);
    if (response.status != 0) {
        return response;
    }
    const std::string_view path = request.path;
    if (path.empty() || path.front() != '/') {
        return Error(400, "the request target is not a path");
    }

    if (const PageFile* file = FindPageFile(path)) {
        if (request.method != "GET") {
            response = Error(405, "only GET is allowed here");
            response.headers.push_back({"Allow", "GET"});
            return response;
        }
        response.status = 200;
        response.contentType = std::string(file->contentType);
        response.body = file->body();
        response.headers.push_back({"Content-Security-Policy", std::string(kPagePolicy)});
        response.headers.push_back({"Referrer-Policy", "no-referrer"});
        return response;
    }

    std::string allowed;
    for (const RouteRow& row : kRoutes) {
        std::string_view port;
        if (!Matches(row.pattern, path, port)) {
            continue;
        }
        if (row.method != request.method) {
            allowed += (allowed.empty() ? "" : ", ") + std::string(row.method);
            continue;
        }
        switch (row.route) {
            case Route::Ports:
                return Json(200, PortsJson(backend_.Ports()));
            case Route::Events:
                response.status = 200;
                response.contentType = "text/event-stream";
                response.eventStream = true;
                return response;
            case Route::Commands:
                return Commands(request, std::string(port));
        }
    }
    if (!allowed.empty()) {
        response = Error(405, "only " + allowed + " is allowed here");
        response.headers.push_back({"Allow", allowed});
        return response;
    }
    return Error(404, "there is nothing at " + QuotedWord(path));
}

HttpResponse HttpApi::Commands(const HttpRequest& request, const std::string& port) {
    if (request.bodyTooLarge || request.body.size() > kMaxRequestBodyBytes) {
        return Error(413,
                     "the script has more than " + std::to_string(kMaxRequestBodyBytes) + " bytes");
    }
    // Half a script would send its first half.
    if (request.bodyCut) {
        return Error(400, "the request body ended before its end: nothing was sent");
    }
    if (!IsScriptType(Header(request, "Content-Type"))) {
        return Error(415, "expected a text/plain script, one command a line");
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
        if (waits->stopping) {
            return Error(503, "the server is stopping: nothing was sent");
        }
    }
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
    waits->changed.wait(lock, [&] { return outcome->has_value() || waits->stopping; });
    if (!outcome->has_value()) {
        return Error(503, "the server is stopping");
    }
    return Json((*outcome)->complete ? 200 : 503, OutcomeJson(port, **outcome));
}

std::string EventStreamText(const LineEvent& event) {
    std::string name;
    std::string data = "{\"port\": " + JsonString(event.port);
    switch (event.kind) {
        case LineEvent::Kind::CommandSent:
            name = "command";
            data += ", \"words\": " + JsonString(event.words) +
                    ", \"sender\": " + JsonString(event.sender);
            break;
        case LineEvent::Kind::Lost:
            name = "lost";
            break;
        case LineEvent::Kind::Back:
            name = "back";
            break;
    }
    // JsonString escapes every line break, so the data is one line of the stream.
    return "event: " + name + "\ndata: " + data + "}\n\n";
}

std::string EventStreamPreamble() {
    return "retry: " + std::to_string(kEventRetryMs) + "\n\n";
}
