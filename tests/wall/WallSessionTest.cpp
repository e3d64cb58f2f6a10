// The wall's reading of its line: on a descriptor no pseudo-terminal can be made to act
// like on demand (one that always has more to give), and on a pseudo-terminal read late.

#include "wall/WallSession.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/Bytes.h"
#include "support/PseudoTerminal.h"

using device_link::FrameRecord;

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

// A wall busy with the bytes before it finds the last byte of a frame only late: the gap
// to the next frame must not look shorter than the sender kept it for that.
TEST(WallSessionTest, AFrameEndReadLateDoesNotMakeTheNextGapLookShort) {
    using std::chrono::milliseconds;
    const struct Case {
        const char* what;
        int senderGapMs;  // from the last byte of the first frame to the next frame
        bool warned;
    } cases[] = {{"the full pause", 100, false}, {"half of it", 50, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::PseudoTerminal line;
        // The sender's end: the terminal side, raw, as the panel leaves it.
        const int sender = ::open(line.SlavePath().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(sender, 0);
        termios raw{};
        ::tcgetattr(sender, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(sender, TCSANOW, &raw);
        const auto send = [&](const std::string& hex) {
            const testing_support::Bytes bytes = testing_support::HexBytes(hex);
            ASSERT_EQ(::write(sender, bytes.data(), bytes.size()),
                      static_cast<ssize_t>(bytes.size()));
        };
        std::vector<FrameRecord> records;
        WallSession session(line.MasterFd(), [&](const FrameRecord& r) { records.push_back(r); });
        const auto waitAndRead = [&] {
            session.Waiting();
            pollfd entry{line.MasterFd(), POLLIN, 0};
            ASSERT_EQ(::poll(&entry, 1, 5000), 1);
            session.ReadAvailable();
        };

        send("FF 08 3B 01 00 78");
        waitAndRead();
        send("79 FF");                                  // the frame's end...
        std::this_thread::sleep_for(milliseconds(20));  // ...while the wall is busy
        session.ReadAvailable();
        ASSERT_EQ(records.size(), 1u);

        std::this_thread::sleep_for(milliseconds(c.senderGapMs - 20));
        send("FF 08 2B 00 00 78 79 FF");
        waitAndRead();
        ASSERT_EQ(records.size(), 2u);
        const std::vector<std::string>& warnings = records[1].warnings;
        EXPECT_EQ(!warnings.empty(), c.warned) << (warnings.empty() ? "" : warnings[0]);
        if (c.warned) {
            ASSERT_EQ(warnings.size(), 1u);
            // The uncertainty is said: the end of the first frame was seen 20 ms late.
            EXPECT_TRUE(warnings[0].starts_with("came between ")) << warnings[0];
            EXPECT_TRUE(warnings[0].ends_with(
                " ms (the line was read late) after the previous frame; the controller "
                "needs 100 ms"))
                << warnings[0];
        }
        ::close(sender);
    }
}

}  // namespace
