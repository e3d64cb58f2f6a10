// The real lcdwall-serve with --mqtt against Debian's mosquitto broker on loopback, the
// automation's side a python3-paho-mqtt client, walls on pseudo-terminals: Home Assistant's
// discovery and its controls giving the exact frames with their pauses, the state and event
// topics following every sender, a group command reaching the lines of two holders, the
// holder killed, the broker restarted, commands that must never be carried out (retained,
// sent while the holder was away, bad, oversized), and a broker that refuses the holder's
// password or shows a certificate the holder must not trust, a broker's address that drops
// every connection attempt, and a broker that takes the connection and then acknowledges
// nothing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MqttFixture.h"
#include "ServeFixture.h"
#include "support/ChildProcess.h"
#include "support/Json.h"
#include "support/LineRecorder.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

// Bounds on a busy machine: far beyond what any of it takes, far below a hang.
constexpr int kWithinMs = 20000;
// How long a line is watched for bytes that must not come.
constexpr int kQuietMs = 1500;
// How soon the holder ends on SIGTERM whatever the broker does: far beyond a clean end on a
// busy machine, far below the kernel's own wait for a connection (about two minutes).
constexpr int kEndsWithinMs = 5000;

// A listener on 127.0.0.1, on a port of the system's choosing, whose queue of connections
// holds `backlog`; its connections are taken by Accept() only.
class Listener {
  public:
    explicit Listener(int backlog, int receiveBufferBytes = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBufferBytes > 0) {  // inherited by what is accepted: a small window
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes,
                         sizeof receiveBufferBytes);
        }
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof where;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&where), size) != 0 ||
            ::listen(fd_, backlog) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        }
        address_ = where;
    }
    ~Listener() {
        for (const int fd : others_) {
            ::close(fd);
        }
        ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::string Url() const {
        return "mqtt://127.0.0.1:" + std::to_string(ntohs(address_.sin_port));
    }
    // A connection begun to this listener, never waited for; kept until the listener goes.
    int Connect() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
        others_.push_back(fd);
        return fd;
    }
    // The next connection, within timeoutMs; -1 when none came.
    int Accept(int timeoutMs) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) != 1) {
            return -1;
        }
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        others_.push_back(fd);
        return fd;
    }

  private:
    int fd_ = -1;
    sockaddr_in address_{};
    std::vector<int> others_;
};

// A broker's address behind a firewall that drops what comes: a listener with no room in
// its queue, filled by connections it never takes, so that the kernel drops every further
// SYN and a connection to it is neither made nor refused.
class DroppingAddress {
  public:
    DroppingAddress() : listener_(0) {
        for (int i = 0; i < 3; ++i) {
            listener_.Connect();
        }
        // Seen to hang as a connection to it will.
        pollfd probe{listener_.Connect(), POLLOUT, 0};
        EXPECT_EQ(::poll(&probe, 1, 500), 0) << "a connection to the full listener was made";
    }
    std::string Url() const { return listener_.Url(); }

  private:
    Listener listener_;
};

class MqttProgram : public ::testing::Test {
  protected:
    MqttProgram() { ::chmod(locks_.Path().c_str(), 01777); }

