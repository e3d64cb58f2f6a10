// The real lcdwall-serve with its HTTP side: several lines each getting their own
// commands, commands of other senders heard on the event stream, its options refused
// before anything is held, an end by signal with a page connected, the token it makes or
// is told to do without, and hostile clients on raw sockets: slow bodies, bodies sent
// before proof of who sends, pre-flight requests, ambiguous framing, pages that leave, and
// kept-alive connections whose answers must not wait.

#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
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

#include "ServeFixture.h"
#include "ServeProcess.h"
#include "serve/HttpApi.h"
#include "support/HttpClient.h"
#include "support/Json.h"
#include "support/LineRecorder.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/Ser2net.h"
#include "support/TempDir.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr int kEndMs = 5000;
// "At once": far sooner than the kRequestTimeoutMs a body may take, on a busy machine.
constexpr int kAtOnceMs = 3000;

// Reads one whole answer off `fd` (its head, then as many bytes as its Content-Length
// says), or what came until the peer closed or timeoutMs passed.
std::string ReadAnswer(int fd, int timeoutMs) {
    const auto deadline = Clock::now() + Milliseconds(timeoutMs);
    std::string in;
    for (;;) {
        const std::size_t end = in.find("\r\n\r\n");
        const std::size_t length = in.find("\r\nContent-Length: ");
        if (end != std::string::npos && length != std::string::npos && length < end &&
            in.size() >= end + 4 + std::strtoull(in.c_str() + length + 18, nullptr, 10)) {
            return in;
        }
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            return in;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return in;
        }
        in.append(buffer, static_cast<std::size_t>(n));
    }
}

// Whether the peer closed `fd` within timeoutMs (whatever it sent before).
bool ClosedWithin(int fd, int timeoutMs) {
    const auto deadline = Clock::now() + Milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
            return true;
        }
    }
}

std::uint32_t DataSegmentsIn(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    EXPECT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
    return info.tcpi_data_segs_in;
}

class ServeHttp : public ::testing::Test {
  protected:
    std::string Host(const ServeProcess& serve) const {
        return "127.0.0.1:" + std::to_string(serve.Port());
    }

    TempDir scratch;
    PortsDir ports;
    PseudoTerminal wall1;
    PseudoTerminal wall2;
    LineRecorder line1{wall1};
    LineRecorder line2{wall2};
};

TEST_F(ServeHttp, EachHeldLineGetsTheCommandsSentToIt) {
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--device", wall2.SlavePath(), "--http", "127.0.0.1:0"});
    const std::string to1 = "caption-colour red\ncaption Hall A\ncaption-on\n";
    const std::string to2 = "led-on\nled-cut 0 0 1920 1200\n";
    // The second port is named by its device, which the path carries escaped.
    std::string escaped;
    for (char c : wall2.SlavePath()) {
        escaped += c == '/' ? std::string("%2F") : std::string(1, c);
    }
    const std::string bearer = "Authorization: Bearer " + serve.Token();
    const CurlResult one = Curl({"-H", bearer, "-H", "Content-Type: text/plain", "--data-binary",
                                 to1, serve.Url() + "api/ports/COM1/commands"});
    const CurlResult two = Curl({"-H", bearer, "-H", "Content-Type: text/plain", "--data-binary",
                                 to2, serve.Url() + "api/ports/" + escaped + "/commands"});
    EXPECT_EQ(one.status, 200) << one.body << serve.Log();
    EXPECT_EQ(two.status, 200) << two.body << serve.Log();
    ExpectFramesAndGaps(line1.FramesFrom(0), FramesOfScript(to1));
    ExpectFramesAndGaps(line2.FramesFrom(0), FramesOfScript(to2));

    std::string error;
    const std::optional<JsonValue> list =
        ParseJson(Curl({"-H", bearer, serve.Url() + "api/ports"}).body, &error);
    ASSERT_TRUE(list) << error;
    ASSERT_EQ(list->array.size(), 2u);
    EXPECT_EQ(list->array[0]["name"].string, "COM1");
    EXPECT_EQ(list->array[0]["state"].string, "open");
    EXPECT_EQ(list->array[1]["name"].string, wall2.SlavePath());
}

