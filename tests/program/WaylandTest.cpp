// The program in a Wayland session with no X server at all: it runs on Wayland itself,
// shows both windows with the configured titles, makes the remote a child of the main
// window, and its frames reach the line. Weston, Debian's reference compositor, plays the
// desktop: headless for what needs no input, and on a private X display, whose keyboard
// becomes weston's seat, for what an operator does with the keyboard.

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "program/ProgramFixture.h"
#include "support/Compositor.h"

namespace program_test {
namespace {

using namespace testing_support;

class Wayland : public ProgramTest {
  protected:
    // Starts the program as a Wayland client of `compositor` only: no DISPLAY, and the
    // platform left to the program unless one is named.
    void StartOnWayland(const Compositor& compositor,
                        std::optional<std::string> platform = std::nullopt) {
        ProgramUnderTest::StartOptions options;
        options.display = x_.Display();  // taken away again below
        options.portsDir = ports_.Path();
        options.environment = {{"DISPLAY", std::nullopt},
                               {"QT_QPA_PLATFORM", std::move(platform)},
                               {"WAYLAND_DISPLAY", compositor.Socket()},
                               {"XDG_RUNTIME_DIR", compositor.RuntimeDir()}};
        program_.Start(options);
    }

    void Stop() {
        if (program_.Running()) {
            program_.Kill();
        }
    }
};

TEST_F(Wayland, StartsWithoutAnXServerAndShowsTheConfiguredTitle) {
    Compositor compositor(Compositor::Kind::Headless);
    const struct {
        const char* config;
        std::string_view title;
        std::optional<std::string> platform;
    } cases[] = {
        {"", kEnglishTitle, std::nullopt},
        {"[Normal]\nLanguage_Select=0\n", kChineseTitle, std::nullopt},
        {"[Normal]\nTitle_English=Hall [*] A\n", "Hall [*] A", std::nullopt},
        // Qt would put the program's name there; the compositor is told an empty title.
        {"[Normal]\nTitle_English=\n", "", std::nullopt},
        // The name that older Wayland set-up guides tell users to choose.
        {"[Normal]\nTitle_English=\n", "", "wayland-egl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform.value_or("the program's choice"));
        WriteFileBytes(program_.ConfigFile(), c.config);
        // Earlier runs' windows may carry the same title.
        const std::size_t madeBefore = compositor.Toplevels().size();
        StartOnWayland(compositor, c.platform);
        try {
            const Compositor::Toplevel main =
                compositor.WaitForTitle(c.title, kStartMs, madeBefore);
            // Nothing changes it afterwards.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (const Compositor::Toplevel& toplevel : compositor.Toplevels()) {
                if (toplevel.object == main.object) {
                    EXPECT_EQ(toplevel.title, c.title);
                }
            }
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what() << "\n" << program_.ErrorOutput();
        }
        EXPECT_TRUE(program_.Running()) << program_.ErrorOutput();
        Stop();
    }
}

TEST_F(Wayland, KeyboardOpensTheRemoteAsAChildOfTheMainWindowAndFramesReachTheLine) {
    Compositor compositor(Compositor::Kind::InsideX, x_.Display());
    PseudoTerminal wall;
    LineRecorder line(wall);
    std::size_t offset = 0;
    LinkPort("com1", wall.SlavePath());
    StartOnWayland(compositor);
    const Compositor::Toplevel main = compositor.WaitForTitle(kEnglishTitle, kStartMs);
    // Weston's window on the X display takes the keyboard while the pointer rests on it;
    // the new main window gets weston's keyboard focus, on its first control, the port list.
    input_.Play(InputScript().MoveTo({640, 450}));
    compositor.WaitForKeyboardFocusCount(1, kWindowMs);
    const int focusBeforeRemote = compositor.KeyboardFocusCount();

    // Tab to "Open", Enter: the port opens.
    input_.Play(InputScript().Key("Tab").Key("Return"));
    WaitForLineSetUp(wall);
    // Tab to the caption's "Open", Enter: its frame.
    input_.Play(InputScript().Key("Tab").Key("KP_Enter"));
    ExpectFrames(line, offset, {CommandFrame(0x3B, 1)});

    // On through the caption panel to "Virtual Key", the last of its controls.
    InputScript toRemote;
    for (int i = 0; i < 28; ++i) {
        toRemote.Key("Tab");
    }
    toRemote.Key("Return");
    input_.Play(toRemote);
    const Compositor::Toplevel remote = compositor.WaitForTitle(kRemoteTitle, kWindowMs);
    EXPECT_EQ(remote.parent, main.object) << "the remote is not a child of the main window";
    compositor.WaitForKeyboardFocusCount(focusBeforeRemote + 1, kWindowMs);

    // The remote has the keyboard, on its first key, INPUT; Escape does not close it.
    input_.Play(InputScript().Key("Return").Key("Escape").Key("Tab").Key("space"));
    ExpectFrames(line, offset, {CommandFrame(0x47), CommandFrame(0x48)});  // INPUT, UP
    EXPECT_TRUE(program_.Running()) << program_.ErrorOutput();
}

}  // namespace
}  // namespace program_test
