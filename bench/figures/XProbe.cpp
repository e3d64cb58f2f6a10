/*
 * Acts as a second X client that records when top-level windows are first mapped and first drawn
 * into, and sends fake pointer input. The constructor connects, finds the chosen screen's root,
 * and requires the DAMAGE and XTEST extensions. It then asks for notifications about the root's
 * children. Dispatch drains queued events into windows_: creation records geometry and attaches a
 * damage record, configure updates geometry, the first map and the first damage after it are
 * timestamped, and destroy removes the entry. WaitForShownWindow alternates Dispatch with polling
 * the connection. Input requests are only queued until Flush or Sync.
 */
#include "figures/XProbe.h"

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "figures/Interrupt.h"
#include "platform/Deadline.h"

namespace figures {
namespace {

// xcb replies and events are malloc'd and must be released by the caller with free.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace

XProbe::XProbe(const std::string& display) {
    int screenNumber = 0;
    connection_ = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection_)) {
        // xcb_connect returns a connection object even on failure, and that object must still be
        // disconnected.
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to X display " + display);
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Advances to the screen number that xcb_connect parsed from the display string.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    root_ = screens.data->root;

    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection_, &xcb_test_id);
    if (damage == nullptr || !damage->present || xtest == nullptr || !xtest->present) {
        xcb_disconnect(connection_);
        throw std::runtime_error("the X server lacks the DAMAGE or XTEST extension");
    }
    // DAMAGE events are numbered from the extension's first event code, so this base is what
    // Dispatch compares against.
    damageEvent_ = damage->first_event;
    // The server takes no other DAMAGE request from a client before this one.
    Reply<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
        connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
    if (!version) {
        xcb_disconnect(connection_);
        throw std::runtime_error("DAMAGE version query failed");
    }

    // Top-level windows are the root's children: their creation, mapping and moves.
    const std::uint32_t events[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, events);
    // The round trip ensures the event selection is in effect before the constructor returns.
    Sync();
}

XProbe::~XProbe() {
    xcb_disconnect(connection_);
}

void XProbe::Check(const char* what) {
    if (xcb_connection_has_error(connection_)) {
        throw std::runtime_error(std::string("X connection failed while ") + what);
    }
}

// The same Tracked entry is updated across calls, so a wait may see a window's create, map and
// damage arrive in separate calls.
bool XProbe::Dispatch() {
    bool any = false;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
        // Taken as each event is handed over, before anything else is done with it.
        const Clock::time_point now = Clock::now();
        std::unique_ptr<xcb_generic_event_t, FreeDeleter> event(raw);
        any = true;
        // The top bit marks events that came through SendEvent; masking it handles them like real
        // ones.
        const int type = event->response_type & 0x7F;
        if (type == XCB_CREATE_NOTIFY) {
            const auto* e = reinterpret_cast<xcb_create_notify_event_t*>(raw);
            if (e->parent != root_) {
                continue;
            }
            Tracked& window = windows_[e->window];
            // A reused window id starts again from a clean record.
            window = Tracked{};
            window.x = e->x;
            window.y = e->y;
            window.width = e->width;
            window.height = e->height;
            // Watched from its creation: a program maps its window and then waits for the
            // server's go-ahead before it draws, so nothing is missed.
            xcb_damage_create(connection_, xcb_generate_id(connection_), e->window,
                              XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            // The damage record is sent now rather than waiting for the next flush.
            xcb_flush(connection_);
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(raw);
            if (auto found = windows_.find(e->window); found != windows_.end()) {
                found->second.x = e->x;
                found->second.y = e->y;
                found->second.width = e->width;
                found->second.height = e->height;
            }
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* e = reinterpret_cast<xcb_map_notify_event_t*>(raw);
            // Only the first map sets the time; later remaps leave it unchanged.
            if (auto found = windows_.find(e->window);
                found != windows_.end() && !found->second.mapped) {
                found->second.mapped = true;
                found->second.mappedAt = now;
            }
        } else if (type == XCB_DESTROY_NOTIFY) {
            windows_.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(raw)->window);
        } else if (type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
            const auto* e = reinterpret_cast<xcb_damage_notify_event_t*>(raw);
            if (auto found = windows_.find(e->drawable);
                found != windows_.end() && found->second.mapped && !found->second.painted) {
                found->second.painted = true;
                found->second.paintedAt = now;
            }
        }
        // Errors (a window gone before its damage record was made) need no answer.
    }
    // xcb_poll_for_event also returns null when the connection breaks, so the loop ending is
    // checked here.
    Check("reading events");
    return any;
}

XProbe::Shown XProbe::WaitForShownWindow(int width, int height, int timeoutMs,
                                         const std::function<bool()>& alive) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        ThrowIfInterrupted();
        Dispatch();
        // Among matching windows, the map's order returns the lowest id first.
        for (const auto& [id, window] : windows_) {
            if (window.painted && window.width == width && window.height == height) {
                return {id, window.x, window.y, window.mappedAt, window.paintedAt};
            }
        }
        // The liveness check comes after events are handled, so a window shown just before the
        // program exits is still returned.
        if (!alive()) {
            throw std::runtime_error("the program ended before it showed its window");
        }
        const int left = platform::Deadline(deadline).PollMs();
        if (left == 0) {
            throw std::runtime_error("no " + std::to_string(width) + "x" + std::to_string(height) +
                                     " window was shown within " + std::to_string(timeoutMs) +
                                     " ms");
        }
        pollfd entry{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&entry, 1, std::min(left, kInterruptSliceMs));
    }
}

void XProbe::Forget() {
    // Sync makes every event caused by earlier requests arrive, and Dispatch consumes them before
    // the map is cleared.
    Sync();
    Dispatch();
    windows_.clear();
}

void XProbe::MoveTo(testing_support::Point p) {
    // Absolute motion on the root; coordinates are cut to 16 bits.
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                        static_cast<std::int16_t>(p.x), static_cast<std::int16_t>(p.y), 0);
}

void XProbe::Press() {
    // Button 1 is pressed at wherever the pointer is now.
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XProbe::Release() {
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

// The three requests are only queued; they reach the server on the next flush.
void XProbe::Click(testing_support::Point p) {
    MoveTo(p);
    Press();
    Release();
}

void XProbe::Flush() {
    xcb_flush(connection_);
    Check("sending input");
}

// GetInputFocus serves as a round trip, because its reply comes only after the server has handled
// every earlier request.
void XProbe::Sync() {
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    Check("waiting for the server");
}

}  // namespace figures
