// The real lcdwall-serve with its HTTP side: several lines each getting their own
// commands, commands of other senders heard on the event stream, its options refused
// before anything is held, and an end by signal with a page connected.

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ServeFixture.h"
#include "ServeProcess.h"
#include "support/HttpClient.h"
#include "support/Ser2net.h"
#include "support/Json.h"
#include "support/LineRecorder.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// Both how long the SIGTERM test waits for the process to exit and the bound its measured shutdown
// time must stay under, in milliseconds.
constexpr int kEndMs = 5000;

// Each test gets a scratch directory, a ports directory and two pseudo terminals acting as walls,
// each with a recorder of what is written to it. The recorders are declared after their terminals,
// and members are built in declaration order, so each terminal exists before its recorder takes
// it.
class ServeHttp : public ::testing::Test {
  protected:
    // The Host header value sent by the event stream readers: the loopback address with the port
    // the server reported.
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

// Two lines are held at once, one by the name COM1 and one by a device path. Each POST must reach
// only its own terminal, and the port list then names both in command-line order, with COM1 open.
TEST_F(ServeHttp, EachHeldLineGetsTheCommandsSentToIt) {
    // COM1 resolves to the first terminal through a link in the ports directory, while the second
    // terminal is handed over directly as --device.
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--device", wall2.SlavePath(), "--http", "127.0.0.1:0"});
    const std::string to1 = "caption-colour red\ncaption Hall A\ncaption-on\n";
    const std::string to2 = "led-on\nled-cut 0 0 1920 1200\n";
    // The second port is named by its device, which the path carries escaped.
    std::string escaped;
    // Only slashes are escaped, so the whole device path stays one URL path segment; e.g. "/dev/x"
    // becomes "%2Fdev%2Fx".
    for (char c : wall2.SlavePath()) {
        escaped += c == '/' ? std::string("%2F") : std::string(1, c);
    }
    // --data-binary posts the body byte for byte and keeps its newlines, so the server receives
    // the script line by line as written here.
    const CurlResult one = Curl({"-H", "Content-Type: text/plain", "--data-binary", to1,
                                 serve.Url() + "api/ports/COM1/commands"});
    const CurlResult two = Curl({"-H", "Content-Type: text/plain", "--data-binary", to2,
                                 serve.Url() + "api/ports/" + escaped + "/commands"});
    EXPECT_EQ(one.status, 200) << one.body << serve.Log();
    EXPECT_EQ(two.status, 200) << two.body << serve.Log();
    // Each terminal is compared only with the frames of its own script, so a command routed to the
    // wrong line fails here.
    ExpectFramesAndGaps(line1.FramesFrom(0), FramesOfScript(to1));
    ExpectFramesAndGaps(line2.FramesFrom(0), FramesOfScript(to2));

    std::string error;
    // A body that does not parse as JSON stops the test, and the parser's message is shown.
    const std::optional<JsonValue> list = ParseJson(Curl({serve.Url() + "api/ports"}).body, &error);
    ASSERT_TRUE(list) << error;
    ASSERT_EQ(list->array.size(), 2u);
    EXPECT_EQ(list->array[0]["name"].string, "COM1");
    EXPECT_EQ(list->array[0]["state"].string, "open");
    EXPECT_EQ(list->array[1]["name"].string, wall2.SlavePath());
}

// lcdwall-send runs as a separate process while serve already holds COM1. The event stream must
// report its words together with its sender, and the wall must receive exactly that one command.
TEST_F(ServeHttp, TheStreamHearsWhatOtherSendersSendAndWhoTheyAre) {
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    EventReader reader(serve.Port(), Host(serve));
    // Reading up to the stream's retry field waits until the stream is established, so the later
    // command event cannot be sent before the reader is listening.
    reader.ReadUntil("retry:", 3000);
    // lcdwall-send for a held port hands its commands to the holder.
    ChildOptions send;
    send.argv = {LCDWALL_SEND_EXECUTABLE, "--port", "COM1", "key", "menu"};
    const CommandResult sent = RunCommand(send, 20000);
    EXPECT_TRUE(sent.status.Clean()) << sent.errorOutput;
    // The event is matched as exact text, so the field order and spacing of its JSON are part of
    // what is checked.
    const std::string want =
        "event: command\ndata: {\"port\": \"COM1\", \"words\": \"key menu\", \"sender\": "
        "\"script\"}";
    // If the match fails, the message shows what a further read with no waiting returns.
    EXPECT_NE(reader.ReadUntil(want, 5000).find(want), std::string::npos)
        << reader.ReadUntil("", 0);
    // Comparing whole recordings also proves that nothing but this one command reached the line,
    // and hex text keeps any difference readable in the failure output.
    EXPECT_EQ(HexText(line1.AllBytes()), HexText(AllBytes(FramesOfScript("key menu\n"))));
}

// Each bad invocation must exit with its own code and message while another process holds COM1 and
// a loopback port. The second wall must receive nothing at all.
TEST_F(ServeHttp, RefusesBadHttpOptionsBeforeHoldingAnything) {
    ports.Link("com1", wall1.SlavePath());
    // Three characters plus a newline; the expected message says 3, so the newline is not counted
    // toward the token's length.
    WriteFileBytes(scratch.File("short-token"), "abc\n");
    // A port that is free at this moment, which the holder then takes so that the last case finds
    // it in use.
    const int taken = FreeLoopbackPort();
    ServeProcess holder({"--port", "COM1", "--http", "127.0.0.1:" + std::to_string(taken)});
    // If the holder had ended up on any other port, the "cannot listen" case would not be testing
    // a clash.
    ASSERT_EQ(holder.Port(), taken);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    // Exit code 2 for options refused as written, 3 for the address already in use. Most cases use
    // /dev/null as the device because they must fail before any device matters.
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
    };
    // These runs must exit, and ServeProcess waits for a serving address, so the binary is started
    // directly.
    for (const Case& c : cases) {
        ChildOptions options;
        options.argv = {LCDWALL_SERVE_EXECUTABLE};
        options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
        const CommandResult result = RunCommand(options, 20000);
        EXPECT_EQ(result.status.code, c.exitCode) << c.says << ": " << result.errorOutput;
        EXPECT_NE(result.errorOutput.find(c.says), std::string::npos) << result.errorOutput;
    }
    // Checked after every case, including the one that names the second terminal and gets as far
    // as trying to listen: none of them wrote a byte to it.
    EXPECT_EQ(line2.AllBytes(), Bytes{});
}

