// The share protocol's readers on any bytes, split anywhere: the holder's request reader,
// its reader of a long-lived client's units and the sender's reply reader never take more
// than their bounds, and an accepted request yields commands that, sent again, read back as
// the same commands; accepted units are whole frames that read back as the same bytes. The
// holder's side of a conversation answers any bytes with at most one reply line, and only
// once, unless they make it a session, whose units come as they complete.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "device_link/ShareConversation.h"
#include "device_link/ShareProtocol.h"
#include "tests/fuzz/FuzzCheck.h"

using device_link::Frame;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte says where the bytes are split, as a socket might deliver them.
    const std::size_t step = size > 0 ? 1 + data[0] % 64 : 1;

    device_link::ShareRequestReader request;
    for (std::size_t at = 0; at < input.size(); at += step) {
        request.Feed(input.substr(at, step));
    }
    using RequestKind = device_link::ShareRequestReader::Kind;
    if (request.state() == device_link::ShareRequestReader::State::Complete &&
        request.kind() != RequestKind::Unit) {
        // The state and a session ask nothing more; asked again, they read back the same.
        FUZZ_CHECK(request.parse().commands.empty());
        const std::string again = request.kind() == RequestKind::State
                                      ? device_link::EncodeStateRequest()
                                      : device_link::EncodeSessionRequest(request.sender());
        device_link::ShareRequestReader reread;
        FUZZ_CHECK(reread.Feed(again) == device_link::ShareRequestReader::State::Complete);
        FUZZ_CHECK(reread.kind() == request.kind() && reread.sender() == request.sender());
    } else if (request.state() == device_link::ShareRequestReader::State::Complete &&
               request.parse().ok()) {
        FUZZ_CHECK(!request.parse().commands.empty());
        const std::string again =
            device_link::EncodeShareRequest(request.parse().commands, request.sender());
        device_link::ShareRequestReader reread;
        FUZZ_CHECK(reread.Feed(again) == device_link::ShareRequestReader::State::Complete);
        FUZZ_CHECK(reread.parse().ok());
        FUZZ_CHECK(reread.parse().commands.size() == request.parse().commands.size());
        for (std::size_t i = 0; i < reread.parse().commands.size(); ++i) {
            FUZZ_CHECK(reread.parse().commands[i].words == request.parse().commands[i].words);
            FUZZ_CHECK(reread.parse().commands[i].captionText ==
                       request.parse().commands[i].captionText);
        }
    }
    if (request.state() != device_link::ShareRequestReader::State::Complete) {
        FUZZ_CHECK(request.parse().commands.empty());
    }

    device_link::ShareConversation conversation("lcdwall-fuzz");
    FUZZ_CHECK(conversation.Greet(platform::SharePeer{1, static_cast<unsigned>(::geteuid()), {}},
                                  device_link::HolderStance::Taking) == "ready\n");
    std::size_t requests = 0;
    std::size_t refusals = 0;
    bool session = false;
    for (std::size_t at = 0; at < input.size(); at += step) {
        const device_link::ShareConversation::Heard heard =
            conversation.Hear(input.substr(at, step));
        using Kind = device_link::ShareConversation::Heard::Kind;
        requests += heard.kind == Kind::Request ? 1 : 0;
        refusals += heard.kind == Kind::Refused ? 1 : 0;
        session = session || conversation.InSession();
        for (const std::vector<Frame>& unit : heard.units) {
            FUZZ_CHECK(!unit.empty());
            FUZZ_CHECK(conversation.InSession());
        }
        FUZZ_CHECK((heard.kind == Kind::Refused) == !heard.reply.empty());
        if (heard.kind == Kind::Refused) {
            FUZZ_CHECK(heard.reply.rfind("refused ", 0) == 0);
            FUZZ_CHECK(heard.reply.find('\n') == heard.reply.size() - 1);
            FUZZ_CHECK(conversation.Over());
        }
        if (heard.kind == Kind::Request &&
            conversation.request().kind == device_link::ShareRequest::Kind::Unit) {
            FUZZ_CHECK(!conversation.request().commands.empty());
        }
    }
    // One request, or one refusal; a session, once taken, may still be refused a unit.
    FUZZ_CHECK(requests <= 1 && refusals <= 1);
    FUZZ_CHECK(requests + refusals <= 1 || session);

    device_link::SessionUnitReader units;
    std::vector<std::vector<Frame>> got;
    std::string accepted;
    for (std::size_t at = 0; at < input.size(); at += step) {
        const bool ok = units.Feed(input.substr(at, step), got);
        FUZZ_CHECK(ok == units.error().empty());
        if (!ok) {
            break;
        }
    }
    for (const std::vector<Frame>& unit : got) {
        FUZZ_CHECK(!unit.empty());
        const std::string again = device_link::EncodeSessionUnit(unit);
        device_link::SessionUnitReader reread;
        std::vector<std::vector<Frame>> back;
        FUZZ_CHECK(reread.Feed(again, back) && back.size() == 1 && back[0].size() == unit.size());
        for (std::size_t i = 0; i < unit.size(); ++i) {
            FUZZ_CHECK(std::equal(unit[i].bytes().begin(), unit[i].bytes().end(),
                                  back[0][i].bytes().begin(), back[0][i].bytes().end()));
        }
    }

    device_link::ShareReplyReader replies;
    std::vector<device_link::ShareReply> heardReplies;
    for (std::size_t at = 0; at < input.size(); at += step) {
        if (!replies.Feed(input.substr(at, step), heardReplies)) {
            break;
        }
    }
    for (const device_link::ShareReply& reply : heardReplies) {
        const std::string line = device_link::EncodeShareReply(reply);
        if (reply.kind == device_link::ShareReply::Kind::State) {
            // Its text comes whole, as it was, after its line.
            FUZZ_CHECK(reply.text.size() == reply.index);
            FUZZ_CHECK(reply.text.size() <= device_link::kMaxShareStateBytes);
            FUZZ_CHECK(line.size() - reply.text.size() <= device_link::kMaxShareReplyBytes);
            continue;
        }
        FUZZ_CHECK(line.size() <= device_link::kMaxShareReplyBytes);
        FUZZ_CHECK(line.find('\n') == line.size() - 1);
    }
    return 0;
}
