/*
 * Starts a private Xvfb server, reads the display number it writes to a pipe once it is ready, and
 * provides an XCB client that inspects and nudges other programs' windows. XClient's constructor
 * interns every atom it uses and creates a hidden input-only window, which later owns the
 * clipboard and receives conversions. Polling queries (window lists, titles, managed windows, the
 * clipboard) loop with short sleeps against one steady-clock deadline per call. Ping and the
 * clipboard read take events off the connection through WaitForEvent. BindCharacters records each
 * key code it rewrites, so UnbindCharacters, which the destructor also runs, can blank them again.
 */
#include "support/XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/Deadline.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kServerStartMs = 15000;
constexpr int kServerStopGraceMs = 3000;
constexpr int kPollIntervalMs = 20;
// The clipboard is asked often: a copy is answered within milliseconds.
constexpr int kClipboardPollMs = 2;

// XCB hands out replies and events allocated with malloc, so Reply wraps them in unique_ptr with
// std::free, releasing each one on every return and throw path.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The next event of `type` within timeoutMs (others are dropped), or null.
xcb_generic_event_t* WaitForEvent(xcb_connection_t* connection, int type, int timeoutMs) {
    // One deadline is fixed up front so repeated polls share a single budget; the loop treats a
    // PollMs of 0 as the deadline having passed.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            // The 0x7F mask clears the high bit that the X server sets on events delivered through
            // SendEvent, so a client message sent by another program matches its type like one the
            // server generated.
            if ((event->response_type & 0x7F) == type) {
                return event;
            }
            std::free(event);
        }
        // A broken connection can deliver no further events, so the wait stops at once instead of
        // running out the clock.
        if (xcb_connection_has_error(connection) || platform::Deadline(deadline).PollMs() == 0) {
            return nullptr;
        }
        // Sleeps until the socket has data, but never longer than kPollIntervalMs, so the deadline
        // is rechecked often; poll's result is ignored because the loop drains the queue and
        // rechecks either way.
        pollfd entry{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&entry, 1, std::min(platform::Deadline(deadline).PollMs(), kPollIntervalMs));
    }
}

}  // namespace

// --- XServer ---

XServer::XServer() {
    // The pipe's write end becomes Xvfb's -displayfd. O_CLOEXEC keeps both ends out of other
    // programs this process starts, and only fds[1] is listed in inheritedFds.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    ChildOptions options;
    // -displayfd lets the server choose a free display itself, -nolisten tcp limits it to local
    // connections, and -noreset stops it from resetting each time its last client disconnects.
    options.argv = {"Xvfb",    "-displayfd", std::to_string(fds[1]),
                    "-screen", "0",          "1280x1024x24",
                    "-dpi",    "96",         "-nolisten",
                    "tcp",     "-noreset"};
    options.inheritedFds = {fds[1]};
    options.stderrPath = scratch_.File("xvfb.log");
    // If the child cannot be started, both pipe ends are closed before rethrowing, so no
    // descriptor is left open.
    try {
        server_ = std::make_unique<ChildProcess>(options);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);

    // The server writes its display number when it is ready to take clients.
    std::string number;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kServerStartMs);
    // The parent has closed its own write end, so read returns 0 as soon as Xvfb exits, and the
    // loop ends without waiting out all 15 s. Chunks may split the number, for example "1" then
    // "2\n", so bytes accumulate until a newline arrives.
    while (number.find('\n') == std::string::npos && platform::Deadline(deadline).PollMs() > 0) {
        pollfd entry{fds[0], POLLIN, 0};
        // A timeout or an interrupted poll (result <= 0) just goes round again; the while
        // condition ends the wait at the deadline.
        if (::poll(&entry, 1, platform::Deadline(deadline).PollMs()) <= 0) {
            continue;
        }
        char chunk[32];
        const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
        // A result of 0 means end of file: every writer is gone, which in practice means the
        // server died before announcing a display.
        if (got <= 0) {
            break;
        }
        number.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        std::string log;
        // A log that cannot be read is swallowed, so the startup timeout is still what gets
        // thrown.
        try {
            log = ReadFileBytes(scratch_.File("xvfb.log"));
        } catch (...) {
        }
        throw std::runtime_error("Xvfb did not start within " + std::to_string(kServerStartMs) +
                                 " ms: " + log);
    }
    // Only the text before the newline is used: "12\n" becomes ":12".
    std::string display(1, ':');
    display.append(number, 0, number.find('\n'));
    display_ = std::move(display);
}

