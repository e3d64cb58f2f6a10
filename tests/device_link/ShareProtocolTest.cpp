// The share protocol and units: what a holder accepts and refuses of a request, whichever
// way its bytes are split; the replies a sender understands; and a unit that stops at the
// first frame the line does not take, with none of the rest and no pause for it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_link/CommandWords.h"
#include "device_link/FrameSender.h"
#include "device_link/ShareProtocol.h"
#include "support/PauseRecorder.h"

using device_link::FrameSink;
using device_link::ParseCommandScript;
using device_link::ParseCommandWords;
using device_link::RunUnit;
using device_link::SendFrame;
using device_link::WordCommand;
using device_link::WordParse;

namespace {

using device_link::ShareReply;
using device_link::ShareRequestReader;
using State = ShareRequestReader::State;

WordParse Words(const std::vector<std::string_view>& words) {
    return ParseCommandWords(words);
}

// The request's bytes fed whole, then one byte at a time: the outcome must not depend on
// how the socket splits them.
std::vector<ShareRequestReader> FedBothWays(const std::string& bytes) {
    std::vector<ShareRequestReader> readers(2);
    readers[0].Feed(bytes);
    for (const char c : bytes) {
        readers[1].Feed(std::string_view(&c, 1));
    }
    return readers;
}

TEST(ShareRequest, TheHolderGetsTheSendersCommandsBackExactly) {
    const std::vector<WordParse> sent = {
        Words({"caption-on"}),
        Words({"caption", "two words\tand a tab", "led-cut", "-1", "0", "65535", "1080"}),
        ParseCommandScript("caption-size   large\ncaption  # kept as it is \nkey ok\n"),
        Words({"caption", std::string(500, 'x')}),
    };
    for (const WordParse& parse : sent) {
        ASSERT_TRUE(parse.ok()) << parse.error;
        const std::string request =
            device_link::EncodeShareRequest(parse.commands, device_link::kSenderScript);
        for (const ShareRequestReader& reader : FedBothWays(request)) {
            ASSERT_EQ(reader.state(), State::Complete) << reader.error();
            EXPECT_EQ(reader.sender(), "script");
            ASSERT_EQ(reader.parse().commands.size(), parse.commands.size());
            for (std::size_t i = 0; i < parse.commands.size(); ++i) {
                const WordCommand& got = reader.parse().commands[i];
                const WordCommand& want = parse.commands[i];
                EXPECT_EQ(got.captionText, want.captionText);
                ASSERT_EQ(got.frame.has_value(), want.frame.has_value());
                if (want.frame) {
                    EXPECT_TRUE(std::ranges::equal(got.frame->bytes(), want.frame->bytes()));
                }
            }
        }
    }
}

TEST(ShareRequest, AnythingButOneWholeRequestIsRefusedWithItsReason) {
    const std::string good =
        device_link::EncodeShareRequest(Words({"key", "ok"}).commands, device_link::kSenderScript);
    struct Case {
        std::string bytes;
        State state;
        std::string error;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n", State::Bad, "no request"},
        {std::string(device_link::kMaxShareHeaderBytes + 1, 'a'), State::Bad, "no request"},
        {"lcdwall-share 2 script 3\nab\0", State::Bad,
         "a request of another version of the programs"},
        {"lcdwall-share 1 robot 3\nab", State::Bad, "no request"},
        {"lcdwall-share 1 script -3\n", State::Bad, "no request"},
        {"lcdwall-share 1 script 99999999999\n", State::Bad, "a request larger than any script"},
        {"lcdwall-share 1 script 0\n", State::Bad, "no command"},
        {std::string("lcdwall-share 1 script 3\nkey", 28), State::Bad, "a word without its end"},
        {good + "x", State::Bad, "more than one request"},
        {std::string("lcdwall-share 1 script 9\nkey\0nope\0", 34), State::Complete,
         "key: 'nope' is not a key: expected input, up, down, left, right, ok, menu or exit"},
        {good.substr(0, good.size() - 1), State::NeedMore, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        for (const ShareRequestReader& reader : FedBothWays(c.bytes)) {
            EXPECT_EQ(reader.state(), c.state);
            EXPECT_EQ(reader.error(), c.error);
            EXPECT_TRUE(reader.parse().commands.empty());
        }
    }
}

TEST(ShareReply, EveryReplyReadsBackAndAnythingElseEndsTheConversation) {
    const std::vector<ShareReply> replies = {
        {ShareReply::Kind::Ready, 0, {}},
        {ShareReply::Kind::Busy, 0, {}},
        {ShareReply::Kind::Retry, 0, {}},
        {ShareReply::Kind::Refused, 0, "only root"},
        {ShareReply::Kind::Queued, 0, {}},
        {ShareReply::Kind::Started, 0, {}},
        {ShareReply::Kind::Sent, 41, {}},
        {ShareReply::Kind::Done, 0, {}},
        {ShareReply::Kind::Failed, 3, "the line\nwas lost"},
    };
    std::string stream;
    for (const ShareReply& reply : replies) {
        stream += device_link::EncodeShareReply(reply);
    }
    device_link::ShareReplyReader reader;
    std::vector<ShareReply> got;
    for (const char c : stream) {
        ASSERT_TRUE(reader.Feed(std::string_view(&c, 1), got));
    }
    ASSERT_EQ(got.size(), replies.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, replies[i].kind);
        EXPECT_EQ(got[i].index, replies[i].index);
    }
    EXPECT_EQ(got.back().text, "the line was lost");  // a newline cannot end it early

    for (const std::string& bad :
         std::vector<std::string>{"hello\n", "sent\n", "sent x\n", "done now\n", "refused\n",
                                  "failed 2\n", std::string(600, 'q')}) {
        SCOPED_TRACE(bad);
        device_link::ShareReplyReader fresh;
        std::vector<ShareReply> none;
        EXPECT_FALSE(fresh.Feed(bad, none));
    }
}

// A line that takes the first `takes` frames and refuses every one after.
class RefusingLine : public FrameSink {
  public:
    explicit RefusingLine(int takes) : takes_(takes) {}
    bool SendFrame(const unsigned char*, int) override { return ++frames <= takes_; }
    int frames = 0;

