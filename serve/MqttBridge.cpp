/*
 * Maps the held lines onto MQTT topics and Home Assistant entities. The constructor gives each
 * line a unique topic word, kept in words_ at the same index as its line in lines_, and every
 * topic builder and Hear find lines through it. Hear turns an incoming message into a refusal, a
 * parsed script for one or more lines, or a request to rediscover. The other methods only build
 * messages for a caller to publish. Discovery walks kEntities and the key word's choices to emit
 * one retained config document per control.
 */
#include "serve/MqttBridge.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/JsonString.h"
#include "serve/HttpApi.h"
#include "serve/MqttSettings.h"

using device_link::ArgumentWord;
using device_link::CommandWord;
using device_link::CommandWords;
using device_link::ParseCommandScript;
using device_link::WordCommand;
using device_link::WordParse;
using platform::JsonString;

namespace {

// --- The wall as Home Assistant entities ---

enum class Kind { Switch, Select, Text, Button };

// One control of the wall. The command words are the command table's: a select offers the
// choices of `word`, a switch sends `word` and `offWord`, a button sends `word` (and its
// choice, for a key), the text sends `word` and the text.
struct EntityRow {
    Kind kind;
    std::string_view id;  // the object id, unique within one wall
    std::string_view name;
    std::string_view word;
    std::string_view offWord;     // for Switch
    std::string_view stateField;  // in the state document; empty for a button
};
// Each row becomes one discovery document, in this order. A Select row's word must be in the
// command table, because its options come from that word's choices.
constexpr EntityRow kEntities[] = {
    {Kind::Switch, "caption", "Caption", "caption-on", "caption-off", "caption_on"},
    {Kind::Text, "caption_text", "Caption text", "caption", {}, "caption_text"},
    {Kind::Select, "caption_size", "Caption size", "caption-size", {}, "caption_size"},
    {Kind::Select,
     "caption_position",
     "Caption position",
     "caption-position",
     {},
     "caption_position"},
    {Kind::Select, "caption_speed", "Caption speed", "caption-speed", {}, "caption_speed"},
    {Kind::Select, "caption_colour", "Caption text colour", "caption-colour", {}, "text_colour"},
    {Kind::Select,
     "caption_background",
     "Caption background",
     "caption-background",
     {},
     "background_colour"},
    {Kind::Switch, "led", "LED", "led-on", "led-off", "led_on"},
    {Kind::Button, "merge_single", "Merge/single", "merge-single", {}, {}},
};
// The remote's keys: one button per choice of this word.
constexpr std::string_view kKeyWord = "key";

// The component becomes a level of the discovery topic ("homeassistant/select/..."). The return
// after the switch covers a value outside the enum.
constexpr std::string_view ComponentOf(Kind kind) {
    switch (kind) {
        case Kind::Switch:
            return "switch";
        case Kind::Select:
            return "select";
        case Kind::Text:
            return "text";
        case Kind::Button:
            return "button";
    }
    return "button";
}

// Checked at compile time. A repeated id, or one beginning "key_", would give two entities of the
// same device one unique id, since the key buttons are named "key_" plus their choice.
constexpr bool EntityIdsAreUnique() {
    for (std::size_t i = 0; i < std::size(kEntities); ++i) {
        for (std::size_t j = i + 1; j < std::size(kEntities); ++j) {
            if (kEntities[i].id == kEntities[j].id) {
                return false;
            }
        }
        if (kEntities[i].id.starts_with("key_")) {
            return false;  // the keys' own
        }
    }
    return true;
}
static_assert(EntityIdsAreUnique());

// Searches the command table in order and returns nullptr when the word is absent.
const CommandWord* FindWord(std::string_view word) {
    for (const CommandWord& row : CommandWords()) {
        if (row.word == word) {
            return &row;
        }
    }
    return nullptr;
}

// A JSON object built member by member; values are JSON already.
class JsonObject {
  public:
    // Opens with "{" for the first member and ", " before later ones, and appends the value as raw
    // JSON. AddText passes its value through JsonString first. Text closes the brace, and an
    // object with no members reads "{}".
    JsonObject& Add(std::string_view name, std::string value) {
        text_ += (text_.empty() ? "{" : ", ") + JsonString(name) + ": " + std::move(value);
        return *this;
    }
    JsonObject& AddText(std::string_view name, std::string_view value) {
        return Add(name, JsonString(value));
    }
    std::string Text() const { return text_.empty() ? "{}" : text_ + "}"; }

  private:
    std::string text_;
};

// Joins values that are already JSON with ", " inside brackets. An empty vector gives "[]".
std::string JsonList(const std::vector<std::string>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += (i ? ", " : "") + values[i];
    }
    return text + "]";
}