    // Starts lcdwall-serve holding `walls` under node `node`, with `more` options, and
    // waits until it says it is connected (unless `connects` is false).
    std::unique_ptr<ChildProcess> StartServe(const std::string& node,
                                             const std::vector<std::string>& lines,
                                             std::vector<std::string> more = {},
                                             bool connects = true, std::string url = {}) {
        ChildOptions options;
        options.argv = {LCDWALL_SERVE_EXECUTABLE};
        options.argv.insert(options.argv.end(), lines.begin(), lines.end());
        for (const std::string& option : {std::string("--mqtt"), url.empty() ? broker_.Url() : url,
                                          std::string("--mqtt-node"), node}) {
            options.argv.push_back(option);
        }
        if (std::find(more.begin(), more.end(), "--mqtt-credentials") == more.end()) {
            more.insert(more.end(), {"--mqtt-credentials", broker_.CredentialsFile()});
        }
        options.argv.insert(options.argv.end(), more.begin(), more.end());
        options.stderrPath = scratch_.File(node + "-" + std::to_string(++runs_) + ".log");
        options.environment = {{"LCDWALL_LOCK_DIR", locks_.Path()},
                               {"LCDWALL_TRACE", std::nullopt}};
        logs_[node] = options.stderrPath;
        auto serve = std::make_unique<ChildProcess>(options);
        if (connects) {
            EXPECT_TRUE(WaitForLog(node, "mqtt: connected to", 1)) << Log(node);
        }
        return serve;
    }
    std::string Log(const std::string& node) { return ReadFileBytes(logs_[node]); }
    bool WaitForLog(const std::string& node, const std::string& text, std::size_t times) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWithinMs);
        for (;;) {
            const std::string log = Log(node);
            std::size_t count = 0;
            for (std::size_t at = log.find(text); at != std::string::npos;
                 at = log.find(text, at + 1)) {
                ++count;
            }
            if (count >= times) {
                return true;
            }
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The line's topic: lcdwall/NODE/WORD/LEAF, WORD as the holder makes it of a device path.
    static std::string Topic(const std::string& node, const PseudoTerminal& wall,
                             const std::string& leaf) {
        std::string word;
        for (const char c : wall.SlavePath().substr(1)) {
            word += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
        }
        return "lcdwall/" + node + "/" + word + "/" + leaf;
    }

    // Publishes a script and returns the JSON answer on the line's result topic.
    JsonValue Command(Peer& peer, const std::string& topic, const std::string& resultTopic,
                      const std::string& script, bool retain = false) {
        const std::size_t from = peer.Messages().size();
        peer.Publish(topic, script, retain);
        const std::optional<PeerMessage> answer = peer.WaitForTopic(resultTopic, kWithinMs, from);
        EXPECT_TRUE(answer.has_value()) << "no answer on " << resultTopic << " to " << script;
        const std::optional<JsonValue> json = ParseJson(answer ? answer->payload : "");
        EXPECT_TRUE(json.has_value()) << (answer ? answer->payload : "");
        return json.value_or(JsonValue{});
    }

    static void ExpectQuiet(LineRecorder& line, std::size_t count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
        EXPECT_EQ(line.Count(), count) << DescribeFrames(line.FramesFrom(0));
    }

    // lcdwall-send through the holder of `wall`: it goes out whole with its pauses.
    void SendThrough(const PseudoTerminal& wall, LineRecorder& line, const std::string& word) {
        const std::size_t from = line.Count();
        ChildOptions send;
        send.argv = {LCDWALL_SEND_EXECUTABLE, "--device", wall.SlavePath(), word};
        send.environment = {{"LCDWALL_LOCK_DIR", locks_.Path()}};
        const CommandResult sent = RunCommand(send, kWithinMs);
        EXPECT_TRUE(sent.status.Clean()) << sent.errorOutput;
        const std::vector<ExpectedFrame> expected = FramesOfScript(word + "\n");
        ASSERT_TRUE(line.WaitForCount(from + AllBytes(expected).size(), kWithinMs));
        ExpectFramesAndGaps(line.FramesFrom(from), expected);
    }

    Broker broker_;
    TempDir locks_;
    TempDir scratch_;
    std::map<std::string, std::string> logs_;
    int runs_ = 0;
};

// Home Assistant's own rendering of a command template: the value in place of {{ value }}.
std::string Render(const std::string& commandTemplate, const std::string& value) {
    const std::string placeholder = "{{ value }}";
    std::string text = commandTemplate;
    text.replace(text.find(placeholder), placeholder.size(), value);
    return text;
}