// With --http on localhost, a Host header naming another host gets 403 from the program itself.
// The same request with a localhost Host gets 200, and only that request's command reaches the
// wall.
TEST_F(ServeHttp, ARequestForAnotherHostIsRefusedByTheProgramToo) {
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "localhost:0"});
    const HttpReply foreign =
        Http(serve.Port(), {"POST",
                            "/api/ports/COM1/commands",
                            {{"Host", "wall.evil.example:" + std::to_string(serve.Port())}},
                            "caption-on\n"});
    EXPECT_EQ(foreign.status, 403);
    const HttpReply local =
        Http(serve.Port(), {"POST",
                            "/api/ports/COM1/commands",
                            {{"Host", "localhost:" + std::to_string(serve.Port())}},
                            "caption-on\n"});
    EXPECT_EQ(local.status, 200) << local.body;
    EXPECT_EQ(HexText(line1.AllBytes()), HexText(AllBytes(FramesOfScript("caption-on\n"))));
}

// SIGTERM arrives while an event stream is open and a long POST is mid-script. The process must
// exit cleanly within kEndMs, close the stream, and still answer the POST.
TEST_F(ServeHttp, EndsPromptlyOnSigtermWithAPageConnectedAndARequestWaiting) {
    ports.Link("com1", wall1.SlavePath());
    ServeProcess serve({"--port", "COM1", "--http", "127.0.0.1:0"});
    EventReader reader(serve.Port(), Host(serve));
    reader.ReadUntil("retry:", 3000);
    // A long caption: 50 chunks, 200 ms apart.
    HttpReply answer;
    // The POST runs on its own thread because it blocks until its script ends or is cut. Its 20 s
    // timeout is well above kEndMs.
    std::thread waiting([&] {
        answer = Http(
            serve.Port(),
            {"POST", "/api/ports/COM1/commands", {}, "caption " + std::string(500, 'x') + "\n"},
            20000);
    });
    // Waits until the recorder's count reaches 14, so the signal lands while the caption is still
    // being sent.
    ASSERT_TRUE(line1.WaitForCount(14, 5000));
    // The clock starts just before the signal, so startup time does not count toward the bound.
    const auto start = Clock::now();
    serve.Child().Signal(SIGTERM);
    const std::optional<ExitStatus> ended = serve.Child().WaitForExit(kEndMs);
    // The thread is joined before any ASSERT can return early. Destroying a joinable std::thread
    // calls std::terminate.
    waiting.join();
    ASSERT_TRUE(ended) << serve.Log();
    EXPECT_TRUE(ended->Clean()) << Describe(*ended);
    EXPECT_LT(Clock::now() - start, Milliseconds(kEndMs));
    // A short read for text that is never sent gives the reader time to notice that the server
    // closed the stream.
    reader.ReadUntil("never comes", 500);
    EXPECT_TRUE(reader.Closed());
    // The request was answered, with the caption cut short.
    EXPECT_EQ(answer.status, 503) << answer.body;
}

}  // namespace
