// lcdwall-serve's WebSocket endpoint as its clients meet it: the real program on a
// pseudo-terminal, a client on Debian's python3-websockets that gets the snapshot, every
// change and the answer to its own script, and hostile clients on raw sockets: a foreign
// Origin or Host, no token or a wrong one, a message over the bound, one that never reads.
// None of them is sent anything or puts anything on the line.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ServeFixture.h"
#include "ServeProcess.h"
#include "serve/SocketSession.h"
#include "support/ChildProcess.h"
#include "support/HttpClient.h"
#include "support/Json.h"
#include "support/LineRecorder.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// Bound on each external run: how long Finish waits for a Python client to exit and how long Send
// waits for the send tool, sixty seconds either way.
constexpr int kClientMs = 60000;

// The lines a client printed, each parsed, and its last line ("end: ...").
struct ClientRun {
    // Every non-empty line that is not an end line, parsed as JSON and kept in printed order; a
    // line that fails to parse fails the test without stopping it and is left out.
    std::vector<JsonValue> messages;
    // Text after "end: " on the last such line; empty when the client printed none.
    std::string end;
    // The raw output, untouched, for failure messages.
    std::string all;
};

// Splits on newlines; for "a\nend: answer" the first line is "a", then find returns npos and the
// rest, "end: answer", becomes the last line, so output without a trailing newline still yields
// its final line.
ClientRun Parse(const std::string& text) {
    ClientRun run;
    run.all = text;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t next = text.find('\n', at);
        // With next at npos, next - at is huge and substr clamps it to the rest of the text.
        const std::string line = text.substr(at, next - at);
        // A trailing newline leaves at equal to size, so no empty line follows it.
        at = next == std::string::npos ? text.size() : next + 1;
        if (line.starts_with("end: ")) {
            // Five is the length of "end: ".
            run.end = line.substr(5);
        } else if (!line.empty()) {
            std::string error;
            std::optional<JsonValue> json = ParseJson(line, &error);
            EXPECT_TRUE(json) << error << ": " << line;
            if (json) {
                run.messages.push_back(*json);
            }
        }
    }
    return run;
}

// Runs the Python client against the server's socket URL, with stdout and stderr sent to files in
// its own temp directory; the process starts in the constructor, so the output files are read
// while it still runs.
class SocketClient {
  public:
    // The URL comes first and the caller's arguments follow it, so args can only add options after
    // it.
    SocketClient(const ServeProcess& serve, std::vector<std::string> args) {
        options_.argv = {"/usr/bin/python3", LCDWALL_SOCKET_CLIENT,
                         "ws://127.0.0.1:" + std::to_string(serve.Port()) + "/api/socket"};
        options_.argv.insert(options_.argv.end(), args.begin(), args.end());
        options_.stdoutPath = files_.File("out");
        options_.stderrPath = files_.File("err");
        process_ = std::make_unique<ChildProcess>(options_);
    }
    // Re-reads the whole file each call, so it shows only what the child has written out so far.
    std::string Output() const { return ReadFileBytes(options_.stdoutPath); }
    // Polls every 20 ms and checks once more after the deadline, so text that lands late still
    // counts; a timeout returns false rather than failing.
    bool WaitForOutput(const std::string& text, int timeoutMs) {
        const auto deadline = Clock::now() + Milliseconds(timeoutMs);
        while (Output().find(text) == std::string::npos && Clock::now() < deadline) {
            std::this_thread::sleep_for(Milliseconds(20));
        }
        return Output().find(text) != std::string::npos;
    }
    // A child that exits uncleanly or is still running after kClientMs fails the test with its
    // stderr, yet its output is parsed anyway so later checks can report it.
    ClientRun Finish() {
        const std::optional<ExitStatus> status = process_->WaitForExit(kClientMs);
        EXPECT_TRUE(status && status->Clean())
            << (status ? Describe(*status) : "still running") << "\n"
            << ReadFileBytes(options_.stderrPath);
        return Parse(Output());
    }

  private:
    // Declared before options_ and process_ so the directory exists when the constructor names
    // files in it, and outlives the child, which is destroyed first.
    TempDir files_;
    ChildOptions options_;
    std::unique_ptr<ChildProcess> process_;
};

