// The receive side of an RFC 2217 line on any byte stream from a gateway, cut into any
// pieces: no crash; the same data, answers, replies and option states however the stream is
// cut; replies only ever option commands; at most the latest COM-PORT-OPTION answer to each
// known command, of bounded size; the data, doubled again, reads back as itself; and, read as a run
// of option commands, each leaves its option as asked (or off, for one we take no part in) and is
// never agreed to twice.
//
// The input: one byte whose low 4 bits (plus 1) are the length of every piece, then the
// stream.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/TelnetCodec.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

namespace telnet = platform::telnet;

struct Result {
    telnet::Bytes data;
    telnet::Bytes replies;
    telnet::ComPortAnswers answers;
};

void FeedInPieces(telnet::Session& session, const unsigned char* bytes, std::size_t size,
                  std::size_t piece, Result& out) {
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = size - at < piece ? size - at : piece;
        session.Feed(bytes + at, n, out.data, out.replies, out.answers);
    }
}

void CheckReplies(const telnet::Bytes& replies) {
    FUZZ_CHECK(replies.size() % 3 == 0);
    for (std::size_t i = 0; i < replies.size(); i += 3) {
        FUZZ_CHECK(replies[i] == telnet::kIac);
        FUZZ_CHECK(replies[i + 1] >= telnet::kWill && replies[i + 1] <= telnet::kDont);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = (input[0] & 0x0F) + 1;
    const unsigned char* stream = input + 1;
    const std::size_t length = size - 1;

    telnet::Session whole;
    const telnet::Bytes start = whole.Start();
    Result a;
    whole.Feed(stream, length, a.data, a.replies, a.answers);

    telnet::Session cut;
    cut.Start();
    Result b;
    FeedInPieces(cut, stream, length, piece, b);

    FUZZ_CHECK(a.data == b.data && a.replies == b.replies && a.answers == b.answers);
    for (int option = 0; option < 256; ++option) {
        const auto o = static_cast<unsigned char>(option);
        FUZZ_CHECK(whole.Us(o) == cut.Us(o) && whole.Him(o) == cut.Him(o));
    }
    FUZZ_CHECK(a.data.size() <= length);
    CheckReplies(a.replies);
    // At most the latest answer to each known command, each of bounded size.
    for (int code = 0; code < 256; ++code) {
        const telnet::Bytes* answer =
            a.answers.Of(static_cast<telnet::ComPortCommand>(static_cast<unsigned char>(code)));
        FUZZ_CHECK(answer == nullptr || (code >= 1 && code <= telnet::kLastComPortCode));
        FUZZ_CHECK(answer == nullptr || answer->size() < telnet::kMaxSubnegotiationBytes);
    }

    // The data, doubled again as we send it, reads back as itself and asks nothing.
    telnet::Bytes escaped;
    telnet::AppendEscaped(escaped, a.data.data(), a.data.size());
    telnet::Session reader;
    Result back;
    reader.Feed(escaped.data(), escaped.size(), back.data, back.replies, back.answers);
    FUZZ_CHECK(back.data == a.data && back.replies.empty() && back.answers.Empty());

    // The same bytes read as option commands only (verb and option from each pair): after
    // each, the option stands as the command asked if we take part in it, and off if we do
    // not; the same command at once again never brings an agreement, which is how two ends
    // could answer each other for ever (RFC 854: a request to enter a mode one is already
    // in is not acknowledged).
    telnet::Session negotiator;
    negotiator.Start();
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        const unsigned char verb = static_cast<unsigned char>(telnet::kWill + stream[i] % 4);
        const unsigned char option = stream[i + 1];
        const telnet::Bytes command = {telnet::kIac, verb, option};
        Result first;
        negotiator.Feed(command.data(), command.size(), first.data, first.replies, first.answers);
        CheckReplies(first.replies);
        FUZZ_CHECK(first.data.empty() && first.answers.Empty());
        const bool aboutUs = verb == telnet::kDo || verb == telnet::kDont;
        const bool enable = verb == telnet::kDo || verb == telnet::kWill;
        const bool takesPart =
            aboutUs ? (option == telnet::kBinary || option == telnet::kSuppressGoAhead ||
                       option == telnet::kComPort)
                    : (option == telnet::kBinary || option == telnet::kSuppressGoAhead);
        const telnet::OptionState now = aboutUs ? negotiator.Us(option) : negotiator.Him(option);
        FUZZ_CHECK(now ==
                   (enable && takesPart ? telnet::OptionState::Yes : telnet::OptionState::No));
        Result again;
        negotiator.Feed(command.data(), command.size(), again.data, again.replies, again.answers);
        for (std::size_t k = 0; k + 2 < again.replies.size(); k += 3) {
            FUZZ_CHECK(again.replies[k + 1] == telnet::kWont ||
                       again.replies[k + 1] == telnet::kDont);
        }
    }
    return 0;
}
