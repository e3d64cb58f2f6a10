// The program as a screen reader meets it: the real lcdwall on a private X server, with a
// private session bus and the accessibility (AT-SPI) bus that the test starts itself, and
// Debian's python3-pyatspi as the client (tests/program/atspi-client.py), the library Orca
// is built on. The client reads every object of both windows, role, name and place, and
// presses controls through their accessibility action; the wall's pseudo-terminal shows
// what that sent. The virtual wall's window is read the same way.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "program/ProgramFixture.h"
#include "support/SpokenNames.h"

namespace program_test {
namespace {

using namespace testing_support;

// Interpreter that runs the accessibility client script; Client passes the script path and then
// the application name as its first two arguments.
constexpr const char* kPython = "/usr/bin/python3";  // Debian's, which has python3-pyatspi
// Started with --launch-immediately so the accessibility bus exists before any program asks the
// session bus for it.
constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
// Upper bound for each wait on the buses: the session bus's address, the launcher taking its name,
// each dbus-send run, and every DumpWhen poll.
constexpr int kBusMs = 20000;
// Upper bound for one run of the client script; a run that does not end cleanly within it makes
// Client throw.
constexpr int kClientMs = 30000;

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Gathers the argument list, environment and output files into one ChildOptions, the form both
// ChildProcess and RunCommand take here.
ChildOptions Command(std::vector<std::string> argv, Environment environment, std::string stdoutPath,
                     std::string stderrPath = {}) {
    ChildOptions options;
    options.argv = std::move(argv);
    options.environment = std::move(environment);
    options.stdoutPath = std::move(stdoutPath);
    options.stderrPath = std::move(stderrPath);
    return options;
}

// StartOptions with only the environment filled in; every other option keeps its default.
ProgramUnderTest::StartOptions WithEnvironment(Environment environment) {
    ProgramUnderTest::StartOptions options;
    options.environment = std::move(environment);
    return options;
}

// A private session bus and, on it, the accessibility bus launcher, as a desktop session
// starts them; both stopped at the end. Its runtime folder keeps the accessibility bus's
// socket out of the user's own.
class AccessibilityBus {
  public:
    // The order of steps matters: the runtime folder must exist before anything is started, and
    // the launcher is started with Variables(), which reads address_, so the address must be known
    // first. The constructor returns only once the launcher owns its bus name, or throws.
    explicit AccessibilityBus(const std::string& display) : display_(display) {
        // XDG_RUNTIME_DIR is expected to be owned by the user and closed to everyone else, hence
        // mode owner_all (rwx for the owner only).
        std::filesystem::create_directory(runtime_);
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
        // --nofork keeps the daemon as this child so Stop ends the bus itself; --print-address=1
        // writes the address to standard output, which lands in the "address" file that
        // WaitForAddress polls.
        session_ = std::make_unique<ChildProcess>(
            Command({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
                    {}, folder_.File("address"), folder_.File("session-bus.stderr")));
        // Must come before the launcher starts: Variables() hands this address to it.
        address_ = WaitForAddress();
        launcher_ = std::make_unique<ChildProcess>(Command({kBusLauncher, "--launch-immediately"},
                                                           Variables(), {},
                                                           folder_.File("launcher.stderr")));
        WaitForLauncher();
    }
    // Stops the launcher before the session bus it lives on, the reverse of the order they were
    // started in.
    ~AccessibilityBus() {
        launcher_->Stop(2000);
        session_->Stop(2000);
    }

    // What a program on this desktop is started with.
    Environment Variables() const {
        // DISPLAY and XDG_RUNTIME_DIR point at the private X server and folder. The two entries
        // given no value name the variables through which a program could reach some other
        // accessibility bus or switch its bridge off.
        return {{"DBUS_SESSION_BUS_ADDRESS", address_},
                {"DISPLAY", display_},
                {"XDG_RUNTIME_DIR", runtime_},
                {"AT_SPI_BUS_ADDRESS", std::nullopt},
                {"NO_AT_BRIDGE", std::nullopt}};
    }

  private:
    // Polls the "address" file until the daemon's line is complete. A line still missing its
    // newline may be half written, so it is not used yet; a complete one is returned without the
    // newline. After kBusMs it throws with the daemon's error output.
    std::string WaitForAddress() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = ReadFileBytes(folder_.File("address"));
            if (!text.empty() && text.back() == '\n') {
                return text.substr(0, text.size() - 1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("the session bus gave no address: " +
                                 ReadFileBytes(folder_.File("session-bus.stderr")));
    }

    // Until the launcher owns its name, a program asking for the accessibility bus would
    // have the session bus start a second launcher.
    void WaitForLauncher() {
        // Asks the session bus every 50 ms whether org.a11y.Bus has an owner. Each dbus-send may
        // itself take up to kBusMs, so the whole wait can run past the deadline by up to one call.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const ChildOptions ask =
                Command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                         "string:org.a11y.Bus"},
                        Variables(), folder_.File("owner"));
            // Output goes to the "owner" file, which is read back below; the reply text contains
            // "boolean true" once the name is owned.
            const CommandResult result = RunCommand(ask, kBusMs);
            // A dbus-send that fails, or a reply saying false, only leads to another try.
            if (result.status.Clean() &&
                ReadFileBytes(folder_.File("owner")).find("boolean true") != std::string::npos) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the accessibility bus did not start: " +
                                 ReadFileBytes(folder_.File("launcher.stderr")));
    }

