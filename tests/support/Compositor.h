#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace testing_support {

// Debian's weston, the reference Wayland compositor, for one test: a socket of its own in a
// private runtime folder, and its protocol log (weston-debug) so that a test can see what a
// client asked of the compositor, such as its windows' titles. Two kinds:
//   - Headless: no screen and no input devices at all, as on a server;
//   - InsideX: weston's window on an X display stands for the screen, and the X server's
//     keyboard and pointer are weston's seat, so XTEST input reaches Wayland clients as a
//     user's would.
// The constructor returns once clients can connect; weston is stopped at the end.
class Compositor {
  public:
    enum class Kind { Headless, InsideX };
    Compositor(Kind kind, const std::string& xDisplay = "");
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    const std::string& Socket() const { return socket_; }              // WAYLAND_DISPLAY
    const std::string& RuntimeDir() const { return runtime_.Path(); }  // XDG_RUNTIME_DIR

    // A shell window (xdg_toplevel) a client has made, with what it asked for it.
    struct Toplevel {
        std::string object;  // its client and name, e.g. "0x55d1 xdg_toplevel@19"
        std::string title;   // the last title asked for; empty if never asked
        bool titleSet = false;
        std::string parent;  // the toplevel it was made a child of, if any
    };
    // Every toplevel the protocol log shows so far, in the order they were made.
    std::vector<Toplevel> Toplevels();
    // Waits until a toplevel has been given `title`, passing over the first `madeBefore`
    // toplevels (those of earlier clients); throws after timeoutMs.
    Toplevel WaitForTitle(std::string_view title, int timeoutMs, std::size_t madeBefore = 0);
    // How often a client's surface has been given the keyboard so far; waits (bounded) until
    // it has been given it at least `count` times. Keys pressed before go nowhere.
    int KeyboardFocusCount() const;
    void WaitForKeyboardFocusCount(int count, int timeoutMs) const;
    std::string ProtocolLog() const;

  private:
    TempDir runtime_;
    TempDir logs_;
    std::string socket_ = "lcdwall-test";
    std::unique_ptr<ChildProcess> weston_;
    std::unique_ptr<ChildProcess> protocolLog_;
};

}  // namespace testing_support
