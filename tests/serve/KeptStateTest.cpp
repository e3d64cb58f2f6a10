// The wall's state as lcdwall-serve's held lines keep it, on real pseudo-terminals: every
// value set is told to listeners with its sender, the state document shows it, and a
// state folder carries it over to the next start, marked as read back; a saved file that
// is not one is ignored with a log line.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serve/HeldLines.h"
#include "serve/StateFile.h"
#include "support/Json.h"
#include "support/LineRecorder.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

namespace {

using device_link::WordParse;
using device_link::KeptState;
using device_link::ParseCommandScript;
using device_link::LineEvent;

using namespace testing_support;

// Upper bound in milliseconds on each wait for the line, so a stuck unit fails a case instead of
// hanging the run.
constexpr int kWaitMs = 10000;

// Gathers the lines HeldLines logs; the mutex lets the writer and All run on different threads.
class Log {
  public:
    HeldLines::Log Writer() {
        // The lambda holds this, so a Log must outlive any HeldLines given its writer; each test
        // declares the Log first for that reason.
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::string All() {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const std::string& line : lines_) {
            all += line + "\n";
        }
        return all;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Hands `script` to the line as a unit of `sender` and waits for it to be over.
bool Send(HeldLines& lines, const std::string& port, const std::string& script,
          std::string_view sender) {
    // A parse failure is only recorded; the unit still goes out with whatever commands came back.
    WordParse parse = ParseCommandScript(script);
    EXPECT_TRUE(parse.ok()) << parse.error;
    // The promise sits behind a shared_ptr so the copied done callback and this waiting thread
    // reach the same one.
    auto done = std::make_shared<std::promise<bool>>();
    device_link::UnitToSend unit;
    unit.commands = std::move(parse.commands);
    unit.sender = std::string(sender);
    unit.done = [done](const device_link::UnitResult& result, const std::string&) {
        done->set_value(result.complete);
    };
    // Any answer but Queued returns false at once, without waiting for done.
    if (lines.Submit(port, std::move(unit)) != HttpBackend::Accepted::Queued) {
        return false;
    }
    auto future = done->get_future();
    // True only when done came within kWaitMs and said the unit was complete; on a timeout get is
    // never called.
    return future.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready &&
           future.get();
}

JsonValue Document(HeldLines& lines, const std::string& port) {
    std::string error;
    const std::string text = lines.StateJson(port);
    // On a parse failure the failure is recorded with the raw text and a default JsonValue is
    // returned, so callers keep going.
    std::optional<JsonValue> json = ParseJson(text, &error);
    EXPECT_TRUE(json) << error << "\n" << text;
    return json ? *json : JsonValue{};
}

// Two units, one from the script sender and one from the web, must bring three StateChanged events
// in order: caption-size large sets caption_size, key ok sets keys and key_count together, and
// caption-colour red sets text_colour.
TEST(KeptState, EveryValueSetIsToldWithItsSenderAndShownInTheDocument) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    HeldLines lines({{0, wall.SlavePath(), "wall-a"}}, platform::SerialDeviceMap::FromEnvironment(),
                    {});
    lines.StartAll();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LineEvent> states;
    // Only StateChanged events are kept; the listener appends under the test's mutex and wakes the
    // waiting thread below.
    lines.Subscribe([&](const LineEvent& event) {
        if (event.kind == LineEvent::Kind::StateChanged) {
            std::lock_guard lock(mutex);
            states.push_back(event);
            changed.notify_all();
        }
    });
    ASSERT_TRUE(Send(lines, "wall-a", "caption-size large\nkey ok\n", device_link::kSenderScript));
    ASSERT_TRUE(Send(lines, "wall-a", "caption-colour red\n", device_link::kSenderWeb));
    {
        std::unique_lock lock(mutex);
        // Waits until three events have come or kWaitMs runs out; the ASSERT then also fails if a
        // fourth event arrived by then.
        changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                         [&] { return states.size() >= 3; });
        ASSERT_EQ(states.size(), 3u);
        EXPECT_EQ(states[0].port, "wall-a");
        EXPECT_EQ(states[0].changed, (std::vector<std::string>{"caption_size"}));
        EXPECT_EQ(states[1].changed, (std::vector<std::string>{"keys", "key_count"}));
        EXPECT_EQ(states[2].changed, (std::vector<std::string>{"text_colour"}));
        const std::optional<JsonValue> values = ParseJson(states[0].values);
        ASSERT_TRUE(values) << states[0].values;
        // large is stored as the number 10, stamped with its sender, and not marked restored since
        // it was set in this run.
        EXPECT_EQ((*values)["caption_size"]["value"].number, 10);
        EXPECT_EQ((*values)["caption_size"]["by"].string, "script");
        EXPECT_FALSE((*values)["caption_size"]["restored"].boolean);
    }
    const JsonValue doc = Document(lines, "wall-a");
    EXPECT_EQ(doc["port"].string, "wall-a");
    EXPECT_EQ(doc["line"].string, "open");
    EXPECT_EQ(doc["since"]["event"].string, "started");
    EXPECT_EQ(doc["state"]["caption_size"].number, 10);
    EXPECT_EQ(doc["state"]["text_colour"].type, JsonValue::Type::Number);
    // caption_position was never sent, so it is null in state and has no entry in set.
    EXPECT_EQ(doc["state"]["caption_position"].type, JsonValue::Type::Null);
    EXPECT_EQ(doc["set"]["caption_size"]["by"].string, "script");
    EXPECT_EQ(doc["set"]["text_colour"]["by"].string, "web");
    EXPECT_FALSE(doc["set"].Has("caption_position"));
    // A port the holder does not hold gives an empty document.
    EXPECT_EQ(lines.StateJson("wall-b"), "");
    lines.StopAll();
}

TEST(KeptState, ALostLineSaysSinceWhenItsStateWentUnchecked) {
    PseudoTerminal wall;
    HeldLines lines({{0, wall.SlavePath(), "wall-a"}}, platform::SerialDeviceMap::FromEnvironment(),
                    {});
    lines.StartAll();
    EXPECT_EQ(Document(lines, "wall-a")["since"]["event"].string, "started");
    wall.HangUp();
    // Polls every 10 ms, at most kWaitMs / 10 = 1000 times, until the port reports closed after
    // the hang-up.
    for (int i = 0; i < kWaitMs / 10 && lines.Ports()[0].open; ++i) {
        usleep(10000);
    }
    const JsonValue doc = Document(lines, "wall-a");
    EXPECT_EQ(doc["line"].string, "lost");
    EXPECT_EQ(doc["since"]["event"].string, "lost");
    lines.StopAll();
}

// The first holder writes its state into a folder it creates. A second holder on the same folder
// must log the read-back and show the same values, with each set stamp's at and by unchanged but
// restored true, until a new frame sets a value again.
TEST(KeptState, AStateFolderCarriesTheStateToTheNextStartMarkedAsReadBack) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    TempDir folder;
    const std::string states = folder.File("states");  // made by the holder
    const std::vector<LineToHold> held = {{0, wall.SlavePath(), "wall-a"}};
    std::string before;
    {
        HeldLines lines(held, platform::SerialDeviceMap::FromEnvironment(), {}, states);
        lines.StartAll();
        ASSERT_TRUE(Send(lines, "wall-a", "caption-size large\ncaption Hello hall\ncaption-on\n",
                         device_link::kSenderScript));
        ASSERT_TRUE(Send(lines, "wall-a", "led-scaler 0 0 1920 1080\n", device_link::kSenderWeb));
        // Taken while the first holder still runs, to compare with the stamps read back later.
        before = lines.StateJson("wall-a");
        lines.StopAll();
    }
    struct stat status {};
    ASSERT_EQ(::stat(states.c_str(), &status), 0);
    // The mask keeps only the permission bits, so 0700 means owner read, write and search and
    // nothing for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0700u) << "the folder is the holder's alone";

