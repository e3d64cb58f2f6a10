#include "app/Platform.h"

#include <cstdlib>

namespace app {

std::string ChoosePlatform(const SessionDisplays& session) {
    if (!session.qtPlatform.empty() || session.waylandDisplay.empty()) {
        return {};
    }
    // DISPLAY may name an X server that has gone (a stale variable, XWayland started on
    // demand and failing): Wayland itself is then the fallback.
    return session.x11Display.empty() ? "wayland" : "xcb;wayland";
}

void ChoosePlatformForSession() {
    auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::string(value) : std::string();
    };
    const std::string platform = ChoosePlatform(
        {variable("QT_QPA_PLATFORM"), variable("WAYLAND_DISPLAY"), variable("DISPLAY")});
    if (!platform.empty()) {
        setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    }
}

}  // namespace app
