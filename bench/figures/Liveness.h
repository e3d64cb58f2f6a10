#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/XServer.h"

struct xcb_connection_t;

namespace figures {

// What a window manager and the X server see of a program's liveness: how long it takes
// to answer a _NET_WM_PING, and to draw again a part of its window that another window
// uncovered (an expose). Measured from a client of its own, again and again while `busy`
// says the program is at work.
class LivenessProbe {
  public:
    // `window` is the program's top-level window; the probes uncover the rectangle
    // (x, y, width, height), in screen coordinates, which must lie inside it.
    LivenessProbe(const std::string& display, std::uint32_t window, int x, int y, int width,
                  int height);
    ~LivenessProbe();
    LivenessProbe(const LivenessProbe&) = delete;
    LivenessProbe& operator=(const LivenessProbe&) = delete;

    struct Figures {
        std::vector<double> pingMs;
        std::vector<double> exposeMs;
        int unanswered = 0;  // probes that got no answer within kAnswerMs
    };
    // Probes every everyMs until busy() turns false.
    Figures WhileBusy(const std::function<bool()>& busy, int everyMs);

    static constexpr int kAnswerMs = 5000;

  private:
    // Milliseconds to the answer, or a negative number when none came within kAnswerMs.
    double Ping();
    double Expose();
    void Sync();
    void Check(const char* what);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t window_ = 0;
    std::uint32_t cover_ = 0;
    std::uint32_t damage_ = 0;
    std::uint8_t damageEvent_ = 0;
    // Pings go through a client of their own, as a window manager's would.
    testing_support::XClient pinger_;
};

}  // namespace figures