TEST_F(MqttProgram, HomeAssistantsControlsGiveTheExactFramesWithPausesAndTheStateFollows) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    Peer peer(broker_, {"homeassistant/#", "lcdwall/#"});
    auto serve = StartServe("room1", {"--device", wall.SlavePath()});

    // Every control of the wall is announced, as one device.
    std::map<std::string, JsonValue> controls;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWithinMs);
    while (controls.size() < 17 && Clock::now() < deadline) {
        for (const PeerMessage& message : peer.Messages()) {
            if (message.topic.starts_with("homeassistant/") && message.topic.ends_with("/config")) {
                const std::optional<JsonValue> json = ParseJson(message.payload);
                ASSERT_TRUE(json.has_value()) << message.payload;
                const std::string id = (*json)["unique_id"].string;
                controls[id.substr(id.find("_", id.find("room1_") + 6) + 1)] = *json;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(controls.size(), 17u) << "the caption, its text, five selects, the LED, "
                                       "merge/single and eight keys";
    const std::string availability = "lcdwall/room1/availability";
    ASSERT_TRUE(peer.WaitFor(
        [&](const PeerMessage& m) { return m.topic == availability && m.payload == "online"; },
        kWithinMs));
    ASSERT_TRUE(peer.WaitFor(
        [&](const PeerMessage& m) {
            return m.topic == Topic("room1", wall, "availability") && m.payload == "online";
        },
        kWithinMs));

    // What Home Assistant sends for a button, a select, the text and a switch.
    const std::string commandTopic = controls["key_ok"]["command_topic"].string;
    const std::string resultTopic = Topic("room1", wall, "result");
    const std::string stateTopic = Topic("room1", wall, "state");
    ASSERT_EQ(commandTopic, Topic("room1", wall, "command"));
    const std::vector<std::string> sent = {
        controls["key_ok"]["payload_press"].string,
        Render(controls["caption_size"]["command_template"].string, "large"),
        Render(controls["caption_text"]["command_template"].string, "Hello wall"),
        controls["caption"]["payload_on"].string,
        Render(controls["caption_colour"]["command_template"].string, "yellow"),
    };
    std::string script;
    for (const std::string& payload : sent) {
        const std::size_t from = peer.Messages().size();
        const JsonValue answer = Command(peer, commandTopic, resultTopic, payload);
        EXPECT_TRUE(answer["complete"].boolean) << payload;
        ASSERT_EQ(answer["sent"].array.size(), 1u);
        // The state topic follows, and the event names the command and its sender.
        EXPECT_TRUE(peer.WaitForTopic(stateTopic, kWithinMs, from)) << payload;
        const auto event = peer.WaitForTopic(Topic("room1", wall, "event"), kWithinMs, from);
        ASSERT_TRUE(event.has_value());
        const std::optional<JsonValue> json = ParseJson(event->payload);
        ASSERT_TRUE(json.has_value());
        EXPECT_EQ((*json)["sender"].string, "mqtt");
        EXPECT_EQ((*json)["words"].string, answer["sent"].array[0].string);
        script += payload + "\n";
    }
    const std::vector<ExpectedFrame> expected = FramesOfScript(script);
    ASSERT_TRUE(line.WaitForCount(AllBytes(expected).size(), kWithinMs));
    ExpectFramesAndGaps(line.FramesFrom(0), expected);

    // Home Assistant back after a restart of its own is told about the wall again.
    const std::size_t from = peer.Messages().size();
    peer.Publish("homeassistant/status", "online");
    EXPECT_TRUE(peer.WaitFor(
        [](const PeerMessage& m) {
            return m.topic.starts_with("homeassistant/switch/") && m.topic.ends_with("/config");
        },
        kWithinMs, from));
}

TEST_F(MqttProgram, StateAndEventTopicsFollowCommandsFromLcdwallSend) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    Peer peer(broker_, {"lcdwall/#"});
    auto serve = StartServe("room1", {"--device", wall.SlavePath()});
    ASSERT_TRUE(peer.WaitForTopic(Topic("room1", wall, "state"), kWithinMs));
    const std::size_t from = peer.Messages().size();

    ChildOptions send;
    send.argv = {LCDWALL_SEND_EXECUTABLE, "--device", wall.SlavePath(), "caption-size", "middle"};
    send.environment = {{"LCDWALL_LOCK_DIR", locks_.Path()}};
    const CommandResult result = RunCommand(send, kWithinMs);
    ASSERT_TRUE(result.status.Clean()) << result.errorOutput;

    const auto event = peer.WaitForTopic(Topic("room1", wall, "event"), kWithinMs, from);
    ASSERT_TRUE(event.has_value());
    const std::optional<JsonValue> json = ParseJson(event->payload);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ((*json)["words"].string, "caption-size middle");
    EXPECT_EQ((*json)["sender"].string, "script");
    EXPECT_TRUE(peer.WaitForTopic(Topic("room1", wall, "state"), kWithinMs, from));
}

TEST_F(MqttProgram, AGroupCommandReachesItsLinesOnTwoHoldersAndNoOtherLine) {
    PseudoTerminal wallA;
    PseudoTerminal wallB;
    PseudoTerminal other;
    LineRecorder lineA(wallA);
    LineRecorder lineB(wallB);
    LineRecorder lineOther(other);
    Peer peer(broker_, {"lcdwall/#"});
    auto a = StartServe("room-a", {"--device", wallA.SlavePath(), "--group", "hall", "--device",
                                   other.SlavePath()});
    auto b = StartServe("room-b", {"--device", wallB.SlavePath(), "--group", "hall"});
    // A holder subscribes before it publishes anything: once its line is said online, the
    // broker has its subscriptions, and a command on the group's topic reaches it.
    ASSERT_TRUE(peer.WaitForTopic(Topic("room-a", wallA, "availability"), kWithinMs));
    ASSERT_TRUE(peer.WaitForTopic(Topic("room-b", wallB, "availability"), kWithinMs));

    const std::string script = "caption-size middle\nkey exit\ncaption Welcome\n";
    const std::size_t from = peer.Messages().size();
    peer.Publish("lcdwall/group/hall/command", script);
    for (const auto& [node, wall] :
         {std::pair<std::string, PseudoTerminal*>{"room-a", &wallA}, {"room-b", &wallB}}) {
        const auto answer = peer.WaitForTopic(Topic(node, *wall, "result"), kWithinMs, from);
        ASSERT_TRUE(answer.has_value()) << node;
        const std::optional<JsonValue> json = ParseJson(answer->payload);
        ASSERT_TRUE(json.has_value());
        EXPECT_TRUE((*json)["complete"].boolean) << answer->payload;
    }
    const std::vector<ExpectedFrame> expected = FramesOfScript(script);
    for (LineRecorder* line : {&lineA, &lineB}) {
        ASSERT_TRUE(line->WaitForCount(AllBytes(expected).size(), kWithinMs));
        ExpectFramesAndGaps(line->FramesFrom(0), expected);
    }
    ExpectQuiet(lineOther, 0);
}

TEST_F(MqttProgram, AHolderKilledIsOfflineByItsWillAndOneEndedSaysSoItself) {
    PseudoTerminal wall;
    Peer peer(broker_, {"lcdwall/+/availability"});
    const auto offline = [&](const std::string& node) {
        return [node](const PeerMessage& m) {
            return m.topic == "lcdwall/" + node + "/availability" && m.payload == "offline";
        };
    };
    auto killed = StartServe("killed", {"--device", wall.SlavePath()});
    killed->Signal(SIGKILL);
    EXPECT_TRUE(peer.WaitFor(offline("killed"), kWithinMs));
    killed->WaitForExit(kWithinMs);

    auto ended = StartServe("ended", {"--device", wall.SlavePath()});
    ended->Signal(SIGTERM);
    ASSERT_TRUE(ended->WaitForExit(kWithinMs).has_value());
    EXPECT_TRUE(peer.WaitFor(offline("ended"), kWithinMs));
    // Kept for whoever subscribes later.
    Peer later(broker_, {"lcdwall/+/availability"});
    EXPECT_TRUE(later.WaitFor([&](const PeerMessage& m) { return offline("ended")(m) && m.retain; },
                              kWithinMs));
}

TEST_F(MqttProgram, BrokerRestartedHolderReconnectsPublishesAgainAndReplaysNothing) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    auto serve = StartServe("room1", {"--device", wall.SlavePath()});
    broker_.Stop();
    EXPECT_TRUE(WaitForLog("room1", "trying again in", 1)) << Log("room1");
    broker_.Start();
    ASSERT_TRUE(WaitForLog("room1", "mqtt: connected to", 2)) << Log("room1");

    // The broker kept nothing across its restart: all of it is the holder's anew.
    Peer peer(broker_, {"homeassistant/#", "lcdwall/#"});
    const auto retained = [&](const std::string& topic, const std::string& payload) {
        return peer.WaitFor(
            [&](const PeerMessage& m) {
                return m.topic == topic && m.retain && (payload.empty() || m.payload == payload);
            },
            kWithinMs);
    };
    EXPECT_TRUE(retained("lcdwall/room1/availability", "online"));
    EXPECT_TRUE(retained(Topic("room1", wall, "availability"), "online"));
    EXPECT_TRUE(retained(Topic("room1", wall, "state"), ""));
    EXPECT_TRUE(peer.WaitFor(
        [](const PeerMessage& m) { return m.topic.starts_with("homeassistant/") && m.retain; },
        kWithinMs));

    // A command sent while the holder is away is not carried out when it comes back.
    serve->Stop(kWithinMs);
    peer.Publish(Topic("room1", wall, "command"), "caption-on");
    const std::size_t beforeReturn = peer.Messages().size();
    serve = StartServe("room1", {"--device", wall.SlavePath()});
    // Subscribed before it says its line is online (see the group test).
    ASSERT_TRUE(peer.WaitForTopic(Topic("room1", wall, "availability"), kWithinMs, beforeReturn));
    const JsonValue answer =
        Command(peer, Topic("room1", wall, "command"), Topic("room1", wall, "result"), "key menu");
    EXPECT_TRUE(answer["complete"].boolean);
    const std::vector<ExpectedFrame> expected = FramesOfScript("key menu\n");
    ASSERT_TRUE(line.WaitForCount(AllBytes(expected).size(), kWithinMs));
    ExpectQuiet(line, AllBytes(expected).size());
    ExpectFramesAndGaps(line.FramesFrom(0), expected);
}

