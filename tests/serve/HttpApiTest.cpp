// Request handling alone, against a backend that answers at once: what reaches the lines
// and what the answer says, for the cases a socket test cannot set up easily.

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serve/HttpApi.h"
#include "support/Json.h"

using device_link::LineEvent;
using device_link::WordCommand;

namespace {

using namespace testing_support;

// Answers Submit with whatever the test set, and remembers each unit.
class ScriptedBackend : public HttpBackend {
  public:
    std::vector<HeldLineStatus> Ports() override { return ports; }
    Accepted Submit(const std::string& portName, std::vector<WordCommand> unit,
                    const std::string& sender, std::function<void(UnitOutcome)> done) override {
        submitted.push_back({portName, sender, unit.size()});
        if (accepted == Accepted::Queued) {
            if (hold) {
                held = std::move(done);
            } else {
                done(outcome);
            }
        }
        return accepted;
    }
    int Subscribe(std::function<void(const LineEvent&)> l) override {
        listener = std::move(l);
        return 7;
    }
    void Unsubscribe(int token) override { unsubscribed = token; }

    struct Submitted {
        std::string port;
        std::string sender;
        std::size_t commands;
    };
    std::vector<HeldLineStatus> ports;
    Accepted accepted = Accepted::Queued;
    UnitOutcome outcome{true, {}, {}};
    bool hold = false;
    std::function<void(UnitOutcome)> held;
    std::vector<Submitted> submitted;
    std::function<void(const LineEvent&)> listener;
    int unsubscribed = 0;
};

HttpAccess Loopback() {
    std::string error;
    return {HostPolicyFor(*ParseListenAddress("127.0.0.1:8080", error), 8080, "hall"), ""};
}

HttpRequest Post(const std::string& path, const std::string& body) {
    return {"POST",
            path,
            {{"Host", "127.0.0.1:8080"}, {"Content-Type", "text/plain; charset=utf-8"}},
            body,
            false};
}

JsonValue Json(const HttpResponse& response) {
    std::string error;
    const std::optional<JsonValue> value = ParseJson(response.body, &error);
    EXPECT_TRUE(value) << error;
    return value.value_or(JsonValue{});
}

TEST(HttpApi, AnOddPortNameIsPassedOnWholeAndQuotedSafely) {
    ScriptedBackend backend;
    backend.ports = {{"/dev/pts/3", "/dev/pts/3", true},
                     {"COM\"1\n", "x\x01y", false},
                     {"COM\xFF", "\xE6\xB8", true}};
    HttpApi api(backend, Loopback());
    // A device path holds slashes, which reach the handler resolved.
    EXPECT_EQ(api.Handle(Post("/api/ports//dev/pts/3/commands", "key ok\n")).status, 200);
    ASSERT_EQ(backend.submitted.size(), 1u);
    EXPECT_EQ(backend.submitted[0].port, "/dev/pts/3");
    EXPECT_EQ(backend.submitted[0].sender, "web");

    backend.accepted = HttpBackend::Accepted::NoSuchPort;
    const HttpResponse missing = api.Handle(Post("/api/ports/COM\x1b[2J/commands", "key ok\n"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(Json(missing)["error"].string.find("'COM\\x1B[2J'"), std::string::npos)
        << missing.body;

    const HttpResponse ports =
        api.Handle({"GET", "/api/ports", {{"Host", "localhost:8080"}}, "", false});
    const JsonValue list = Json(ports);
    ASSERT_EQ(list.array.size(), 3u) << ports.body;
    EXPECT_EQ(list.array[1]["name"].string, "COM\"1\n");
    EXPECT_EQ(list.array[1]["device"].string, "x\x01y");
    EXPECT_EQ(list.array[1]["state"].string, "lost");
    // Bytes that are not UTF-8 become U+FFFD: the answer stays JSON.
    EXPECT_EQ(list.array[2]["name"].string, "COM\uFFFD");
    EXPECT_EQ(list.array[2]["device"].string, "\uFFFD\uFFFD");
}

TEST(HttpApi, AUnitCutShortAnswers503WithWhatWasSent) {
    ScriptedBackend backend;
    backend.outcome = {false, {"caption-off"}, "the line was lost"};
    HttpApi api(backend, Loopback());
    const HttpResponse response =
        api.Handle(Post("/api/ports/COM1/commands", "caption-off\ncaption hi\n"));
    EXPECT_EQ(response.status, 503);
    const JsonValue outcome = Json(response);
    EXPECT_FALSE(outcome["complete"].boolean);
    ASSERT_EQ(outcome["sent"].array.size(), 1u);
    EXPECT_EQ(outcome["sent"].array[0].string, "caption-off");
    EXPECT_EQ(outcome["error"].string, "the line was lost");
}

TEST(HttpApi, StopEndsAWaitAndRefusesNewUnits) {
    ScriptedBackend backend;
    backend.hold = true;
    HttpApi api(backend, Loopback());
    auto waiting = std::async(std::launch::async, [&] {
        return api.Handle(Post("/api/ports/COM1/commands", "key ok\n"));
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "answered before the unit was over";
    api.Stop();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiting.get().status, 503);
    // The line may still finish it later; nothing is left to answer.
    backend.held(UnitOutcome{true, {"key ok"}, {}});
    EXPECT_EQ(api.Handle(Post("/api/ports/COM1/commands", "key ok\n")).status, 503);
    EXPECT_EQ(backend.submitted.size(), 1u);
}

TEST(HttpApi, EventsAreOneLineOfJsonEachWhateverTheirText) {
    const std::string command =
        EventStreamText({LineEvent::Kind::CommandSent, "COM1", "caption-size large", "panel"});
    EXPECT_EQ(command,
              "event: command\ndata: {\"port\": \"COM1\", \"words\": \"caption-size large\", "
              "\"sender\": \"panel\"}\n\n");
    EXPECT_EQ(EventStreamText({LineEvent::Kind::Lost, "COM1", "", ""}),
              "event: lost\ndata: {\"port\": \"COM1\"}\n\n");
    EXPECT_EQ(EventStreamText({LineEvent::Kind::Back, "COM1", "", ""}),
              "event: back\ndata: {\"port\": \"COM1\"}\n\n");
    // A port name with line breaks cannot end the event early or forge another.
    const std::string odd =
        EventStreamText({LineEvent::Kind::Lost, "x\n\nevent: command\r\ndata: {}", "", ""});
    EXPECT_EQ(odd.find("\n\n"), odd.size() - 2) << odd;
    EXPECT_EQ(odd.find('\r'), std::string::npos) << odd;
}

TEST(HttpApi, TheBackendsEventsReachTheStreamsUntilTheApiGoes) {
    ScriptedBackend backend;
    {
        HttpApi api(backend, Loopback());
        const auto client = api.Events().Join();
        backend.listener({LineEvent::Kind::Back, "COM2", "", ""});
        std::string text;
        ASSERT_EQ(client->Wait(text, std::chrono::milliseconds(0)), EventClient::Next::Text);
        EXPECT_EQ(text, "event: back\ndata: {\"port\": \"COM2\"}\n\n");
    }
    EXPECT_EQ(backend.unsubscribed, 7);
}

TEST(HttpApi, ThePageComesWithAPolicyThatKeepsItToThisServer) {
    ScriptedBackend backend;
    HttpApi api(backend, Loopback());
    const HttpResponse page = api.Handle({"GET", "/", {{"Host", "127.0.0.1:8080"}}, "", false});
    ASSERT_EQ(page.status, 200);
    std::string policy;
    for (const HttpHeader& header : page.headers) {
        if (header.name == "Content-Security-Policy") {
            policy = header.value;
        }
    }
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
}

// How the body is framed is decided from the head, before a byte of the body is read:
// any head that two readers could take two ways is refused.
TEST(HttpApi, ABodyFramedTwoWaysIsRefusedFromItsHead) {
    ScriptedBackend backend;
    HttpApi api(backend, Loopback());
    struct Case {
        const char* name;
        std::vector<HttpHeader> framing;
        int status;  // 0: accepted
    };
    const std::string atBound = std::to_string(kMaxRequestBodyBytes);
    const std::string overBound = std::to_string(kMaxRequestBodyBytes + 1);
    const Case cases[] = {
        {"a length", {{"Content-Length", "7"}}, 0},
        {"the same length twice", {{"Content-Length", "7"}, {"content-length", " 7 "}}, 0},
        {"chunked", {{"Transfer-Encoding", "Chunked"}}, 0},
        {"at the bound", {{"Content-Length", atBound}}, 0},
        {"two lengths", {{"Content-Length", "7"}, {"Content-Length", "70"}}, 400},
        {"two lengths in one", {{"Content-Length", "7, 70"}}, 400},
        {"a list of one length", {{"Content-Length", "7, 7"}}, 400},
        {"signed", {{"Content-Length", "+7"}}, 400},
        {"negative", {{"Content-Length", "-7"}}, 400},
        {"empty", {{"Content-Length", ""}}, 400},
        {"beyond any number", {{"Content-Length", "99999999999999999999999"}}, 400},
        {"chunked and a length", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "7"}}, 400},
        {"a length and chunked", {{"Content-Length", "7"}, {"Transfer-Encoding", "chunked"}}, 400},
        {"chunked twice",
         {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
         400},
        {"another coding", {{"Transfer-Encoding", "gzip, chunked"}}, 400},
        {"over the bound", {{"Content-Length", overBound}}, 413},
    };
    for (const Case& c : cases) {
        HttpRequest request = Post("/api/ports/COM1/commands", "key ok\n");
        request.headers.insert(request.headers.end(), c.framing.begin(), c.framing.end());
        const std::optional<HttpResponse> refusal = api.CheckHead(request);
        EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.name;
        EXPECT_EQ(api.Handle(request).status, c.status ? c.status : 200) << c.name;
    }
    EXPECT_EQ(backend.submitted.size(), 4u) << "only the accepted ones";
}

TEST(HttpApi, ABodyThatCameTooLateSendsNothing) {
    ScriptedBackend backend;
    HttpApi api(backend, Loopback());
    HttpRequest request = Post("/api/ports/COM1/commands", "key ok\n");
    request.bodyLate = true;
    const HttpResponse response = api.Handle(request);
    EXPECT_EQ(response.status, 408);
    EXPECT_NE(Json(response)["error"].string.find("within 5 s"), std::string::npos)
        << response.body;
    EXPECT_TRUE(backend.submitted.empty());
}

TEST(HttpApi, AnAnswerIsWrittenWholeWithHowTheConnectionGoesOn) {
    ScriptedBackend backend;
    backend.ports = {{"COM1", "/dev/ttyUSB0", true}};
    HttpApi api(backend, Loopback());
    const std::string date = "Thu, 17 Dec 2026 14:16:25 GMT";
    const HttpResponse list =
        api.Handle({"GET", "/api/ports", {{"Host", "127.0.0.1:8080"}}, "", false});
    const std::string kept = ResponseText(list, date, true);
    EXPECT_EQ(kept.rfind("HTTP/1.1 200 OK\r\nDate: " + date + "\r\nConnection: keep-alive\r\n", 0),
              0u)
        << kept;
    EXPECT_NE(kept.find("\r\nContent-Length: " + std::to_string(list.body.size()) + "\r\n"),
              std::string::npos)
        << kept;
    EXPECT_EQ(kept.find("\r\n\r\n") + 4, kept.size() - list.body.size()) << kept;
    EXPECT_NE(ResponseText(list, date, false).find("\r\nConnection: close\r\n"), std::string::npos);
    const HttpResponse refused =
        api.Handle({"PUT", "/api/ports", {{"Host", "127.0.0.1:8080"}}, "", false});
    EXPECT_EQ(ResponseText(refused, date, true).rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0),
              0u);
    // A stream has no length and no next request; its preamble goes with its head.
    const HttpResponse stream =
        api.Handle({"GET", "/api/events", {{"Host", "127.0.0.1:8080"}}, "", false});
    const std::string streamText = ResponseText(stream, date, true);
    EXPECT_EQ(streamText.find("Content-Length"), std::string::npos) << streamText;
    EXPECT_NE(streamText.find("\r\nConnection: close\r\n"), std::string::npos) << streamText;
    EXPECT_EQ(streamText.find("\r\n\r\n") + 4, streamText.size() - EventStreamPreamble().size());

    struct Case {
        const char* version;
        std::vector<HttpHeader> headers;
        bool keepAlive;
    };
    const Case cases[] = {
        {"1.1", {}, true},
        {"1.1", {{"Connection", "close"}}, false},
        {"1.1", {{"connection", "Upgrade, Close"}}, false},
        {"1.0", {}, false},
        {"1.0", {{"Connection", "Keep-Alive"}}, true},
    };
    for (const Case& c : cases) {
        HttpRequest request{"GET", "/", c.headers, "", false};
        request.version = c.version;
        EXPECT_EQ(AsksToKeepAlive(request), c.keepAlive) << c.version;
    }
}

}  // namespace