// The value of one field of the state document, as a template of Home Assistant's. The
// document may keep the values at its top or under "state", each bare or as {"value": ...}
// with when and by whom it was set; the template takes any of these.
std::string StateValue(std::string_view field) {
    // The template only sets v, and each caller appends the expression that prints it. For field
    // "led_on", the document {"state": {"led_on": {"value": true}}} gives v = true, which the
    // switch template prints as 'ON'.
    return "{% set s = value_json.state if value_json.state is defined else value_json %}"
           "{% set v = s.get('" +
           std::string(field) + "') %}{% if v is mapping %}{% set v = v.get('value') %}{% endif %}";
}

// The state's parameter values shown as the select's words (a word already is kept).
std::string ChoiceTemplate(const CommandWord& row) {
    // Builds a Jinja dictionary from parameter numbers to words. With choices (1, "a") and (2,
    // "b") it yields {1: 'a', 2: 'b'}.get(v, v), and the default v passes a state that already
    // holds a word through unchanged.
    std::string map = "{";
    for (std::size_t i = 0; i < row.choices.size(); ++i) {
        map += (i ? ", " : "") + std::to_string(row.choices[i].parameter) + ": '" +
               std::string(row.choices[i].word) + "'";
    }
    return map + "}.get(v, v)";
}

std::string MakePortWord(std::string_view port) {
    if (IsTopicWord(port)) {
        return std::string(port);
    }
    // A device path: its end tells devices apart best ("/dev/serial/by-id/usb-...-port0").
    std::string word = TopicWordOf(
        port.size() > kMaxTopicWordBytes ? port.substr(port.size() - kMaxTopicWordBytes) : port);
    // Dashes that the cut or a leading separator leave at the front are stripped. A word with
    // nothing left becomes "line".
    word.erase(0, std::min(word.find_first_not_of('-'), word.size()));
    return word.empty() ? "line" : word;
}

}  // namespace

MqttBridge::MqttBridge(std::string node, std::vector<MqttLine> lines)
    : node_(std::move(node)), lines_(std::move(lines)) {
    for (const MqttLine& line : lines_) {
        std::string word = MakePortWord(line.port);
        // Clashing words get "-2", "-3" and so on. The base is cut to kMaxTopicWordBytes - 4 to
        // leave room for the dash and up to three digits. Two lines both worded "port0" become
        // "port0" and "port0-2", and the loop keeps counting while a suffixed word is also taken.
        const std::string base = word.substr(0, kMaxTopicWordBytes - 4);
        for (int n = 2; std::find(words_.begin(), words_.end(), word) != words_.end(); ++n) {
            word = base + "-" + std::to_string(n);
        }
        words_.push_back(std::move(word));
    }
}

// Index i of lines_ and words_ is the same line, so the first line with this port supplies the
// word.
std::string MqttBridge::PortWord(std::string_view port) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].port == port) {
            return words_[i];
        }
    }
    return {};
}

std::string MqttBridge::LineTopic(const std::string& port, std::string_view leaf) const {
    return std::string(kTopicRoot) + "/" + node_ + "/" + PortWord(port) + "/" + std::string(leaf);
}

// One command topic per line, then each group's topic once however many lines share it, and the
// Home Assistant status topic last.
std::vector<std::string> MqttBridge::Subscriptions() const {
    std::vector<std::string> topics;
    std::vector<std::string> groups;
    for (const MqttLine& line : lines_) {
        topics.push_back(LineTopic(line.port, "command"));
        for (const std::string& group : line.groups) {
            if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
                groups.push_back(group);
                topics.push_back(std::string(kTopicRoot) + "/group/" + group + "/command");
            }
        }
    }
    topics.emplace_back(kHomeAssistantStatusTopic);
    return topics;
}

// Retained at QoS 1 so a late subscriber still learns whether the holder is up. Will is the
// "offline" form, for the broker to publish when the holder is gone.
MqttMessage MqttBridge::Availability(bool online) const {
    return {std::string(kTopicRoot) + "/" + node_ + "/availability",
            std::string(online ? kOnline : kOffline), true, 1};
}

MqttMessage MqttBridge::Will() const {
    return Availability(false);
}

MqttMessage MqttBridge::LineAvailability(const std::string& port, bool open) const {
    return {LineTopic(port, "availability"), std::string(open ? kOnline : kOffline), true, 1};
}

MqttMessage MqttBridge::State(const std::string& port, const std::string& stateJson) const {
    return {LineTopic(port, "state"), stateJson, true, 1};
}

// Results and refusals answer one script, so they are not retained.
MqttMessage MqttBridge::Result(const std::string& port, const UnitOutcome& outcome) const {
    return {LineTopic(port, "result"), OutcomeJson(port, outcome), false, 1};
}

