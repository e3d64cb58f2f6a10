#pragma once

// lcdwall-serve's MQTT side without any MQTT library: which topics it listens on, what a
// message heard there means (a script for one line or for a group of lines, Home Assistant
// coming online), and every message it publishes: availability, each line's result, event
// and state, and the Home Assistant discovery documents that make each wall a device with
// its controls. The adapter that speaks MQTT to a broker is serve/MqttClient; the part that
// joins the two to the held lines is serve/MqttService.
//
// Topics, under lcdwall/NODE/ (NODE the holder's node name, PORT a held line's topic word):
//   PORT/command       a script, one command a line, as the HTTP API takes it
//   PORT/result        its answer, the HTTP API's JSON
//   PORT/state         the line's state document (retained)
//   PORT/event         commands sent (with their sender), the line lost and back
//   PORT/availability  "online" while the line is open, "offline" while it is lost (retained)
//   availability       "online" while the holder is connected, "offline" (retained; its will)
// and lcdwall/group/NAME/command, a script for every line of group NAME on every node.
//
// Pure: no I/O, no clock, no threads.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/CommandWords.h"
#include "serve/HttpBackend.h"

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retain = false;
    int qos = 0;

    bool operator==(const MqttMessage&) const = default;
};

// One held line as the MQTT side knows it.
struct MqttLine {
    std::string port;                 // HeldLineStatus::name: "COM3", or a device path
    std::vector<std::string> groups;  // topic words
};

// A script on a command topic is bounded as the HTTP API's body is; one beyond this is
// answered unread.
inline constexpr std::size_t kMaxMqttScriptBytes = 64 * 1024;
// Home Assistant keeps an entity's state to this many characters, so its text entity for
// the caption takes no more; longer captions go through the command topic.
inline constexpr int kHomeAssistantMaxTextLength = 255;

inline constexpr std::string_view kTopicRoot = "lcdwall";
inline constexpr std::string_view kDiscoveryPrefix = "homeassistant";
inline constexpr std::string_view kHomeAssistantStatusTopic = "homeassistant/status";
inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";
// The sender named on events for commands that came through the broker.
inline constexpr std::string_view kMqttSender = "mqtt";

// What a message heard means.
struct MqttHeard {
    enum class Kind {
        Ignored,     // not one of ours (or nothing to do)
        Refused,     // answered on `answers`; nothing is sent
        Script,      // `commands` go to each of `ports`
        Rediscover,  // Home Assistant came online: discovery and state again
    };
    Kind kind = Kind::Ignored;
    std::vector<std::string> ports;     // HeldLineStatus::name of each line it is for
    std::vector<device_link::WordCommand> commands;  // for Script: parsed, not empty
    std::vector<MqttMessage> answers;   // for Refused: one per line
    std::string log;                    // a line for the log, or empty
};

class MqttBridge {
  public:
    // `lines` in the holder's order; node is a topic word (IsTopicWord).
    MqttBridge(std::string node, std::vector<MqttLine> lines);

    const std::string& Node() const { return node_; }
    // The topic word of the line named `port` ("COM3"; a device path's other characters
    // as '-', made unique); empty for no such line.
    std::string PortWord(std::string_view port) const;

    // What the holder subscribes to, and what the broker says when the holder is gone.
    std::vector<std::string> Subscriptions() const;
    MqttMessage Will() const;                     // availability "offline", retained
    MqttMessage Availability(bool online) const;  // the holder's

    // A message heard on `topic`; `retained` when the broker kept it from before (such a
    // command is never carried out: a kept "caption-on" would fire at every reconnect).
    MqttHeard Hear(std::string_view topic, std::string_view payload, bool retained) const;

    // The discovery documents of every line (retained): one device per wall.
    std::vector<MqttMessage> Discovery() const;
    std::vector<MqttMessage> Discovery(const MqttLine& line) const;

    MqttMessage LineAvailability(const std::string& port, bool open) const;
    MqttMessage State(const std::string& port, const std::string& stateJson) const;
    MqttMessage Result(const std::string& port, const UnitOutcome& outcome) const;
    MqttMessage Refusal(const std::string& port, const std::string& error) const;
    // The event topic's message for a command, a loss or a return; none for other events.
    std::vector<MqttMessage> Event(const LineEvent& event) const;

    const std::vector<MqttLine>& Lines() const { return lines_; }

  private:
    std::string LineTopic(const std::string& port, std::string_view leaf) const;
    MqttHeard Script(std::vector<std::string> ports, std::string_view payload, bool retained,
                     std::string_view topic) const;

    std::string node_;
    std::vector<MqttLine> lines_;
    std::vector<std::string> words_;  // per line: its topic word
};

// The fields Home Assistant requires of each kind of entity it is sent, beyond the device
// block and the unique id every one of ours carries.
struct RequiredFields {
    std::string_view component;  // "button"
    std::vector<std::string_view> fields;
};
std::vector<RequiredFields> HomeAssistantRequiredFields();
