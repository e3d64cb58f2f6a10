#pragma once

// A stand-in for lcdwall-serve's held lines, for testing the HTTP side alone: each port is
// a real TSerialPort on a pseudo-terminal, with a thread that sends each unit whole, in
// arrival order, with the controller's pauses, and tells every listener what it sent.

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_link/Serialport.h"
#include "serve/HttpBackend.h"

namespace testing_support {

class PtyLines : public HttpBackend {
  public:
    PtyLines() = default;
    ~PtyLines() override;

    // Opens `device` as port `name`; false when it does not open.
    bool Add(const std::string& name, const std::string& device);

    std::vector<HeldLineStatus> Ports() override;
    Accepted Submit(const std::string& portName, std::vector<device_link::WordCommand> unit,
                    const std::string& sender, std::function<void(UnitOutcome)> done) override;
    int Subscribe(std::function<void(const device_link::LineEvent&)> listener) override;
    void Unsubscribe(int token) override;

    // Units handed over so far, whatever became of them.
    int Submitted();

  private:
    struct Unit {
        std::vector<device_link::WordCommand> commands;
        std::string sender;
        std::function<void(UnitOutcome)> done;
    };
    struct Line {
        std::string name;
        std::string device;
        device_link::TSerialPort port;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Unit> queue;
        bool stopping = false;
        std::thread sender;
    };
    void Run(Line& line);
    void Tell(const device_link::LineEvent& event);

    std::mutex mutex_;
    std::vector<std::unique_ptr<Line>> lines_;
    std::map<int, std::function<void(const device_link::LineEvent&)>> listeners_;
    int nextToken_ = 1;
    int submitted_ = 0;
};

}  // namespace testing_support
