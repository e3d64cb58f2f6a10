// The Telnet side of an RFC 2217 line: data both ways with 0xFF doubled, option negotiation
// answered as RFC 854/1143 ask (and never answered twice), COM-PORT-OPTION answers picked
// out with only the latest of each kept, bounded subnegotiations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/TelnetCodec.h"
#include "support/Bytes.h"

namespace {

namespace telnet = platform::telnet;
using telnet::Bytes;
using telnet::ComPortAnswers;
using telnet::ComPortCommand;
using testing_support::HexText;

// Short names for the codec's Telnet command bytes, so the expected byte lists below read like the
// RFCs' notation.
constexpr unsigned char IAC = telnet::kIac, WILL = telnet::kWill, WONT = telnet::kWont,
                        DO = telnet::kDo, DONT = telnet::kDont, SB = telnet::kSb, SE = telnet::kSe;
// ECHO and NAWS are written as plain numbers because the session does not use them; they only
// appear here to check how it refuses options it does not use.
constexpr unsigned char BINARY = telnet::kBinary, SGA = telnet::kSuppressGoAhead,
                        COMPORT = telnet::kComPort, ECHO = 1, NAWS = 31;

// Everything one Feed call gives back: the plain data with Telnet commands taken out, the bytes
// the session wants sent back to the gateway, and the COM-PORT-OPTION answers it picked out.
struct Fed {
    Bytes data;
    Bytes replies;
    ComPortAnswers answers;
};

// A COM-PORT-OPTION answer or notification as a gateway sends it.
Bytes FromGateway(ComPortCommand command, const Bytes& value) {
    // A gateway marks its answers by adding kServerCodeOffset to the command byte. For example,
    // SetBaudRate is 1 in our request, and the stream test below reads 101 as its answer.
    Bytes bytes = {IAC, SB, COMPORT,
                   static_cast<unsigned char>(static_cast<unsigned char>(command) +
                                              telnet::kServerCodeOffset)};
    // The value is escaped, so an 0xFF inside it is doubled and cannot be taken for the IAC of the
    // closing IAC SE.
    telnet::AppendEscaped(bytes, value.data(), value.size());
    bytes.insert(bytes.end(), {IAC, SE});
    return bytes;
}

// Builds the expected answers through the same Keep call, in the order given, so they can be
// compared directly with what a session gathered.
ComPortAnswers Answers(std::initializer_list<std::pair<ComPortCommand, Bytes>> latest) {
    ComPortAnswers answers;
    for (const auto& [command, value] : latest) {
        answers.Keep(command, value.data(), value.size());
    }
    return answers;
}

// One call over the whole buffer into a fresh Fed; tests that need the outputs to build up over
// several calls call session.Feed themselves.
Fed Feed(telnet::Session& session, const Bytes& bytes) {
    Fed out;
    session.Feed(bytes.data(), bytes.size(), out.data, out.replies, out.answers);
    return out;
}

TEST(TelnetCodec, DataWithEveryFfDoubledComesBackAsItWent) {
    // Bytes 0xF0 to 0xFE are Telnet commands only after an IAC, so here they must pass through as
    // plain data.
    const Bytes frames[] = {
        {},
        {0xFF},
        {0xFF, 0x08, 0x3B, 0x01, 0x00, 0x78, 0x79, 0xFF},
        {0xFF, 0x0E, 0x2A, 0x03, 0x6E, 0x00, 0x67, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xF0, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0x00, 0x0D, 0x0A},
    };
    for (const Bytes& frame : frames) {
        SCOPED_TRACE(HexText(frame));
        Bytes escaped;
        telnet::AppendEscaped(escaped, frame.data(), frame.size());
        // Each 0xFF adds exactly one byte. The fourth frame has seven of them in fourteen bytes,
        // so it escapes to 21 bytes.
        EXPECT_EQ(escaped.size(), frame.size() + std::count(frame.begin(), frame.end(), 0xFF));
        telnet::Session session;
        const Fed fed = Feed(session, escaped);
        EXPECT_EQ(HexText(fed.data), HexText(frame));
        EXPECT_TRUE(fed.replies.empty());
    }
}

// We offer WILL for binary, suppress-go-ahead and COM-PORT, but only ask DO for the first two. The
// second Start returns nothing, because all these requests are already pending.
TEST(TelnetCodec, StartAsksForBinarySuppressedGoAheadAndComPortOnce) {
    telnet::Session session;
    EXPECT_EQ(HexText(session.Start()), HexText({IAC, WILL, BINARY, IAC, WILL, SGA, IAC, WILL,
                                                 COMPORT, IAC, DO, BINARY, IAC, DO, SGA}));
    EXPECT_TRUE(session.Start().empty()) << "asked again";
    // WantYes: we asked for COM-PORT and the gateway has not agreed yet.
    EXPECT_EQ(session.Us(COMPORT), telnet::OptionState::WantYes);
}

TEST(TelnetCodec, AnswersEachRequestAsTheRfcsAskAndNeverTwice) {
    // After Start(): what the gateway says, what we answer, and where the option ends up.
    const struct {
        const char* what;
        Bytes from;
        Bytes reply;
    } cases[] = {
        {"agreement to our own request needs no answer", {IAC, DO, COMPORT, IAC, WILL, BINARY}, {}},
        {"a refusal of our request needs no answer", {IAC, DONT, COMPORT, IAC, WONT, SGA}, {}},
        {"an option we do not use is refused", {IAC, DO, NAWS}, {IAC, WONT, NAWS}},
        {"his echo is refused", {IAC, WILL, ECHO}, {IAC, DONT, ECHO}},
        {"asking us to stop what we never did needs nothing",
         {IAC, DONT, ECHO, IAC, WONT, NAWS},
         {}},
        {"agreed, then asked again: no second answer",
         {IAC, DO, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, WILL, SGA},
         {}},
        {"agreed, then told to stop: we confirm once",
         {IAC, DO, SGA, IAC, DONT, SGA, IAC, DONT, SGA},
         {IAC, WONT, SGA}},
        {"stopped, then asked again: we agree again",
         {IAC, WILL, BINARY, IAC, WONT, BINARY, IAC, WILL, BINARY},
         {IAC, DONT, BINARY, IAC, DO, BINARY}},
    };
    // Each case gets a fresh session after Start, so our own requests are pending when the
    // gateway's bytes arrive.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        telnet::Session session;
        session.Start();
        const Fed fed = Feed(session, c.from);
        EXPECT_EQ(HexText(fed.replies), HexText(c.reply));
        EXPECT_TRUE(fed.data.empty());
    }
}