    Log log;
    HeldLines lines(held, platform::SerialDeviceMap::FromEnvironment(), log.Writer(), states);
    lines.StartAll();
    EXPECT_NE(log.All().find("wall-a: the wall's state as last sent read back from"),
              std::string::npos)
        << log.All();
    const JsonValue was = *ParseJson(before);
    JsonValue doc = Document(lines, "wall-a");
    EXPECT_EQ(doc["state"]["caption_text"].string, "Hello hall");
    EXPECT_EQ(doc["state"]["caption_on"].boolean, true);
    // led-scaler 0 0 1920 1080 is kept as four numbers.
    EXPECT_EQ(doc["state"]["scaler"].array.size(), 4u);
    ASSERT_EQ(doc["set"].object.size(), was["set"].object.size());
    for (const auto& [name, stamp] : doc["set"].object) {
        EXPECT_TRUE(stamp["restored"].boolean) << name;
        EXPECT_EQ(stamp["at"].string, was["set"][name]["at"].string) << name;
        EXPECT_EQ(stamp["by"].string, was["set"][name]["by"].string) << name;
    }
    // A new frame from the panel replaces only caption_on's stamp; caption_size keeps its restored
    // mark.
    ASSERT_TRUE(Send(lines, "wall-a", "caption-off\n", device_link::kSenderPanel));
    doc = Document(lines, "wall-a");
    EXPECT_EQ(doc["state"]["caption_on"].boolean, false);
    EXPECT_FALSE(doc["set"]["caption_on"]["restored"].boolean);
    EXPECT_EQ(doc["set"]["caption_on"]["by"].string, "panel");
    EXPECT_TRUE(doc["set"]["caption_size"]["restored"].boolean);
    lines.StopAll();
}

