// The deadline every bounded wait counts down to: a wait never ends before it, a passed one
// asks for no wait at all, and "no limit" is what poll() reads as no limit.

#include "platform/Deadline.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

namespace {

using platform::Deadline;
using namespace std::chrono_literals;

TEST(Deadline, MillisecondsLeftAreRoundedUpSoNoWaitEndsEarly) {
    const Deadline soon(Deadline::Clock::now() + 1500us);
    // Whatever time has gone by since, a part of a millisecond left is a whole one.
    const int left = soon.PollMs();
    EXPECT_TRUE(left == 2 || left == 1 || (left == 0 && soon.Passed())) << left;
    const Deadline later = Deadline::After(10s);
    EXPECT_GE(later.PollMs(), 9000);
    EXPECT_LE(later.PollMs(), 10000);
    EXPECT_FALSE(later.Passed());
}

TEST(Deadline, APassedDeadlineAsksForNoWaitAndNeverForNoLimit) {
    struct Case {
        Deadline deadline;
        int pollMs;
        bool passed;
    };
    const Case cases[] = {
        {Deadline::After(-5ms), 0, true},
        {Deadline(Deadline::Clock::now()), 0, true},
        {Deadline::Never(), -1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.deadline.PollMs(), c.pollMs);
        EXPECT_EQ(c.deadline.Passed(), c.passed);
    }
}

TEST(Deadline, PollUntilReturnsWhatCameOrNothingOnceTheTimeIsOut) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Nothing to read: the wait ends with nothing, and not before its end.
    const Deadline shortWait = Deadline::After(20ms);
    EXPECT_EQ(platform::PollUntil(ends[0], POLLIN, shortWait), 0);
    EXPECT_TRUE(shortWait.Passed());
    // Something to read: at once, whatever the limit, none included.
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    EXPECT_NE(platform::PollUntil(ends[0], POLLIN, Deadline::Never()) & POLLIN, 0);
    EXPECT_NE(platform::PollUntil(ends[0], POLLIN, Deadline::After(0ms)) & POLLIN, 0);
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