  private:
    int takes_;
};

TEST(RunUnit, StopsAtTheFirstFrameTheLineRefusesKeepingItsPause) {
    const WordParse parse = Words({"caption-on", "caption", std::string(15, 'c'), "key", "ok"});
    struct Case {
        int takes;  // frames the line takes of 1 + 3 chunks + 1
        std::size_t sentInFull;
        bool complete;
    };
    const Case cases[] = {{0, 0, false}, {1, 1, false}, {3, 1, false}, {4, 2, false}, {5, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.takes);
        testing_support::PauseRecorder pauses;
        RefusingLine line(c.takes);
        std::vector<std::size_t> told;
        const device_link::UnitResult result = device_link::RunUnit(
            line, parse.commands, {}, [&](std::size_t index) { told.push_back(index); });
        EXPECT_EQ(result.sentInFull, c.sentInFull);
        EXPECT_EQ(result.complete, c.complete);
        EXPECT_EQ(told.size(), c.sentInFull);
        // Nothing after the refused frame; every frame handed over has its pause, the
        // refused one too, so whoever sends next keeps the controller's gap.
        const int handed = std::min(c.takes + 1, 5);
        EXPECT_EQ(line.frames, handed);
        EXPECT_EQ(pauses.Pauses().size(), static_cast<std::size_t>(handed));
    }
}

TEST(RunUnit, AHolderThatEndsStopsBeforeTheNextFrameNeverInsideOne) {
    const WordParse parse = Words({"caption", std::string(30, 'c')});
    testing_support::PauseRecorder pauses;
    RefusingLine line(100);
    int asked = 0;
    const device_link::UnitResult result =
        device_link::RunUnit(line, parse.commands, [&] { return ++asked < 3; }, {});
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(line.frames, 2);
    EXPECT_EQ(pauses.Pauses().size(), 2u);
}

}  // namespace