TEST(TelnetCodec, PicksOutComPortAnswersAndIgnoresTheRestOfTheStream) {
    // As ser2net opens: its own requests, a modem-state notice, then answers to our settings,
    // with data and other Telnet commands between them.
    const Bytes stream = {
        IAC, WILL, SGA, IAC,           DO,  COMPORT, IAC,  SB,      COMPORT, 107,  0x00,
        IAC, SE,   'A', IAC,           SB,  COMPORT, 101,  0x00,    0x01,    0xC2, 0x00,
        IAC, SE,   IAC, 241 /* NOP */, 'B', IAC,     SB,   COMPORT, 102,     8,    IAC,
        SE,  IAC,  SB,  COMPORT,       101, 0x00,    0x00, IAC,     IAC,     0x01, IAC,
        SE,  IAC,  SB,  NAWS,          0,   80,      0,    24,      IAC,     SE,   'C'};
    // The baud rate is answered twice: the later answer stands.
    const ComPortAnswers expected = Answers({
        {ComPortCommand::NotifyModemState, {0x00}},
        {ComPortCommand::SetDataSize, {8}},
        {ComPortCommand::SetBaudRate, {0x00, 0x00, 0xFF, 0x01}},
    });
    // Whole, and cut in two at every point: the same, for a TCP stream splits anywhere.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        telnet::Session session;
        session.Start();
        Fed fed;
        session.Feed(stream.data(), cut, fed.data, fed.replies, fed.answers);
        session.Feed(stream.data() + cut, stream.size() - cut, fed.data, fed.replies, fed.answers);
        EXPECT_EQ(std::string(fed.data.begin(), fed.data.end()), "ABC");
        EXPECT_EQ(fed.answers, expected);
        EXPECT_EQ(fed.answers.Of(ComPortCommand::SetParity), nullptr);
        // The gateway's DO COMPORT agrees to the WILL COMPORT that Start sent, which moves it from
        // WantYes to Yes.
        EXPECT_EQ(session.Us(COMPORT), telnet::OptionState::Yes);
    }
    // BaudRateOf reads exactly four bytes as a big-endian number: 0x0001C200 is 115200, and three
    // bytes give no rate at all.
    EXPECT_EQ(telnet::BaudRateOf({0x00, 0x01, 0xC2, 0x00}), 115200u);
    // The later baud answer carried IAC IAC, which the session undoes, so its value is 00 00 FF
    // 01, read as 0xFF01.
    EXPECT_EQ(telnet::BaudRateOf(*expected.Of(ComPortCommand::SetBaudRate)), 0xFF01u);
    EXPECT_EQ(telnet::BaudRateOf({0x01, 0xC2, 0x00}), std::nullopt);
}

