#include "device_link/ShareConversation.h"

namespace device_link {

ShareConversation::ShareConversation(std::string_view holder) : holder_(holder) {}

std::string ShareConversation::Say(const ShareReply& reply, Phase next) {
    phase_ = next;
    return EncodeShareReply(reply);
}

std::string ShareConversation::Greet(const std::optional<platform::SharePeer>& peer,
                                     HolderStance stance) {
    if (phase_ != Phase::Greeting) {
        return {};
    }
    callerUid_ = peer ? std::optional<unsigned>(peer->uid) : std::nullopt;
    if (!peer || !platform::PeerMayHandCommands(*peer)) {
        refusedCaller_ = true;
        return Say({ShareReply::Kind::Refused, 0,
                    "only the user " + holder_ + " runs as and root may hand it commands"},
                   Phase::Over);
    }
    switch (stance) {
        case HolderStance::Taking:
            return Say({ShareReply::Kind::Ready, 0, {}}, Phase::Reading);
        case HolderStance::Busy:
            return Say({ShareReply::Kind::Busy, 0, {}}, Phase::Waiting);
        case HolderStance::FreeNow:
            return Say({ShareReply::Kind::Retry, 0, {}}, Phase::Over);
        case HolderStance::Lost:
            break;
    }
    return Say({ShareReply::Kind::Refused, 0, "the line is lost"}, Phase::Over);
}

ShareConversation::Heard ShareConversation::Hear(std::string_view bytes) {
    if (phase_ != Phase::Reading) {
        return {};  // nothing more is asked of a caller once its request is in
    }
    const ShareRequestReader::State state = reader_.Feed(bytes);
    if (state == ShareRequestReader::State::NeedMore) {
        return {};
    }
    if (state == ShareRequestReader::State::Bad || !reader_.parse().ok()) {
        return {Heard::Kind::Refused,
                Say({ShareReply::Kind::Refused, 0, "the request was refused: " + reader_.error()},
                    Phase::Over)};
    }
    request_.kind = ShareRequest::Kind::Unit;
    request_.sender = reader_.sender();
    request_.commands = reader_.parse().commands;
    phase_ = Phase::Requested;
    return {Heard::Kind::Request, {}};
}

std::string ShareConversation::Queued() {
    if (phase_ != Phase::Requested) {
        return {};
    }
    return Say({ShareReply::Kind::Queued, 0, {}}, Phase::Taken);
}

std::string ShareConversation::LineLost() {
    if (phase_ != Phase::Requested) {
        return {};
    }
    return Say({ShareReply::Kind::Refused, 0, "the line is lost"}, Phase::Over);
}

std::string ShareConversation::TooSlow() {
    if (phase_ != Phase::Reading) {
        return {};
    }
    return Say({ShareReply::Kind::Refused, 0, "the request did not come in time"}, Phase::Over);
}

std::string ShareConversation::Started() {
    if (phase_ != Phase::Taken) {
        return {};
    }
    return Say({ShareReply::Kind::Started, 0, {}}, Phase::Taken);
}

std::string ShareConversation::Sent(std::size_t index) {
    if (phase_ != Phase::Taken) {
        return {};
    }
    return Say({ShareReply::Kind::Sent, index, {}}, Phase::Taken);
}

std::string ShareConversation::Ended(const UnitResult& result, std::string_view why) {
    if (phase_ != Phase::Taken) {
        return {};
    }
    return Say(result.complete
                   ? ShareReply{ShareReply::Kind::Done, 0, {}}
                   : ShareReply{ShareReply::Kind::Failed, result.sentInFull, std::string(why)},
               Phase::Over);
}

std::string ShareConversation::Retry() {
    if (phase_ != Phase::Waiting) {
        return {};
    }
    return Say({ShareReply::Kind::Retry, 0, {}}, Phase::Over);
}

}  // namespace device_link