TEST_F(ServeHttp, TheStreamHearsWhatOtherSendersSendAndWhoTheyAre) {
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    EventReader reader(serve.Port(), Host(serve), serve.Token());
    reader.ReadUntil("retry:", 3000);
    // lcdwall-send for a held port hands its commands to the holder.
    ChildOptions send;
    send.argv = {LCDWALL_SEND_EXECUTABLE, "--port", "COM1", "key", "menu"};
    const CommandResult sent = RunCommand(send, 20000);
    EXPECT_TRUE(sent.status.Clean()) << sent.errorOutput;
    const std::string want =
        "event: command\ndata: {\"port\": \"COM1\", \"words\": \"key menu\", \"sender\": "
        "\"script\"}";
    EXPECT_NE(reader.ReadUntil(want, 5000).find(want), std::string::npos)
        << reader.ReadUntil("", 0);
    EXPECT_EQ(HexText(line1.AllBytes()), HexText(AllBytes(FramesOfScript("key menu\n"))));
}

TEST_F(ServeHttp, RefusesBadHttpOptionsBeforeHoldingAnything) {
    ports.Link("com1", wall1.SlavePath());
    WriteFileBytes(scratch.File("short-token"), "abc\n");
    WriteFileBytes(scratch.File("token"), "Zq8x4Lr2Vn7Tb1Ws-hall\n");
    const int taken = FreeLoopbackPort();
    ServeProcess holder({"--port", "COM1", "--http", "127.0.0.1:" + std::to_string(taken)});
    ASSERT_EQ(holder.Port(), taken);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {{"--device", "/dev/null", "--http", "0.0.0.0:8080"}, 2, "expected --token-file FILE too"},
        {{"--device", "/dev/null", "--http", "wall.example:8080"}, 2, "is not an IPv4 address"},
        {{"--device", "/dev/null", "--http", "127.0.0.1"}, 2, "has no port"},
        {{"--device", "/dev/null", "--token-file", scratch.File("short-token")}, 2, "3 characters"},
        {{"--device", "/dev/null", "--http", "127.0.0.1:0", "--token-file", scratch.File("none")},
         2,
         "cannot read the token file"},
        {{"--device", wall2.SlavePath(), "--http", "127.0.0.1:" + std::to_string(taken)},
         3,
         "cannot listen on 127.0.0.1:" + std::to_string(taken)},
        {{"--device", "/dev/null", "--http", "0.0.0.0:8080", "--no-token"},
         2,
         "expected --token-file FILE too (--no-token is for loopback only)"},
        {{"--device", "/dev/null", "--no-token"}, 2, "--no-token: expected --http ADDRESS:PORT"},
        {{"--device", "/dev/null", "--http", "127.0.0.1:0", "--no-token", "--token-file",
          scratch.File("token")},
         2,
         "expected one of them, not both"},
    };
    for (const Case& c : cases) {
        ChildOptions options;
        options.argv = {LCDWALL_SERVE_EXECUTABLE};
        options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
        const CommandResult result = RunCommand(options, 20000);
        EXPECT_EQ(result.status.code, c.exitCode) << c.says << ": " << result.errorOutput;
        EXPECT_NE(result.errorOutput.find(c.says), std::string::npos) << result.errorOutput;
    }
    EXPECT_EQ(line2.AllBytes(), Bytes{});
}

TEST_F(ServeHttp, ARequestForAnotherHostIsRefusedByTheProgramToo) {
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "localhost:0"});
    const HttpReply foreign = Http(
        serve.Port(),
        {"POST",
         "/api/ports/COM1/commands",
         {{"Host", "wall.evil.example:" + std::to_string(serve.Port())}, serve.Authorization()},
         "caption-on\n"});
    EXPECT_EQ(foreign.status, 403);
    const HttpReply local =
        Http(serve.Port(),
             {"POST",
              "/api/ports/COM1/commands",
              {{"Host", "localhost:" + std::to_string(serve.Port())}, serve.Authorization()},
              "caption-on\n"});
    EXPECT_EQ(local.status, 200) << local.body;
    EXPECT_EQ(HexText(line1.AllBytes()), HexText(AllBytes(FramesOfScript("caption-on\n"))));
}

