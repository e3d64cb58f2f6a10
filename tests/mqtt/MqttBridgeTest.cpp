// The MQTT side's topics and documents without a broker: what Home Assistant is told about
// each wall, what a message on each topic leads to (a script for one line or a group, a
// refusal that sends nothing, discovery again), and the options that set it up.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_link/CommandWords.h"
#include "serve/MqttBridge.h"
#include "serve/MqttSettings.h"
#include "serve/ServeOptions.h"
#include "support/Json.h"
#include "support/TempDir.h"

namespace {

using namespace testing_support;
using device_link::ArgumentWord;
using device_link::CommandWord;
using device_link::CommandWords;
using device_link::ParseCommandScript;

// Node room1 with two lines: COM3 in groups hall and front, and a device path in hall only. So
// hall reaches both lines and front reaches only COM3.
MqttBridge TwoLines() {
    return MqttBridge("room1", {{"COM3", {"hall", "front"}}, {"/dev/ttyUSB0", {"hall"}}});
}

// An unknown word fails the test but still returns the first row, so the caller gets a valid
// reference and can carry on.
const CommandWord& Word(std::string_view word) {
    for (const CommandWord& row : CommandWords()) {
        if (row.word == word) {
            return row;
        }
    }
    ADD_FAILURE() << "no word " << word;
    return CommandWords().front();
}

// Every discovery message must be retained, valid JSON, and carry its component's required fields.
// Unique IDs must never repeat, each entity needs two availability topics that must both be
// online, and the entities fall under exactly one device per line.
TEST(MqttDiscovery, EveryEntityCarriesWhatHomeAssistantRequiresAndOurIdsAndDevice) {
    const MqttBridge bridge = TwoLines();
    const std::vector<MqttMessage> messages = bridge.Discovery();
    std::set<std::string> uniqueIds;
    std::set<std::string> devices;
    for (const MqttMessage& message : messages) {
        SCOPED_TRACE(message.topic);
        EXPECT_TRUE(message.retain);
        const std::optional<JsonValue> json = ParseJson(message.payload);
        ASSERT_TRUE(json.has_value()) << message.payload;
        // homeassistant/COMPONENT/NODE_ID/OBJECT_ID/config
        const std::string component = message.topic.substr(14, message.topic.find('/', 14) - 14);
        ASSERT_TRUE(message.topic.starts_with("homeassistant/") &&
                    message.topic.ends_with("/config"));
        // A component with no row in the required-fields table fails as unknown rather than
        // passing unchecked.
        bool known = false;
        for (const RequiredFields& required : HomeAssistantRequiredFields()) {
            if (required.component != component) {
                continue;
            }
            known = true;
            for (const std::string_view field : required.fields) {
                EXPECT_TRUE(json->Has(std::string(field))) << field;
            }
        }
        EXPECT_TRUE(known) << component;
        // The set spans the entities of both walls, so an ID repeated across lines fails too.
        EXPECT_TRUE(uniqueIds.insert((*json)["unique_id"].string).second)
            << "unique_id given twice: " << (*json)["unique_id"].string;
        const JsonValue& device = (*json)["device"];
        // Each device has exactly one identifier; collected across all entities, they must come to
        // two, one per line.
        ASSERT_EQ(device["identifiers"].array.size(), 1u);
        devices.insert(device["identifiers"].array[0].string);
        EXPECT_FALSE(device["name"].string.empty());
        // Both the holder's and the line's availability must say online.
        ASSERT_EQ((*json)["availability"].array.size(), 2u);
        // The first entry is the bridge's own availability topic; the second is a topic for the
        // entity's line.
        EXPECT_EQ((*json)["availability"].array[0]["topic"].string, "lcdwall/room1/availability");
        EXPECT_TRUE((*json)["availability"].array[1]["topic"].string.ends_with("/availability"));
        EXPECT_EQ((*json)["availability_mode"].string, "all");
        // Buttons have no state. Every other component must report through a state topic and a
        // value template.
        if (component != "button") {
            EXPECT_TRUE((*json)["state_topic"].string.ends_with("/state"));
            EXPECT_TRUE(json->Has("value_template"));
        }
    }
    EXPECT_EQ(devices.size(), 2u) << "one device per wall";
}

// With a single line, each entity is keyed by the part of its unique_id after "COM3_", and every
// control must publish to that line's command topic.
TEST(MqttDiscovery, ControlsSendTheCommandTablesWords) {
    const MqttBridge bridge("room1", {{"COM3", {}}});
    std::map<std::string, JsonValue> byId;
    for (const MqttMessage& message : bridge.Discovery()) {
        const std::optional<JsonValue> json = ParseJson(message.payload);
        ASSERT_TRUE(json.has_value());
        const std::string id = (*json)["unique_id"].string;
        // 5 is the length of "COM3_"; e.g. an ID ending "COM3_caption_size" is keyed
        // "caption_size".
        byId[id.substr(id.rfind("COM3_") + 5)] = *json;
        EXPECT_EQ((*json)["command_topic"].string, "lcdwall/room1/COM3/command");
    }
    // Each select offers exactly the choices of its word, and sends "WORD CHOICE".
    const std::pair<std::string, std::string_view> selects[] = {
        {"caption_size", "caption-size"},
        {"caption_position", "caption-position"},
        {"caption_speed", "caption-speed"},
        {"caption_colour", "caption-colour"},
        {"caption_background", "caption-background"},
    };
    for (const auto& [id, word] : selects) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(byId.count(id));
        std::vector<std::string> options;
        for (const JsonValue& option : byId[id]["options"].array) {
            options.push_back(option.string);
        }
        std::vector<std::string> expected;
        for (const ArgumentWord& choice : Word(word).choices) {
            expected.emplace_back(choice.word);
        }
        // Comparing vectors means both the order and the number of choices must match the command
        // table.
        EXPECT_EQ(options, expected);
        EXPECT_EQ(byId[id]["command_template"].string, std::string(word) + " {{ value }}");
    }
    EXPECT_EQ(byId["caption"]["payload_on"].string, "caption-on");
    EXPECT_EQ(byId["caption"]["payload_off"].string, "caption-off");
    EXPECT_EQ(byId["led"]["payload_on"].string, "led-on");
    EXPECT_EQ(byId["led"]["payload_off"].string, "led-off");
    EXPECT_EQ(byId["caption_text"]["command_template"].string, "caption {{ value }}");
    // The text entity's maximum comes from the Home Assistant limit constant, not from the caption
    // command's own limit.
    EXPECT_EQ(byId["caption_text"]["max"].number, kHomeAssistantMaxTextLength);
    EXPECT_EQ(byId["merge_single"]["payload_press"].string, "merge-single");
    // There is one button per choice of the key word, and each presses "key CHOICE".
    for (const ArgumentWord& key : Word("key").choices) {
        EXPECT_EQ(byId["key_" + std::string(key.word)]["payload_press"].string,
                  "key " + std::string(key.word));
    }
    // Every word a control sends parses as one command.
    for (const auto& [id, json] : byId) {
        // Each payload a control can send must parse through ParseCommandScript, so renaming or
        // removing a command word breaks this test.
        for (const std::string field : {"payload_on", "payload_off", "payload_press"}) {
            if (json.Has(field)) {
                EXPECT_TRUE(ParseCommandScript(json[field].string).ok()) << id << " " << field;
            }
        }
    }
}