    std::string display_;
    // Declared before runtime_ on purpose: runtime_'s initializer calls folder_.File, and members
    // are initialised in declaration order.
    TempDir folder_;
    std::string runtime_ = folder_.File("runtime");
    // Held through pointers because they can only be started in the constructor body, after the
    // runtime folder exists and the address is known.
    std::unique_ptr<ChildProcess> session_;
    std::unique_ptr<ChildProcess> launcher_;
    std::string address_;
};

// One object as the client reports it.
struct Seen {
    // Filled from the eleven tab-separated fields of one dump line, in this order.
    std::string window, role, name, description;
    // Screen coordinates, as Contains compares them with the fixture's screen points.
    int x = 0, y = 0, width = 0, height = 0;
    // Comma-separated lists as the client prints them; Has looks up states whole, while callers
    // search actions as plain text.
    std::string states, actions, labels;

    // Half-open box: a box at x 10 with width 5 contains x 10 to 14 but not 15, and a box with
    // zero width or height contains no point.
    bool Contains(Point p) const {
        return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
    }
    // Commas are added on both sides so only a whole entry matches: states "focusable,showing"
    // become ",focusable,showing,", which contains ",showing,", while an entry that merely
    // contains the word elsewhere does not match.
    bool Has(const std::string& state) const {
        return ("," + states + ",").find("," + state + ",") != std::string::npos;
    }
};

// Splits a line on tabs and keeps empty fields. "a\t\tb" gives a, empty, b; getline drops a final
// empty field, so "a\tb\t" gives only a and b until the check below adds it back. An empty line
// gives no fields.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == '\t') {
        fields.emplace_back();
    }
    return fields;
}

// A control of the main window, where it stands and the role a screen reader gives it.
struct Place {
    // Its place on screen comes from the layout entry through ProgramTest::At.
    Control control;
    // Role text as the client reports it, matched exactly.
    const char* role;
};

class ScreenReader : public ProgramTest {
  protected:
    // x_ is a base-class member, so the private X server is up before the buses are built for its
    // display.
    ScreenReader() : bus_(x_.Display()) {}

    // The bus variables plus Qt's switch, so the program under test joins the private
    // accessibility bus.
    Environment ProgramEnvironment() const {
        Environment environment = bus_.Variables();
        // Qt's bridge to the accessibility bus, whether or not a screen reader has said it
        // runs (Orca sets that flag on the bus; the test's client does not).
        environment.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        return environment;
    }

