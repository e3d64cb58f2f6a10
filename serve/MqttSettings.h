#pragma once

// How lcdwall-serve reaches an MQTT broker, as its options give it: the broker's address
// (mqtt://HOST[:PORT] or mqtts://HOST[:PORT]), the node name its topics go under, the group
// names of its lines, and the user name and password read from a file (a systemd credential
// is such a file). Pure but for ReadMqttCredentials and MachineNodeName: nothing here
// connects.

#include <optional>
#include <string>
#include <string_view>

struct MqttBroker {
    std::string host;
    int port = 0;      // 1883 for mqtt://, 8883 for mqtts:// when none is given
    bool tls = false;  // mqtts://

    std::string Url() const;  // "mqtts://broker.example:8883"
};

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttTlsPort = 8883;

// The broker, or nullopt and a message naming what is wrong.
std::optional<MqttBroker> ParseMqttUrl(std::string_view text, std::string& error);

// A node or group name becomes one level of a topic and part of Home Assistant's ids, so it
// is held to letters, digits, '-' and '_', 1 to kMaxTopicWordBytes of them.
inline constexpr std::size_t kMaxTopicWordBytes = 64;
bool IsTopicWord(std::string_view word);

// The machine's host name made a topic word (any other character becomes '-'); "lcdwall"
// when it has none.
std::string MachineNodeName();
// `text` made a topic word the same way (empty stays empty).
std::string TopicWordOf(std::string_view text);

struct MqttCredentials {
    std::string user;
    std::string password;
};

// A credentials file this long is not one.
inline constexpr std::size_t kMaxCredentialsBytes = 4096;

// The file's first line, "USER:PASSWORD" (split at the first ':'; a final newline dropped).
// nullopt and a message when it cannot be read or holds no such line.
std::optional<MqttCredentials> ReadMqttCredentials(const std::string& path, std::string& error);
