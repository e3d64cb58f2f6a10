#pragma once

// The holder's side of one conversation on a line's share socket, written once for every
// program that holds a line (lcdwall-serve, the panel, lcdwall-send while it has the port):
// whom it greets and how, the caller's bytes turned into a request or a refusal, and every
// reply after that, each as the bytes to write. It does no I/O and keeps no clock: the
// holder reads and writes the socket, keeps the time limits and sends the commands, and
// tells the conversation what happened.
//
// A conversation goes: greeting ("ready", "busy", "retry" or "refused <why>"); after
// "ready" the request; "queued" once the holder took it; "started", "sent <n>" after each
// command, then "done" or "failed <n> <why>". A refusal, "done", "failed" or "retry" ends
// it (Over()). A request for the line's state is answered with it ("state") or refused, and
// that ends it too. A long-lived client (a session) goes on after "ready" with unit after
// unit, each answered as a single request's commands, and hears of the line being lost and
// back; it ends when either side closes, or at a unit that is not one (a refusal).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/CommandWords.h"
#include "device_link/ShareProtocol.h"
#include "platform/ShareSocket.h"

namespace device_link {

// What the holder can do for a caller when it comes.
enum class HolderStance {
    Taking,   // the line is open and takes commands: "ready"
    Busy,     // lcdwall-send has the port for a moment: "busy", and "retry" once it is free
    FreeNow,  // the port has just been let go: "retry" at once
    Lost,     // the line is lost: the caller is refused
};

// A request the holder took, whole and checked.
struct ShareRequest {
    // What is asked: a unit of commands, the line's state, or to stay as a long-lived
    // client whose units follow.
    enum class Kind { Unit, State, Session };
    Kind kind = Kind::Unit;
    std::string sender;                 // kSenderScript, kSenderPanel, kSenderWeb
    std::vector<WordCommand> commands;  // for a unit: parsed, not empty
};

class ShareConversation {
  public:
    // `holder` is the program's name, as a refusal of a caller names it ("lcdwall-serve");
    // the members of `group`, when given, may hand it commands too.
    explicit ShareConversation(std::string_view holder,
                               std::optional<platform::ShareGroup> group = std::nullopt);

    // The greeting for a caller the socket says is `peer` (nullopt: unknown). Only the
    // holder's own user, root and the members of its group may hand it commands (the rule
    // of platform::PeerMayHandCommands); anyone else is refused whatever the stance.
    std::string Greet(const std::optional<platform::SharePeer>& peer, HolderStance stance);
    // Whether the caller was refused for who it is, for the holder's log of refusals
    // (RefusalLog), and its user when known.
    bool RefusedCaller() const { return refusedCaller_; }
    std::optional<unsigned> CallerUid() const { return callerUid_; }

    // The caller's bytes as they come: NeedMore (nothing to say yet), Request (request()
    // holds it; for a unit the holder says Queued() or LineLost(), for the state State(),
    // for a session nothing: its units come as Units), Units (`units` holds the units a
    // session's bytes completed, each of whole frames; the holder says Queued() or
    // LineLost() for each, in order), or Refused (`reply` says why; the conversation is
    // over). Bytes after a single request, or after the end, are ignored.
    struct Heard {
        enum class Kind { NeedMore, Request, Units, Refused };
        Kind kind = Kind::NeedMore;
        std::string reply;
        std::vector<std::vector<Frame>> units;
    };
    Heard Hear(std::string_view bytes);
    const ShareRequest& request() const { return request_; }

    std::string Queued();    // the holder took the request (or a session's unit)
    std::string LineLost();  // it could not: line lost
    // The line's state as JSON for a state request; empty: the holder keeps none.
    std::string State(std::string_view json);
    // For a session request: the client is taken, or (a holder that takes no long-lived
    // clients) refused.
    std::string Attached();
    std::string NoSessions();
    // To a long-lived client: the line is lost, or back.
    std::string Lost();
    std::string Back();
    bool InSession() const { return phase_ == Phase::Session; }
    std::string TooSlow();                                              // no whole request in time
    std::string Started();                                              // its commands go out
    std::string Sent(std::size_t index);                                // command `index` went out
    std::string Ended(const UnitResult& result, std::string_view why);  // done or failed
    std::string Retry();  // after "busy": the port is free

    // Waiting for its request (the holder keeps kShareRequestWithinMs for it).
    bool AwaitingRequest() const { return phase_ == Phase::Reading; }
    // Its request is taken and not yet over (a session is never over this way).
    bool Taken() const { return phase_ == Phase::Taken; }
    // Nothing more is said: the holder closes once the last reply is out.
    bool Over() const { return phase_ == Phase::Over; }

  private:
    enum class Phase { Greeting, Reading, Requested, Waiting, Taken, Session, Over };
    std::string Say(const ShareReply& reply, Phase next);
    // The phase a unit's replies leave the conversation in: a session stays one.
    Phase AfterUnit(Phase single) const {
        return phase_ == Phase::Session ? Phase::Session : single;
    }

    std::string holder_;
    std::optional<platform::ShareGroup> group_;
    Phase phase_ = Phase::Greeting;
    bool refusedCaller_ = false;
    bool attached_ = false;
    std::optional<unsigned> callerUid_;
    ShareRequestReader reader_;
    SessionUnitReader units_;
    ShareRequest request_;
};

}  // namespace device_link