XServer::~XServer() {
    // SIGTERM lets the server remove its socket and lock file.
    if (server_) {
        server_->Stop(kServerStopGraceMs);
    }
}

// --- XClient ---

XClient::XClient(const std::string& display) {
    // xcb_connect sets screenNumber from the display string (":3.1" gives 1), and the loop below
    // walks the screen list to that screen's root.
    int screenNumber = 0;
    connection_ = xcb_connect(display.c_str(), &screenNumber);
    // xcb_connect returns a connection object even when it fails, and that object must still be
    // disconnected. connection_ is then nulled so the destructor leaves it alone.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        throw std::runtime_error("cannot connect to X display " + display);
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The rem check stops at the last screen if the requested number is beyond the count.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    root_ = screens.data->root;

    // Each Atom call is a blocking round trip that throws on a missing reply, so a constructed
    // XClient always holds every atom below.
    netWmName_ = Atom("_NET_WM_NAME");
    utf8String_ = Atom("UTF8_STRING");
    wmProtocols_ = Atom("WM_PROTOCOLS");
    wmDeleteWindow_ = Atom("WM_DELETE_WINDOW");
    clipboard_ = Atom("CLIPBOARD");
    netClientList_ = Atom("_NET_CLIENT_LIST");
    netWmPing_ = Atom("_NET_WM_PING");
    netFrameExtents_ = Atom("_NET_FRAME_EXTENTS");
    netSupportingWmCheck_ = Atom("_NET_SUPPORTING_WM_CHECK");
    transferProperty_ = Atom("LCDWALL_TEST_TRANSFER");

    // An unshown window of our own, to own the clipboard and receive its contents.
    ownWindow_ = xcb_generate_id(connection_);
    // Only property changes are selected here. SelectionNotify reaches the requestor whatever its
    // mask, and the input-only class keeps this window out of Windows(), which skips input-only
    // windows.
    const std::uint32_t mask = XCB_CW_EVENT_MASK;
    const std::uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, ownWindow_, root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, mask, values);
    Check("creating the clipboard window");
}

// Key codes bound by this client are blanked before disconnecting, because the keyboard map lives
// in the server and outlives the connection.
XClient::~XClient() {
    if (connection_ != nullptr) {
        try {
            UnbindCharacters();
        } catch (const std::exception&) {
            // The server is gone already; so is its keyboard map.
        }
        xcb_disconnect(connection_);
    }
}

// Flushes the queued requests and throws only if the connection itself has broken; X errors for
// individual requests are not examined here.
void XClient::Check(const char* what) {
    xcb_flush(connection_);
    if (xcb_connection_has_error(connection_)) {
        throw std::runtime_error(std::string("X connection failed while ") + what);
    }
}

// only_if_exists is 0, so the server creates the atom if it is absent, and a reply always carries
// a usable atom.
std::uint32_t XClient::Atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    if (!reply) {
        throw std::runtime_error(std::string("cannot intern the X atom ") + name);
    }
    return reply->atom;
}

