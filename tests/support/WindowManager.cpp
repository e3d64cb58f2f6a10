/*
 * Builds a private openbox configuration from the system rc.xml. For TitleOnly it also writes a
 * copy of the default theme whose border and handle widths are zero. It refuses a display where a
 * window manager already runs, then starts openbox with its home and XDG folders inside home_, and
 * blocks until openbox has taken the display.
 */
#include "support/WindowManager.h"

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/XServer.h"

namespace testing_support {
namespace {

constexpr int kTakeOverMs = 15000;
constexpr int kPollMs = 20;
constexpr int kStopGraceMs = 3000;
constexpr const char* kSystemSettings = "/etc/xdg/openbox/rc.xml";
constexpr const char* kDefaultTheme = "/usr/share/themes/Clearlooks/openbox-3/themerc";

// Replaces every match of the ECMAScript pattern, not just the first.
std::string Replace(std::string text, const std::string& pattern, const std::string& with) {
    return std::regex_replace(text, std::regex(pattern), with);
}

}  // namespace

WindowManager::WindowManager(const std::string& display, Theme theme) {
    std::string settings = ReadFileBytes(kSystemSettings);
    if (theme == Theme::TitleOnly) {
        // The default theme without its outer border and bottom handle.
        std::string themerc = ReadFileBytes(kDefaultTheme);
        // Anchoring on the newline matches whole keys only. For example, "\nborder.width: 1"
        // becomes "\nborder.width: 0", while a key with a prefix before "border.width" is left
        // alone.
        themerc = Replace(themerc, R"(\nborder\.width:[^\n]*)", "\nborder.width: 0");
        themerc = Replace(themerc, R"(\nwindow\.handle\.width:[^\n]*)", "\nwindow.handle.width: 0");
        const std::string folder = home_.File("share/themes/TitleOnly/openbox-3");
        std::filesystem::create_directories(folder);
        WriteFileBytes(folder + "/themerc", themerc);
        // \s* lets the name tag follow <theme> across line breaks, as rc.xml lays it out.
        settings = Replace(settings, R"(<theme>\s*<name>[^<]*</name>)",
                           "<theme>\n  <name>TitleOnly</name>");
    }
    WriteFileBytes(home_.File("rc.xml"), settings);

    XClient probe(display);
    // Checked before starting, since a second window manager could not take the display and the
    // wait below would then pass only because of the first.
    if (probe.WindowManagerRuns()) {
        throw std::runtime_error("a window manager already runs on " + display);
    }
    ChildOptions options;
    options.argv = {"openbox", "--config-file", home_.File("rc.xml")};
    options.environment = {{"DISPLAY", display},
                           {"HOME", home_.Path()},
                           {"XDG_CONFIG_HOME", home_.File("config")},
                           {"XDG_DATA_HOME", home_.File("share")},
                           {"XDG_CACHE_HOME", home_.File("cache")}};
    options.stderrPath = home_.File("openbox.log");
    process_ = std::make_unique<ChildProcess>(options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTakeOverMs);
    while (!probe.WindowManagerRuns()) {
        if (!process_->Running() || std::chrono::steady_clock::now() > deadline) {
            std::string log;
            // The log may not exist yet. A failed read is swallowed so that the exception below is
            // still thrown.
            try {
                log = ReadFileBytes(home_.File("openbox.log"));
            } catch (...) {
            }
            throw std::runtime_error("openbox did not take the display " + display + ": " + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

WindowManager::~WindowManager() {
    if (process_) {
        process_->Stop(kStopGraceMs);
    }
}

}  // namespace testing_support
