#pragma once

// lcdwall-serve's MQTT side put together: the bridge's topics and documents (MqttBridge),
// the broker connection (MqttClient) and the held lines. A script heard on a command topic
// goes to its line (or every line of its group) as one unit, like a POST, and its answer
// goes to the line's result topic; every command, loss and return goes to the event topic;
// the state topic follows the line's state. Nothing here waits for the broker or a line:
// the lines are handed units, the broker is handed messages, both queued.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "serve/HeldLines.h"
#include "serve/MqttBridge.h"
#include "serve/MqttClient.h"

// Units from the broker waiting on one line at once; more are answered, not queued, so that
// a flood of messages cannot queue a line's work for hours.
inline constexpr int kMqttMaxWaitingUnits = 64;

struct MqttServiceSettings {
    MqttBroker broker;
    std::string caFile;
    std::optional<MqttCredentials> credentials;
    std::string node;
    std::vector<MqttLine> lines;
};

class MqttService {
  public:
    using Log = std::function<void(const std::string& line)>;
    // Connects (on a thread of its own) and serves until destroyed; nullptr when the
    // client cannot even be made (logged).
    static std::unique_ptr<MqttService> Start(HeldLines& lines, MqttServiceSettings settings,
                                              Log log);
    ~MqttService();
    MqttService(const MqttService&) = delete;
    MqttService& operator=(const MqttService&) = delete;

  private:
    MqttService(HeldLines& lines, MqttBridge bridge, Log log);
    void Connected();
    void Heard(const std::string& topic, const std::string& payload, bool retained);
    void LineEventHeard(const LineEvent& event);
    void PublishState(const std::string& port);  // on the client's thread
    void StateChanged(const std::string& port);  // any thread

    HeldLines& lines_;
    const MqttBridge bridge_;
    Log log_;
    std::unique_ptr<MqttClient> client_;
    int subscription_ = 0;
    std::mutex waitingMutex_;
    std::map<std::string, int> waiting_;  // per port: units handed over and not yet done
    // Ports whose state is to be published; the state is read on the client's thread, never
    // inside a line's event, and a burst of changes is published once.
    std::mutex dirtyMutex_;
    std::set<std::string> dirty_;
};