std::optional<std::string> XClient::Property(std::uint32_t window, std::uint32_t property,
                                             std::uint32_t type) {
    // Reads from offset 0 up to 1 << 20 32-bit units (4 MiB) without deleting the property. A
    // property stored under a different type comes back with its real type and no data, which
    // yields an empty string, not nullopt.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1 << 20),
        nullptr));
    // A type of None means the window has no such property; a null reply means the request failed,
    // for example because the window is gone.
    if (!reply || reply->type == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<WindowInfo> XClient::Windows() {
    // The tree reply lists the root's children in stacking order, bottom first, which gives
    // Windows() its order.
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    Check("listing windows");
    std::vector<WindowInfo> out;
    if (!tree) {
        return out;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // Ask for everything first, then collect the answers: one round trip, not hundreds.
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    for (int i = 0; i < count; ++i) {
        attributes.push_back(xcb_get_window_attributes(connection_, children[i]));
        geometries.push_back(xcb_get_geometry(connection_, children[i]));
    }
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> attribute(
            xcb_get_window_attributes_reply(connection_, attributes[i], nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection_, geometries[i], nullptr));
        // A missing reply means the window vanished after the tree query. Unmapped windows are
        // dropped, and so are input-only ones, including this client's own window.
        if (!attribute || !geometry || attribute->map_state != XCB_MAP_STATE_VIEWABLE ||
            attribute->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
            continue;
        }
        WindowInfo info;
        info.id = children[i];
        // The geometry is relative to the parent, here the root, so these are already screen
        // coordinates.
        info.x = geometry->x;
        info.y = geometry->y;
        info.width = geometry->width;
        info.height = geometry->height;
        // Titles are fetched one round trip per shown window, after the batched attributes and
        // geometry.
        std::optional<std::string> title = Property(children[i], netWmName_, utf8String_);
        if (!title) {
            title = Property(children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
        }
        info.title = title.value_or("");
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<FramedWindow> XClient::ManagedWindows() {
    std::vector<FramedWindow> out;
    const std::optional<std::string> list = Property(root_, netClientList_, XCB_ATOM_WINDOW);
    if (!list) {
        return out;
    }
    // The property is raw 32-bit window IDs, so 12 bytes give 3 clients and any trailing partial
    // word is ignored. memcpy avoids reading the string's bytes at an unaligned address.
    std::vector<std::uint32_t> clients(list->size() / 4);
    if (!clients.empty()) {
        std::memcpy(clients.data(), list->data(), clients.size() * 4);
    }
    for (std::uint32_t client : clients) {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, client), nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, client), nullptr));
        // A reparented client's geometry is relative to its frame, so its screen position comes
        // from translating its origin to the root.
        Reply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, client, root_, 0, 0), nullptr));
        if (!attributes || !geometry || !place || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            continue;  // gone, or not shown
        }
        FramedWindow framed;
        framed.client = {client, place->dst_x, place->dst_y, geometry->width, geometry->height, ""};
        std::optional<std::string> title = Property(client, netWmName_, utf8String_);
        if (!title) {
            title = Property(client, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
        }
        framed.client.title = title.value_or("");
        // The frame is the client's ancestor that is a child of the root.
        std::uint32_t top = client;
        for (;;) {
            Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, top), nullptr));
            if (!tree || tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) {
                break;
            }
            top = tree->parent;
        }
        Reply<xcb_get_geometry_reply_t> frame(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, top), nullptr));
        if (!frame) {
            continue;
        }
        framed.frame = {top, frame->x, frame->y, frame->width, frame->height, framed.client.title};
        // _NET_FRAME_EXTENTS holds four CARDINALs: left, right, top, bottom. A shorter or absent
        // property leaves all four at 0.
        if (const std::optional<std::string> extents =
                Property(client, netFrameExtents_, XCB_ATOM_CARDINAL);
            extents && extents->size() >= 16) {
            std::uint32_t values[4];
            std::memcpy(values, extents->data(), sizeof values);
            framed.left = static_cast<int>(values[0]);
            framed.right = static_cast<int>(values[1]);
            framed.top = static_cast<int>(values[2]);
            framed.bottom = static_cast<int>(values[3]);
        }
        out.push_back(std::move(framed));
    }
    return out;
}

// Rebuilds the whole managed list every kPollIntervalMs and returns the first exact title match in
// _NET_CLIENT_LIST order.
FramedWindow XClient::WaitForManagedWindow(std::string_view title, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (FramedWindow& window : ManagedWindows()) {
            if (window.client.title == title) {
                return window;
            }
        }
        if (platform::Deadline(deadline).PollMs() == 0) {
            throw std::runtime_error("no managed window titled \"" + std::string(title) +
                                     "\" within " + std::to_string(timeoutMs) + " ms");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
    }
}

std::optional<double> XClient::Ping(std::uint32_t window, int timeoutMs) {
    // The answer goes to the root window.
    // Programs differ in the mask they send it with: Qt's is StructureNotify, the
    // window-manager hints' SubstructureNotify. Listen for both.
    const std::uint32_t listen[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                    XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    // This replaces only this client's event selection on the root; it is reset to none once the
    // wait ends.
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, listen);
    // Each ping gets a fresh stamp, so a late answer to an earlier ping that timed out is never
    // counted as the answer to this one.
    const std::uint32_t stamp = ++pings_;
    xcb_client_message_event_t ping{};
    ping.response_type = XCB_CLIENT_MESSAGE;
    ping.format = 32;
    ping.window = window;
    ping.type = wmProtocols_;
    ping.data.data32[0] = netWmPing_;
    ping.data.data32[1] = stamp;
    ping.data.data32[2] = window;
    // An empty event mask sends the message to the client that created the window, the program
    // under test.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&ping));
    Check("sending a ping");
    // Timing starts after Check has flushed the request, so only the time the request spends in
    // the server and the program counts.
    const auto sent = Clock::now();
    const auto deadline = sent + std::chrono::milliseconds(timeoutMs);
    std::optional<double> answered;
    while (!answered) {
        xcb_generic_event_t* event =
            WaitForEvent(connection_, XCB_CLIENT_MESSAGE, platform::Deadline(deadline).PollMs());
        if (event == nullptr) {
            break;
        }
        const auto* reply = reinterpret_cast<const xcb_client_message_event_t*>(event);
        // Non-matching client messages are freed and the wait goes on; events of other types are
        // already dropped inside WaitForEvent.
        if (reply->type == wmProtocols_ && reply->data.data32[0] == netWmPing_ &&
            reply->data.data32[1] == stamp) {
            answered = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        }
        std::free(event);
    }
    // Stops root events from queuing on this connection, where only a later WaitForEvent would
    // drain and drop them.
    const std::uint32_t quiet[] = {XCB_EVENT_MASK_NO_EVENT};
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, quiet);
    Check("ending a ping");
    return answered;
}

