#pragma once

// The lines lcdwall-serve holds: one LineHolder each, and the one way into them for every
// side of the program. The share sockets and the HTTP adapter both hand units to Submit
// and hear the lines through Subscribe; the HTTP adapter sees it as an HttpBackend.
// Qt-free; any thread may call it.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/LineHolder.h"
#include "serve/HttpBackend.h"
#include "serve/ServeOptions.h"

class HeldLines : public HttpBackend {
  public:
    using Log = std::function<void(const std::string& line)>;
    // Port numbers are opened through `map`, the program's serial device map.
    HeldLines(const std::vector<ServeLine>& lines, const platform::SerialDeviceMap& map, Log log);
    ~HeldLines() override;

    void StartAll();
    void StopAll();  // every line freed; units not over are failed first

    // Every line, in the order given, with its identity for sharing.
    std::vector<HeldPort> Ports() override;

    // Queues `unit` on the port named `portName` behind whatever is queued there; its calls
    // are made on the line's thread, none of them when the result is not Queued.
    Accepted Submit(const std::string& portName, device_link::ShareUnit unit);
    Accepted Submit(const std::string& portName, std::vector<WordCommand> unit,
                    const std::string& sender, std::function<void(UnitOutcome)> done) override;
    // Every event of every line, whoever handed over the command.
    int Subscribe(std::function<void(const LineEvent&)> listener) override;
    void Unsubscribe(int token) override;

    // The state document of the line named `portName` as JSON; "" when there is no such line.
    // MERGE: a stand-in until the holder keeps each line's state; it answers "{}".
    std::string StateJson(std::string_view portName);

  private:
    void Publish(const LineEvent& event);

    std::vector<std::unique_ptr<device_link::LineHolder>> lines_;
    std::mutex listenersMutex_;
    std::map<int, std::function<void(const LineEvent&)>> listeners_;
    int nextToken_ = 1;
};