MqttMessage MqttBridge::Refusal(const std::string& port, const std::string& error) const {
    return {LineTopic(port, "result"), "{\"error\": " + JsonString(error) + "}", false, 1};
}

std::vector<MqttMessage> MqttBridge::Event(const LineEvent& event) const {
    // An event for a port this bridge does not hold publishes nothing.
    if (PortWord(event.port).empty()) {
        return {};
    }
    JsonObject json;
    switch (event.kind) {
        case LineEvent::Kind::CommandSent:
            json.AddText("event", "command")
                .AddText("port", event.port)
                .AddText("words", event.words)
                .AddText("sender", event.sender);
            return {{LineTopic(event.port, "event"), json.Text(), false, 0}};
        case LineEvent::Kind::Lost:
        case LineEvent::Kind::Back: {
            const bool back = event.kind == LineEvent::Kind::Back;
            json.AddText("event", back ? "back" : "lost").AddText("port", event.port);
            // A loss or a return also re-publishes the line's retained availability, which the
            // discovery documents list.
            return {{LineTopic(event.port, "event"), json.Text(), false, 0},
                    LineAvailability(event.port, back)};
        }
        case LineEvent::Kind::StateChanged:
            break;
    }
    return {};
}

MqttHeard MqttBridge::Script(std::vector<std::string> ports, std::string_view payload,
                             bool retained, std::string_view topic) const {
    MqttHeard heard;
    heard.ports = std::move(ports);
    std::string refusal;
    // The checks run in this order, and the first that fails gives the refusal: retained, over
    // kMaxMqttScriptBytes (refused unparsed), a parse error, then no command at all. Only the
    // retained case also writes a log line.
    if (retained) {
        // Kept by the broker from whenever it was sent; carried out now it would surprise.
        refusal = "a retained command is never carried out: nothing was sent";
        heard.log = "mqtt: " + platform::EscapedText(topic) +
                    ": a retained command is ignored (publish commands without retain)";
    } else if (payload.size() > kMaxMqttScriptBytes) {
        refusal = "the script has more than " + std::to_string(kMaxMqttScriptBytes) +
                  " bytes: nothing was sent";
    } else {
        WordParse parse = ParseCommandScript(payload);
        if (!parse.ok()) {
            refusal = parse.error + ": nothing was sent";
        } else if (parse.commands.empty()) {
            refusal = "the script holds no command: expected one command a line";
        } else {
            heard.kind = MqttHeard::Kind::Script;
            heard.commands = std::move(parse.commands);
            return heard;
        }
    }
    heard.kind = MqttHeard::Kind::Refused;
    // Every addressed line gets its own refusal on its result topic, so a group script is answered
    // on each line it named.
    for (const std::string& port : heard.ports) {
        heard.answers.push_back(Refusal(port, refusal));
    }
    return heard;
}

MqttHeard MqttBridge::Hear(std::string_view topic, std::string_view payload, bool retained) const {
    // Only "online" asks for rediscovery. Any other status payload leaves the result Ignored.
    if (topic == kHomeAssistantStatusTopic) {
        MqttHeard heard;
        if (payload == kOnline) {
            heard.kind = MqttHeard::Kind::Rediscover;
        }
        return heard;
    }
    const std::string root = std::string(kTopicRoot) + "/";
    constexpr std::string_view kCommand = "/command";
    if (!topic.starts_with(root) || !topic.ends_with(kCommand)) {
        return {};
    }
    // For "lcdwall/n1/COM3/command" middle is "n1/COM3", and for "lcdwall/group/hall/command" it
    // is "group/hall". Any other shape, or a middle matching no held line, yields Ignored.
    const std::string_view middle =
        topic.substr(root.size(), topic.size() - root.size() - kCommand.size());
    const std::string groupLevel = "group/";
    std::vector<std::string> ports;
    if (middle.starts_with(groupLevel)) {
        const std::string_view group = middle.substr(groupLevel.size());
        for (const MqttLine& line : lines_) {
            if (std::find(line.groups.begin(), line.groups.end(), group) != line.groups.end()) {
                ports.push_back(line.port);
            }
        }
    } else if (middle.starts_with(node_ + "/")) {
        // The rest must equal a topic word whole, so a deeper topic such as "n1/COM3/x" matches no
        // line.
        const std::string_view word = middle.substr(node_.size() + 1);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (words_[i] == word) {
                ports.push_back(lines_[i].port);
            }
        }
    }
    if (ports.empty()) {
        return {};
    }
    return Script(std::move(ports), payload, retained, topic);
}

std::vector<MqttMessage> MqttBridge::Discovery() const {
    std::vector<MqttMessage> messages;
    for (const MqttLine& line : lines_) {
        std::vector<MqttMessage> more = Discovery(line);
        messages.insert(messages.end(), more.begin(), more.end());
    }
    return messages;
}