// The root's property names a check window, and that window's own property must name the same
// window byte for byte. If the window is destroyed, Property gets no reply and the result is
// false.
bool XClient::WindowManagerRuns() {
    // A window manager that has gone leaves the root's property behind; its check window,
    // which names itself in the same property, goes with it.
    const std::optional<std::string> check =
        Property(root_, netSupportingWmCheck_, XCB_ATOM_WINDOW);
    if (!check || check->size() < 4) {
        return false;
    }
    std::uint32_t window = 0;
    std::memcpy(&window, check->data(), sizeof window);
    const std::optional<std::string> self =
        Property(window, netSupportingWmCheck_, XCB_ATOM_WINDOW);
    return self == check;
}

// Windows() lists bottom to top, so among windows sharing a title the lowest in the stack is
// returned.
std::optional<WindowInfo> XClient::Find(std::string_view title) {
    for (WindowInfo& window : Windows()) {
        if (window.title == title) {
            return window;
        }
    }
    return std::nullopt;
}

WindowInfo XClient::WaitForWindow(std::string_view title, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (std::optional<WindowInfo> window = Find(title)) {
            return *window;
        }
        if (platform::Deadline(deadline).PollMs() == 0) {
            // The timeout message lists every shown title, so a failure shows what was on screen
            // instead.
            std::string shown;
            for (const WindowInfo& window : Windows()) {
                shown += " \"" + window.title + "\"";
            }
            throw std::runtime_error("no window titled \"" + std::string(title) + "\" within " +
                                     std::to_string(timeoutMs) +
                                     " ms; shown:" + (shown.empty() ? " none" : shown));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
    }
}

bool XClient::WaitUntilGone(std::uint32_t window, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A window counts as gone when it no longer appears among the viewable top-level windows,
        // whether it was unmapped or destroyed.
        if (!Title(window)) {
            return true;
        }
        if (platform::Deadline(deadline).PollMs() == 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
    }
}

// A shown window without a title gives "", which differs from nullopt, meaning the window is not
// shown.
std::optional<std::string> XClient::Title(std::uint32_t window) {
    for (const WindowInfo& shown : Windows()) {
        if (shown.id == window) {
            return shown.title;
        }
    }
    return std::nullopt;
}

std::string XClient::WaitForTitle(std::uint32_t window, std::string_view title, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // This never throws: on timeout it returns the last title or "<not shown>", and the caller
        // compares the result with `title`.
        const std::string now = Title(window).value_or("<not shown>");
        if (now == title || platform::Deadline(deadline).PollMs() == 0) {
            return now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
    }
}

// Like Ping, the message goes only to the window's creator. Nothing waits for the close; pair this
// with WaitUntilGone.
void XClient::RequestClose(std::uint32_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = wmProtocols_;
    event.data.data32[0] = wmDeleteWindow_;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    Check("asking a window to close");
}

