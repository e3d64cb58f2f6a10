// The HTTP side on a real socket, with real clients over loopback (curl, and a client that
// says exactly what goes on the wire), in front of real lines on pseudo-terminals: the
// bytes and pauses a request puts on the line, every way a request is refused with nothing
// sent, clients that are slow on purpose, and the event stream.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PtyLines.h"
#include "ServeFixture.h"
#include "serve/HttpApi.h"
#include "serve/HttpServer.h"
#include "support/HttpClient.h"
#include "support/Json.h"
#include "support/LineRecorder.h"
#include "support/PseudoTerminal.h"
#include "support/Ser2net.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr char kToken[] = "correct-horse-battery-staple";

const char kEvening[] =
    "# Evening: red on black, at the bottom.\n"
    "caption-colour red\n"
    "caption-background black\n"
    "caption The building closes at 22:00 tonight.\n"
    "caption-on\n";

// One pseudo-terminal line held as COM1, served on a free loopback port.
class HttpServing : public ::testing::Test {
  protected:
    void Serve(const std::string& token = "") {
        ASSERT_TRUE(lines.Add("COM1", wall.SlavePath()));
        std::string error;
        ListenAddress address = *ParseListenAddress("127.0.0.1:0", error);
        server = HttpServer::Start(lines, address, token, error);
        ASSERT_NE(server, nullptr) << error;
        port = server->Port();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }

    PseudoTerminal wall;
    LineRecorder line{wall};
    PtyLines lines;
    std::unique_ptr<HttpServer> server;
    int port = 0;
};

// The server's end of the loopback connection `client` made to `serverPort`, found among
// this process's descriptors (the server runs in it), or -1.
int ServerEndOf(int client, int serverPort) {
    sockaddr_in mine{};
    socklen_t size = sizeof mine;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &size);
    DIR* folder = ::opendir("/proc/self/fd");
    int found = -1;
    while (const dirent* entry = folder != nullptr ? ::readdir(folder) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        if (fd != client &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == serverPort &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 &&
            peer.sin_port == mine.sin_port) {
            found = fd;
        }
    }
    if (folder != nullptr) {
        ::closedir(folder);
    }
    return found;
}

JsonValue Parsed(const std::string& text) {
    std::string error;
    std::optional<JsonValue> value = ParseJson(text, &error);
    EXPECT_TRUE(value.has_value()) << error;
    return value.value_or(JsonValue{});
}

TEST_F(HttpServing, AScriptFromCurlGoesOutWholeWithItsPausesAndSaysWhatWasSent) {
    const std::vector<ExpectedFrame> expected = FramesOfScript(kEvening);
    Serve();
    const CurlResult reply = Curl({"-X", "POST", "-H", "Content-Type: text/plain", "--data-binary",
                                   kEvening, Url("/api/ports/COM1/commands")});
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The answer comes once the frames are out: they are on the line already.
    EXPECT_EQ(line.Count(), AllBytes(expected).size());
    ExpectFramesAndGaps(line.FramesFrom(0), expected);

    const JsonValue outcome = Parsed(reply.body);
    EXPECT_EQ(outcome["port"].string, "COM1");
    EXPECT_TRUE(outcome["complete"].boolean);
    std::vector<std::string> sent;
    for (const JsonValue& words : outcome["sent"].array) {
        sent.push_back(words.string);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"caption-colour red", "caption-background black",
                                              "caption", "caption-on"}));
}

TEST_F(HttpServing, PortsAreListedWithTheirDeviceAndState) {
    Serve();
    const CurlResult reply = Curl({Url("/api/ports")});
    ASSERT_EQ(reply.status, 200);
    const JsonValue ports = Parsed(reply.body);
    ASSERT_EQ(ports.array.size(), 1u) << reply.body;
    EXPECT_EQ(ports.array[0]["name"].string, "COM1");
    EXPECT_EQ(ports.array[0]["device"].string, wall.SlavePath());
    EXPECT_EQ(ports.array[0]["state"].string, "open");
}

// Every refusal: its status, a word its message must hold, and nothing on the line.
struct Refused {
    const char* name;
    HttpCall call;
    int status;
    const char* says;
};

