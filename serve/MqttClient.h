#pragma once

// lcdwall-serve's connection to an MQTT broker: the one file that knows libmosquitto.
// It runs on a thread of its own with a single wait on the broker's socket and a wake-up,
// so that idle it wakes only for the broker's keep-alive (no polling, no library thread);
// connects with a clean session (nothing queued for it while away is delivered later), a
// will, and the user's credentials; subscribes again after each connection; reconnects
// with a growing pause when the broker goes, saying so in the log. It never waits on the
// broker unboundedly: a connection is begun, not waited for, and given up on when it is not
// made and answered in time, so that the end of the program comes at once whatever the
// broker does (the lookup of its host name alone waits as the resolver does). Nothing of
// the library is called from inside its callbacks: they note what happened, and the thread
// acts on it after. Messages to publish are queued from any thread, a bounded number of
// them, and dropped while the broker is away (each connection publishes what holds then
// anew).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serve/MqttBridge.h"
#include "serve/MqttSettings.h"

struct MqttClientSettings {
    MqttBroker broker;
    std::string caFile;  // for mqtts://; empty: the system's certificate authorities
    std::optional<MqttCredentials> credentials;
    std::string clientId;
    MqttMessage will;
    std::vector<std::string> subscriptions;
    MqttMessage goodbye;  // published when the client is stopped (the will is not then)
};

// The broker is asked to expect a message at least this often; idle, the client wakes
// about this often to send one.
inline constexpr int kMqttKeepAliveS = 60;
// Pauses between attempts to connect: from the first, doubling up to the last.
inline constexpr int kMqttFirstRetryMs = 1000;
inline constexpr int kMqttLastRetryMs = 60000;
// Messages waiting to be published; beyond, new ones are dropped (and counted in the log).
inline constexpr std::size_t kMqttMaxQueuedMessages = 4096;

class MqttClient {
  public:
    using Log = std::function<void(const std::string& line)>;
    struct Hooks {
        // On the client's thread, outside the library's callbacks; neither may block long.
        std::function<void()> connected;  // subscribed; publish what holds now
        std::function<void(const std::string& topic, const std::string& payload, bool retained)>
            message;
    };

    // The client, not yet connecting; nullptr when the library cannot make one (logged).
    static std::unique_ptr<MqttClient> Create(MqttClientSettings settings, Hooks hooks, Log log);
    // Starts the thread, which connects at once (and again while it cannot).
    void Begin();
    ~MqttClient();  // publishes the goodbye (briefly), disconnects, ends the thread
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Any thread, never blocks: queued while connected, dropped otherwise (false).
    bool Publish(MqttMessage message);
    // Any thread, never blocks: `task` runs on the client's thread soon (while connected;
    // dropped otherwise, as a message would be).
    bool Post(std::function<void()> task);

    struct Impl;

  private:
    explicit MqttClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
