// A caption under way when the line is lost: the chunks after the loss are neither sent
// nor waited for, whether the port stays closed or is already back.
#include <gtest/gtest.h>

#include <vector>

#include "device_link/CaptionText.h"
#include "device_link/FrameSender.h"
#include "support/PauseRecorder.h"

using device_link::FrameSink;
using device_link::LineAnswer;
using device_link::SendCaptionText;
using device_link::SendFrame;

namespace {

// Takes frames until the given one, at which the line is lost (and, if asked, at once
// reopened, as an automatic reopen may do while the window handles events in a pause).
class LosingSink : public FrameSink {
  public:
    LosingSink(int lostAtFrame, bool reopened) : lostAt_(lostAtFrame), reopened_(reopened) {}
    bool SendFrame(const unsigned char*, int) override {
        ++frames_;
        lostInFrame_ = frames_ == lostAt_;
        if (lostInFrame_) {
            open_ = reopened_;
            return false;
        }
        return open_;
    }
    LineAnswer AnswerAfterFrame() const override {
        return lostInFrame_ ? LineAnswer::Stop : LineAnswer::GoOn;
    }
    int Frames() const { return frames_; }

  private:
    int lostAt_;
    bool reopened_;
    bool open_ = true;
    int frames_ = 0;
    bool lostInFrame_ = false;
};

TEST(CaptionLoss, NoChunkFollowsALossOfTheLine) {
    const struct {
        const char* what;
        int lostAt;
        bool reopened;
        int framesTried;
    } cases[] = {
        {"lost at the fourth chunk", 4, false, 4},
        {"lost at the fourth chunk and back at once", 4, true, 4},
        {"lost at the first chunk", 1, false, 1},
        {"never lost", 0, false, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::PauseRecorder pauses;
        LosingSink sink(c.lostAt, c.reopened);
        SendCaptionText(sink, std::string(100, 'x'));  // 200 bytes: 20 chunks
        EXPECT_EQ(sink.Frames(), c.framesTried);
        EXPECT_EQ(pauses.Pauses(), std::vector<unsigned>(c.framesTried, 200));
    }
}

TEST(CaptionLoss, ALossBeforeTheCaptionDoesNotStopIt) {
    // A port lost earlier and closed since behaves as any closed port: every chunk is
    // dropped and its pause taken.
    testing_support::PauseRecorder pauses;
    LosingSink sink(1, false);
    sink.SendFrame(nullptr, 0);  // the loss, before the caption
    SendCaptionText(sink, "0123456789");
    EXPECT_EQ(sink.Frames(), 1 + 2);
    EXPECT_EQ(pauses.Pauses(), (std::vector<unsigned>{200, 200}));
}

}  // namespace