// Runs the send tool with the given words and fails the test, without stopping it, on an unclean
// exit, showing its error output.
void Send(const std::vector<std::string>& words) {
    ChildOptions send;
    send.argv = {LCDWALL_SEND_EXECUTABLE};
    send.argv.insert(send.argv.end(), words.begin(), words.end());
    const CommandResult run = RunCommand(send, kClientMs);
    EXPECT_TRUE(run.status.Clean()) << Describe(run.status) << run.errorOutput;
}

// A client's frame: final, masked as a client's must be.
std::string ClientFrame(int opcode, const std::string& payload) {
    // The first byte sets the final bit above the opcode; the second sets the mask bit above the
    // length. A length under 126 fits there; 126 up to 65535 uses marker 126 and two big-endian
    // bytes, so 300 bytes gives 0xFE 0x01 0x2C; anything larger uses marker 127 and eight bytes.
    std::string frame(1, static_cast<char>(0x80 | opcode));
    const std::size_t size = payload.size();
    if (size < 126) {
        frame += static_cast<char>(0x80 | size);
    } else if (size < 65536) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF);
        }
    }
    // A fixed mask: payload byte i is XORed with mask[i % 4].
    const char mask[4] = {0x1F, 0x2E, 0x3D, 0x4C};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < size; ++i) {
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    return frame;
}

// A bare handshake with the given Host; extra headers are placed before the blank line that ends
// the head, so each must end in CRLF.
std::string Upgrade(const std::string& host, const std::string& extra = {}) {
    return "GET /api/socket HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           extra + "\r\n";
}

// Everything that came on `fd` until it closed or timeoutMs passed; `closed` says which.
std::string ReadAll(int fd, int timeoutMs, bool& closed) {
    const auto deadline = Clock::now() + Milliseconds(timeoutMs);
    std::string in;
    closed = false;
    for (;;) {
        // The time left is recomputed each round, so several reads together still stop at the one
        // deadline.
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        // A timeout or a poll error returns what came so far with closed still false.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            return in;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means an orderly close; a negative result, such as a reset, is also taken as
        // closed.
        if (n <= 0) {
            closed = true;
            return in;
        }
        in.append(buffer, static_cast<std::size_t>(n));
    }
}

// Whether the bytes after the handshake's answer hold a text frame (0x81): anything the
// server said, as opposed to a close.
bool HoldsTextFrame(const std::string& in) {
    // Only bytes after the response head are searched, and any byte equal to 0x81 there counts;
    // frames are not parsed.
    const std::size_t head = in.find("\r\n\r\n");
    return head != std::string::npos && in.find('\x81', head + 4) != std::string::npos;
}

// Each test gets its own ports directory, a pseudo-terminal standing for the line, and a recorder
// of what the line receives; line follows wall because it is built from it.
class ServeSocket : public ::testing::Test {
  protected:
    PortsDir ports;
    PseudoTerminal wall;
    LineRecorder line{wall};
};