TEST_F(MqttProgram, RetainedBadAndOversizedCommandsAreAnsweredAndSendNothing) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    Peer peer(broker_, {"lcdwall/#"});
    auto serve = StartServe("room1", {"--device", wall.SlavePath()});
    ASSERT_TRUE(peer.WaitForTopic(Topic("room1", wall, "availability"), kWithinMs));
    const std::string command = Topic("room1", wall, "command");
    const std::string result = Topic("room1", wall, "result");
    struct Case {
        std::string name;
        std::string payload;
        bool retain;
        std::string error;
    } const cases[] = {
        {"retained", "caption-on", true, "retained"},
        {"bad word", "caption-on\nkey nowhere", false, "'nowhere' is not a key"},
        {"empty", "", false, "holds no command"},
        {"oversized", "caption-on\n" + std::string(70000, '#'), false, "more than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonValue answer = Command(peer, command, result, c.payload, c.retain);
        EXPECT_NE(answer["error"].string.find(c.error), std::string::npos)
            << answer["error"].string;
    }
    EXPECT_TRUE(WaitForLog("room1", "a retained command is ignored", 1));
    // The retained command is still at the broker: a holder that starts again ignores it too.
    serve->Stop(kWithinMs);
    serve = StartServe("room1", {"--device", wall.SlavePath()});
    EXPECT_TRUE(WaitForLog("room1", "a retained command is ignored", 1)) << Log("room1");
    ExpectQuiet(line, 0);
    peer.Publish(command, "", true);  // the broker forgets it
}

