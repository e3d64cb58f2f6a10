// lcdwall-serve's request handling on any request: the input is the request as text (a
// request line, header lines, a blank line, the body), in front of lines that take every
// unit at once. Checks that a request reaches the lines only when its Host is ours, its
// Origin (if any) is ours and it is a POST to a port's commands; that what reaches them is
// exactly the body's script, parsed, and never a body cut short; that every answer but the
// page's files is one JSON text; and that an event stays one event whatever its text.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/CommandWords.h"
#include "serve/HttpApi.h"
#include "serve/RemotePage.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/Json.h"

namespace {

class InstantLines : public HttpBackend {
  public:
    std::vector<HeldPort> Ports() override {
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

    std::string error;
    const HttpAccess access{
        HostPolicyFor(*ParseListenAddress("127.0.0.1:8080", error), 8080, "hall"),
        (size & 1) != 0 ? "Zq8x4Lr2Vn7Tb1Ws" : ""};
    InstantLines lines;
    HttpResponse response;
    {
        HttpApi api(lines, access);
        response = api.Handle(request);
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
        FUZZ_CHECK(!request.bodyCut);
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

    // Any text in an event stays inside one event.
    const std::string event =
        EventStreamText({LineEvent::Kind::CommandSent, request.path, request.body, request.method});
    FUZZ_CHECK(event.find("\n\n") == event.size() - 2 && event.find('\r') == std::string::npos);
    return 0;
}