    // Runs the client with `arguments`; its standard output, or a failure with its
    // message.
    std::string Client(const std::string& app, const std::vector<std::string>& arguments) {
        // Script, application name, then the caller's arguments. Every caller passes at least one
        // argument, which the error message below reads with front().
        ChildOptions options = Command({kPython, LCDWALL_ATSPI_CLIENT, app}, ProgramEnvironment(),
                                       output_.File("client.stdout"));
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        const CommandResult result = RunCommand(options, kClientMs);
        if (!result.status.Clean()) {
            throw std::runtime_error("atspi-client " + app + " " + arguments.front() + ": " +
                                     Describe(result.status) + "\n" + result.errorOutput);
        }
        return ReadFileBytes(output_.File("client.stdout"));
    }

    // Each dump line must split into exactly eleven fields; a line that does not is reported as a
    // failure and skipped, so the other objects are still checked.
    std::vector<Seen> Dump(const std::string& app = "lcdwall") {
        std::vector<Seen> seen;
        std::istringstream in(Client(app, {"dump"}));
        std::string line;
        while (std::getline(in, line)) {
            const std::vector<std::string> f = Fields(line);
            if (f.size() != 11) {
                ADD_FAILURE() << "a line of the dump with " << f.size() << " fields: " << line;
                continue;
            }
            seen.push_back({f[0], f[1], f[2], f[3], std::stoi(f[4]), std::stoi(f[5]),
                            std::stoi(f[6]), std::stoi(f[7]), f[8], f[9], f[10]});
        }
        return seen;
    }