TEST_F(ServeHttp, EndsPromptlyOnSigtermWithAPageConnectedAndARequestWaiting) {
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    EventReader reader(serve.Port(), Host(serve), serve.Token());
    reader.ReadUntil("retry:", 3000);
    // A long caption: 50 chunks, 200 ms apart.
    HttpReply answer;
    std::thread waiting([&] {
        answer = Http(serve.Port(),
                      {"POST",
                       "/api/ports/COM1/commands",
                       {serve.Authorization()},
                       "caption " + std::string(500, 'x') + "\n"},
                      20000);
    });
    ASSERT_TRUE(line1.WaitForCount(14, 5000));
    const auto start = Clock::now();
    serve.Child().Signal(SIGTERM);
    const std::optional<ExitStatus> ended = serve.Child().WaitForExit(kEndMs);
    waiting.join();
    ASSERT_TRUE(ended) << serve.Log();
    EXPECT_TRUE(ended->Clean()) << Describe(*ended);
    EXPECT_LT(Clock::now() - start, Milliseconds(kEndMs));
    reader.ReadUntil("never comes", 500);
    EXPECT_TRUE(reader.Closed());
    // The request was answered, with the caption cut short.
    EXPECT_EQ(answer.status, 503) << answer.body;
}

TEST_F(ServeHttp, WithoutATokenFileATokenIsMadeAndEveryApiRequestNeedsIt) {
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    const std::string token = serve.Token();
    // 32 random bytes in base64url: nothing in the address to escape.
    EXPECT_EQ(token.size(), 43u) << serve.Log();
    EXPECT_EQ(
        token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << token;
    const std::string commands = "/api/ports/COM1/commands";
    const std::pair<std::string, std::string> wrong = {"Authorization",
                                                       "Bearer " + token.substr(1) + "x"};
    const HttpCall refused[] = {
        {"GET", "/api/ports", {}, ""},
        {"GET", "/api/events", {}, ""},
        {"POST", commands, {}, "key ok\n"},
        {"POST", commands, {wrong}, "key ok\n"},
    };
    for (const HttpCall& call : refused) {
        const HttpReply reply = Http(serve.Port(), call);
        EXPECT_EQ(reply.status, 401) << call.method << " " << call.path << ": " << reply.body;
    }
    EXPECT_EQ(line1.AllBytes(), Bytes{});
    // The page holds no secret: it loads, and takes the token from its address.
    EXPECT_EQ(Http(serve.Port(), {"GET", "/", {}, ""}).status, 200);
    const HttpReply sent =
        Http(serve.Port(), {"POST", commands, {serve.Authorization()}, "key ok\n"});
    EXPECT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(HexText(line1.AllBytes()), HexText(AllBytes(FramesOfScript("key ok\n"))));
    // Each run makes its own.
    ServeProcess other({"--device", wall2.SlavePath(), "--http", "127.0.0.1:0"});
    EXPECT_EQ(other.Token().size(), 43u) << other.Log();
    EXPECT_NE(other.Token(), token);
}

TEST_F(ServeHttp, NoTokenAtAllOnlyWhenAskedForByNameAndSaidInTheLog) {
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0", "--no-token"});
    EXPECT_TRUE(serve.WaitForLog("no token is asked for (--no-token)", 5000)) << serve.Log();
    EXPECT_EQ(serve.Log().find("?token="), std::string::npos) << serve.Log();
    const HttpReply sent =
        Http(serve.Port(), {"POST", "/api/ports/COM1/commands", {}, "key menu\n"});
    EXPECT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(HexText(line1.AllBytes()), HexText(AllBytes(FramesOfScript("key menu\n"))));
}

// Every refusal that the head alone decides comes before any of the body: a client that
// sends only the head is answered at once, and the connection ends.
TEST_F(ServeHttp, ARequestRefusedByItsHeadIsAnsweredWithoutWaitingForItsBody) {
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    const std::string bearer = "Authorization: Bearer " + serve.Token() + "\r\n";
    const std::string host = "Host: " + Host(serve) + "\r\n";
    // A client that waits for leave to send its body never gets it, either.
    const std::string script =
        "Content-Type: text/plain\r\nContent-Length: 40\r\nExpect: 100-continue\r\n";
    const std::string commands = "POST /api/ports/COM1/commands HTTP/1.1\r\n";
    struct Case {
        const char* name;
        std::string head;
        const char* status;
    };
    const Case cases[] = {
        {"no token", commands + host + script, "HTTP/1.1 401"},
        {"a wrong token",
         commands + host + "Authorization: Bearer nope-nope-nope-nope\r\n" + script,
         "HTTP/1.1 401"},
        {"another site's page",
         commands + host + "Origin: http://evil.example\r\n" + bearer + script, "HTTP/1.1 403"},
        {"a foreign Host", commands + "Host: evil.example\r\n" + bearer + script, "HTTP/1.1 403"},
        {"no such route", "POST /api/walls HTTP/1.1\r\n" + host + bearer + script, "HTTP/1.1 404"},
        {"not a script",
         commands + host + bearer + "Content-Type: text/html\r\nContent-Length: 40\r\n",
         "HTTP/1.1 415"},
        {"too long", commands + host + bearer + "Content-Length: 70000\r\n", "HTTP/1.1 413"},
    };
    for (const Case& c : cases) {
        const int fd = ConnectLoopback(serve.Port());
        ASSERT_GE(fd, 0);
        const std::string head = c.head + "\r\n";
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(head.size()));
        const auto start = Clock::now();
        const std::string answer = ReadAnswer(fd, kAtOnceMs);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.name << ": " << answer;
        EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << c.name;
        EXPECT_LT(Clock::now() - start, Milliseconds(kAtOnceMs)) << c.name;
        // Its body was never read, so the connection cannot take another request.
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.name << ": " << answer;
        EXPECT_TRUE(ClosedWithin(fd, kAtOnceMs)) << c.name;
        ::close(fd);
    }
    EXPECT_EQ(line1.AllBytes(), Bytes{});
}