TEST_F(ServeSocket, AClientGetsTheSnapshotThenEveryChangeAndTheAnswerToItsScript) {
    // Puts com1 in the ports directory pointing at the pseudo-terminal, so COM1 reaches the
    // recorder.
    ports.Link("com1", wall.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    // Sent before the client connects, so the snapshot already holds the size and who set it.
    Send({"--port", "COM1", "caption-size", "large"});
    // The client stops once it prints the caption-on command, and runs "key ok" on COM1 as its own
    // script.
    SocketClient client(serve, {"--token", serve.Token(), "--until", "\"words\": \"caption-on\"",
                                "--script", "COM1", "key ok\n", "--seconds", "40"});
    // Waiting for the snapshot first makes caption-on arrive as a change after it.
    ASSERT_TRUE(client.WaitForOutput("\"snapshot\"", 20000)) << client.Output() << serve.Log();
    Send({"--port", "COM1", "caption-on"});
    const ClientRun run = client.Finish();
    ASSERT_EQ(run.end, "answer") << run.all << serve.Log();
    ASSERT_FALSE(run.messages.empty());

    const JsonValue& snapshot = run.messages.front();
    EXPECT_EQ(snapshot["type"].string, "snapshot");
    ASSERT_EQ(snapshot["ports"].array.size(), 1u);
    EXPECT_EQ(snapshot["ports"].array[0]["port"].string, "COM1");
    // "large" shows in the state as 10.
    EXPECT_EQ(snapshot["ports"].array[0]["state"]["caption_size"].number, 10);
    EXPECT_EQ(snapshot["ports"].array[0]["set"]["caption_size"]["by"].string, "script");

    bool stateSeen = false, commandSeen = false;
    for (const JsonValue& message : run.messages) {
        if (message["type"].string == "state" && message["changed"].Has("caption_on")) {
            stateSeen = true;
            EXPECT_EQ(message["port"].string, "COM1");
            EXPECT_EQ(message["changed"]["caption_on"]["value"].boolean, true);
            EXPECT_EQ(message["changed"]["caption_on"]["by"].string, "script");
        }
        if (message["type"].string == "command" && message["words"].string == "caption-on") {
            commandSeen = true;
            EXPECT_EQ(message["sender"].string, "script");
        }
    }
    EXPECT_TRUE(stateSeen) << run.all;
    EXPECT_TRUE(commandSeen) << run.all;

    // The script's answer is the POST's own.
    const JsonValue& answer = run.messages.back();
    // The client's last line is the answer to its script.
    EXPECT_EQ(answer["type"].string, "answer");
    EXPECT_EQ(answer["id"].string, "first");
    EXPECT_EQ(answer["status"].number, 200);
    ASSERT_EQ(answer["answer"]["sent"].array.size(), 1u);
    EXPECT_EQ(answer["answer"]["sent"].array[0].string, "key ok");
    EXPECT_TRUE(answer["answer"]["complete"].boolean);
    // The line got all three in order: the first Send, the second Send, then the client's script.
    EXPECT_EQ(HexText(line.AllBytes()),
              HexText(AllBytes(FramesOfScript("caption-size large\ncaption-on\nkey ok\n"))));
}

TEST_F(ServeSocket, AScriptWithABadWordIsAnsweredAsThePostWouldBe) {
    ports.Link("com1", wall.SlavePath());
    // Without a token, the client passes none and still gets the snapshot and its answer.
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0", "--no-token"});
    SocketClient client(serve, {"--until", "\"snapshot\"", "--script", "COM1",
                                "caption-size huge\n", "--seconds", "30"});
    const ClientRun run = client.Finish();
    ASSERT_EQ(run.end, "answer") << run.all;
    const JsonValue& answer = run.messages.back();
    EXPECT_EQ(answer["status"].number, 400);
    EXPECT_NE(answer["answer"]["error"].string.find("'huge' is not a size"), std::string::npos)
        << run.all;
    // The bad word stopped the whole script, so nothing reached the line.
    EXPECT_TRUE(line.AllBytes().empty());
}

TEST_F(ServeSocket, ClientsWithoutTheRightsAreSentNothing) {
    ports.Link("com1", wall.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    // A foreign page, and clients that never show the right token, while commands go out.
    SocketClient foreign(
        serve, {"--token", serve.Token(), "--origin", "http://evil.example", "--seconds", "20"});
    // Shows no token at all.
    SocketClient silent(serve, {"--seconds", "20"});
    // A token of the right length that cannot match.
    SocketClient wrong(serve,
                       {"--token", std::string(serve.Token().size(), 'x'), "--seconds", "20"});
    // Gives the three clients time to connect, so caption-on is a change they could have been
    // sent.
    std::this_thread::sleep_for(Milliseconds(500));
    Send({"--port", "COM1", "caption-on"});
    // A foreign Origin is turned away at the handshake with 403.
    EXPECT_EQ(foreign.Finish().end, "refused 403");
    for (SocketClient* client : {&silent, &wrong}) {
        const ClientRun run = client->Finish();
        EXPECT_TRUE(run.messages.empty()) << run.all;
        // The two let in at the handshake are closed without a single message.
        EXPECT_TRUE(run.end.starts_with("closed")) << run.all;
    }
    // A Host that is not the server's own.
    const std::string refused = RawExchange(serve.Port(), Upgrade("evil.example"), 5000);
    // Raw exchange: a Host other than the server's own gets 403 before any upgrade.
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 403")) << refused;
}

TEST_F(ServeSocket, AMessageOverTheBoundEndsTheClientAndSendsNothing) {
    ports.Link("com1", wall.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    const std::string host = "127.0.0.1:" + std::to_string(serve.Port());
    struct Case {
        std::string what;
        std::string frames;
    };
    std::string piece = ClientFrame(1, "{\"port\": \"COM1\", ");
    // Clears the final bit and keeps opcode 1, so this piece starts a text message that never gets
    // its end.
    piece[0] = 0x01;  // a text message's first piece, more to follow
    const std::string token = "{\"token\": \"" + serve.Token() + "\"}";
    const std::string script = "caption-on\n";
    // The script plus its JSON wrapper put the message past kMaxSocketMessageBytes, whatever that
    // bound is.
    const std::string huge = "{\"port\": \"COM1\", \"script\": \"" + script +
                             std::string(kMaxSocketMessageBytes, '#') + "\"}";
    // Covers a message over the bound before any token, the same after a valid token, and a token
    // followed by an unfinished message; each must end in a close within 20 s.
    const Case cases[] = {
        {"before the token", ClientFrame(1, huge)},
        {"after the token", ClientFrame(1, token) + ClientFrame(1, huge)},
        {"in pieces", ClientFrame(1, token) + piece},
    };
    for (const Case& c : cases) {
        const int fd = ConnectLoopback(serve.Port());
        const std::string upgrade = Upgrade(host);
        ASSERT_EQ(::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(upgrade.size()));
        bool closed = false;
        std::string in;
        // Reads in 200 ms windows until the response head is whole or the server closes.
        while (in.find("\r\n\r\n") == std::string::npos && !closed) {
            in += ReadAll(fd, 200, closed);
        }
        ASSERT_TRUE(in.starts_with("HTTP/1.1 101")) << in;
        // The server may stop reading (and close) before all of it is sent.
        ::send(fd, c.frames.data(), c.frames.size(), MSG_NOSIGNAL);
        in += ReadAll(fd, 20000, closed);
        EXPECT_TRUE(closed) << c.what;
        if (c.what == "before the token") {
            EXPECT_FALSE(HoldsTextFrame(in));  // once let in, the snapshot may have gone
        }
        ::close(fd);
    }
    // Holds for all three cases together: none put a byte on the line.
    EXPECT_TRUE(line.AllBytes().empty()) << "a script over the bound went out";
}

TEST_F(ServeSocket, AClientThatNeverReadsHoldsUpNeitherTheLineNorTheOthers) {
    ports.Link("com1", wall.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    const std::string host = "127.0.0.1:" + std::to_string(serve.Port());
    // Its receive buffer as small as the kernel allows, and never read.
    const int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The stalled client never reads its receive buffer, so the server's writes to it back up.
    const int small = 1;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(serve.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The handshake and the token frame go in one write, and the 101 reply is never read.
    const std::string hello =
        Upgrade(host) + ClientFrame(1, "{\"token\": \"" + serve.Token() + "\"}");
    ::send(stalled, hello.data(), hello.size(), MSG_NOSIGNAL);

    // A normal client that must still see every change, stopping at caption-off.
    SocketClient reader(
        serve, {"--token", serve.Token(), "--until", "\"caption-off\"", "--seconds", "60"});
    ASSERT_TRUE(reader.WaitForOutput("\"snapshot\"", 20000)) << reader.Output();
    std::string script;
    // Ten rounds of two commands plus caption-off: twenty-one in all.
    for (int i = 0; i < 10; ++i) {
        script += "caption Waiting room " + std::to_string(i) + "\ncaption-on\n";
    }
    script += "caption-off\n";
    // Sent as an HTTP POST with the bearer token.
    const CurlResult sent =
        Curl({"-H", "Authorization: Bearer " + serve.Token(), "-H", "Content-Type: text/plain",
              "--data-binary", script, serve.Url() + "api/ports/COM1/commands"});
    EXPECT_EQ(sent.status, 200) << sent.body;
    const ClientRun run = reader.Finish();
    EXPECT_EQ(run.end, "until") << run.all;
    // The line got every frame of the script in order with the expected gaps, so the stalled
    // client held up neither the line nor the reader.
    ExpectFramesAndGaps(line.FramesFrom(0), FramesOfScript(script));
    ::close(stalled);
}

}  // namespace