TEST_F(MqttProgram, WrongPasswordAndWrongCertificateAreReportedPlainlyAndTheLineStaysHeld) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    auto wrongPassword = StartServe("room1", {"--device", wall.SlavePath()},
                                    {"--mqtt-credentials", broker_.WrongCredentialsFile()}, false);
    EXPECT_TRUE(WaitForLog("room1", "refused the connection", 1)) << Log("room1");
    EXPECT_NE(Log("room1").find("--mqtt-credentials"), std::string::npos) << Log("room1");
    // The line is held and takes commands from other senders all the same.
    ChildOptions send;
    send.argv = {LCDWALL_SEND_EXECUTABLE, "--device", wall.SlavePath(), "key", "ok"};
    send.environment = {{"LCDWALL_LOCK_DIR", locks_.Path()}};
    const CommandResult sent = RunCommand(send, kWithinMs);
    EXPECT_TRUE(sent.status.Clean()) << sent.errorOutput;
    EXPECT_TRUE(line.WaitForCount(AllBytes(FramesOfScript("key ok\n")).size(), kWithinMs));
    wrongPassword->Stop(kWithinMs);

    auto wrongCa = StartServe("room2", {"--device", wall.SlavePath()},
                              {"--mqtt-ca", broker_.WrongCaFile()}, false, broker_.TlsUrl());
    EXPECT_TRUE(WaitForLog("room2", "certificate verify failed", 1)) << Log("room2");
    wrongCa->Stop(kWithinMs);

    // With the right authority, over TLS.
    Peer peer(broker_, {"lcdwall/#"});
    auto tls = StartServe("room3", {"--device", wall.SlavePath()}, {"--mqtt-ca", broker_.CaFile()},
                          true, broker_.TlsUrl());
    ASSERT_TRUE(peer.WaitForTopic(Topic("room3", wall, "availability"), kWithinMs));
    const JsonValue answer =
        Command(peer, Topic("room3", wall, "command"), Topic("room3", wall, "result"), "led-on");
    EXPECT_TRUE(answer["complete"].boolean);
}

