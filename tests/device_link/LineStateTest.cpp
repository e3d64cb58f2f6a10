// The wall's state as a holder keeps it: only frames the line took whole count, each value
// carries its time and kind of sender, and a state read back says so until set again.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "device_link/CommandWords.h"
#include "device_link/FrameSender.h"
#include "device_link/ShareProtocol.h"
#include "device_link/LineState.h"
#include "device_link/Serialport.h"
#include "platform/SerialApi.h"

namespace {

using device_link::WordParse;
using device_link::TSerialPort;
using device_link::kControllerBaudRate;
using device_link::LineAnswer;
namespace parameter = device_link::parameter;
using device_link::KeptState;
using device_link::LineState;
using device_link::StateStamp;
using device_link::CommandWords;
using device_link::ParseCommandScript;
using device_link::WordCommand;
using device_link::FrameSink;
using device_link::PortSink;

using Bytes = std::vector<unsigned char>;
using device_link::kSenderPanel;
using device_link::kSenderScript;
using device_link::kSenderWeb;

// A parse failure is recorded as a test failure with the parser's error text, but the command list
// is still returned, so the caller goes on with whatever the parse produced.
std::vector<WordCommand> Script(const std::string& text) {
    WordParse parse = ParseCommandScript(text);
    EXPECT_TRUE(parse.ok()) << parse.error;
    return parse.commands;
}

// Every frame a script makes, in order, as its sender hands them over (no pauses kept).
class FrameList : public FrameSink {
  public:
    // Each frame is copied and reported as taken, so the runner goes on through the whole script
    // and every frame it makes ends up in `frames`.
    bool SendFrame(const unsigned char* bytes, int length) override {
        frames.emplace_back(bytes, bytes + length);
        return true;
    }
    // Pauses are dropped, so building a script's frames never sleeps.
    void Pause(unsigned) override {}
    std::vector<Bytes> frames;
};

std::vector<Bytes> FramesOf(const std::string& script) {
    FrameList list;
    const std::vector<WordCommand> unit = Script(script);
    // Both callbacks are stubs: the first always answers true and the second ignores the index it
    // is given, so nothing here stops or watches the run.
    device_link::RunUnit(
        list, unit, [] { return true; }, [](std::size_t) {});
    return list.frames;
}

// The names each frame of `script` set, frame by frame, fed by `sender` at `atMs`.
std::vector<std::vector<std::string>> Feed(LineState& state, const std::string& script,
                                           std::string_view sender, std::int64_t atMs) {
    // One entry per frame, in order, so a caller can pick out the names set by one frame, such as
    // the last.
    std::vector<std::vector<std::string>> set;
    for (const Bytes& frame : FramesOf(script)) {
        set.push_back(state.Written(frame, sender, atMs));
    }
    return set;
}

TEST(LineState, EachFrameSetsItsValuesStampedWithTheTimeAndKindOfSender) {
    // `set` is compared only with the names from the script's last frame; a caption's earlier
    // chunks are not checked here.
    struct Case {
        std::string script;
        std::vector<std::string> set;  // by its last frame
    };
    const Case cases[] = {
        {"caption-size large\n", {"caption_size"}},
        {"caption-on\n", {"caption_on"}},
        {"caption-off\n", {"caption_on"}},
        {"caption-position top\n", {"caption_position"}},
        {"caption-speed fast\n", {"caption_speed"}},
        {"caption-colour red\n", {"text_colour"}},
        {"caption-background black\n", {"background_colour"}},
        {"led-on\n", {"led_on"}},
        {"led-off\n", {"led_on"}},
        {"led-scaler 1 2 3 4\n", {"scaler"}},
        {"led-cut 5 6 7 8\n", {"cut"}},
        {"merge-single\n", {"merge_single_count"}},
        {"key ok\n", {"keys", "key_count"}},
        {"caption Hello\n", {"caption_text"}},
    };
    // A fresh state per case means the stamps hold only this script's names, so the size check
    // also proves that earlier frames set no other name.
    for (const Case& c : cases) {
        LineState state;
        const auto set = Feed(state, c.script, kSenderScript, 1000);
        ASSERT_FALSE(set.empty()) << c.script;
        EXPECT_EQ(set.back(), c.set) << c.script;
        const KeptState kept = state.Snapshot();
        ASSERT_EQ(kept.stamps.size(), c.set.size()) << c.script;
        for (const std::string& name : c.set) {
            // Every name carries the same stamp: the time passed in, the sender stored as
            // "script", and not restored.
            EXPECT_EQ(kept.stamps.at(name), (StateStamp{1000, "script", false})) << c.script;
        }
    }
}

TEST(LineState, TheLastSenderOfAValueIsTheOneItNames) {
    LineState state;
    Feed(state, "caption-size large\ncaption-colour red\n", kSenderScript, 1000);
    Feed(state, "caption-size small\n", kSenderWeb, 2000);
    // Sending an unchanged value still moves its stamp to this sender and time, so the stamp names
    // the last sender, not the last change.
    Feed(state, "caption-size small\n", kSenderPanel, 3000);  // the same value again
    const KeptState kept = state.Snapshot();
    EXPECT_EQ(kept.wall.captionSize, parameter::kSizeSmall);
    EXPECT_EQ(kept.stamps.at("caption_size"), (StateStamp{3000, "panel", false}));
    EXPECT_EQ(kept.stamps.at("text_colour"), (StateStamp{1000, "script", false}));
    EXPECT_FALSE(kept.stamps.contains("caption_on")) << "never sent: unknown, not off";
}

// The long text spans several ten-byte chunks, and the kept text is all of them joined. The
// shorter caption then replaces it whole, with no tail left over from the old one.
TEST(LineState, ACaptionIsTheTextOfItsChunksWhoeverSentThem) {
    LineState state;
    Feed(state, "caption A caption longer than one chunk of ten bytes\n", kSenderWeb, 10);
    EXPECT_EQ(state.Snapshot().wall.captionText, "A caption longer than one chunk of ten bytes");
    Feed(state, "caption Short\n", kSenderScript, 20);
    EXPECT_EQ(state.Snapshot().wall.captionText, "Short");
    EXPECT_EQ(state.Snapshot().stamps.at("caption_text").by, "script");
}

TEST(LineState, ARestoredStateIsMarkedSoUntilEachValueIsSetAgain) {
    LineState before;
    Feed(before, "caption-size large\ncaption Hi there\ncaption-on\nkey ok\n", kSenderScript, 5000);
    LineState after;
    // Restoring from a snapshot keeps each value and its time, 5000, but marks every stamp as
    // restored.
    after.Restore(before.Snapshot());
    KeptState kept = after.Snapshot();
    EXPECT_EQ(kept.wall.captionText, "Hi there");
    EXPECT_EQ(kept.wall.captionSize, parameter::kSizeLarge);
    EXPECT_TRUE(kept.wall.captionOn);
    for (const auto& [name, stamp] : kept.stamps) {
        EXPECT_TRUE(stamp.restored) << name;
        EXPECT_EQ(stamp.atMs, 5000) << name;
    }
    // Only caption_size is stamped anew; caption_on, untouched, stays restored. The key count goes
    // on from the restored 1 to 2.
    Feed(after, "caption-size middle\nkey ok\n", kSenderWeb, 6000);
    kept = after.Snapshot();
    EXPECT_EQ(kept.stamps.at("caption_size"), (StateStamp{6000, "web", false}));
    EXPECT_TRUE(kept.stamps.at("caption_on").restored);
    EXPECT_EQ(kept.wall.keyCount, 2u) << "counts go on from the saved ones";
    // A new caption after a restart starts from its first chunk, as on the wall.
    Feed(after, "caption New\n", kSenderWeb, 7000);
    EXPECT_EQ(after.Snapshot().wall.captionText, "New");
}

// A serial seam that takes the first `room` bytes and then fails, as a line lost mid-frame.
class LineLostAfter final : public platform::SerialApi {
  public:
    // `room` is the number of bytes the line takes before it fails.
    explicit LineLostAfter(int room) : room_(room) {}
    // A fixed handle of 3 and no error, so the port opens without a device.
    platform::OpenResult OpenDevice(const std::string&) override { return {3, {}}; }
    bool GetLineSettings(platform::SerialHandle, platform::LineSettings&) override { return true; }
    bool SetLineSettings(platform::SerialHandle, const platform::LineSettings&) override {
        return true;
    }
    void Purge(platform::SerialHandle, platform::PurgeQueues) override {}
    // Each byte uses up one unit of room; once none is left, every write fails with EIO and
    // `HasGone` answers true.
    platform::WriteResult WriteByte(platform::SerialHandle, unsigned char, int) override {
        if (room_ == 0) {
            return {platform::WriteOutcome::Failed, EIO};
        }
        --room_;
        return platform::WriteOutcome::Written;
    }
    // Drain always succeeds, so the loss shows up only through `WriteByte`.
    platform::WriteResult Drain(platform::SerialHandle, int) override {
        return platform::WriteOutcome::Written;
    }
    bool HasGone(platform::SerialHandle) override { return room_ == 0; }
    void ClosePort(platform::SerialHandle) override {}
    int BytesWaiting(platform::SerialHandle) override { return 0; }
    bool WaitForInput(platform::SerialHandle, int) override { return false; }
    platform::ReadResult Read(platform::SerialHandle, void*, int) override { return {}; }