    // Dumps until `ready` holds for what is seen (the program answers on the bus, a window
    // has opened, a language switch has reached every name).
    std::vector<Seen> DumpWhen(const std::function<bool(const std::vector<Seen>&)>& ready,
                               const std::string& what, const std::string& app = "lcdwall") {
        // Errors from Client count as "not ready" (the program is not on the bus yet). At least
        // one dump is made before the deadline is checked. On timeout, a fresh dump goes into the
        // message so the failure shows what the bus did hold.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusMs);
        for (;;) {
            try {
                std::vector<Seen> seen = Dump(app);
                if (ready(seen)) {
                    return seen;
                }
            } catch (const std::runtime_error&) {
                // Not on the bus yet.
            }
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the accessibility bus never showed " + what + ":\n" +
                                         Client(app, {"dump"}));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Requires the showing state, so an object that exists on the bus but is hidden does not
    // count.
    static bool Shows(const std::vector<Seen>& seen, const std::string& window,
                      const std::string& name) {
        return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
            return s.window == window && s.name == name && s.Has("showing");
        });
    }

    // Presses a main-window control through its accessibility action, found by its name.
    void Press(const std::string& name) { Client("lcdwall", {"do", name}); }

    // The smallest object of `window` with `role` under point `p`.
    static const Seen* At(const std::vector<Seen>& seen, const std::string& window,
                          const std::string& role, Point p) {
        // Picks the smallest matching box so a control wins over the panel or window around it.
        // For example, a point inside the connect button lies in GroupBox1 (689 × 193) and in the
        // button (57 × 25); the button's area, 1425, is smaller. On equal areas the first one seen
        // stays.
        const Seen* best = nullptr;
        for (const Seen& s : seen) {
            if (s.window == window && s.role == role && s.Contains(p) &&
                (best == nullptr || s.width * s.height < best->width * best->height)) {
                best = &s;
            }
        }
        return best;
    }

    // Every control of the main window, by its place: its role and its name.
    void ExpectMainWindow(const std::vector<Seen>& seen, bool english, bool portOpen) {
        // Objects are grouped by window title, which changes with the language.
        const std::string window(english ? kEnglishTitle : kChineseTitle);
        std::size_t checked = 0;
        // Each place is looked up in kMainWindowNames by its object name; the inner loop keeps the
        // last matching row.
        for (const Place& place : Places()) {
            const Named* named = nullptr;
            for (const Named& row : kMainWindowNames) {
                named = std::string(row.control) == place.control.name ? &row : named;
            }
            // Once the port is open, the connect button goes by another name, so its expected
            // names come from kConnectWhileOpen instead.
            if (portOpen && std::string(named->control) == kConnectWhileOpen.control) {
                named = &kConnectWhileOpen;
            }
            ASSERT_NE(named, nullptr) << place.control.name;
            // Qualified because this class's static At hides the fixture's At(const Control&).
            const Seen* s = At(seen, window, place.role, ProgramTest::At(place.control));
            if (s == nullptr) {
                ADD_FAILURE() << "no " << place.role << " at " << place.control.name;
                continue;
            }
            EXPECT_EQ(s->name, english ? named->english : named->chinese) << place.control.name;
            ++checked;
        }
        // Counting the checked places against the rows of names makes a row that has no place, or
        // a place not found on screen, show as a mismatch.
        EXPECT_EQ(checked, std::size(kMainWindowNames));
        // The port box itself goes by its text, as Qt names combo boxes here, and by the
        // label before it, which a screen reader says first.
        const Seen* box = At(seen, window, "combo box", ProgramTest::At(ctl::kPortList));
        ASSERT_NE(box, nullptr);
        // The labels field carries the label that the client reports as labelling the box.
        EXPECT_EQ(box->labels, english ? "Com select" : "串口选择");
        ExpectEveryFocusableNamed(seen, window);
        // The window's centre is inside its frame, so the smallest frame there is the main window
        // itself.
        const Seen* top = At(seen, window, "frame", main_.Centre());
        EXPECT_NE(top, nullptr) << "the main window is not told as a window (frame)";
    }

    // Same check for the remote: each key found by its place, named by its object name, and
    // offering a "Press" action, then the window told as a dialog.
    void ExpectRemote(const std::vector<Seen>& seen, const WindowInfo& remote, bool english) {
        const std::string window(kRemoteTitle);
        for (const RemoteKey& key : kRemoteKeys) {
            const Named* named = nullptr;
            for (const Named& row : kRemoteNames) {
                // Remote keys are matched through their object names, not captions; the last
                // matching row wins.
                named = std::string(row.control) == RemoteKeyObjectName(key.caption) ? &row : named;
            }
            ASSERT_NE(named, nullptr) << key.caption;
            const Seen* s = At(seen, window, "push button", AtRemoteKey(remote, key));
            ASSERT_NE(s, nullptr) << "no push button at the key " << key.caption;
            EXPECT_EQ(s->name, english ? named->english : named->chinese) << key.caption;
            EXPECT_NE(s->actions.find("Press"), std::string::npos) << key.caption;
        }
        ExpectEveryFocusableNamed(seen, window);
        EXPECT_NE(At(seen, window, "dialog", remote.Centre()), nullptr);
    }

    // Nothing the keyboard can reach goes unnamed: a control added without a name shows.
    static void ExpectEveryFocusableNamed(const std::vector<Seen>& seen,
                                          const std::string& window) {
        // Only objects that are both focusable and showing are checked, so hidden controls do not
        // count.
        for (const Seen& s : seen) {
            if (s.window == window && s.Has("focusable") && s.Has("showing")) {
                EXPECT_FALSE(s.name.empty())
                    << "an unnamed " << s.role << " at " << s.x << "," << s.y << " in " << window;
            }
        }
    }

    // at() throws std::out_of_range for a caption missing from this table, so a new remote key
    // must be added here too.
    static std::string RemoteKeyObjectName(const std::string& caption) {
        // The keys as the remote window names its objects.
        static const std::map<std::string, std::string> kObjects = {
            {"INPUT", "Button1"}, {"UP", "Button2"},   {"DOWN", "Button3"},
            {"RIGHT", "Button4"}, {"LEFT", "Button5"}, {"OK", "Button6"},
            {"EXIT", "Button7"},  {"MENU", "Button8"}, {"SP", "Button9"},
        };
        return kObjects.at(caption);
    }

    // The two group boxes, every fixed control and the swatches. The port list is found as its
    // text field, since that is what lies under its point.
    static std::vector<Place> Places() {
        std::vector<Place> places = {
            {{"GroupBox1", Parent::Window, 8, 14, 689, 193}, "panel"},
            {{"GroupBox2", Parent::Window, 8, 208, 689, 289}, "panel"},
            {ctl::kPortList, "text"},  // the port box's text field
            {ctl::kConnect, "push button"},
            {ctl::kRefresh, "push button"},
            {ctl::kMerge, "push button"},
            {ctl::kVirtualKey, "push button"},
            {ctl::kLanguage, "push button"},
            {ctl::kCaptionOn, "push button"},
            {ctl::kCaptionOff, "push button"},
            {ctl::kSizeSmall, "push button"},
            {ctl::kSizeMiddle, "push button"},
            {ctl::kSizeLarge, "push button"},
            {ctl::kTop, "push button"},
            {ctl::kBottom, "push button"},
            {ctl::kStill, "push button"},
            {ctl::kMiddleSpeed, "push button"},
            {ctl::kFast, "push button"},
            {ctl::kCaptionText, "text"},
            {ctl::kSend, "push button"},
            {ctl::kLedEnabled, "check box"},
            {ctl::kScalerXBar, "slider"},
            {ctl::kScalerYBar, "slider"},
            {ctl::kScalerWidthBar, "slider"},
            {ctl::kScalerHeightBar, "slider"},
            {ctl::kCutXBar, "slider"},
            {ctl::kCutYBar, "slider"},
            {ctl::kCutWidthBar, "slider"},
            {ctl::kCutHeightBar, "slider"},
            {ctl::kScalerXMinus, "push button"},
            {ctl::kScalerYMinus, "push button"},
            {ctl::kScalerWidthMinus, "push button"},
            {ctl::kScalerHeightMinus, "push button"},
            {ctl::kCutXMinus, "push button"},
            {ctl::kCutYMinus, "push button"},
            {ctl::kCutWidthMinus, "push button"},
            {ctl::kCutHeightMinus, "push button"},
            {ctl::kScalerXPlus, "push button"},
            {ctl::kScalerYPlus, "push button"},
            {ctl::kScalerWidthPlus, "push button"},
            {ctl::kScalerHeightPlus, "push button"},
            {ctl::kCutXPlus, "push button"},
            {ctl::kCutYPlus, "push button"},
            {ctl::kCutWidthPlus, "push button"},
            {ctl::kCutHeightPlus, "push button"},
            {ctl::kScalerOk, "push button"},
            {ctl::kCutOk, "push button"},
        };
        // Six text colours and seven background colours, the index ranges TextColour and
        // BackgroundColour take.
        for (int i = 0; i < 6; ++i) {
            places.push_back({ctl::TextColour(i), "push button"});
        }
        for (int i = 0; i < 7; ++i) {
            places.push_back({ctl::BackgroundColour(i), "push button"});
        }
        return places;
    }

    // Opens the remote through its button's action and waits until the bus shows `key`.
    WindowInfo OpenRemote(const std::string& button, const std::string& key) {
        // The X window can appear before the bus shows its objects, so both are awaited before the
        // remote is used.
        Press(button);
        const WindowInfo remote = windows_.WaitForWindow(kRemoteTitle, kWindowMs);
        DumpWhen([&](const auto& seen) { return Shows(seen, std::string(kRemoteTitle), key); },
                 "the remote's key " + key);
        return remote;
    }

    void CloseRemote(const WindowInfo& remote) {
        // Closes it as its title bar's close button would, then requires the window gone within
        // kWindowMs.
        windows_.RequestClose(remote.id);
        ASSERT_TRUE(windows_.WaitUntilGone(remote.id, kWindowMs));
    }

    AccessibilityBus bus_;
    // Holds the client's output and the virtual wall's output files.
    TempDir output_;
};

