// The holder's side of a share conversation, without a socket: whom it greets and how,
// what it makes of a caller's bytes, the replies of a whole conversation in their order,
// and nothing said out of turn.

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_link/CommandWords.h"
#include "device_link/ShareConversation.h"

using device_link::ParseCommandWords;
using device_link::WordParse;

namespace {

using device_link::Command;
using device_link::CommandFrame;
using device_link::Frame;
using device_link::HolderStance;
using device_link::RectFrame;
namespace parameter = device_link::parameter;
using device_link::ShareConversation;
using Heard = ShareConversation::Heard;

// Its uid is the test's own effective uid, so the conversation counts this caller as the holder's
// user. The other two fields are arbitrary.
platform::SharePeer Us() {
    return {4242, static_cast<unsigned>(::geteuid()), {}};
}

// A caller of another user than ours and root.
platform::SharePeer Stranger() {
    // Chooses 65534 unless that is the test's own uid, and then 65533. So the stranger never
    // matches the running user, and since neither value is 0 it is never root.
    return {4243, ::geteuid() == 65534 ? 65533u : 65534u, {}};
}

// Parses the words with the same parser a sender uses and encodes them as a script request. A
// parse failure is recorded as a non-fatal failure carrying the parser's reason, and encoding
// still runs on whatever commands came back.
std::string Request(const std::vector<std::string_view>& words) {
    const WordParse parse = ParseCommandWords(words);
    EXPECT_TRUE(parse.ok()) << parse.error;
    return device_link::EncodeShareRequest(parse.commands, device_link::kSenderScript);
}

// Each case uses a fresh conversation, greets once, and checks the greeting text, whether the
// conversation ends there, whether the caller itself was refused, and the uid it recorded. The uid
// is kept even for a refused caller, and it is empty only when no peer could be identified.
TEST(ShareConversation, GreetsByWhoCallsAndWhatTheHolderCanDo) {
    struct Case {
        std::optional<platform::SharePeer> peer;
        HolderStance stance;
        std::string greeting;
        // Whether the greeting alone ends the conversation, as it does for retry, for a lost line
        // and for every refusal.
        bool over;
        // Set only for a refusal because of who calls. A lost line also ends the conversation but
        // leaves this false.
        bool refusedCaller;
    };
    // The refusal names the program given to the constructor, here lcdwall-test, so the caller
    // learns whose rule turned it away.
    const std::string notYou =
        "refused only the user lcdwall-test runs as and root may hand it commands\n";
    // A stranger is refused the same way whatever the stance, Lost included, so identity is judged
    // before what the holder can do. Uid 0 is let in like the holder's own user.
    const Case cases[] = {
        {Us(), HolderStance::Taking, "ready\n", false, false},
        {Us(), HolderStance::Busy, "busy\n", false, false},
        {Us(), HolderStance::FreeNow, "retry\n", true, false},
        {Us(), HolderStance::Lost, "refused the line is lost\n", true, false},
        {platform::SharePeer{1, 0, {}}, HolderStance::Taking, "ready\n", false, false},
        {Stranger(), HolderStance::Taking, notYou, true, true},
        {Stranger(), HolderStance::Busy, notYou, true, true},
        {Stranger(), HolderStance::Lost, notYou, true, true},
        {std::nullopt, HolderStance::Taking, notYou, true, true},
    };
    // A new conversation per case, because Greet answers only the first time it is called.
    for (const Case& c : cases) {
        ShareConversation conversation("lcdwall-test");
        EXPECT_EQ(conversation.Greet(c.peer, c.stance), c.greeting);
        EXPECT_EQ(conversation.Over(), c.over) << c.greeting;
        EXPECT_EQ(conversation.RefusedCaller(), c.refusedCaller) << c.greeting;
        EXPECT_EQ(conversation.CallerUid(),
                  c.peer ? std::optional<unsigned>(c.peer->uid) : std::nullopt);
        // A repeated Greet adds nothing, whether the first greeting let the caller in or refused
        // it.
        EXPECT_EQ(conversation.Greet(c.peer, c.stance), "") << "greets once";
    }
}

TEST(ShareConversation, AWholeUnitIsAnsweredInOrderAndEnds) {
    ShareConversation conversation("lcdwall-serve");
    ASSERT_EQ(conversation.Greet(Us(), HolderStance::Taking), "ready\n");
    EXPECT_TRUE(conversation.AwaitingRequest());
    // Two commands, so the request carries more than one word list.
    const std::string request = Request({"caption-size", "large", "key", "ok"});
    // Split anywhere, as a socket delivers it.
    for (std::size_t at = 0; at + 1 < request.size(); ++at) {
        const Heard heard = conversation.Hear(request.substr(at, 1));
        ASSERT_EQ(heard.kind, Heard::Kind::NeedMore) << at;
        ASSERT_EQ(heard.reply, "");
    }
    // The final byte completes the request, and only then is it reported as one.
    const Heard heard = conversation.Hear(request.substr(request.size() - 1));
    ASSERT_EQ(heard.kind, Heard::Kind::Request);
    EXPECT_EQ(conversation.request().kind, device_link::ShareRequest::Kind::Unit);
    EXPECT_EQ(conversation.request().sender, "script");
    ASSERT_EQ(conversation.request().commands.size(), 2u);
    // The second command's words come back joined by a single space.
    EXPECT_EQ(conversation.request().commands[1].words, "key ok");
    // Once the request is in, the conversation no longer waits for one. This is why TooSlow below
    // says nothing.
    EXPECT_FALSE(conversation.AwaitingRequest());

    std::string said;
    // Started before Queued yields an empty string: the replies keep the order queued, started,
    // sent, done.
    said += conversation.Started();  // not before it is queued
    said += conversation.Queued();
    EXPECT_TRUE(conversation.Taken());
    // Bytes after a taken request are not read as a second request or refused. Hear just reports
    // NeedMore.
    EXPECT_EQ(conversation.Hear("more bytes").kind, Heard::Kind::NeedMore);
    said += conversation.TooSlow();  // its request is in: no time limit for it any more
    said += conversation.Started();
    said += conversation.Sent(0);
    said += conversation.Sent(1);
    // A result of 2 and true is answered with done, and it ends the conversation.
    said += conversation.Ended({2, true}, "");
    EXPECT_TRUE(conversation.Over());
    // After the end, Sent and Ended add nothing, as the expected text shows.
    said += conversation.Sent(2);
    said += conversation.Ended({0, false}, "late");
    EXPECT_EQ(said, "queued\nstarted\nsent 0\nsent 1\ndone\n");
}

// Each case runs the lambda on a conversation that has already greeted a caller with ready. The
// lambda returns everything said, which must equal the one expected failure reply, and the
// conversation must be over afterwards.
TEST(ShareConversation, EachWayAConversationFailsHasItsOneReply) {
    struct Case {
        const char* name;
        std::string (*run)(ShareConversation&, const std::string& request);
        std::string last;
    };
    const Case cases[] = {
        {"cut off",
         [](ShareConversation& c, const std::string& request) {
             c.Hear(request);
             std::string said = c.Queued();
             said += c.Started();
             said += c.Sent(0);
             // The newline in the reason becomes a space, so the failed reply stays on one line.
             // The count given to Ended, here 1, is the number in the reply.
             return said + c.Ended({1, false}, "the line was lost\nfor now");
         },
         "queued\nstarted\nsent 0\nfailed 1 the line was lost for now\n"},
        {"lost before queued",
         [](ShareConversation& c, const std::string& request) {
             c.Hear(request);
             // A line lost before queueing refuses the request outright. The Queued that follows
             // adds nothing.
             const std::string said = c.LineLost();
             return said + c.Queued();
         },
         "refused the line is lost\n"},
        {"lost before started",
         [](ShareConversation& c, const std::string& request) {
             c.Hear(request);
             const std::string said = c.Queued();
             // A default result gives failed 0 with the reason as given.
             return said + c.Ended({}, "the line is lost or closed");
         },
         "queued\nfailed 0 the line is lost or closed\n"},
        {"too slow",
         [](ShareConversation& c, const std::string& request) {
             // Only 5 bytes arrive before TooSlow, so the request is refused for lateness. The
             // rest of the bytes then bring no reply, and Queued brings nothing.
             c.Hear(request.substr(0, 5));
             std::string said = c.TooSlow();
             said += c.Hear(request.substr(5)).reply;
             return said + c.Queued();
         },
         "refused the request did not come in time\n"},
        {"no request",
         [](ShareConversation& c, const std::string&) {
             // An HTTP request line is not a share header, so the refusal reason is no request.
             const std::string said = c.Hear("GET / HTTP/1.0\r\n\r\n").reply;
             return said + c.Queued();
         },
         "refused the request was refused: no request\n"},
        {"unknown words",
         [](ShareConversation& c, const std::string&) {
             // The header promises 7 bytes, and "frob", a null, "x" and a null are exactly 7. The
             // framing is whole, but frob is no command, so the refusal carries the command
             // parser's own reason.
             const std::string said =
                 c.Hear(std::string("lcdwall-share 1 script 7\nfrob") + '\0' + "x" + '\0').reply;
             return said + c.Queued();
         },
         "refused the request was refused: "},
    };
    for (const Case& c : cases) {
        ShareConversation conversation("lcdwall");
        ASSERT_EQ(conversation.Greet(Us(), HolderStance::Taking), "ready\n");
        const std::string said = c.run(conversation, Request({"key", "ok"}));
        // Expected text that ends in a newline must match exactly. Otherwise only the prefix is
        // fixed, and the reply must have its one newline at the very end.
        if (c.last.back() == '\n') {
            EXPECT_EQ(said, c.last) << c.name;
        } else {  // a reason of the command parser's own, on one line
            EXPECT_EQ(said.substr(0, c.last.size()), c.last) << c.name;
            EXPECT_EQ(said.find('\n'), said.size() - 1) << c.name;
        }
        EXPECT_TRUE(conversation.Over()) << c.name;
    }
}

TEST(ShareConversation, ABusyHolderTakesNoRequestAndSaysRetryOnce) {
    ShareConversation conversation("lcdwall-send");
    ASSERT_EQ(conversation.Greet(Us(), HolderStance::Busy), "busy\n");
    // A busy greeting means no request is awaited.
    EXPECT_FALSE(conversation.AwaitingRequest());
    const Heard heard = conversation.Hear(Request({"key", "ok"}));
    // Bytes from a caller told busy are never taken as a request, so there is nothing to queue.
    EXPECT_EQ(heard.kind, Heard::Kind::NeedMore);
    EXPECT_EQ(conversation.Queued(), "");
    // Retry speaks once and ends the conversation. A second call is silent.
    EXPECT_EQ(conversation.Retry(), "retry\n");
    EXPECT_TRUE(conversation.Over());
    EXPECT_EQ(conversation.Retry(), "");

    ShareConversation ready("lcdwall-send");
    ready.Greet(Us(), HolderStance::Taking);
    // Retry is silent for a conversation that greeted with ready.
    EXPECT_EQ(ready.Retry(), "") << "only a caller told it is busy hears retry";
}

}  // namespace

