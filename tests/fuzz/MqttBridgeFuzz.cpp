// lcdwall-serve's handling of any message from the broker: the input is a topic (its first
// line), a flag byte (retained or not) and the payload. Checks that only a command topic of
// one of our lines or groups leads anywhere; that a script goes to lines only when it was
// not retained, is within the bound and parses whole with at least one command, and then
// exactly as the command words parse it; that every refusal is one JSON object with an
// error on each addressed line's result topic and nothing else; and that Home Assistant's
// status asks for discovery again only when it says online.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device_link/CommandWords.h"
#include "serve/MqttBridge.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const MqttBridge bridge("node", {{"COM1", {"hall"}}, {"/dev/ttyUSB0", {"hall", "b"}}});
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    if (newline == std::string_view::npos || newline + 1 >= input.size()) {
        return 0;
    }
    const std::string_view topic = input.substr(0, newline);
    const bool retained = (input[newline + 1] & 1) != 0;
    const std::string_view payload = input.substr(newline + 2);

    const MqttHeard heard = bridge.Hear(topic, payload, retained);
    const bool commandTopic = topic.starts_with("lcdwall/") && topic.ends_with("/command");
    switch (heard.kind) {
        case MqttHeard::Kind::Ignored:
            FUZZ_CHECK(heard.ports.empty() && heard.commands.empty() && heard.answers.empty());
            break;
        case MqttHeard::Kind::Rediscover:
            FUZZ_CHECK(topic == kHomeAssistantStatusTopic && payload == kOnline);
            break;
        case MqttHeard::Kind::Script: {
            FUZZ_CHECK(commandTopic && !retained && payload.size() <= kMaxMqttScriptBytes);
            FUZZ_CHECK(!heard.ports.empty() && heard.answers.empty());
            const device_link::WordParse parse = device_link::ParseCommandScript(payload);
            FUZZ_CHECK(parse.ok() && !parse.commands.empty());
            FUZZ_CHECK(parse.commands.size() == heard.commands.size());
            for (std::size_t i = 0; i < parse.commands.size(); ++i) {
                FUZZ_CHECK(parse.commands[i].words == heard.commands[i].words);
                const auto& want = parse.commands[i].frame;
                const auto& got = heard.commands[i].frame;
                FUZZ_CHECK(want.has_value() == got.has_value());
                FUZZ_CHECK(!want || std::ranges::equal(want->bytes(), got->bytes()));
                FUZZ_CHECK(parse.commands[i].captionText == heard.commands[i].captionText);
            }
            break;
        }
        case MqttHeard::Kind::Refused:
            FUZZ_CHECK(commandTopic && heard.commands.empty());
            FUZZ_CHECK(!heard.answers.empty() && heard.answers.size() == heard.ports.size());
            for (std::size_t i = 0; i < heard.answers.size(); ++i) {
                const MqttMessage& answer = heard.answers[i];
                FUZZ_CHECK(!answer.retain);
                FUZZ_CHECK(answer.topic ==
                           "lcdwall/node/" + bridge.PortWord(heard.ports[i]) + "/result");
                const auto json = testing_support::ParseJson(answer.payload);
                FUZZ_CHECK(json && json->type == testing_support::JsonValue::Type::Object);
                FUZZ_CHECK((*json)["error"].type == testing_support::JsonValue::Type::String);
            }
            break;
    }
    return 0;
}
