#pragma once

#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace testing_support {

// Debian's openbox managing an X display, with settings of its own in a private folder,
// so that a test meets real frames, real placement and real close requests. Theme::Default
// draws a title bar, thin borders all round and a bottom handle; Theme::TitleOnly draws a
// title bar and nothing at the sides or below, as many desktops do. The constructor returns
// once the window manager has taken the display; it is stopped when the object goes away.
class WindowManager {
  public:
    enum class Theme { Default, TitleOnly };
    WindowManager(const std::string& display, Theme theme);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

  private:
    TempDir home_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace testing_support