namespace {

using device_link::RefusalLog;

// A flood of refusals makes a few lines, and none of them is lost: the first at once, the
// rest counted once their spell is over, and a refusal after a quiet spell at once again.
TEST(RefusalLog, SaysTheFirstAtOnceAndTheRestAsOneCountPerSpell) {
    const RefusalLog::Clock::time_point start{};
    const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
    RefusalLog log;
    EXPECT_EQ(log.Refused(65534u, at(0)), "refused a sender of user 65534");
    EXPECT_FALSE(log.DueAt().has_value()) << "nothing held back yet";
    std::size_t said = 0;
    for (int i = 1; i <= 10000; ++i) {
        said += log.Refused(i % 3 == 0 ? std::optional<unsigned>() : 65534u, at(i)).has_value();
    }
    EXPECT_EQ(said, 0u);
    ASSERT_EQ(log.DueAt(), at(RefusalLog::kEveryMs));
    EXPECT_FALSE(log.Due(at(RefusalLog::kEveryMs - 1)).has_value());
    EXPECT_EQ(log.Due(at(RefusalLog::kEveryMs)),
              "refused 10000 more senders of users 65534, unknown in the last 10 s");
    // Still going: counted on for another spell.
    EXPECT_FALSE(log.Refused(1000u, at(RefusalLog::kEveryMs + 5)).has_value());
    EXPECT_EQ(log.Due(at(2 * RefusalLog::kEveryMs)),
              "refused 1 more sender of user 1000 in the last 10 s");
    // A spell with nothing in it ends the counting: the next is said at once.
    EXPECT_FALSE(log.Due(at(3 * RefusalLog::kEveryMs)).has_value());
    EXPECT_EQ(log.Refused(1000u, at(3 * RefusalLog::kEveryMs + 1)),
              "refused a sender of user 1000");
}

TEST(RefusalLog, NamesAFewUsersAndSaysThereWereOthers) {
    const RefusalLog::Clock::time_point start{};
    RefusalLog log;
    ASSERT_TRUE(log.Refused(1u, start).has_value());
    for (unsigned uid = 2; uid <= 9; ++uid) {
        ASSERT_FALSE(log.Refused(uid, start).has_value());
    }
    EXPECT_EQ(log.Due(start + std::chrono::milliseconds(RefusalLog::kEveryMs)),
              "refused 8 more senders of users 2, 3, 4, 5 and others in the last 10 s");
}

}  // namespace

// A line that takes its pauses itself, recording them instead of sleeping.
class PausingLine : public FrameSink {
  public:
    bool SendFrame(const unsigned char*, int) override {
        ++frames;
        return true;
    }
    void Pause(unsigned milliseconds) override { pauses.push_back(milliseconds); }
    int frames = 0;
    std::vector<unsigned> pauses;
};

TEST(RunUnit, ThePausesAreTheLinesOwnAndACutUnitTakesNoMore) {
    // 3 caption chunks, then a key: 4 frames with their own pauses.
    const WordParse parse = Words({"caption", std::string(15, 'c'), "key", "ok"});
    struct Case {
        int framesAllowed;  // `goOn` says yes this many times, then no
        int frames;
        bool complete;
    };
    const Case cases[] = {{0, 0, false}, {2, 2, false}, {3, 3, false}, {4, 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framesAllowed);
        // Nothing may reach the process-wide sleep: the line pauses the unit's frames.
        testing_support::PauseRecorder global;
        PausingLine line;
        int asked = 0;
        const device_link::UnitResult result = device_link::RunUnit(
            line, parse.commands, [&] { return asked++ < c.framesAllowed; }, {});
        EXPECT_EQ(result.complete, c.complete);
        EXPECT_EQ(line.frames, c.frames);
        const std::vector<unsigned> all = {200, 200, 200, 100};  // three chunks, a key
        EXPECT_EQ(line.pauses, std::vector<unsigned>(all.begin(), all.begin() + c.frames));
        EXPECT_TRUE(global.Pauses().empty());
    }
}