TEST_F(HttpServing, RefusedRequestsSendNothing) {
    Serve();
    const std::string host = Host();
    const std::string commands = "/api/ports/COM1/commands";
    const std::string big(kMaxRequestBodyBytes + 1, '#');
    const Refused cases[] = {
        {"foreign Host (DNS rebinding)",
         {"POST", commands, {{"Host", "evil.example:" + std::to_string(port)}}, "caption-on\n"},
         403,
         "Host"},
        {"our address on another port",
         {"POST", commands, {{"Host", "127.0.0.1:1"}}, "key ok\n"},
         403,
         "Host"},
        {"Host given twice",
         {"POST", commands, {{"Host", host}, {"Host", "evil.example"}}, "key ok\n"},
         403,
         "Host"},
        {"foreign Origin (cross-site page)",
         {"POST", commands, {{"Origin", "http://evil.example"}}, "caption-on\n"},
         403,
         "sites"},
        {"opaque Origin", {"POST", commands, {{"Origin", "null"}}, "caption-on\n"}, 403, "sites"},
        {"Origin on another port",
         {"POST", commands, {{"Origin", "http://127.0.0.1:1"}}, "caption-on\n"},
         403,
         "sites"},
        {"a bad word", {"POST", commands, {}, "caption-on\ncaption-size huge\n"}, 400, "'huge'"},
        {"a bad word after good ones",
         {"POST", commands, {}, "key ok\nkey ok\nbogus\n"},
         400,
         "line 3: 'bogus'"},
        {"no command", {"POST", commands, {}, "# nothing\n\n"}, 400, "no command"},
        {"form data",
         {"POST",
          commands,
          {{"Content-Type", "application/x-www-form-urlencoded"}},
          "caption-on\n"},
         415,
         "text/plain"},
        {"body too large", {"POST", commands, {}, big}, 413, "bytes"},
        {"port not held", {"POST", "/api/ports/COM7/commands", {}, "caption-on\n"}, 404, "COM7"},
        {"GET on commands", {"GET", commands, {}, ""}, 405, "POST"},
        {"unknown path", {"GET", "/api/walls", {}, ""}, 404, "/api/walls"},
        {"page by POST", {"POST", "/", {}, "caption-on\n"}, 405, "GET"},
    };
    for (const Refused& c : cases) {
        const HttpReply reply = Http(port, c.call);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        const JsonValue error = Parsed(reply.body);
        EXPECT_NE(error["error"].string.find(c.says), std::string::npos)
            << c.name << ": " << reply.body;
    }
    EXPECT_EQ(lines.Submitted(), 1) << "only the port that is not held reaches the lines";
    EXPECT_EQ(line.AllBytes(), Bytes{});
}

TEST_F(HttpServing, WithATokenOnlyTheRightBearerIsServed) {
    Serve(kToken);
    const std::string commands = "/api/ports/COM1/commands";
    const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> refused[] = {
        {"no token", {}},
        {"wrong token", {{"Authorization", "Bearer correct-horse-battery-stapl"}}},
        {"longer token", {{"Authorization", std::string("Bearer ") + kToken + "x"}}},
        {"other scheme", {{"Authorization", std::string("Basic ") + kToken}}},
        {"token in two headers",
         {{"Authorization", std::string("Bearer ") + kToken}, {"Authorization", "Bearer x"}}},
    };
    for (const auto& [name, headers] : refused) {
        for (const char* path : {"/api/ports", "/api/events"}) {
            const HttpReply reply = Http(port, {"GET", path, headers, ""});
            EXPECT_EQ(reply.status, 401) << name << " " << path;
            EXPECT_EQ(reply.Header("WWW-Authenticate"), "Bearer") << name;
        }
        EXPECT_EQ(Http(port, {"POST", commands, headers, "caption-on\n"}).status, 401) << name;
    }
    EXPECT_EQ(line.AllBytes(), Bytes{});

    // The page itself holds no secret: it loads, and asks for the token.
    EXPECT_EQ(Http(port, {"GET", "/", {}, ""}).status, 200);
    const CurlResult ok =
        Curl({"-H", std::string("Authorization: Bearer ") + kToken, "-H",
              "Content-Type: text/plain", "--data-binary", "key ok", Url(commands)});
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(HexText(line.AllBytes()), HexText(AllBytes(FramesOfScript("key ok\n"))));
}

