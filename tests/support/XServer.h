#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

struct xcb_connection_t;

namespace testing_support {

// A private X server (Xvfb) for one test or fixture. The server picks a free display
// number itself (-displayfd), so tests running side by side never meet, and it is stopped
// and reaped when the object goes away.
//
// No window manager runs on it: a top-level window's outer and inner rectangles are the
// same, windows appear where their program puts them, and nothing decorates, moves or
// closes them unless a test asks (XClient::RequestClose). Screen 1280 x 1024 at 96 dots
// per inch, the density the program's layout was designed for.
class XServer {
  public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& Display() const { return display_; }  // e.g. ":3"

  private:
    TempDir scratch_;  // the server's own messages, shown when it fails to start
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
};

struct Point {
    int x = 0;
    int y = 0;
};

// A top-level window as the X server sees it. Positions are screen coordinates.
struct WindowInfo {
    std::uint32_t id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string title;  // _NET_WM_NAME (UTF-8), else WM_NAME

    Point Centre() const { return {x + width / 2, y + height / 2}; }
};

// A window as a window manager frames it: the program's own (client) window and the frame
// drawn around it, both in screen coordinates, and the frame's borders as the window
// manager announces them (_NET_FRAME_EXTENTS; all 0 when it announces none).
struct FramedWindow {
    WindowInfo client;
    WindowInfo frame;  // the client itself when nothing frames it
    int left = 0, right = 0, top = 0, bottom = 0;
};

// A client of an X server that looks at other programs' windows the way a window manager
// or a screen reader would: which top-level windows are shown, their titles and places;
// it asks a window to close (WM_DELETE_WINDOW, the title bar's close button) and reads
// the clipboard (what a program put there on Ctrl+C). Every wait is bounded; a wait that
// runs out throws, which fails the test that waited.
class XClient {
  public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // The shown (viewable) top-level windows, bottom to top.
    std::vector<WindowInfo> Windows();
    std::optional<WindowInfo> Find(std::string_view title);
    WindowInfo WaitForWindow(std::string_view title, int timeoutMs);
    // True once the window is no longer shown (hidden or destroyed) within timeoutMs.
    bool WaitUntilGone(std::uint32_t window, int timeoutMs);
    // The window's title now, or nullopt if it is no longer shown.
    std::optional<std::string> Title(std::uint32_t window);
    // Waits until the window's title is `title`; returns the last title seen.
    std::string WaitForTitle(std::uint32_t window, std::string_view title, int timeoutMs);

    // The windows a window manager manages (its _NET_CLIENT_LIST), with their frames.
    std::vector<FramedWindow> ManagedWindows();
    // Waits until a managed window titled `title` is shown and framed.
    FramedWindow WaitForManagedWindow(std::string_view title, int timeoutMs);
    // Whether a window manager runs: one that has put up its _NET_SUPPORTING_WMCHECK.
    bool WindowManagerRuns();

    // Asks a window whether its program is alive, as a window manager does (_NET_WM_PING),
    // and returns how long the answer took in milliseconds; nullopt if none came within
    // timeoutMs.
    std::optional<double> Ping(std::uint32_t window, int timeoutMs);

    // What a window manager sends when the user presses a window's close button.
    void RequestClose(std::uint32_t window);

    // Gives each character of `text` that the keyboard map lacks (Chinese, for one) a
    // spare key code of its own, until UnbindCharacters or the end of the connection.
    // Typing such text then needs no change of the map in the middle of the typing: a busy
    // program reads the map when it gets round to it, and finds it the same as when the
    // keys were pressed. Unbind only once the program has handled the keys.
    void BindCharacters(std::u32string_view text);
    void UnbindCharacters();

    // Clipboard. Take it first, then make the program copy, then read: the text is read
    // only once another client owns the clipboard, so an earlier copy is never mistaken
    // for the new one.
    void TakeClipboard();
    std::string WaitForClipboardText(int timeoutMs);

  private:
    std::uint32_t Atom(const char* name);
    std::optional<std::string> Property(std::uint32_t window, std::uint32_t property,
                                        std::uint32_t type);
    void Check(const char* what);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t ownWindow_ = 0;
    std::uint32_t netWmName_ = 0;
    std::uint32_t utf8String_ = 0;
    std::uint32_t wmProtocols_ = 0;
    std::uint32_t wmDeleteWindow_ = 0;
    std::uint32_t netClientList_ = 0;
    std::uint32_t netWmPing_ = 0;
    std::uint32_t pings_ = 0;
    std::uint32_t netFrameExtents_ = 0;
    std::uint32_t netSupportingWmCheck_ = 0;
    std::uint32_t clipboard_ = 0;
    std::uint32_t transferProperty_ = 0;
    std::vector<std::uint8_t> boundKeyCodes_;
};

}  // namespace testing_support