namespace {

// A caller of another user than ours and root, in these groups besides its own.
platform::SharePeer StrangerIn(std::vector<unsigned> groups) {
    platform::SharePeer peer = Stranger();
    peer.groups = std::move(groups);
    return peer;
}

// Two frames, one command and one rectangle, used as a session's first unit.
std::vector<Frame> PanelUnit() {
    return {CommandFrame(Command::CaptionSize, parameter::kSizeLarge),
            RectFrame(Command::LedCut, {0, -1, 960, 540})};
}

}  // namespace

// The holder's group is given by id and name. A stranger is let in when its groups list holds that
// id in any position. The refusal then also names the group. Without a group, a matching id
// changes nothing, and the holder's own user and root pass either way.
TEST(ShareConversation, TheHoldersGroupIsTakenByAnyOfTheCallersGroupsAndNothingElse) {
    const platform::ShareGroup group{4711, "lcdwall-test"};
    const std::string notMember =
        "refused only the user lcdwall-serve runs as and root may hand it commands, and the "
        "members of group lcdwall-test\n";
    struct Case {
        platform::SharePeer peer;
        std::optional<platform::ShareGroup> group;
        std::string greeting;
    };
    const Case cases[] = {
        {StrangerIn({4711}), group, "ready\n"},              // its main group
        {StrangerIn({100, 27, 4711, 9}), group, "ready\n"},  // a supplementary one
        {StrangerIn({100, 4712, 4710}), group, notMember},
        {StrangerIn({}), group, notMember},
        // Without a group named, membership counts for nothing.
        {StrangerIn({4711}), std::nullopt,
         "refused only the user lcdwall-serve runs as and root may hand it commands\n"},
        {Us(), group, "ready\n"},
        {platform::SharePeer{1, 0, {}}, group, "ready\n"},
    };
    for (const Case& c : cases) {
        ShareConversation conversation("lcdwall-serve", c.group);
        // The size of the peer's groups list is printed to tell the failing case apart.
        EXPECT_EQ(conversation.Greet(c.peer, HolderStance::Taking), c.greeting)
            << c.peer.groups.size();
    }
}