TEST_F(HttpServing, OversizedHeadsAndBodiesAreRefusedUnread) {
    Serve();
    const std::string commands = "/api/ports/COM1/commands";
    // A head beyond the bound: refused (or the connection closed) before any handler.
    const HttpReply head = Http(port, {"POST",
                                       commands,
                                       {{"X-Padding", std::string(2 * kMaxRequestHeadBytes, 'a')}},
                                       "caption-on\n"});
    EXPECT_TRUE(head.status == 0 || head.status == 413 || head.status == 431 || head.status == 400)
        << head.status;
    // A body announced as huge is refused at once, without waiting for it.
    const auto start = Clock::now();
    const std::string huge = RawExchange(port,
                                         "POST " + commands + " HTTP/1.1\r\nHost: " + Host() +
                                             "\r\nContent-Length: 1000000000\r\n\r\ncaption-on\n",
                                         3000, "bytes\"}");
    EXPECT_EQ(huge.rfind("HTTP/1.1 413", 0), 0u) << huge;
    EXPECT_LT(Clock::now() - start, Milliseconds(2000));
    // A chunked body that keeps coming past the bound.
    std::string chunked = "POST " + commands + " HTTP/1.1\r\nHost: " + Host() +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 20; ++i) {
        chunked += "1000\r\n" + std::string(0x1000, '#') + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const std::string reply = RawExchange(port, chunked, 3000);
    EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply.substr(0, 200);
    EXPECT_EQ(line.AllBytes(), Bytes{});
    // And the server still serves.
    EXPECT_EQ(Http(port, {"POST", commands, {}, "key ok\n"}).status, 200);
}

// A body that stops short, by the client closing or stalling, is never half sent.
TEST_F(HttpServing, ABodyCutShortSendsNothing) {
    Serve();
    const std::string head = "POST /api/ports/COM1/commands HTTP/1.1\r\nHost: " + Host() + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        bool closeWrite;  // else the client stalls
    };
    const Case cases[] = {
        {"length, then closed", head + "Content-Length: 40\r\n\r\ncaption-on\nkey ok\n", true},
        {"chunked, then closed", head + "Transfer-Encoding: chunked\r\n\r\nB\r\ncaption-on\n\r\n",
         true},
        {"length, then stalled", head + "Content-Length: 40\r\n\r\ncaption-on\nkey ok\n", false},
    };
    for (const Case& c : cases) {
        const int fd = ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        ::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        if (c.closeWrite) {
            ::shutdown(fd, SHUT_WR);
        }
        std::string reply;
        const auto deadline = Clock::now() + Milliseconds(kRequestTimeoutMs + 3000);
        while (Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            char buffer[1024];
            if (::poll(&p, 1, 100) > 0) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                reply.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        EXPECT_EQ(reply.find("HTTP/1.1 200"), std::string::npos) << c.name << ": " << reply;
    }
    EXPECT_EQ(lines.Submitted(), 0);
    EXPECT_EQ(line.AllBytes(), Bytes{});
}

// A client that sends its request one byte a second holds only its own connection: others
// are served meanwhile, and the server gives up on it after the request timeout.
TEST_F(HttpServing, AOneByteASecondClientHoldsUpNobodyAndIsCutOff) {
    Serve();
    const std::string request = "POST /api/ports/COM1/commands HTTP/1.1\r\nHost: " + Host() +
                                "\r\nContent-Length: 11\r\n\r\ncaption-on\n";
    const int slow = ConnectLoopback(port);
    ASSERT_GE(slow, 0);
    std::atomic<bool> cutOff{false};
    std::atomic<int> bytesSent{0};
    const auto start = Clock::now();
    std::thread dribble([&] {
        for (char c : request) {
            if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1) {
                break;
            }
            ++bytesSent;
            pollfd p{slow, POLLIN | POLLRDHUP, 0};
            // Waits a second between bytes, watching for the server closing on us.
            if (::poll(&p, 1, 1000) > 0) {
                char buffer[256];
                if (::recv(slow, buffer, sizeof buffer, MSG_DONTWAIT) <= 0 ||
                    (p.revents & POLLRDHUP)) {
                    cutOff = true;
                    break;
                }
            }
        }
    });
    std::this_thread::sleep_for(Milliseconds(1500));
    for (int i = 0; i < 3; ++i) {
        const auto asked = Clock::now();
        const HttpReply reply = Http(port, {"POST", "/api/ports/COM1/commands", {}, "key ok\n"});
        EXPECT_EQ(reply.status, 200);
        // The frame and its 100 ms pause, and nothing of the slow client's.
        EXPECT_LT(Clock::now() - asked, Milliseconds(1000)) << "request " << i;
    }
    dribble.join();
    ::close(slow);
    EXPECT_TRUE(cutOff) << "the slow client still had its connection after " << bytesSent
                        << " bytes";
    EXPECT_LT(Clock::now() - start, Milliseconds(kRequestTimeoutMs + 3000));
    EXPECT_EQ(HexText(line.AllBytes()),
              HexText(AllBytes(FramesOfScript("key ok\nkey ok\nkey ok\n"))));
}