TEST_F(ScreenReader, NamesEveryControlInBothLanguagesAndPressesThem) {
    PseudoTerminal wall;
    // The port list follows the ports folder, so this link makes the wall's pseudo-terminal the
    // port that gets connected.
    LinkPort("com1", wall.SlavePath());
    LineRecorder line(wall);
    std::size_t offset = 0;
    // Started with the bus variables so its accessibility bridge joins the private bus.
    StartProgram(kEnglishTitle, WithEnvironment(ProgramEnvironment()));
    const std::string english(kEnglishTitle);
    const std::string chinese(kChineseTitle);

    // English: every control by its place, then a swatch and a remote key pressed as a
    // screen reader user presses them.
    std::vector<Seen> seen = DumpWhen(
        [&](const auto& s) { return Shows(s, english, "Open the port"); }, "the main window");
    ExpectMainWindow(seen, true, false);
    // Opens the port through the button's action; frames can only be checked once the line is set
    // up.
    Press("Open the port");
    WaitForLineSetUp(wall);
    Press("Caption text colour: violet");
    // The parameter, 3, matches violet's place counted from 0 in the swatch order of the Tab test
    // below (red, green, light yellow, violet).
    ExpectFrames(line, offset, {CommandFrame(0x2D, 3)});
    WindowInfo remote = OpenRemote("Open the virtual remote", "Up");
    // A fresh dump, since the one above was taken before the remote opened.
    ExpectRemote(Dump(), remote, true);
    Press("Up");
    ExpectFrames(line, offset, {CommandFrame(0x48)});
    CloseRemote(remote);

    // The language button, through its action: every name follows, in both windows.
    Press("Switch to Chinese");
    // Waits for the language button's new name, which shows the switch has reached the main
    // window.
    seen = DumpWhen([&](const auto& s) { return Shows(s, chinese, "切换到英文"); },
                    "the Chinese names");
    // portOpen is true here because the port was opened while still in English.
    ExpectMainWindow(seen, false, true);
    Press("字幕背景颜色：银灰色");
    // Silver grey is the seventh background swatch, index 6 counted from 0.
    ExpectFrames(line, offset, {CommandFrame(0x30, 6)});
    remote = OpenRemote("打开虚拟遥控", "确定");
    ExpectRemote(Dump(), remote, false);
    Press("确定");
    ExpectFrames(line, offset, {CommandFrame(0x4C)});
    CloseRemote(remote);

    EXPECT_TRUE(CloseMainWindow().Clean());
    // Closing must send nothing more to the wall within 300 ms.
    ExpectSilence(line, offset, 300);
    line.Stop();
}