// Two runs: one with JSON that contains a newline, one with an empty string, which stands for no
// state kept. Either way, the state request queues nothing, and State ends the conversation with
// exactly one reply.
TEST(ShareConversation, AStateRequestIsAnsweredWithTheJsonWholeOrRefusedWhenNoneIsKept) {
    for (const std::string& json :
         {std::string("{\"port\": \"COM1\",\n \"size\": \"large\"}"), std::string()}) {
        ShareConversation conversation("lcdwall-serve");
        ASSERT_EQ(conversation.Greet(Us(), HolderStance::Taking), "ready\n");
        const Heard heard = conversation.Hear(device_link::EncodeStateRequest());
        ASSERT_EQ(heard.kind, Heard::Kind::Request);
        EXPECT_EQ(conversation.request().kind, device_link::ShareRequest::Kind::State);
        EXPECT_EQ(conversation.Queued(), "") << "no unit to queue";
        const std::string said = conversation.State(json);
        EXPECT_TRUE(conversation.Over());
        device_link::ShareReplyReader reader;
        std::vector<device_link::ShareReply> replies;
        // Split anywhere, as a socket delivers it.
        for (std::size_t at = 0; at < said.size(); ++at) {
            ASSERT_TRUE(reader.Feed(said.substr(at, 1), replies)) << at;
        }
        ASSERT_EQ(replies.size(), 1u);
        if (json.empty()) {
            // With no state kept, the refusal names the holder given to the constructor.
            EXPECT_EQ(said, "refused lcdwall-serve keeps no state of the line\n");
        } else {
            EXPECT_EQ(replies[0].kind, device_link::ShareReply::Kind::State);
            EXPECT_EQ(replies[0].text, json);
        }
    }
}