  private:
    int room_;
};

TEST(LineState, AFrameCutByALossDoesNotCount) {
    const std::vector<Bytes> frames = FramesOf("caption-size large\ncaption-colour red\n");
    ASSERT_EQ(frames.size(), 2u);
    // The line takes the first frame and part of the second.
    LineLostAfter api(static_cast<int>(frames[0].size() + frames[1].size() / 2));
    TSerialPort port(api);
    ASSERT_TRUE(port.OpenDevice("/dev/ttyFAKE0", kControllerBaudRate));
    LineState state;
    // The callback records a frame into the state. The test expects it to run for the first frame
    // only, never for the frame the loss cut.
    PortSink sink(port, [&](std::span<const unsigned char> frame) {
        state.Written(frame, kSenderScript, 1);
    });
    const std::vector<WordCommand> unit = Script("caption-size large\ncaption-colour red\n");
    // It forwards frames and line answers to the port sink but drops pauses, so the run does not
    // wait.
    struct NoPause : FrameSink {
        FrameSink& line;
        explicit NoPause(FrameSink& l) : line(l) {}
        bool SendFrame(const unsigned char* b, int n) override { return line.SendFrame(b, n); }
        void Pause(unsigned) override {}
        LineAnswer AnswerAfterFrame() const override { return line.AnswerAfterFrame(); }
    } line(sink);
    const device_link::UnitResult result = device_link::RunUnit(
        line, unit, [] { return true; }, [](std::size_t) {});
    // The second frame failed, so the unit is reported as incomplete.
    EXPECT_FALSE(result.complete);
    const KeptState kept = state.Snapshot();
    EXPECT_EQ(kept.wall.captionSize, parameter::kSizeLarge);
    // Only the frame that got through whole counts: the colour from the cut frame is neither kept
    // nor stamped.
    EXPECT_FALSE(kept.wall.textColour.has_value()) << "half a frame set the colour";
    EXPECT_FALSE(kept.stamps.contains("text_colour"));
}

}  // namespace