// Tab and Shift+Tab as real key presses; the screen reader's view says where the focus is.
TEST_F(ScreenReader, TabReachesEveryControlInTheDesignedOrder) {
    StartProgram(kEnglishTitle, WithEnvironment(ProgramEnvironment()));
    const std::string window(kEnglishTitle);
    DumpWhen([&](const auto& s) { return Shows(s, window, "Open the port"); }, "the main window");
    // Toggles the LED check box through its named action; the LED panel's controls are switched on
    // only after this.
    Client("lcdwall", {"do", "LED function enabled", "Toggle"});
    // Disabled controls take no focus, so Tab would skip the LED panel until its controls show as
    // enabled.
    DumpWhen(
        [&](const auto& s) {
            return std::any_of(s.begin(), s.end(), [](const Seen& c) {
                return c.name == "Send the cut rectangle" && c.Has("enabled");
            });
        },
        "the LED panel switched on");
    // The designed order: the caption panel, then the LED panel, whose last four "-"
    // buttons belong to the window itself and so come after the panel's own controls.
    const std::vector<std::string> order = {"Serial port",
                                            "Open the port",
                                            "Caption: on",
                                            "Caption: off",
                                            "Caption size: small",
                                            "Caption size: middle",
                                            "Caption size: large",
                                            "Caption position: top",
                                            "Caption position: bottom",
                                            "Caption speed: still",
                                            "Caption speed: middle",
                                            "Caption speed: fast",
                                            "Caption text",
                                            "Send the caption text",
                                            "Refresh the port list",
                                            "Switch to Chinese",
                                            "Caption text colour: red",
                                            "Caption text colour: green",
                                            "Caption text colour: light yellow",
                                            "Caption text colour: violet",
                                            "Caption text colour: black",
                                            "Caption text colour: white",
                                            "Caption background colour: red",
                                            "Caption background colour: green",
                                            "Caption background colour: light yellow",
                                            "Caption background colour: violet",
                                            "Caption background colour: black",
                                            "Caption background colour: white",
                                            "Caption background colour: silver grey",
                                            "Merge/single switch",
                                            "Open the virtual remote",
                                            "LED function enabled",
                                            "Scaler X",
                                            "Scaler height",
                                            "Scaler Y",
                                            "Scaler width",
                                            "Cut X",
                                            "Cut Y",
                                            "Cut width",
                                            "Cut height",
                                            "Scaler X: decrease",
                                            "Cut X: decrease",
                                            "Scaler height: decrease",
                                            "Cut height: decrease",
                                            "Scaler X: increase",
                                            "Cut width: increase",
                                            "Cut Y: increase",
                                            "Cut X: increase",
                                            "Scaler height: increase",
                                            "Scaler width: increase",
                                            "Scaler Y: increase",
                                            "Cut height: increase",
                                            "Send the scaler rectangle",
                                            "Send the cut rectangle",
                                            "Scaler Y: decrease",
                                            "Scaler width: decrease",
                                            "Cut width: decrease",
                                            "Cut Y: decrease",
                                            "Serial port"};  // and round again
    // The client prints one line per focused object; its second field is taken as the name, and a
    // line of any other shape is kept whole so it still shows in a mismatch. A set merges
    // duplicates, so more than one focused object also fails.
    auto focus = [&](const std::string& app) {
        std::istringstream in(Client(app, {"focused"}));
        std::set<std::string> names;
        for (std::string line; std::getline(in, line);) {
            const std::vector<std::string> f = Fields(line);
            names.insert(f.size() == 2 ? f[1] : line);
        }
        return names;
    };
    // Polls until exactly `name` has focus or the deadline passes, then checks; `after` says which
    // key press led there.
    auto expectFocus = [&](const std::string& name, const std::string& after) {
        // The key press reaches the program a moment after XTEST has taken it.
        std::set<std::string> names;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kWindowMs);
        do {
            names = focus("lcdwall");
        } while (names != std::set<std::string>{name} &&
                 std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ(names, std::set<std::string>{name}) << "after " << after;
    };
    // A click on the port box gives the first control focus, the start of the Tab chain.
    input_.Click(ProgramTest::At(ctl::kPortList));
    expectFocus(order.front(), "a click on the port box");
    // The list ends with "Serial port" again, so the last Tab also checks that focus wraps round.
    for (std::size_t i = 1; i < order.size(); ++i) {
        input_.Key("Tab");
        expectFocus(order[i], order[i - 1] + " and Tab");
    }
    input_.Key("shift+Tab");
    // From the wrapped "Serial port", Shift+Tab goes back to the last control before it,
    // order[size - 2], "Cut Y: decrease".
    expectFocus(order[order.size() - 2], "Shift+Tab");

    // The remote, opened from the keyboard, has an order of its own, round its keys.
    input_.Key("Tab");
    expectFocus(order.front(), "Shift+Tab and Tab");
    const auto remoteButton = std::find(order.begin(), order.end(), "Open the virtual remote");
    // Focus starts on order.front(), so the number of Tabs equals the remote button's index in the
    // list.
    for (auto at = order.begin(); at != remoteButton; ++at) {
        input_.Key("Tab");
    }
    expectFocus(*remoteButton, "Tab to it");
    // Space presses the focused button, opening the remote from the keyboard alone.
    input_.Key("space");
    const WindowInfo remote = windows_.WaitForWindow(kRemoteTitle, kWindowMs);
    // Like the main window's list, this one ends where it began, so wrapping round the keys is
    // checked too.
    const std::vector<std::string> keys = {
        "Input", "Up", "Down", "Right", "Left", "OK", "Exit", "Menu", "Merge/single switch",
        "Input"};
    expectFocus(keys.front(), "opening the remote");
    for (std::size_t i = 1; i < keys.size(); ++i) {
        input_.Key("Tab");
        expectFocus(keys[i], keys[i - 1] + " and Tab");
    }
    CloseRemote(remote);
    EXPECT_TRUE(CloseMainWindow().Clean());
}