TEST(TelnetCodec, ComPortRequestsDoubleFfInTheirValue) {
    EXPECT_EQ(
        HexText(telnet::ComPortRequest(ComPortCommand::SetBaudRate, telnet::BaudRateValue(115200))),
        HexText({IAC, SB, COMPORT, 1, 0x00, 0x01, 0xC2, 0x00, IAC, SE}));
    // 0xFFFF gives the value bytes 00 00 FF FF, and each FF goes out doubled.
    EXPECT_EQ(
        HexText(telnet::ComPortRequest(ComPortCommand::SetBaudRate, telnet::BaudRateValue(0xFFFF))),
        HexText({IAC, SB, COMPORT, 1, 0x00, 0x00, IAC, IAC, IAC, IAC, IAC, SE}));
}

// The body is four times kMaxSubnegotiationBytes. The whole subnegotiation is thrown away, yet the
// 'x' after it and the next, well-sized answer still come through.
TEST(TelnetCodec, AnOverlongSubnegotiationIsDroppedWholeAndDataFollowsIt) {
    telnet::Session session;
    Bytes stream = {IAC, SB, COMPORT, 101};
    stream.insert(stream.end(), telnet::kMaxSubnegotiationBytes * 4, 0x00);
    stream.insert(stream.end(), {IAC, SE, 'x', IAC, SB, COMPORT, 102, 8, IAC, SE});
    const Fed fed = Feed(session, stream);
    EXPECT_EQ(fed.answers, Answers({{ComPortCommand::SetDataSize, {8}}}));
    EXPECT_EQ(HexText(fed.data), HexText({'x'}));
}

TEST(TelnetCodec, AGatewayNotifyingWithoutEndIsHeldAsItsLatestWordOnly) {
    // Modem and line state, as real gateways send them by themselves, a hundred thousand
    // times each: what is kept is the latest of each, and the answers to our settings stay.
    telnet::Session session;
    session.Start();
    Fed fed;
    const Bytes speed = FromGateway(ComPortCommand::SetBaudRate, telnet::BaudRateValue(115200));
    session.Feed(speed.data(), speed.size(), fed.data, fed.replies, fed.answers);
    // One burst carries each modem and line state from 0 to 255. Over 400 rounds, that is 102,400
    // notices of each kind.
    Bytes burst;
    for (int i = 0; i < 256; ++i) {
        // At 0xFF the state byte is doubled by FromGateway, so the last notice of each round also
        // checks escaping.
        const auto state = static_cast<unsigned char>(i);
        for (const Bytes& notice : {FromGateway(ComPortCommand::NotifyModemState, {state}),
                                    FromGateway(ComPortCommand::NotifyLineState, {state})}) {
            burst.insert(burst.end(), notice.begin(), notice.end());
        }
    }
    for (int round = 0; round < 400; ++round) {
        session.Feed(burst.data(), burst.size(), fed.data, fed.replies, fed.answers);
    }
    // Only three entries remain: the earlier baud answer, plus the last state of each kind, 0xFF,
    // from i equal to 255.
    EXPECT_EQ(fed.answers, Answers({{ComPortCommand::SetBaudRate, telnet::BaudRateValue(115200)},
                                    {ComPortCommand::NotifyModemState, {0xFF}},
                                    {ComPortCommand::NotifyLineState, {0xFF}}}));
    EXPECT_TRUE(fed.data.empty() && fed.replies.empty());

    // Clear drops every kept answer, and Of then gives null for all of them.
    fed.answers.Clear();
    EXPECT_TRUE(fed.answers.Empty());
    EXPECT_EQ(fed.answers.Of(ComPortCommand::SetBaudRate), nullptr);
}

}  // namespace