std::vector<MqttMessage> MqttBridge::Discovery(const MqttLine& line) const {
    const std::string word = PortWord(line.port);
    // The device id, "lcdwall_NODE_WORD", prefixes every unique id and appears in every discovery
    // topic of this line, making each wall one device.
    const std::string deviceId = std::string(kTopicRoot) + "_" + node_ + "_" + word;
    const std::string device = JsonObject()
                                   .Add("identifiers", JsonList({JsonString(deviceId)}))
                                   .AddText("name", "Wall " + line.port + " on " + node_)
                                   .AddText("model", "LCD video-wall controller")
                                   .Text();
    // With availability_mode "all", an entity is available only while both the holder's topic and
    // this line's topic say online.
    const std::string availability =
        JsonList({JsonObject().AddText("topic", Availability(true).topic).Text(),
                  JsonObject().AddText("topic", LineTopic(line.port, "availability")).Text()});
    const std::string commandTopic = LineTopic(line.port, "command");
    const std::string stateTopic = LineTopic(line.port, "state");

    std::vector<MqttMessage> messages;
    // Adds the fields every entity shares and queues its config at
    // "homeassistant/COMPONENT/DEVICE/ID/config", retained at QoS 1.
    const auto add = [&](Kind kind, const std::string& id, const std::string& name,
                         JsonObject& json) {
        const std::string uniqueId = deviceId + "_" + id;
        json.AddText("name", name)
            .AddText("unique_id", uniqueId)
            .AddText("object_id", uniqueId)
            .Add("device", device)
            .Add("availability", availability)
            .AddText("availability_mode", "all")
            .AddText("payload_available", kOnline)
            .AddText("payload_not_available", kOffline)
            .AddText("command_topic", commandTopic)
            .Add("origin", JsonObject().AddText("name", "lcdwall-serve").Text());
        messages.push_back({std::string(kDiscoveryPrefix) + "/" + std::string(ComponentOf(kind)) +
                                "/" + deviceId + "/" + id + "/config",
                            json.Text(), true, 1});
    };

    for (const EntityRow& row : kEntities) {
        JsonObject json;
        const std::string value = StateValue(row.stateField);
        switch (row.kind) {
            case Kind::Switch:
                // The switch publishes the bare command word as its script, such as "caption-on".
                // Its state template maps any truthy field to ON and anything else to OFF.
                json.AddText("payload_on", row.word)
                    .AddText("payload_off", row.offWord)
                    .AddText("state_on", "ON")
                    .AddText("state_off", "OFF")
                    .AddText("state_topic", stateTopic)
                    .AddText("value_template", value + "{{ 'ON' if v else 'OFF' }}");
                break;
            case Kind::Select: {
                const CommandWord* command = FindWord(row.word);
                std::vector<std::string> options;
                for (const ArgumentWord& choice : command->choices) {
                    options.push_back(JsonString(choice.word));
                }
                // Home Assistant fills {{ value }} with the chosen option, so choosing one sends
                // the script line "caption-size OPTION". The state is shown as that choice's word.
                json.Add("options", JsonList(options))
                    .AddText("command_template", std::string(row.word) + " {{ value }}")
                    .AddText("state_topic", stateTopic)
                    .AddText("value_template", value + "{{ " + ChoiceTemplate(*command) + " }}");
                break;
            }
            case Kind::Text:
                // The caption text takes 1 to kHomeAssistantMaxTextLength characters here. A
                // missing field shows as ''.
                json.AddText("command_template", std::string(row.word) + " {{ value }}")
                    .Add("min", "1")
                    .Add("max", std::to_string(kHomeAssistantMaxTextLength))
                    .AddText("mode", "text")
                    .AddText("state_topic", stateTopic)
                    .AddText("value_template", value + "{{ v if v is not none else '' }}");
                break;
            case Kind::Button:
                json.AddText("payload_press", row.word);
                break;
        }
        add(row.kind, std::string(row.id), std::string(row.name), json);
    }
    // One button per choice of the key word, pressing "key CHOICE". Without that word in the table
    // no key buttons are published.
    if (const CommandWord* keys = FindWord(kKeyWord)) {
        for (const ArgumentWord& key : keys->choices) {
            JsonObject json;
            json.AddText("payload_press", std::string(kKeyWord) + " " + std::string(key.word));
            add(Kind::Button, "key_" + std::string(key.word), "Key " + std::string(key.word), json);
        }
    }
    return messages;
}

// One row for each component name ComponentOf returns.
std::vector<RequiredFields> HomeAssistantRequiredFields() {
    return {
        {"button", {"command_topic"}},
        {"select", {"command_topic", "options"}},
        {"switch", {"command_topic"}},
        {"text", {"command_topic"}},
    };
}