TEST(ShareConversation, ASessionTakesUnitAfterUnitOfWholeFramesAndHearsOfTheLine) {
    ShareConversation conversation("lcdwall-serve");
    ASSERT_EQ(conversation.Greet(Us(), HolderStance::Taking), "ready\n");
    // The request and the first unit in one write, the second split anywhere.
    const std::vector<Frame> first = PanelUnit();
    const std::vector<Frame> second = {CommandFrame(Command::KeyOk)};
    // The session request and its first unit arrive in one Hear. The result is reported as a
    // request, with the unit already decoded in heard.units.
    Heard heard = conversation.Hear(device_link::EncodeSessionRequest(device_link::kSenderPanel) +
                                    device_link::EncodeSessionUnit(first));
    ASSERT_EQ(heard.kind, Heard::Kind::Request);
    EXPECT_EQ(conversation.request().kind, device_link::ShareRequest::Kind::Session);
    EXPECT_EQ(conversation.request().sender, "panel");
    ASSERT_EQ(heard.units.size(), 1u);
    ASSERT_EQ(heard.units[0].size(), 2u);
    EXPECT_TRUE(std::ranges::equal(heard.units[0][1].bytes(), first[1].bytes()));
    std::string said = conversation.Attached();
    // Attached speaks only the first time.
    said += conversation.Attached();  // once
    said += conversation.Queued() + conversation.Started() + conversation.Sent(0) +
            conversation.Sent(1) + conversation.Ended({2, true}, "");
    // A finished unit does not end a session: further units may follow.
    EXPECT_FALSE(conversation.Over());
    EXPECT_FALSE(conversation.AwaitingRequest()) << "no time limit between a window's clicks";
    const std::string unit = device_link::EncodeSessionUnit(second);
    // The second unit is split byte by byte and gives NeedMore until its last byte. It is then
    // reported as Units, not as a new request.
    for (std::size_t at = 0; at + 1 < unit.size(); ++at) {
        ASSERT_EQ(conversation.Hear(unit.substr(at, 1)).kind, Heard::Kind::NeedMore) << at;
    }
    heard = conversation.Hear(unit.substr(unit.size() - 1));
    ASSERT_EQ(heard.kind, Heard::Kind::Units);
    ASSERT_EQ(heard.units.size(), 1u);
    EXPECT_TRUE(std::ranges::equal(heard.units[0][0].bytes(), second[0].bytes()));
    // In a session, LineLost fails the heard unit with 0 sent instead of refusing the caller, and
    // the session goes on. After back, the next Queued, Started and Ended still speak.
    said += conversation.Lost() + conversation.LineLost() + conversation.Back() +
            conversation.Queued() + conversation.Started() + conversation.Ended({0, false}, "cut");
    // Even a failed unit leaves the session open.
    EXPECT_FALSE(conversation.Over());
    EXPECT_EQ(said,
              "attached\nqueued\nstarted\nsent 0\nsent 1\ndone\n"
              "lost\nfailed 0 the line is lost\nback\nqueued\nstarted\nfailed 0 cut\n");
}