TEST_F(MqttProgram, ABrokerAddressThatDropsEveryConnectionIsGivenUpOnAndTheEndComesAtOnce) {
    DroppingAddress nowhere;
    PseudoTerminal wall;
    LineRecorder line(wall);
    auto serve = StartServe("room1", {"--device", wall.SlavePath()}, {}, false, nowhere.Url());
    SendThrough(wall, line, "led-on");
    EXPECT_TRUE(WaitForLog("room1", "cannot connect to " + nowhere.Url() + ": no answer within", 1))
        << Log("room1");
    EXPECT_NE(Log("room1").find("trying again in"), std::string::npos) << Log("room1");
    SendThrough(wall, line, "led-off");
    // Past the first pause between attempts (a second): ended while it tries anew.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    serve->Signal(SIGTERM);
    EXPECT_TRUE(serve->WaitForExit(kEndsWithinMs).has_value()) << Log("room1");
}

TEST_F(MqttProgram, ABrokerThatAcknowledgesNothingIsLeftAndHoldsUpNoLineNorTheEnd) {
    Listener deaf(4, 2048);
    PseudoTerminal wall;
    LineRecorder line(wall);
    auto serve = StartServe("room1", {"--device", wall.SlavePath()}, {}, false, deaf.Url());
    const int holder = deaf.Accept(kWithinMs);
    ASSERT_GE(holder, 0) << Log("room1");
    // The broker's yes (MQTT 5: no session, success, no properties); then it reads nothing
    // and acknowledges nothing.
    const unsigned char connack[] = {0x20, 0x03, 0x00, 0x00, 0x00};
    ASSERT_EQ(::send(holder, connack, sizeof connack, MSG_NOSIGNAL), ssize_t{sizeof connack});
    ASSERT_TRUE(WaitForLog("room1", "mqtt: connected to", 1)) << Log("room1");
    SendThrough(wall, line, "led-on");
    // Home Assistant saying it is back, again and again: each time the holder publishes its
    // discovery anew, none of which the broker takes.
    const std::string topic = "homeassistant/status";
    const std::string payload = "online";
    std::string back = {0x30, static_cast<char>(2 + topic.size() + 1 + payload.size()), 0x00,
                        static_cast<char>(topic.size())};
    back += topic + '\0' + payload;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWithinMs);
    bool left = false;
    while (!left && Clock::now() < deadline) {
        for (int i = 0; i < 20; ++i) {
            ::send(holder, back.data(), back.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        SendThrough(wall, line, "caption-on");
        left = Log("room1").find("mqtt: the broker at " + deaf.Url() + " takes no more messages") !=
               std::string::npos;
    }
    EXPECT_TRUE(left) << Log("room1");
    SendThrough(wall, line, "led-off");
    serve->Signal(SIGTERM);
    EXPECT_TRUE(serve->WaitForExit(kEndsWithinMs).has_value()) << Log("room1");
}

}  // namespace
