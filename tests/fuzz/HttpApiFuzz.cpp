// lcdwall-serve's request handling on any request: the input is the request as text (a
// request line, header lines, a blank line, the body), in front of lines that take every
// unit at once. Checks that a request reaches the lines only when its Host is ours, its
// Origin (if any) is ours, its body's framing is unambiguous and it is a POST to a port's
// commands; that what reaches them is exactly the body's script, parsed, and never a body
// cut short or late; that a request refused by its head is refused the same whole; that
// every answer but the page's files is one JSON text, written on the wire with a head of
// whole lines and its exact length; and that an event stays one event whatever its text.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/CommandWords.h"
#include "serve/HttpApi.h"
#include "serve/RemotePage.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/Json.h"

using device_link::LineEvent;
using device_link::ParseCommandScript;
using device_link::WordCommand;
using device_link::WordParse;

namespace {

class InstantLines : public HttpBackend {
  public:
    std::vector<HeldLineStatus> Ports() override {
        return {{"COM1", "/dev/ttyUSB0", true}, {"COM2", "", false}};
    }
    Accepted Submit(const std::string& portName, std::vector<WordCommand> unit, const std::string&,
                    std::function<void(UnitOutcome)> done) override {
        submitted.push_back({portName, std::move(unit)});
        if (portName == "COM2") {
            return Accepted::Lost;
        }
        if (portName != "COM1") {
            return Accepted::NoSuchPort;
        }
        UnitOutcome outcome{true, {}, {}};
        for (const WordCommand& command : submitted.back().unit) {
            outcome.sent.push_back(command.words);
        }
        done(outcome);
        return Accepted::Queued;
    }
    int Subscribe(std::function<void(const LineEvent&)>) override { return 1; }
    void Unsubscribe(int) override {}

