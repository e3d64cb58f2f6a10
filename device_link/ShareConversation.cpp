/*
 * Drives the holder's side of one share-socket conversation as a phase machine. Greet moves it out
 * of Greeting. Hear turns the caller's bytes into a request through ShareRequestReader, and a
 * session's later bytes into units through SessionUnitReader. Each reply method answers only in
 * the phases where that reply belongs and returns an empty string otherwise. Every reply goes
 * through Say, which records the next phase and encodes the reply, so a reply and its phase change
 * never come apart. Once the phase is Over, every method returns nothing more.
 */
#include "device_link/ShareConversation.h"

namespace device_link {

ShareConversation::ShareConversation(std::string_view holder,
                                       std::optional<platform::ShareGroup> group)
    : holder_(holder), group_(std::move(group)) {}

// The phase is set before encoding, so the holder can test Over() or InSession() as soon as it has
// the bytes to write.
std::string ShareConversation::Say(const ShareReply& reply, Phase next) {
    phase_ = next;
    return EncodeShareReply(reply);
}

std::string ShareConversation::Greet(const std::optional<platform::SharePeer>& peer,
                                     HolderStance stance) {
    // Greeting happens once; any later call returns an empty string and changes nothing.
    if (phase_ != Phase::Greeting) {
        return {};
    }
    // The uid is kept even for a caller that is then refused, so the refusal log can name it; an
    // unknown peer leaves it empty.
    callerUid_ = peer ? std::optional<unsigned>(peer->uid) : std::nullopt;
    // Identity is checked before the stance: a caller that may not hand commands is refused even
    // when the line is ready, and an unknown peer (nullopt) is always refused.
    if (!peer || !platform::PeerMayHandCommands(*peer, group_)) {
        refusedCaller_ = true;
        // With a group the reason grows, e.g. "... root may hand it commands, and the members of
        // group <name>".
        std::string who = "only the user " + holder_ + " runs as and root may hand it commands";
        if (group_) {
            who += ", and the members of group " + group_->name;
        }
        return Say({ShareReply::Kind::Refused, 0, who}, Phase::Over);
    }
    // Taking waits for the request (Reading). Busy keeps the caller for a later Retry (Waiting).
    // FreeNow tells it to try again and ends.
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
    // Lost leaves the switch and is refused here.
    return Say({ShareReply::Kind::Refused, 0, "the line is lost"}, Phase::Over);
}

ShareConversation::Heard ShareConversation::Hear(std::string_view bytes) {
    // A session's bytes after its request go straight to the unit reader. When no unit is whole
    // yet, the result is a default Heard (NeedMore) rather than an empty Units.
    if (phase_ == Phase::Session) {
        Heard heard{Heard::Kind::Units, {}, {}};
        if (!units_.Feed(bytes, heard.units)) {
            return {Heard::Kind::Refused,
                    Say({ShareReply::Kind::Refused, 0, "the unit was refused: " + units_.error()},
                        Phase::Over),
                    {}};
        }
        return heard.units.empty() ? Heard{} : heard;
    }
    if (phase_ != Phase::Reading) {
        return {};  // nothing more is asked of a caller once its request is in
    }
    // The request reader keeps partial bytes between calls; NeedMore gives a default Heard with no
    // reply.
    const ShareRequestReader::State state = reader_.Feed(bytes);
    if (state == ShareRequestReader::State::NeedMore) {
        return {};
    }
    // A well-formed unit request whose words fail to parse is refused like malformed bytes;
    // reader_.error() then holds the parse error copied from ParseCommandWords.
    if (state == ShareRequestReader::State::Bad ||
        (reader_.kind() == ShareRequestReader::Kind::Unit && !reader_.parse().ok())) {
        return {Heard::Kind::Refused,
                Say({ShareReply::Kind::Refused, 0, "the request was refused: " + reader_.error()},
                    Phase::Over),
                {}};
    }
    // The request is copied out of the reader, so request() stays readable whatever the reader
    // holds later.
    request_.sender = reader_.sender();
    switch (reader_.kind()) {
        case ShareRequestReader::Kind::Unit:
            request_.kind = ShareRequest::Kind::Unit;
            request_.commands = reader_.parse().commands;
            phase_ = Phase::Requested;
            return {Heard::Kind::Request, {}, {}};
        case ShareRequestReader::Kind::State:
            request_.kind = ShareRequest::Kind::State;
            phase_ = Phase::Requested;
            return {Heard::Kind::Request, {}, {}};
        case ShareRequestReader::Kind::Session:
            break;
    }
    // Only a session reaches here. It moves straight to Session, with no Requested phase, because
    // the holder answers it there with Attached or NoSessions.
    request_.kind = ShareRequest::Kind::Session;
    phase_ = Phase::Session;
    // Units that came with the request are heard at once, after it.
    Heard heard{Heard::Kind::Request, {}, {}};
    // Bytes that came in the same read as the session header are fed now, so units sent without
    // waiting for a reply are not lost. The Heard kind stays Request even when units came along.
    if (!units_.Feed(reader_.TakeSessionBytes(), heard.units)) {
        return {Heard::Kind::Refused,
                Say({ShareReply::Kind::Refused, 0, "the unit was refused: " + units_.error()},
                    Phase::Over),
                {}};
    }
    return heard;
}

std::string ShareConversation::State(std::string_view json) {
    if (phase_ != Phase::Requested || request_.kind != ShareRequest::Kind::State) {
        return {};
    }
    // Empty or oversized JSON means there is no state to give, so the caller gets a refusal rather
    // than a state reply.
    if (json.empty() || json.size() > kMaxShareStateBytes) {
        return Say({ShareReply::Kind::Refused, 0, holder_ + " keeps no state of the line"},
                   Phase::Over);
    }
    // The JSON length goes in the index, so the reply encodes as a length-prefixed block; the
    // check above keeps it within kMaxShareStateBytes.
    return Say({ShareReply::Kind::State, json.size(), std::string(json)}, Phase::Over);
}

std::string ShareConversation::Attached() {
    // Attached is said at most once per session; a repeat returns nothing.
    if (phase_ != Phase::Session || attached_) {
        return {};
    }
    attached_ = true;
    return Say({ShareReply::Kind::Attached, 0, {}}, Phase::Session);
}

std::string ShareConversation::NoSessions() {
    if (phase_ != Phase::Session) {
        return {};
    }
    return Say({ShareReply::Kind::Refused, 0, holder_ + " takes no long-lived clients"},
               Phase::Over);
}

std::string ShareConversation::Lost() {
    // Lost and Back go only to a session; a single unit request hears of a lost line through
    // LineLost instead.
    return phase_ == Phase::Session ? Say({ShareReply::Kind::Lost, 0, {}}, Phase::Session)
                                    : std::string();
}

std::string ShareConversation::Back() {
    return phase_ == Phase::Session ? Say({ShareReply::Kind::Back, 0, {}}, Phase::Session)
                                    : std::string();
}

std::string ShareConversation::Queued() {
    // A session answers Queued for each unit and stays a session. A single unit request moves to
    // Taken, after which Started, Sent and Ended apply.
    if (phase_ == Phase::Session) {
        return Say({ShareReply::Kind::Queued, 0, {}}, Phase::Session);
    }
    if (phase_ != Phase::Requested || request_.kind != ShareRequest::Kind::Unit) {
        return {};
    }
    return Say({ShareReply::Kind::Queued, 0, {}}, Phase::Taken);
}

std::string ShareConversation::LineLost() {
    if (phase_ == Phase::Session) {
        // The session goes on: the line may come back.
        return Say({ShareReply::Kind::Failed, 0, "the line is lost"}, Phase::Session);
    }
    // Outside a session, only a pending unit request gets a line-lost refusal; a state request is
    // answered through State.
    if (phase_ != Phase::Requested || request_.kind != ShareRequest::Kind::Unit) {
        return {};
    }
    return Say({ShareReply::Kind::Refused, 0, "the line is lost"}, Phase::Over);
}

std::string ShareConversation::TooSlow() {
    // Only a caller still reading its request can be too slow; once a request is in, the time
    // limit no longer applies.
    if (phase_ != Phase::Reading) {
        return {};
    }
    return Say({ShareReply::Kind::Refused, 0, "the request did not come in time"}, Phase::Over);
}

std::string ShareConversation::Started() {
    if (phase_ != Phase::Taken && phase_ != Phase::Session) {
        return {};
    }
    // AfterUnit keeps a session in Session, while a single request stays Taken until Ended.
    return Say({ShareReply::Kind::Started, 0, {}}, AfterUnit(Phase::Taken));
}

std::string ShareConversation::Sent(std::size_t index) {
    if (phase_ != Phase::Taken && phase_ != Phase::Session) {
        return {};
    }
    return Say({ShareReply::Kind::Sent, index, {}}, AfterUnit(Phase::Taken));
}

std::string ShareConversation::Ended(const UnitResult& result, std::string_view why) {
    if (phase_ != Phase::Taken && phase_ != Phase::Session) {
        return {};
    }
    // A complete unit says done. Otherwise failed carries how many commands went out whole: with 2
    // of 5 sent, it encodes as "failed 2 <why>". A single request is Over after this; a session
    // goes on.
    return Say(result.complete
                   ? ShareReply{ShareReply::Kind::Done, 0, {}}
                   : ShareReply{ShareReply::Kind::Failed, result.sentInFull, std::string(why)},
               AfterUnit(Phase::Over));
}

std::string ShareConversation::Retry() {
    // Retry only follows a Busy greeting, and it ends the conversation so the caller connects
    // again.
    if (phase_ != Phase::Waiting) {
        return {};
    }
    return Say({ShareReply::Kind::Retry, 0, {}}, Phase::Over);
}

}  // namespace device_link