// Ports with slashes, dashes, a colon and near-duplicate names must become distinct, valid topic
// words. A plain name stays as it is, and a port the bridge does not hold gives an empty word.
TEST(MqttTopics, DevicePathsBecomeDistinctTopicWords) {
    const MqttBridge bridge("n", {{"COM3", {}},
                                  {"/dev/ttyUSB0", {}},
                                  {"/dev/ttyUSB0x", {}},
                                  {"-dev-ttyUSB0", {}},
                                  {"ser2net.local:3001", {}}});
    std::set<std::string> words;
    for (const MqttLine& line : bridge.Lines()) {
        const std::string word = bridge.PortWord(line.port);
        EXPECT_TRUE(IsTopicWord(word)) << word;
        // Both "/dev/ttyUSB0" and "-dev-ttyUSB0" are present, so simply replacing slashes with
        // dashes would give a duplicate here.
        EXPECT_TRUE(words.insert(word).second) << word << " given twice";
    }
    EXPECT_EQ(bridge.PortWord("COM3"), "COM3");
    EXPECT_EQ(bridge.PortWord("COM9"), "");
}

TEST(MqttHear, ScriptsGoToTheirLineOrEveryLineOfTheirGroup) {
    const MqttBridge bridge = TwoLines();
    const std::string usb = bridge.PortWord("/dev/ttyUSB0");
    // Each case lists the ports a topic must reach, in order; an empty list means the message is
    // ignored. Topics with a wrong node, suffix, prefix or segment count, an empty port word, or
    // an unknown group are all ignored.
    struct Case {
        std::string topic;
        std::vector<std::string> ports;
    } const cases[] = {
        {"lcdwall/room1/COM3/command", {"COM3"}},
        {"lcdwall/room1/" + usb + "/command", {"/dev/ttyUSB0"}},
        {"lcdwall/group/hall/command", {"COM3", "/dev/ttyUSB0"}},
        {"lcdwall/group/front/command", {"COM3"}},
        {"lcdwall/group/back/command", {}},
        {"lcdwall/room2/COM3/command", {}},
        {"lcdwall/room1/COM3/result", {}},
        {"lcdwall/room1/COM3/state", {}},
        {"lcdwall/room1/COM3", {}},
        {"lcdwall/room1//command", {}},
        {"other/room1/COM3/command", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        // The script holds two commands, and checking the second one's words shows that both were
        // kept, in order.
        const MqttHeard heard = bridge.Hear(c.topic, "caption-size large\nkey ok\n", false);
        if (c.ports.empty()) {
            EXPECT_EQ(heard.kind, MqttHeard::Kind::Ignored);
            continue;
        }
        ASSERT_EQ(heard.kind, MqttHeard::Kind::Script);
        EXPECT_EQ(heard.ports, c.ports);
        ASSERT_EQ(heard.commands.size(), 2u);
        EXPECT_EQ(heard.commands[1].words, "key ok");
    }
}

TEST(MqttHear, RetainedBadEmptyAndOversizedScriptsAreAnsweredOnEachResultTopicAndSendNothing) {
    const MqttBridge bridge = TwoLines();
    // Each refusal sent to a group must answer on every member line's result topic, must not be
    // retained, and must send no command. The oversized case's message assumes kMaxMqttScriptBytes
    // is 65536.
    struct Case {
        std::string name;
        std::string payload;
        bool retained;
        std::string error;  // a part of the answer
    } const cases[] = {
        {"retained", "caption-on", true, "retained"},
        {"unknown word", "caption-on\nbogus", false, "'bogus' is not a command"},
        {"bad choice", "caption-size huge", false, "'huge' is not a size"},
        {"empty", "", false, "holds no command"},
        {"only comments", "# nothing\n\n", false, "holds no command"},
        {"oversized", std::string(kMaxMqttScriptBytes + 1, '#'), false, "more than 65536 bytes"},
        {"text too long", "caption " + std::string(501, 'x'), false, "caption"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hall group is used so that one refusal has to be answered once on each of the two
        // lines.
        const MqttHeard heard = bridge.Hear("lcdwall/group/hall/command", c.payload, c.retained);
        ASSERT_EQ(heard.kind, MqttHeard::Kind::Refused);
        EXPECT_TRUE(heard.commands.empty());
        ASSERT_EQ(heard.answers.size(), 2u);
        EXPECT_EQ(heard.answers[0].topic, "lcdwall/room1/COM3/result");
        EXPECT_EQ(heard.answers[1].topic,
                  "lcdwall/room1/" + bridge.PortWord("/dev/ttyUSB0") + "/result");
        for (const MqttMessage& answer : heard.answers) {
            EXPECT_FALSE(answer.retain);
            const std::optional<JsonValue> json = ParseJson(answer.payload);
            ASSERT_TRUE(json.has_value()) << answer.payload;
            EXPECT_NE((*json)["error"].string.find(c.error), std::string::npos)
                << (*json)["error"].string;
        }
    }
    // The largest script allowed is still taken.
    const std::string largest =
        "caption-on\n" + std::string(kMaxMqttScriptBytes - std::string("caption-on\n").size(), '#');
    // The filler makes the script exactly kMaxMqttScriptBytes long; one byte more is the oversized
    // case above.
    EXPECT_EQ(bridge.Hear("lcdwall/room1/COM3/command", largest, false).kind,
              MqttHeard::Kind::Script);
}

// "online" asks for discovery again whether or not it is retained, and "offline" is ignored.
// Subscriptions include the Home Assistant status topic and each group's command topic.
TEST(MqttHear, HomeAssistantComingOnlineAsksForDiscoveryAgain) {
    const MqttBridge bridge = TwoLines();
    EXPECT_EQ(bridge.Hear("homeassistant/status", "online", false).kind,
              MqttHeard::Kind::Rediscover);
    EXPECT_EQ(bridge.Hear("homeassistant/status", "online", true).kind,
              MqttHeard::Kind::Rediscover);
    EXPECT_EQ(bridge.Hear("homeassistant/status", "offline", false).kind, MqttHeard::Kind::Ignored);
    const std::vector<std::string> topics = bridge.Subscriptions();
    EXPECT_NE(std::find(topics.begin(), topics.end(), "homeassistant/status"), topics.end());
    EXPECT_NE(std::find(topics.begin(), topics.end(), "lcdwall/group/hall/command"), topics.end());
    // hall belongs to both lines, yet its command topic is subscribed only once.
    EXPECT_EQ(std::count(topics.begin(), topics.end(), "lcdwall/group/hall/command"), 1);
}

// A sent command gives one event message. Losing and regaining a line give two messages, the
// second being the line's retained availability. A port the bridge does not hold gives none, and
// the will marks the whole node offline.
TEST(MqttEvents, CommandsLossesAndReturnsGoToTheEventTopicAndTheLinesAvailability) {
    const MqttBridge bridge = TwoLines();
    const auto command = bridge.Event({LineEvent::Kind::CommandSent, "COM3", "key ok", "script"});
    ASSERT_EQ(command.size(), 1u);
    EXPECT_EQ(command[0].topic, "lcdwall/room1/COM3/event");
    const std::optional<JsonValue> json = ParseJson(command[0].payload);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ((*json)["words"].string, "key ok");
    EXPECT_EQ((*json)["sender"].string, "script");

    const auto lost = bridge.Event({LineEvent::Kind::Lost, "COM3", {}, {}});
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[1], (MqttMessage{"lcdwall/room1/COM3/availability", "offline", true, 1}));
    const auto back = bridge.Event({LineEvent::Kind::Back, "COM3", {}, {}});
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1], (MqttMessage{"lcdwall/room1/COM3/availability", "online", true, 1}));
    EXPECT_TRUE(bridge.Event({LineEvent::Kind::Back, "COM9", {}, {}}).empty());
    EXPECT_EQ(bridge.Will(), (MqttMessage{"lcdwall/room1/availability", "offline", true, 1}));
}

