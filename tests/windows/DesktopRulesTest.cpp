// The rules that fit the program to a desktop, taken on their own: the client size under
// any window-manager frame, and the Qt platform chosen for a session.

#include <gtest/gtest.h>

#include <QSize>

#include "app/Platform.h"
#include "windows/OuterSize.h"

namespace {

TEST(OuterSize, ClientAreaIsTheOuterSizeLessAnyFrameButKeepsRoomForTheControls) {
    const QSize outer(718, 535);
    const QSize content(697, 497);  // the main window's controls reach this far
    const struct {
        const char* frame;
        QSize size;
        QSize client;
    } cases[] = {
        {"none", {0, 0}, {718, 535}},
        {"title bar and borders", {8, 31}, {710, 504}},
        {"title bar only", {0, 24}, {718, 511}},
        {"borders only", {4, 4}, {714, 531}},
        {"a title bar too tall for the controls", {0, 60}, {718, 497}},
        {"borders too wide for the controls", {40, 8}, {697, 527}},
        {"thicker than the whole window", {800, 600}, {697, 497}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OuterSizeKeeper::ClientSize(outer, c.size, content), c.client) << c.frame;
    }
}

TEST(PlatformChoice, PrefersX11ThroughXWaylandAndFallsBackToWayland) {
    const struct {
        const char* session;
        app::SessionDisplays displays;
        const char* platform;  // "" leaves Qt's own choice
    } cases[] = {
        {"X11 only", {"", "", ":0"}, ""},
        {"Wayland with XWayland", {"", "wayland-0", ":0"}, "xcb;wayland"},
        {"Wayland without X", {"", "wayland-0", ""}, "wayland"},
        {"explicit choice in Wayland", {"wayland", "wayland-0", ":0"}, ""},
        {"explicit choice in X11", {"offscreen", "", ":0"}, ""},
        {"no display at all", {"", "", ""}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::ChoosePlatform(c.displays), c.platform) << c.session;
    }
}

}  // namespace