// Each case puts something at wall-a's state file path in a fresh folder. Starting must log that
// path as ignored, begin with no set stamps and still open the line.
TEST(KeptState, ASavedFileThatIsNotOneIsIgnoredWithALogLine) {
    struct Case {
        std::string what;
        std::function<void(const std::string& path)> make;
    };
    const Case cases[] = {
        {"another program's text",
         [](const std::string& path) { WriteFileBytes(path, "[Settings]\nPort=COM1\n"); }},
        {"half written",
         [](const std::string& path) {
             // A header and a record cut short, with no final newline.
             WriteFileBytes(path, "lcdwall-state 1\nport 77616c6c2d61\ncaption_size 1 web 1");
         }},
        {"another line's",
         [](const std::string& path) {
             // Well-formed text saved for wall-b, placed under wall-a's name.
             WriteFileBytes(path, StateFileText("wall-b", KeptState{}));
         }},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a link",
         [](const std::string& path) {
             // A link is refused even when its target holds a valid wall-a file.
             WriteFileBytes(path + ".elsewhere", StateFileText("wall-a", KeptState{}));
             ASSERT_EQ(::symlink((path + ".elsewhere").c_str(), path.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        PseudoTerminal wall;
        TempDir folder;
        c.make(folder.File(StateFileName("wall-a")));
        Log log;
        HeldLines lines({{0, wall.SlavePath(), "wall-a"}},
                        platform::SerialDeviceMap::FromEnvironment(), log.Writer(), folder.Path());
        lines.StartAll();
        EXPECT_NE(log.All().find("wall-a: the saved state " + folder.File("wall-a.state") +
                                 " is ignored: "),
                  std::string::npos)
            << c.what << "\n"
            << log.All();
        // An ignored file leaves no set stamps, and the line opens regardless.
        EXPECT_TRUE(Document(lines, "wall-a")["set"].object.empty()) << c.what;
        EXPECT_TRUE(lines.Ports()[0].open) << c.what;
        lines.StopAll();
    }
}

}  // namespace
