#pragma once

// Which Qt platform the program runs on, chosen before the application object exists.
//
// In a Wayland session the program prefers X11 through XWayland: there the windows open at
// their designed places, which a Wayland compositor does not let a program choose. With no
// X server at all it runs on Wayland itself, and an explicit QT_QPA_PLATFORM always wins.

#include <string>

namespace app {

struct SessionDisplays {
    std::string qtPlatform;      // QT_QPA_PLATFORM
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string x11Display;      // DISPLAY
};

// The QT_QPA_PLATFORM value to use, or empty to leave Qt's own choice. A list separated
// by ";" is tried in order: the next platform is taken when one cannot connect.
std::string ChoosePlatform(const SessionDisplays& session);

// Reads the session from the environment and sets QT_QPA_PLATFORM accordingly.
void ChoosePlatformForSession();

}  // namespace app
