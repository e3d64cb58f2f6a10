// The event fan-out: a page that does not read loses its own place, never anyone else's,
// and publishing never waits for a reader.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "serve/EventHub.h"

namespace {

using Milliseconds = std::chrono::milliseconds;

TEST(EventHub, AClientThatFallsBehindIsClosedAndTheOthersGetEverything) {
    constexpr std::size_t kQueue = 8;
    EventHub hub(4, kQueue);
    const auto reader = hub.Join();
    const auto stalled = hub.Join();
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < 3 * kQueue; ++i) {
        hub.Publish("event " + std::to_string(i));
        // The reader keeps up; the stalled client reads nothing.
        ASSERT_EQ(reader->Wait(text, Milliseconds(0)), EventClient::Next::Text);
        EXPECT_EQ(text, "event " + std::to_string(i));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, Milliseconds(1000));
    // What it had queued is dropped with it: a stream with a hole would mislead the page.
    EXPECT_EQ(stalled->Wait(text, Milliseconds(0)), EventClient::Next::Closed);
    EXPECT_EQ(reader->Wait(text, Milliseconds(0)), EventClient::Next::Idle);
}

TEST(EventHub, AClientThatKeepsUpWithinItsQueueMissesNothing) {
    constexpr std::size_t kQueue = 8;
    EventHub hub(1, kQueue);
    const auto client = hub.Join();
    for (std::size_t i = 0; i < kQueue; ++i) {
        hub.Publish(std::to_string(i));
    }
    std::string text;
    for (std::size_t i = 0; i < kQueue; ++i) {
        ASSERT_EQ(client->Wait(text, Milliseconds(0)), EventClient::Next::Text);
        EXPECT_EQ(text, std::to_string(i));
    }
}

TEST(EventHub, JoinsAreBoundedAndCloseWakesEveryWaiter) {
    EventHub hub(2, 4);
    const auto first = hub.Join();
    const auto second = hub.Join();
    EXPECT_EQ(hub.Join(), nullptr);
    hub.Leave(second);
    EXPECT_NE(hub.Join(), nullptr) << "a place that was left is free again";

    hub.Publish("last");
    std::thread closer([&] {
        std::this_thread::sleep_for(Milliseconds(100));
        hub.Close();
    });
    std::string text;
    EXPECT_EQ(first->Wait(text, Milliseconds(5000)), EventClient::Next::Text);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(first->Wait(text, Milliseconds(5000)), EventClient::Next::Closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, Milliseconds(2000));
    closer.join();
    EXPECT_EQ(hub.Join(), nullptr) << "closed";
}

}  // namespace