TEST(ShareConversation, ASessionUnitThatIsNotWholeKnownFramesEndsTheSession) {
    const Frame size = CommandFrame(Command::CaptionSize, parameter::kSizeLarge);
    // Copies the frame's bytes so that single bytes can be altered below.
    const std::string sizeBytes(reinterpret_cast<const char*>(size.data()),
                                static_cast<std::size_t>(size.length()));
    std::string unknownCode = sizeBytes;
    // With byte 2 changed, the frame is refused as one the controller does not know.
    unknownCode[2] = 0x01;
    std::string badTail = sizeBytes;
    // Changing byte 7 alone is enough for the same refusal.
    badTail[7] = 0x00;
    struct Case {
        std::string bytes;
        std::string reply;
    };
    // The cases: a declared length that is not whole frames, a length of 0, a length above 65536,
    // a header word other than unit, and 40 bytes with no newline. Each gets its reason in one
    // refused reply.
    const Case cases[] = {
        {"unit 7\n" + sizeBytes.substr(0, 7),
         "refused the unit was refused: a unit that is not whole frames\n"},
        {"unit 8\n" + unknownCode,
         "refused the unit was refused: a frame the controller does not know\n"},
        {"unit 8\n" + badTail,
         "refused the unit was refused: a frame the controller does not know\n"},
        {"unit 0\n", "refused the unit was refused: no unit\n"},
        {"unit 65537\n", "refused the unit was refused: a unit larger than any the window sends\n"},
        {"frames 8\n" + sizeBytes, "refused the unit was refused: no unit\n"},
        {std::string(40, 'u'), "refused the unit was refused: no unit\n"},
    };
    for (const Case& c : cases) {
        ShareConversation conversation("lcdwall-serve");
        conversation.Greet(Us(), HolderStance::Taking);
        // A session request comes first, so that the case's bytes are read as a unit.
        ASSERT_EQ(conversation.Hear(device_link::EncodeSessionRequest("panel")).kind,
                  Heard::Kind::Request);
        const Heard heard = conversation.Hear(c.bytes);
        EXPECT_EQ(heard.kind, Heard::Kind::Refused) << c.bytes;
        EXPECT_EQ(heard.reply, c.reply) << c.bytes;
        // Any refused unit ends the whole session.
        EXPECT_TRUE(conversation.Over());
    }
}

TEST(ShareConversation, AHolderThatTakesNoSessionsRefusesOnePolitely) {
    ShareConversation conversation("lcdwall");
    conversation.Greet(Us(), HolderStance::Taking);
    ASSERT_EQ(conversation.Hear(device_link::EncodeSessionRequest("panel")).kind,
              Heard::Kind::Request);
    // The refusal names the holder given to the constructor.
    EXPECT_EQ(conversation.NoSessions(), "refused lcdwall takes no long-lived clients\n");
    EXPECT_TRUE(conversation.Over());
}
