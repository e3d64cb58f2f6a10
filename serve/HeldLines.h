#pragma once

// The lines lcdwall-serve holds: one LineHolder each, the events every listener hears, and
// the HTTP adapter's view of them (HttpBackend). Qt-free; any thread may call it.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_link/LineHolder.h"
#include "serve/HttpBackend.h"
#include "serve/ServeOptions.h"

class HeldLines : public HttpBackend {
  public:
    using Log = std::function<void(const std::string& line)>;
    // `changed` is called (on any thread) whenever a line opens or is lost.
    // Port numbers are opened through `map`, the program's serial device map.
    HeldLines(const std::vector<ServeLine>& lines, const platform::SerialDeviceMap& map, Log log,
              std::function<void()> changed);
    ~HeldLines() override;

    void StartAll();
    void StopAll();  // every line freed; units not over are failed first

    std::vector<device_link::LineHolder*> Lines();

    std::vector<HeldPort> Ports() override;
    Accepted Submit(const std::string& portName, std::vector<WordCommand> unit,
                    const std::string& sender, std::function<void(UnitOutcome)> done) override;
    int Subscribe(std::function<void(const LineEvent&)> listener) override;
    void Unsubscribe(int token) override;

    // Tells every listener; used by the lines and by whoever hands them units.
    void Publish(const LineEvent& event);

  private:
    std::vector<std::unique_ptr<device_link::LineHolder>> lines_;
    std::function<void()> changed_;
    std::mutex listenersMutex_;
    std::map<int, std::function<void(const LineEvent&)>> listeners_;
    int nextToken_ = 1;
};
