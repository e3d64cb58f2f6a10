/*
 * Measures, from an X connection of its own, how quickly a program's window reacts. Ping timings
 * go through pinger_. Expose timings use the DAMAGE extension. The constructor connects and finds
 * the screen's root. It requires DAMAGE and creates an override-redirect black cover window over
 * the given rectangle, together with a damage object on the program's window. Expose maps the
 * cover, clears the damage gathered so far, unmaps the cover and times how long it takes until the
 * first damage notification. WhileBusy alternates Ping and Expose, everyMs apart, for as long as
 * busy() stays true.
 */
#include "figures/Liveness.h"

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "figures/Interrupt.h"

namespace figures {
namespace {

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Event = std::unique_ptr<xcb_generic_event_t, FreeDeleter>;

// How long the cover stays up before it is taken away: long enough for the server to
// have hidden the program's pixels under it.
constexpr int kCoverMs = 20;

// The next event that `wanted` accepts, within the deadline; others are dropped.
template <typename Wanted>
bool WaitFor(xcb_connection_t* connection, Clock::time_point deadline, Wanted wanted) {
    for (;;) {
        // Events already queued are looked at first; each one that is not wanted is freed as soon
        // as Event goes out of scope.
        while (xcb_generic_event_t* raw = xcb_poll_for_event(connection)) {
            Event event(raw);
            if (wanted(event.get())) {
                return true;
            }
        }
        // Rounded up, so a remainder of, say, 0.3 ms still polls for 1 ms instead of ending at
        // once with 0.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || xcb_connection_has_error(connection)) {
            return false;
        }
        // Poll wakes on anything the server sends; its result is ignored because the loop rechecks
        // the queue and the deadline.
        pollfd entry{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(left));
    }
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

LivenessProbe::LivenessProbe(const std::string& display, std::uint32_t window, int x, int y,
                             int width, int height)
    : window_(window), pinger_(display) {
    int screenNumber = 0;
    connection_ = xcb_connect(display.c_str(), &screenNumber);
    // xcb_connect returns a connection object even when it fails, and that object still has to be
    // released.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to X display " + display);
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // screenNumber comes from the display string and picks which screen's root is used.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    root_ = screens.data->root;
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
    if (damage == nullptr || !damage->present) {
        xcb_disconnect(connection_);
        throw std::runtime_error("the X server lacks the DAMAGE extension");
    }
    // DAMAGE event codes are offsets from this base; Expose matches base + XCB_DAMAGE_NOTIFY.
    damageEvent_ = damage->first_event;
    // The DAMAGE protocol expects a version query before other requests; only the reply's memory
    // is freed here.
    std::free(xcb_damage_query_version_reply(connection_,
                                             xcb_damage_query_version(connection_, 1, 1), nullptr));
    // A plain window the window manager leaves alone, put over the program's window and
    // taken away again.
    cover_ = xcb_generate_id(connection_);
    // Values follow the order of the mask bits: background pixel first, then override-redirect.
    const std::uint32_t values[] = {screens.data->black_pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, cover_, root_,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    damage_ = xcb_generate_id(connection_);
    // At the non-empty level the server reports once when the damage turns non-empty, and again
    // only after it has been subtracted.
    xcb_damage_create(connection_, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    // A round trip, so the window and damage exist and any error has shown up before the first
    // probe.
    Sync();
}

LivenessProbe::~LivenessProbe() {
    xcb_disconnect(connection_);
}

void LivenessProbe::Check(const char* what) {
    if (xcb_connection_has_error(connection_)) {
        throw std::runtime_error(std::string("X connection failed while ") + what);
    }
}

void LivenessProbe::Sync() {
    // Input focus is asked only for its reply: once the reply arrives, the server has handled
    // every earlier request.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    Check("waiting for the server");
}

double LivenessProbe::Ping() {
    const std::optional<double> answerMs = pinger_.Ping(window_, kAnswerMs);
    return answerMs ? *answerMs : -1;
}

double LivenessProbe::Expose() {
    xcb_map_window(connection_, cover_);
    Sync();
    // The cover stays up for kCoverMs so the server hides the program's pixels before it is
    // removed.
    std::this_thread::sleep_for(std::chrono::milliseconds(kCoverMs));
    // Forget the damage so far, so that the next report is the repaint under the cover.
    xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
    // Synced so the subtraction is done before the queue is drained, leaving only later damage to
    // be reported.
    Sync();
    // Drops events from mapping and from the old damage, so that WaitFor sees only what follows
    // the uncovering.
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
        std::free(raw);
    }
    xcb_unmap_window(connection_, cover_);
    xcb_flush(connection_);
    // Timing starts once the unmap request has been flushed to the server.
    const Clock::time_point uncovered = Clock::now();
    const bool repainted =
        WaitFor(connection_, uncovered + std::chrono::milliseconds(kAnswerMs),
                [&](const xcb_generic_event_t* event) {
                    // The top bit marks events sent by clients, so it is cleared before the code
                    // is compared.
                    return (event->response_type & 0x7F) == damageEvent_ + XCB_DAMAGE_NOTIFY;
                });
    Check("uncovering");
    // For example, a notification 12 ms after uncovering gives 12.0; none within kAnswerMs gives
    // -1.
    return repainted ? Ms(Clock::now() - uncovered) : -1;
}

LivenessProbe::Figures LivenessProbe::WhileBusy(const std::function<bool()>& busy, int everyMs) {
    Figures figures;
    while (busy()) {
        ThrowIfInterrupted();
        const double ping = Ping();
        const double expose = Expose();
        // A round counts once as unanswered even when both probes failed, while an answered half
        // is still kept.
        if (ping < 0 || expose < 0) {
            ++figures.unanswered;
        }
        if (ping >= 0) {
            figures.pingMs.push_back(ping);
        }
        if (expose >= 0) {
            figures.exposeMs.push_back(expose);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    }
    return figures;
}

}  // namespace figures
