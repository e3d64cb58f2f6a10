// The wall's reading of its line on a descriptor no pseudo-terminal can be made to act
// like on demand: one that always has more to give.

#include "wall/WallSession.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A line that never falls silent must not keep the wall in its read for good: its
// signals and its timers are only seen between reads.
TEST(WallSessionTest, ALineThatNeverFallsSilentStillGivesTheCallerItsTurn) {
    const int fd = ::open("/dev/zero", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::size_t reported = 0;
    WallSession session(fd, [&](const FrameRecord& r) { reported += r.frame.bytes.size(); });
    EXPECT_EQ(session.ReadAvailable(), WallSession::ReadOutcome::More);
    EXPECT_GT(reported, 0u);
    ::close(fd);
}

}  // namespace