void XClient::BindCharacters(std::u32string_view text) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const int first = setup->min_keycode;
    // Covers every key code the server has, for example min 8 and max 255 give 248 rows of
    // keysyms_per_keycode entries each.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        connection_,
        xcb_get_keyboard_mapping(connection_, static_cast<xcb_keycode_t>(first),
                                 static_cast<std::uint8_t>(count)),
        nullptr));
    Check("reading the keyboard map");
    if (!map) {
        throw std::runtime_error("cannot read the keyboard map");
    }
    const int perCode = map->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(map.get());
    auto mapped = [&](xcb_keysym_t wanted) {
        for (int i = 0; i < count * perCode; ++i) {
            if (keysyms[i] == wanted) {
                return true;
            }
        }
        return false;
    };
    std::vector<xcb_keysym_t> wanted;
    for (char32_t c : text) {
        // Keysyms of Unicode characters are the code point plus 0x01000000.
        const xcb_keysym_t keysym = 0x01000000u + static_cast<xcb_keysym_t>(c);
        // ASCII is skipped, and the set of keysyms the map lacks is deduplicated: three characters
        // with one repeated need two key codes.
        if (c >= 0x80 && !mapped(keysym) &&
            std::find(wanted.begin(), wanted.end(), keysym) == wanted.end()) {
            wanted.push_back(keysym);
        }
    }
    std::size_t next = 0;
    // A code counts as free only if every keysym in its row is 0. The map is read fresh on each
    // call, so codes bound by an earlier call show as used and are not taken again.
    for (int code = 0; code < count && next < wanted.size(); ++code) {
        const xcb_keysym_t* row = keysyms + code * perCode;
        if (std::all_of(row, row + perCode, [](xcb_keysym_t k) { return k == 0; })) {
            std::vector<xcb_keysym_t> newRow(static_cast<std::size_t>(perCode), 0);
            newRow[0] = wanted[next++];
            const auto keyCode = static_cast<std::uint8_t>(first + code);
            // Each request rewrites one key code, with the character in the first column and the
            // other columns left 0.
            xcb_change_keyboard_mapping(connection_, 1, keyCode, static_cast<std::uint8_t>(perCode),
                                        newRow.data());
            boundKeyCodes_.push_back(keyCode);
        }
    }
    Check("binding characters to keys");
    // Codes bound before the shortage stay in boundKeyCodes_, so UnbindCharacters or the
    // destructor still clears them.
    if (next < wanted.size()) {
        throw std::runtime_error("not enough spare key codes for the text to type");
    }
    // A round trip: the server has changed its map before anything typed after this.
    Reply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void XClient::UnbindCharacters() {
    if (boundKeyCodes_.empty()) {
        return;
    }
    // The row width is read from the first bound code. Without a reply it stays 0, no key is
    // rewritten, and the list is cleared all the same.
    Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, boundKeyCodes_.front(), 1), nullptr));
    const std::uint8_t perCode = map ? map->keysyms_per_keycode : 0;
    const std::vector<xcb_keysym_t> empty(perCode, 0);
    for (std::uint8_t code : boundKeyCodes_) {
        if (perCode > 0) {
            xcb_change_keyboard_mapping(connection_, 1, code, perCode, empty.data());
        }
    }
    boundKeyCodes_.clear();
    Check("giving the spare key codes back");
}

void XClient::TakeClipboard() {
    // Owning the clipboard with CURRENT_TIME means any later copy by the program takes ownership
    // away, which is what WaitForClipboardText waits for.
    xcb_set_selection_owner(connection_, ownWindow_, clipboard_, XCB_CURRENT_TIME);
    // The round trip makes sure the server has handled it before anything else happens.
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr));
    Check("taking the clipboard");
    if (!owner || owner->owner != ownWindow_) {
        throw std::runtime_error("could not take the clipboard");
    }
}

std::string XClient::WaitForClipboardText(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr));
        Check("asking for the clipboard's owner");
        // Converts only once another client owns the clipboard. The text is requested as
        // UTF8_STRING, written into transferProperty_ on the hidden window.
        if (owner && owner->owner != XCB_NONE && owner->owner != ownWindow_) {
            xcb_convert_selection(connection_, ownWindow_, clipboard_, utf8String_,
                                  transferProperty_, XCB_CURRENT_TIME);
            Check("asking for the clipboard");
            Reply<xcb_generic_event_t> event(WaitForEvent(connection_, XCB_SELECTION_NOTIFY,
                                                          platform::Deadline(deadline).PollMs()));
            if (event) {
                const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
                // A property of None means the owner refused the conversion; the loop asks again
                // after kClipboardPollMs.
                if (notify->property != XCB_NONE) {
                    std::optional<std::string> text =
                        Property(ownWindow_, transferProperty_, XCB_GET_PROPERTY_TYPE_ANY);
                    // Deleting the transfer property keeps text from an earlier read out of the
                    // next one.
                    xcb_delete_property(connection_, ownWindow_, transferProperty_);
                    Check("reading the clipboard");
                    return text.value_or("");
                }
            }
        }
        if (platform::Deadline(deadline).PollMs() == 0) {
            throw std::runtime_error("nothing was copied to the clipboard within " +
                                     std::to_string(timeoutMs) + " ms");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kClipboardPollMs));
    }
}

}  // namespace testing_support