TEST_F(HttpServing, EveryStreamHearsEachCommandAndWhoSentIt) {
    Serve();
    EventReader first(port, Host());
    EventReader second(port, Host());
    ASSERT_NE(first.ReadUntil("retry:", 3000).find("text/event-stream"), std::string::npos);
    second.ReadUntil("retry:", 3000);
    // A reader that never reads holds up neither the line nor the others.
    const int stalled = ConnectLoopback(port);
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n";
    ::send(stalled, request.data(), request.size(), MSG_NOSIGNAL);

    ASSERT_EQ(
        Http(port, {"POST", "/api/ports/COM1/commands", {}, "caption-size large\nkey ok\n"}).status,
        200);
    const std::string want =
        "event: command\ndata: {\"port\": \"COM1\", \"words\": \"key ok\", \"sender\": "
        "\"web\"}\n\n";
    for (EventReader* reader : {&first, &second}) {
        const std::string& text = reader->ReadUntil(want, 3000);
        const std::size_t size = text.find("\"caption-size large\"");
        const std::size_t key = text.find(want);
        EXPECT_NE(size, std::string::npos) << text;
        EXPECT_NE(key, std::string::npos) << text;
        EXPECT_LT(size, key) << "in the order sent";
    }
    ::close(stalled);
}

TEST_F(HttpServing, ALostLineAnswers503AndTheStreamsHearOfIt) {
    Serve();
    EventReader reader(port, Host());
    reader.ReadUntil("retry:", 3000);
    line.Stop();
    wall.HangUp();
    // The first send finds the line gone; the next is refused before anything is queued.
    const HttpReply cut =
        Http(port, {"POST", "/api/ports/COM1/commands", {}, "key ok\nkey menu\n"});
    EXPECT_EQ(cut.status, 503) << cut.body;
    EXPECT_FALSE(Parsed(cut.body)["complete"].boolean) << cut.body;
    EXPECT_NE(reader.ReadUntil("event: lost", 3000).find("event: lost\ndata: {\"port\": \"COM1\"}"),
              std::string::npos);
    const HttpReply refused = Http(port, {"POST", "/api/ports/COM1/commands", {}, "key ok\n"});
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(Parsed(refused.body)["error"].string.find("lost"), std::string::npos) << refused.body;
    EXPECT_EQ(Parsed(Http(port, {"GET", "/api/ports", {}, ""}).body).array.at(0)["state"].string,
              "lost");
}

TEST_F(HttpServing, StoppingEndsStreamsAndFreesThePort) {
    Serve();
    EventReader reader(port, Host());
    reader.ReadUntil("retry:", 3000);
    const auto start = Clock::now();
    server.reset();
    EXPECT_LT(Clock::now() - start, Milliseconds(3000));
    reader.ReadUntil("never comes", 1000);
    EXPECT_TRUE(reader.Closed());
    EXPECT_LT(ConnectLoopback(port), 0) << "still listening";
}

// A small write (an event, the last part of an answer) goes out at once, not held back
// until the client acknowledges the one before, which a client does only after 40 ms.
TEST_F(HttpServing, SmallWritesAreNotHeldBackForAnAcknowledgement) {
    Serve();
    const int client = ConnectLoopback(port);
    ASSERT_GE(client, 0);
    const std::string request = "GET /api/ports HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    pollfd p{client, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    const int server = ServerEndOf(client, port);
    ASSERT_GE(server, 0);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(::getsockopt(server, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_EQ(noDelay, 1);
    ::close(client);
}

TEST(HttpServerStart, AnAddressOtherThanLoopbackNeedsAToken) {
    PtyLines lines;
    std::string error;
    const ListenAddress any = *ParseListenAddress("0.0.0.0:0", error);
    EXPECT_EQ(HttpServer::Start(lines, any, "", error), nullptr);
    EXPECT_NE(error.find("--token-file"), std::string::npos) << error;
    // A port in use is a message, not a crash.
    const int taken = FreeLoopbackPort();
    const ListenAddress first = *ParseListenAddress("127.0.0.1:" + std::to_string(taken), error);
    std::unique_ptr<HttpServer> holder = HttpServer::Start(lines, first, "", error);
    ASSERT_NE(holder, nullptr) << error;
    error.clear();
    EXPECT_EQ(HttpServer::Start(lines, first, "", error), nullptr);
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(taken)), std::string::npos)
        << error;
}

}  // namespace
