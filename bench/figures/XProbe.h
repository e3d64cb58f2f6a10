#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "support/XServer.h"

struct xcb_connection_t;

namespace figures {

using Clock = std::chrono::steady_clock;

// A second client of the X server that watches top-level windows appear and first get
// drawn on, and makes pointer input through XTEST itself. XInput goes through the xdotool
// program, whose start-up would sit inside every click-to-byte figure; here the click's
// time is taken the moment its last request has left for the server.
class XProbe {
  public:
    explicit XProbe(const std::string& display);
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    struct Shown {
        std::uint32_t window = 0;
        int x = 0;
        int y = 0;
        Clock::time_point mapped;
        Clock::time_point painted;  // the first drawing into it after it was mapped
    };
    // The first top-level window of this size that is mapped and then drawn on. Throws
    // after timeoutMs, or as soon as `alive` says that the program showing it has ended.
    Shown WaitForShownWindow(int width, int height, int timeoutMs,
                             const std::function<bool()>& alive);
    // Drops what is known of earlier windows, so that the next wait sees only new ones.
    void Forget();

    void MoveTo(testing_support::Point p);
    void Press();    // left button
    void Release();  // left button
    void Click(testing_support::Point p);
    // Hands every request made so far to the server, without waiting for an answer.
    void Flush();
    // Returns once the server has handled every request made so far.
    void Sync();

  private:
    struct Tracked {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool mapped = false;
        bool painted = false;
        Clock::time_point mappedAt;
        Clock::time_point paintedAt;
    };
    // Handles the events queued now; true if any came.
    bool Dispatch();
    void Check(const char* what);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint8_t damageEvent_ = 0;
    std::map<std::uint32_t, Tracked> windows_;
};

}  // namespace figures