    struct Unit {
        std::string port;
        std::vector<WordCommand> unit;
    };
    std::vector<Unit> submitted;
};

std::string_view Line(std::string_view text, std::size_t& pos) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

const std::string* Header(const HttpRequest& request, std::string_view name) {
    const std::string* found = nullptr;
    for (const HttpHeader& header : request.headers) {
        if (header.name.size() == name.size() &&
            std::equal(name.begin(), name.end(), header.name.begin(),
                       [](unsigned char a, unsigned char b) {
                           return std::tolower(a) == std::tolower(b);
                       })) {
            if (found != nullptr) {
                return nullptr;  // given twice: never ours
            }
            found = &header.value;
        }
    }
    return found;
}

// Whether the head frames the body one way only: no Transfer-Encoding beside a
// Content-Length, and every Content-Length the same plain number.
bool UnambiguousFraming(const HttpRequest& request) {
    const auto named = [](const HttpHeader& header, std::string_view name) {
        return header.name.size() == name.size() &&
               std::equal(name.begin(), name.end(), header.name.begin(),
                          [](unsigned char a, unsigned char b) {
                              return std::tolower(a) == std::tolower(b);
                          });
    };
    bool coding = false;
    std::vector<std::string> lengths;
    for (const HttpHeader& header : request.headers) {
        coding = coding || named(header, "Transfer-Encoding");
        if (named(header, "Content-Length")) {
            std::string value = header.value;
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                value.pop_back();
            }
            value.erase(0, std::min(value.find_first_not_of(" \t"), value.size()));
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
                return false;
            }
            // The same number however many zeros lead it.
            value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
            lengths.push_back(value);
        }
    }
    for (const std::string& length : lengths) {
        if (length != lengths[0]) {
            return false;
        }
    }
    return !(coding && !lengths.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t pos = 0;
    const std::string_view requestLine = Line(text, pos);
    HttpRequest request;
    const std::size_t space = std::min(requestLine.find(' '), requestLine.size());
    request.method = std::string(requestLine.substr(0, space));
    request.path = std::string(requestLine.substr(std::min(space + 1, requestLine.size())));
    while (pos < text.size()) {
        const std::string_view line = Line(text, pos);
        if (line.empty()) {
            break;
        }
        const std::size_t colon = std::min(line.find(':'), line.size());
        const std::size_t value = std::min(line.find_first_not_of(' ', colon + 1), line.size());
        request.headers.push_back(
            {std::string(line.substr(0, colon)), std::string(line.substr(value))});
    }
    request.body = std::string(text.substr(std::min(pos, text.size())));
    request.bodyCut = (size & 2) != 0;
    request.bodyLate = (size & 4) != 0;

    std::string error;
    const HttpAccess access{
        HostPolicyFor(*ParseListenAddress("127.0.0.1:8080", error), 8080, "hall"),
        (size & 1) != 0 ? "Zq8x4Lr2Vn7Tb1Ws" : ""};
    InstantLines lines;
    HttpResponse response;
    std::optional<HttpResponse> headRefusal;
    {
        HttpApi api(lines, access);
        headRefusal = api.CheckHead(request);
        FUZZ_CHECK(lines.submitted.empty());
        response = api.Handle(request);
    }
    if (headRefusal) {
        FUZZ_CHECK(response.status == headRefusal->status && lines.submitted.empty());
    }

    const std::string* host = Header(request, "Host");
    const std::string* origin = Header(request, "Origin");
    const bool ours = host != nullptr && access.hosts.Accepts(*host) &&
                      (origin == nullptr || *origin == "http://" + *host);
    if (!ours) {
        FUZZ_CHECK(response.status == 403);
    }
    if (!lines.submitted.empty()) {
        FUZZ_CHECK(ours && lines.submitted.size() == 1 && request.method == "POST");
        FUZZ_CHECK(!request.bodyCut && !request.bodyLate && UnambiguousFraming(request));
        FUZZ_CHECK(request.path == "/api/ports/" + lines.submitted[0].port + "/commands");
        const WordParse parse = ParseCommandScript(request.body);
        FUZZ_CHECK(parse.ok() && !parse.commands.empty());
        FUZZ_CHECK(parse.commands.size() == lines.submitted[0].unit.size());
        for (std::size_t i = 0; i < parse.commands.size(); ++i) {
            FUZZ_CHECK(parse.commands[i].words == lines.submitted[0].unit[i].words);
            FUZZ_CHECK(parse.commands[i].captionText == lines.submitted[0].unit[i].captionText);
        }
        FUZZ_CHECK(response.status == 200 || response.status == 404 || response.status == 503);
    } else {
        FUZZ_CHECK(response.status != 200 || request.method == "GET");
    }
    if (FindPageFile(request.path) == nullptr || response.status != 200) {
        FUZZ_CHECK(!response.eventStream || response.body.empty());
        if (!response.eventStream) {
            FUZZ_CHECK(testing_support::ParseJson(response.body).has_value());
        }
    }

    // On the wire: a head of whole CRLF lines, then exactly the body its length says.
    const std::string wire = ResponseText(response, "Thu, 17 Dec 2026 14:16:25 GMT", size & 8);
    const std::size_t headEnd = wire.find("\r\n\r\n");
    FUZZ_CHECK(headEnd != std::string::npos);
    const std::string_view head = std::string_view(wire).substr(0, headEnd + 2);
    for (std::size_t i = 0; i < head.size(); ++i) {
        FUZZ_CHECK((head[i] != '\n' || (i > 0 && head[i - 1] == '\r')) &&
                   (head[i] != '\r' || head[i + 1] == '\n'));
    }
    if (!response.eventStream) {
        FUZZ_CHECK(wire.size() - headEnd - 4 == response.body.size());
        FUZZ_CHECK(head.find("\r\nContent-Length: " + std::to_string(response.body.size()) +
                             "\r\n") != std::string_view::npos);
    }

    // Any text in an event stays inside one event.
    const std::string event =
        EventStreamText({LineEvent::Kind::CommandSent, request.path, request.body, request.method});
    FUZZ_CHECK(event.find("\n\n") == event.size() - 2 && event.find('\r') == std::string::npos);
    return 0;
}