// A client that asks leave to send its body gets it once the head has passed, at once.
TEST_F(ServeHttp, AClientWaitingForLeaveToSendItsBodyGetsItAtOnce) {
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    const int fd = ConnectLoopback(serve.Port());
    ASSERT_GE(fd, 0);
    const std::string head = "POST /api/ports/COM1/commands HTTP/1.1\r\nHost: " + Host(serve) +
                             "\r\nAuthorization: Bearer " + serve.Token() +
                             "\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n"
                             "Expect: 100-continue\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    std::string leave(25, '\0');
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kAtOnceMs), 1) << "no leave to send the body";
    leave.resize(
        static_cast<std::size_t>(std::max<ssize_t>(0, ::recv(fd, leave.data(), leave.size(), 0))));
    EXPECT_EQ(leave, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_EQ(::send(fd, "key ok\n", 7, MSG_NOSIGNAL), 7);
    const std::string answer = ReadAnswer(fd, 10000);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    ::close(fd);
    EXPECT_EQ(HexText(line1.AllBytes()), HexText(AllBytes(FramesOfScript("key ok\n"))));
}

// A hundred clients with the token that send their bodies one byte every 2 s: a GET and a
// command from someone else are answered at once meanwhile, and each slow client is cut
// off once its request has had its 5 s, with nothing of it sent.
TEST_F(ServeHttp, SlowBodiesHoldUpNobodyAndAreCutOffAtTheirDeadline) {
    constexpr int kSlowClients = 100;
    constexpr int kByteEveryMs = 2000;
    constexpr int kBodyBytes = 64;  // 128 s at that pace
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    const std::string head =
        "POST /api/ports/COM1/commands HTTP/1.1\r\nHost: " + Host(serve) +
        "\r\nAuthorization: Bearer " + serve.Token() +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(kBodyBytes) +
        "\r\n\r\n#";
    std::vector<int> slow;
    const auto start = Clock::now();
    for (int i = 0; i < kSlowClients; ++i) {
        slow.push_back(ConnectLoopback(serve.Port()));
        ASSERT_GE(slow.back(), 0);
        ASSERT_EQ(::send(slow.back(), head.data(), head.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(head.size()));
    }
    std::atomic<bool> done{false};
    std::thread dribble([&] {
        while (!done) {
            std::this_thread::sleep_for(Milliseconds(kByteEveryMs));
            for (const int fd : slow) {
                ::send(fd, "#", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
    });
    std::this_thread::sleep_for(Milliseconds(500));  // all of them have started
    const auto asked = Clock::now();
    const HttpReply list =
        Http(serve.Port(), {"GET", "/api/ports", {serve.Authorization()}, ""}, kAtOnceMs);
    EXPECT_EQ(list.status, 200);
    EXPECT_LT(Clock::now() - asked, Milliseconds(kAtOnceMs));
    const HttpReply sent =
        Http(serve.Port(),
             {"POST", "/api/ports/COM1/commands", {serve.Authorization()}, "key ok\n"}, kAtOnceMs);
    EXPECT_EQ(sent.status, 200) << sent.body;

    // Each is answered 408 and closed once its 5 s are over, not after 128 s.
    int cut = 0;
    for (const int fd : slow) {
        const auto left = std::chrono::duration_cast<Milliseconds>(
            Milliseconds(kRequestTimeoutMs + kAtOnceMs) - (Clock::now() - start));
        const int leftMs = static_cast<int>(std::max<long long>(0, left.count()));
        const std::string answer = ReadAnswer(fd, leftMs);
        const bool closed = ClosedWithin(fd, std::max(leftMs, 200));
        cut += closed && answer.rfind("HTTP/1.1 408", 0) == 0 ? 1 : 0;
        EXPECT_TRUE(closed && answer.rfind("HTTP/1.1 408", 0) == 0)
            << (closed ? "closed" : "still open") << ": " << answer;
    }
    done = true;
    dribble.join();
    for (const int fd : slow) {
        ::close(fd);
    }
    EXPECT_EQ(cut, kSlowClients);
    EXPECT_LT(Clock::now() - start, Milliseconds(kRequestTimeoutMs + 2 * kAtOnceMs));
    EXPECT_EQ(HexText(line1.AllBytes()), HexText(AllBytes(FramesOfScript("key ok\n"))));
}

// A browser asks before a cross-site request (OPTIONS with Access-Control-Request-Method):
// never answered with leave to go ahead, and refused by the same rules as any request.
TEST_F(ServeHttp, APreflightRequestGetsNoCrossOriginLeave) {
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    const std::pair<std::string, std::string> asks = {"Access-Control-Request-Method", "POST"};
    const std::pair<std::string, std::string> asksHeaders = {"Access-Control-Request-Headers",
                                                             "authorization, content-type"};
    const std::pair<std::string, std::string> evil = {"Origin", "http://evil.example"};
    const std::pair<std::string, std::string> ours = {"Origin", "http://" + Host(serve)};
    const std::string commands = "/api/ports/COM1/commands";
    struct Case {
        const char* name;
        HttpCall call;
        int status;
    };
    const Case cases[] = {
        {"another site, to the commands",
         {"OPTIONS", commands, {evil, asks, asksHeaders}, ""},
         403},
        {"another site, to the page", {"OPTIONS", "/", {evil, asks}, ""}, 403},
        {"our page, no token", {"OPTIONS", commands, {ours, asks, asksHeaders}, ""}, 401},
        {"our page, with the token",
         {"OPTIONS", commands, {ours, asks, serve.Authorization()}, ""},
         405},
        {"no origin, the page", {"OPTIONS", "/", {asks}, ""}, 405},
    };
    for (const Case& c : cases) {
        const HttpReply reply = Http(serve.Port(), c.call);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        for (const auto& [name, value] : reply.headers) {
            EXPECT_NE(name.rfind("Access-Control-", 0), 0u)
                << c.name << ": " << name << ": " << value;
        }
    }
    EXPECT_EQ(line1.AllBytes(), Bytes{});
}

// Each answer on a kept-alive connection is written in one piece, so it leaves at once:
// in pieces, all but the first wait for the client's delayed acknowledgement (40 ms).
TEST_F(ServeHttp, EachAnswerOnAKeptAliveConnectionComesInOnePiece) {
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    const int fd = ConnectLoopback(serve.Port());
    ASSERT_GE(fd, 0);
    const std::string head =
        "Host: " + Host(serve) + "\r\nAuthorization: Bearer " + serve.Token() + "\r\n";
    const std::string requests[] = {
        "GET /api/ports HTTP/1.1\r\n" + head + "\r\n",
        "GET /api/ports HTTP/1.1\r\n" + head + "\r\n",
        "POST /api/ports/COM1/commands HTTP/1.1\r\n" + head +
            "Content-Type: text/plain\r\nContent-Length: 7\r\n\r\nkey ok\n",
        "GET /api/nothing HTTP/1.1\r\n" + head + "\r\n",
        "GET / HTTP/1.1\r\n" + head + "\r\n",
    };
    for (std::size_t i = 0; i < std::size(requests); ++i) {
        const std::uint32_t before = DataSegmentsIn(fd);
        ASSERT_EQ(::send(fd, requests[i].data(), requests[i].size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(requests[i].size()));
        const std::string answer = ReadAnswer(fd, 10000);
        ASSERT_EQ(answer.rfind("HTTP/1.1 ", 0), 0u) << i << ": " << answer;
        EXPECT_NE(answer.find("Connection: keep-alive"), std::string::npos) << answer;
        EXPECT_EQ(DataSegmentsIn(fd) - before, 1u) << "answer " << i << " came in pieces";
    }
    ::close(fd);
    EXPECT_EQ(HexText(line1.AllBytes()), HexText(AllBytes(FramesOfScript("key ok\n"))));
}

// Two Content-Length values, or a length beside a transfer coding, could be read one way
// by a proxy in front and another way here: refused, nothing sent, the connection ended
// (so a request hidden in the body is never read as the next one).
TEST_F(ServeHttp, AmbiguousFramingIsRefusedWithNothingSent) {
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    const std::string head = "POST /api/ports/COM1/commands HTTP/1.1\r\nHost: " + Host(serve) +
                             "\r\nAuthorization: Bearer " + serve.Token() +
                             "\r\nContent-Type: text/plain\r\n";
    const std::string hidden = "POST /api/ports/COM1/commands HTTP/1.1\r\nHost: " + Host(serve) +
                               "\r\nAuthorization: Bearer " + serve.Token() +
                               "\r\nContent-Length: 9\r\n\r\nkey menu\n";
    const std::string chunked = "7\r\nkey ok\n\r\n0\r\n\r\n";
    struct Case {
        const char* name;
        std::string rest;
    };
    const Case cases[] = {
        {"two lengths", "Content-Length: 7\r\nContent-Length: 60\r\n\r\nkey ok\n" + hidden},
        {"two lengths in one", "Content-Length: 7, 60\r\n\r\nkey ok\n" + hidden},
        {"chunked and a length",
         "Transfer-Encoding: chunked\r\nContent-Length: 7\r\n\r\n" + chunked + hidden},
        {"a length and chunked",
         "Content-Length: 7\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + hidden},
    };
    for (const Case& c : cases) {
        const std::string reply = RawExchange(serve.Port(), head + c.rest, 2 * kAtOnceMs);
        EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << c.name << ": " << reply;
        EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << c.name << ": " << reply;
    }
    EXPECT_EQ(line1.AllBytes(), Bytes{});
}

// 64 pages connect, all leave, and 64 others connect at once: the places of those that
// left are free as soon as they have gone, not at the stream's next write.
TEST_F(ServeHttp, PagesThatLeaveFreeTheirPlacesOnTheEventStreamAtOnce) {
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    for (int round = 0; round < 2; ++round) {
        if (round > 0) {
            // A moment for the server to hear that the first ones left (it used to hold
            // their places 15 to 30 s).
            std::this_thread::sleep_for(Milliseconds(1000));
        }
        std::vector<std::unique_ptr<EventReader>> pages;
        for (std::size_t i = 0; i < kMaxEventClients; ++i) {
            pages.push_back(
                std::make_unique<EventReader>(serve.Port(), Host(serve), serve.Token()));
        }
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const std::string& text = pages[i]->ReadUntil("retry:", 10000);
            EXPECT_EQ(text.rfind("HTTP/1.1 200", 0), 0u)
                << "round " << round << ", page " << i << ": " << text.substr(0, 200);
        }
        if (round == 1) {
            // The bound still holds.
            EventReader extra(serve.Port(), Host(serve), serve.Token());
            EXPECT_EQ(extra.ReadUntil("}", 10000).rfind("HTTP/1.1 503", 0), 0u);
        }
    }
}

}  // namespace
