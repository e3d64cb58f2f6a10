// The held lines as the HTTP adapter sees them (HttpBackend), on real pseudo-terminals: the
// ports and their state, units with their outcome and sender, the events every listener
// hears, and a line that is lost.

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ShareSocket.h"
#include "serve/HeldLines.h"
#include "support/LineRecorder.h"
#include "support/PseudoTerminal.h"

using device_link::LineEvent;
using device_link::ParseCommandWords;
using device_link::WordCommand;
using device_link::WordParse;

namespace {

using namespace testing_support;

constexpr int kWaitMs = 10000;

std::vector<WordCommand> Unit(const std::vector<std::string_view>& words) {
    WordParse parse = ParseCommandWords(words);
    EXPECT_TRUE(parse.ok()) << parse.error;
    return parse.commands;
}

// Events as they come, from any thread.
class Heard {
  public:
    void Add(const LineEvent& event) {
        if (event.kind == LineEvent::Kind::StateChanged) {
            return;  // the kept state's events are heard in tests of their own
        }
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }
    std::vector<LineEvent> WaitFor(std::size_t count, int limitMs = kWaitMs) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(limitMs),
                          [&] { return events_.size() >= count; });
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LineEvent> events_;
};

TEST(HeldLines, UnitsGoOutWithTheirOutcomeAndEveryListenerHearsWhoSentWhat) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    HeldLines lines({{0, wall.SlavePath(), "wall-a"}}, platform::SerialDeviceMap::FromEnvironment(),
                    [&](const std::string&) {});
    lines.StartAll();
    ASSERT_EQ(lines.Ports().size(), 1u);
    EXPECT_EQ(lines.Ports()[0].name, "wall-a");
    EXPECT_EQ(lines.Ports()[0].device, wall.SlavePath());
    EXPECT_TRUE(lines.Ports()[0].open);
    EXPECT_EQ(lines.Ports()[0].identity, platform::LineIdentity(wall.SlavePath()));

    Heard heard;
    const int token = lines.Subscribe([&](const LineEvent& event) { heard.Add(event); });
    std::promise<UnitOutcome> outcome;
    EXPECT_EQ(lines.Submit("wall-a", Unit({"caption-size", "large", "key", "ok"}), "web",
                           [&](UnitOutcome done) { outcome.set_value(done); }),
              HttpBackend::Accepted::Queued);
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    const UnitOutcome done = future.get();
    EXPECT_TRUE(done.complete);
    EXPECT_EQ(done.sent, (std::vector<std::string>{"caption-size large", "key ok"}));
    EXPECT_EQ(done.failure, "");
    EXPECT_TRUE(line.WaitForCount(16, kWaitMs));

    const std::vector<LineEvent> events = heard.WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, LineEvent::Kind::CommandSent);
    EXPECT_EQ(events[0].port, "wall-a");
    EXPECT_EQ(events[0].words, "caption-size large");
    EXPECT_EQ(events[0].sender, "web");
    EXPECT_EQ(events[1].words, "key ok");

    bool called = false;
    EXPECT_EQ(
        lines.Submit("wall-b", Unit({"caption-on"}), "web", [&](UnitOutcome) { called = true; }),
        HttpBackend::Accepted::NoSuchPort);
    lines.Unsubscribe(token);
    EXPECT_EQ(lines.Submit("wall-a", Unit({"caption-on"}), "web", {}),
              HttpBackend::Accepted::Queued);
    EXPECT_TRUE(line.WaitForCount(24, kWaitMs));
    // The frame is on the line; an event for it would have come by now.
    EXPECT_EQ(heard.WaitFor(3, 300).size(), 2u) << "heard after unsubscribing";
    lines.StopAll();
    EXPECT_FALSE(called);
}

TEST(HeldLines, ASharedUnitAndAWebUnitTakeTheSameWayAndAreHeardAlike) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    HeldLines lines({{0, wall.SlavePath(), "wall-a"}}, platform::SerialDeviceMap::FromEnvironment(),
                    [&](const std::string&) {});
    lines.StartAll();
    Heard heard;
    lines.Subscribe([&](const LineEvent& event) { heard.Add(event); });

    // The share side's unit, with the progress its caller is told of.
    std::mutex progressMutex;
    std::vector<std::string> progress;
    const auto note = [&](std::string what) {
        std::lock_guard lock(progressMutex);
        progress.push_back(std::move(what));
    };
    device_link::UnitToSend shared;
    shared.commands = Unit({"caption-on", "key", "ok"});
    shared.sender = std::string(device_link::kSenderScript);
    shared.started = [&] { note("started"); };
    shared.sentOne = [&](std::size_t index) { note("sent " + std::to_string(index)); };
    shared.done = [&](const device_link::UnitResult& result, const std::string&) {
        note(result.complete ? "done" : "failed");
    };
    EXPECT_EQ(lines.Submit("wall-a", std::move(shared)), HttpBackend::Accepted::Queued);
    std::promise<UnitOutcome> outcome;
    EXPECT_EQ(lines.Submit("wall-a", Unit({"caption-size", "large"}), "web",
                           [&](UnitOutcome done) { outcome.set_value(done); }),
              HttpBackend::Accepted::Queued);
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    EXPECT_EQ(future.get().sent, (std::vector<std::string>{"caption-size large"}));

    const std::vector<LineEvent> events = heard.WaitFor(3);
    ASSERT_EQ(events.size(), 3u);
    const std::pair<std::string, std::string> seen[] = {{events[0].words, events[0].sender},
                                                        {events[1].words, events[1].sender},
                                                        {events[2].words, events[2].sender}};
    EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"caption-on", "script"}));
    EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"key ok", "script"}));
    EXPECT_EQ(seen[2], (std::pair<std::string, std::string>{"caption-size large", "web"}));
    EXPECT_EQ(lines.Submit("wall-b", device_link::UnitToSend{}), HttpBackend::Accepted::NoSuchPort);
    lines.StopAll();
    std::lock_guard lock(progressMutex);
    EXPECT_EQ(progress, (std::vector<std::string>{"started", "sent 0", "sent 1", "done"}));
}

TEST(HeldLines, ALostLineIsToldToListenersAndTakesNoUnits) {
    PseudoTerminal wall;
    std::vector<std::string> log;
    std::mutex logMutex;
    HeldLines lines({{0, wall.SlavePath(), wall.SlavePath()}},
                    platform::SerialDeviceMap::FromEnvironment(), [&](const std::string& text) {
                        std::lock_guard lock(logMutex);
                        log.push_back(text);
                    });
    lines.StartAll();
    Heard heard;
    lines.Subscribe([&](const LineEvent& event) { heard.Add(event); });
    wall.HangUp();
    const std::vector<LineEvent> events = heard.WaitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, LineEvent::Kind::Lost);
    EXPECT_EQ(events[0].port, wall.SlavePath());
    EXPECT_FALSE(lines.Ports()[0].open);
    EXPECT_EQ(lines.Ports()[0].identity, "") << "a lost line is not shared";
    EXPECT_EQ(lines.Submit(wall.SlavePath(), Unit({"caption-on"}), "web", {}),
              HttpBackend::Accepted::Lost);
    lines.StopAll();
    std::lock_guard lock(logMutex);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], wall.SlavePath() + ": open at 115200 baud");
    EXPECT_EQ(log[1],
              wall.SlavePath() + ": lost; not provably the same device when back, so not reopened");
}

}  // namespace