TEST_F(ScreenReader, TheVirtualWallsPictureSaysWhatItShows) {
    // The wall program is given this path and creates the link itself; the test waits for it as a
    // sign the wall is up.
    const std::string link = ports_.File("com1");
    Environment environment = ProgramEnvironment();
    // Makes the wall's window use the X server named in the environment, the private one.
    environment.emplace_back("QT_QPA_PLATFORM", "xcb");
    ChildProcess wallWindow(Command({LCDWALL_WALL_EXECUTABLE, "--link", link}, environment,
                                    output_.File("wall.stdout"), output_.File("wall.stderr")));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (!std::filesystem::is_symlink(link) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::is_symlink(link)) << ReadFileBytes(output_.File("wall.stderr"));
    // Waits until the wall's picture, on the wall program's own bus connection "lcdwall-wall",
    // carries exactly `description`; returns that dump.
    auto picture = [&](const std::string& description) {
        return DumpWhen(
            [&](const auto& seen) {
                return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
                    return s.name == "Wall picture" && s.description == description;
                });
            },
            "the picture described as \"" + description + "\"", "lcdwall-wall");
    };
    picture("Caption off. LED function off.");

    StartProgram(kEnglishTitle, WithEnvironment(ProgramEnvironment()));
    DumpWhen([&](const auto& s) { return Shows(s, std::string(kEnglishTitle), "Open the port"); },
             "the main window");
    // Opening the port comes first so the later presses reach the wall. Size and text are not
    // pressed, so the description below shows the program's starting caption and middle size.
    for (const char* name : {"Open the port", "Caption: on", "Caption text colour: light yellow",
                             "Caption background colour: violet", "Caption position: top",
                             "Caption speed: fast", "Send the caption text"}) {
        Press(name);
    }
    picture(
        "Caption on: “Welcome.....”, light yellow on violet, middle size, at the top; scrolling "
        "fast. LED function off.");
    Client("lcdwall", {"do", "LED function enabled", "Toggle"});
    // The cut buttons are pressed only once they show as enabled; a press on a disabled one would
    // change nothing.
    DumpWhen(
        [&](const auto& s) {
            return Shows(s, std::string(kEnglishTitle), "Cut X: increase") &&
                   std::any_of(s.begin(), s.end(), [](const Seen& c) {
                       return c.name == "Cut X: increase" && c.Has("enabled");
                   });
        },
        "the LED panel switched on");
    for (const char* name : {"Cut X: increase", "Send the cut rectangle", "Caption: off"}) {
        Press(name);
    }
    const std::vector<Seen> seen =
        picture("Caption off. LED function on: scaler not sent yet; cut x 961, y 600, 960 × 600.");
    // picture() returned only once this object was present, so the search finds it.
    const auto canvas = std::find_if(seen.begin(), seen.end(),
                                     [](const Seen& s) { return s.name == "Wall picture"; });
    EXPECT_EQ(canvas->role, "image");
    EXPECT_TRUE(canvas->Has("focusable")) << "the keyboard cannot reach the picture";

    EXPECT_TRUE(CloseMainWindow().Clean());
    // The wall is a separate child, so it is ended with SIGTERM and must then exit cleanly within
    // kExitMs.
    wallWindow.Signal(SIGTERM);
    const std::optional<ExitStatus> status = wallWindow.WaitForExit(kExitMs);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->Clean()) << ReadFileBytes(output_.File("wall.stderr"));
}

}  // namespace
}  // namespace program_test