// A scheme is required. The port defaults to 1883 for mqtt and 8883 for mqtts, and a trailing
// slash is allowed. Port 0, 65536, a non-numeric port, a user part, a path and other schemes are
// all refused.
TEST(MqttSettings, BrokerAddresses) {
    struct Case {
        std::string text;
        bool ok;
        std::string host;
        int port;
        bool tls;
    } const cases[] = {
        {"mqtt://broker.lan", true, "broker.lan", 1883, false},
        {"mqtt://127.0.0.1:1884", true, "127.0.0.1", 1884, false},
        {"mqtts://broker.lan", true, "broker.lan", 8883, true},
        {"mqtts://broker.lan:8884/", true, "broker.lan", 8884, true},
        {"broker.lan", false, "", 0, false},
        {"http://broker.lan", false, "", 0, false},
        {"mqtt://", false, "", 0, false},
        {"mqtt://broker.lan:0", false, "", 0, false},
        {"mqtt://broker.lan:65536", false, "", 0, false},
        {"mqtt://broker.lan:x", false, "", 0, false},
        {"mqtt://user@broker.lan", false, "", 0, false},
        {"mqtt://broker.lan/path", false, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const std::optional<MqttBroker> broker = ParseMqttUrl(c.text, error);
        // Whenever a URL is refused, the error must be filled in.
        ASSERT_EQ(broker.has_value(), c.ok) << error;
        if (broker) {
            EXPECT_EQ(broker->host, c.host);
            EXPECT_EQ(broker->port, c.port);
            EXPECT_EQ(broker->tls, c.tls);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

// The password keeps any later colons and spaces, and a CRLF ending is stripped. Lines after the
// first are ignored, and an empty password is accepted. An empty user, a line with no colon, an
// empty file and an oversized file are refused.
TEST(MqttSettings, CredentialsFileHoldsUserColonPasswordOnItsFirstLine) {
    TempDir dir;
    struct Case {
        std::string content;
        bool ok;
        std::string user;
        std::string password;
    } const cases[] = {
        {"lcdwall:secret\n", true, "lcdwall", "secret"},
        {"lcdwall:se:cr et\r\nignored\n", true, "lcdwall", "se:cr et"},
        {"lcdwall:", true, "lcdwall", ""},
        {":secret\n", false, "", ""},
        {"lcdwall\n", false, "", ""},
        {"", false, "", ""},
        {std::string(kMaxCredentialsBytes + 1, 'x'), false, "", ""},
    };
    for (const Case& c : cases) {
        // Only the first 40 characters go into the trace, so the oversized case does not flood the
        // output.
        SCOPED_TRACE(c.content.substr(0, 40));
        // The same file is rewritten for each case, so no earlier content can remain in it.
        WriteFileBytes(dir.File("credentials"), c.content);
        std::string error;
        const auto credentials = ReadMqttCredentials(dir.File("credentials"), error);
        ASSERT_EQ(credentials.has_value(), c.ok) << error;
        if (credentials) {
            EXPECT_EQ(credentials->user, c.user);
            EXPECT_EQ(credentials->password, c.password);
        } else {
            EXPECT_NE(error.find("credentials"), std::string::npos) << error;
        }
    }
    std::string error;
    // A missing file is refused with a "cannot read" message instead of a complaint about the
    // contents.
    EXPECT_FALSE(ReadMqttCredentials(dir.File("absent"), error).has_value());
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

TEST(MqttOptions, GroupsBelongToTheLineBeforeThemAndEveryMqttOptionNeedsABroker) {
    TempDir dir;
    WriteFileBytes(dir.File("ca.pem"), "-----BEGIN CERTIFICATE-----\n");
    // The lambda fixes the argument type, so each brace list below becomes a vector of
    // string_view.
    const auto parse = [](std::vector<std::string_view> args, ServeOptions& options) {
        return ParseServeOptions(args, options);
    };
    ServeOptions options;
    // An empty returned string means the options were accepted.
    ASSERT_EQ(parse({"--mqtt", "mqtt://b", "--port", "COM1", "--group", "hall", "--group", "front",
                     "--port", "COM2", "--group", "hall", "--mqtt-node", "room_1"},
                    options),
              "");
    ASSERT_EQ(options.lines.size(), 2u);
    // Each --group attaches to the most recent --port before it.
    EXPECT_EQ(options.lines[0].groups, (std::vector<std::string>{"hall", "front"}));
    EXPECT_EQ(options.lines[1].groups, (std::vector<std::string>{"hall"}));
    EXPECT_EQ(options.mqttNode, "room_1");

    struct Case {
        std::vector<std::string_view> args;
        std::string error;  // a part of it
    } const cases[] = {
        {{"--mqtt", "mqtt://b", "--group", "hall", "--port", "COM1"},
         "--group hall: expected a --port"},
        {{"--port", "COM1", "--group", "hall"}, "--group: expected --mqtt"},
        {{"--port", "COM1", "--mqtt-node", "n"}, "--mqtt-node: expected --mqtt"},
        {{"--port", "COM1", "--mqtt", "mqtt://b", "--group", "a/b"}, "'a/b' is not a name"},
        {{"--port", "COM1", "--mqtt", "mqtt://b", "--group", "#"}, "is not a name"},
        {{"--port", "COM1", "--mqtt", "mqtt://b", "--mqtt-node", "a+b"}, "is not a name"},
        {{"--port", "COM1", "--mqtt", "mqtt://b", "--mqtt-ca", "/nonexistent/ca.pem"},
         "--mqtt-ca: cannot read"},
        {{"--port", "COM1", "--mqtt", "mqtt://b", "--mqtt-credentials", "/nonexistent"},
         "--mqtt-credentials: cannot read"},
        {{"--port", "COM1", "--mqtt", "tcp://b"}, "--mqtt: 'tcp://b' is not a broker"},
    };
    // Refusals cover a group before any port, group or node options without --mqtt, names
    // containing MQTT's level separator or wildcards, unreadable files, and a non-MQTT scheme.
    for (const Case& c : cases) {
        ServeOptions refused;
        const std::string error = parse(c.args, refused);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    ServeOptions plain;
    const std::string ca = dir.File("ca.pem");
    EXPECT_NE(parse({"--port", "COM1", "--mqtt", "mqtt://b", "--mqtt-ca", ca}, plain)
                  .find("expected an mqtts:// broker"),
              std::string::npos);
    ServeOptions tls;
    EXPECT_EQ(parse({"--port", "COM1", "--mqtt", "mqtts://b", "--mqtt-ca", ca}, tls), "");
    EXPECT_EQ(tls.mqttCaFile, ca);
}

}  // namespace
