#pragma once

// What a line's holder and the programs that hand it commands say to each other on the
// line's share socket, and how a holder sends one sender's commands as a unit. Offers the
// request (the sender's command words, as the command line would give them, so the holder
// checks them with the same parser), the holder's replies, readers for both that bound
// what they take, and RunUnit. It never opens a socket or a port: platform/ShareSocket and
// the holders do that.
//
// A conversation: the holder greets ("ready"; "busy" from a holder that takes no commands
// but will let the port go; "refused <why>"). After "ready" the sender sends its request;
// the holder answers "queued", later "started", "sent <n>" after each command sent in full
// (counted from 0), and at the end "done" or "failed <n> <why>" for the command cut off.
// A busy holder says "retry" once the port is free.
//
// Two more requests: "lcdwall-state 1" asks for the state the holder keeps of the line
// ("state <n>" and n bytes of JSON, or "refused <why>" from a holder that keeps none);
// "lcdwall-session 1 <sender>" makes the caller a long-lived client (a window): told
// "attached" (or "refused <why>"), it hands over unit after unit, each "unit <n>" and n bytes of
// whole frames, and hears of each as of a single request ("queued", "started", "sent <n>", "done"
// or "failed"), and of the line being lost ("lost") and back ("back"), until either side closes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device_link/CommandWords.h"
#include "device_link/Frames.h"

namespace device_link {

class FrameSink;

inline constexpr int kShareProtocolVersion = 1;
// A request carries a script's words; a script is at most kMaxScriptBytes, and its words
// with their terminators take no more room than its lines did.
inline constexpr std::size_t kMaxShareWordBytes = kMaxScriptBytes;
inline constexpr std::size_t kMaxShareHeaderBytes = 64;
inline constexpr std::size_t kMaxShareReplyBytes = 512;
// A holder drops a sender whose request is not whole after this long, so that a stalled
// sender never holds a connection, let alone the line.
inline constexpr int kShareRequestWithinMs = 5000;
// A holder that listens greets at once; a sender waits this long for it.
inline constexpr int kShareGreetingWithinMs = 5000;
// A unit of a long-lived client: far more than the longest caption's chunks and commands.
inline constexpr std::size_t kMaxSessionUnitBytes = 64 * 1024;
inline constexpr std::size_t kMaxSessionUnitHeaderBytes = 32;
// The state of a line, as a holder hands it over, is at most this long.
inline constexpr std::size_t kMaxShareStateBytes = 1024 * 1024;
// Once its commands are going out, a sender hears of each within this long (the longest
// command, a 500-character caption, takes about 20 s), or takes the holder for stuck.
inline constexpr int kShareCommandWithinMs = 60000;

// Who handed a unit over, as events and traces name it.
inline constexpr std::string_view kSenderPanel = "panel";
inline constexpr std::string_view kSenderScript = "script";
inline constexpr std::string_view kSenderWeb = "web";

// The words that give `command` again through ParseCommandWords.
std::vector<std::string> WordsOf(const WordCommand& command);

// "lcdwall-share 1 script <bytes>\n", then each word followed by a NUL.
std::string EncodeShareRequest(std::span<const WordCommand> commands, std::string_view sender);

// "lcdwall-state 1\n".
std::string EncodeStateRequest();
// "lcdwall-session 1 panel\n"; the units follow.
std::string EncodeSessionRequest(std::string_view sender);
// "unit <n>\n", then the frames' bytes one after the other.
std::string EncodeSessionUnit(std::span<const Frame> frames);

// The holder's side: takes a request's bytes as they come, never more than a request may
// hold.
class ShareRequestReader {
  public:
    enum class State { NeedMore, Complete, Bad };
    // What was asked, once Complete.
    enum class Kind { Unit, State, Session };
    State Feed(std::string_view bytes);
    State state() const { return state_; }
    Kind kind() const { return kind_; }
    // For a session: the bytes that came after its request, the start of its units.
    std::string TakeSessionBytes() { return std::exchange(sessionBytes_, {}); }
    // Why the request was refused (Bad), or why its words were (Complete, !parse().ok()).
    const std::string& error() const { return error_; }
    const std::string& sender() const { return sender_; }
    const WordParse& parse() const { return parse_; }

  private:
    State Fail(std::string why);
    State state_ = State::NeedMore;
    Kind kind_ = Kind::Unit;
    std::string sessionBytes_;
    std::string buffer_;
    std::size_t headerLength_ = 0;  // with its newline, once read
    std::size_t wordBytes_ = 0;
    std::string sender_;
    std::string error_;
    WordParse parse_;
};

// The holder's side of a session: splits the units of a long-lived client as they come,
// each into its frames, never holding more than one unit's bytes.
class SessionUnitReader {
  public:
    // The units completed by `bytes`, each of at least one frame; false when what came is
    // no unit (error() says why), and for ever after.
    bool Feed(std::string_view bytes, std::vector<std::vector<Frame>>& units);
    const std::string& error() const { return error_; }

  private:
    bool Fail(std::string why);
    std::string buffer_;
    std::size_t unitBytes_ = 0;  // of the unit whose header is read; 0 before
    std::size_t headerLength_ = 0;
    std::string error_;
};

struct ShareReply {
    enum class Kind {
        Ready,
        Busy,
        Retry,
        Refused,
        Queued,
        Started,
        Sent,
        Done,
        Failed,
        State,     // the line's state follows
        Lost,      // to a long-lived client: the line is lost
        Back,      // to a long-lived client: the line is back
        Attached,  // a long-lived client is taken: its units may come
    };
    Kind kind = Kind::Ready;
    std::size_t index = 0;  // Sent, Failed
    std::string text;       // Refused, Failed: why, for the operator; State: the JSON
};

// One line, ending in a newline, at most kMaxShareReplyBytes; control characters in the
// text become blanks. A State reply is its line ("state <n>") and the n bytes of its text,
// at most kMaxShareStateBytes, as they are.
std::string EncodeShareReply(const ShareReply& reply);

// The sender's side: splits what comes into replies; anything else ends the conversation.
class ShareReplyReader {
  public:
    // The replies completed by `bytes`; false when what came is no reply.
    bool Feed(std::string_view bytes, std::vector<ShareReply>& replies);

  private:
    std::string buffer_;
    std::optional<std::size_t> stateBytes_;  // a State reply's text still to come
};

// What a holder tells its log of the callers it refused, at a bounded rate whatever a flood
// of them does: the first refusal is said at once; those that follow within kEveryMs are
// counted, and said in one line when that time is over, and so on while they go on. Keeps
// no clock: the caller says what time it is.
class RefusalLog {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kEveryMs = 10000;
    static constexpr std::size_t kUsersNamed = 4;

    // A caller of user `uid` (nullopt: unknown) was refused at `now`: the line to log now,
    // if any ("refused a sender of user 65534").
    std::optional<std::string> Refused(std::optional<unsigned> uid, Clock::time_point now);
    // When Due has a line to give; nullopt while nothing is held back.
    std::optional<Clock::time_point> DueAt() const;
    // The refusals held back, once their time has come ("refused 1234 more senders of user
    // 65534 in the last 10 s").
    std::optional<std::string> Due(Clock::time_point now);

  private:
    std::optional<Clock::time_point> quietSince_;  // lines are held back from then...
    Clock::time_point quietUntil_;                 // ...until then
    std::size_t heldBack_ = 0;
    std::vector<std::optional<unsigned>> users_;  // the first few of those held back
    bool moreUsers_ = false;
};

// How a unit went: the commands sent in full, from the first.
struct UnitResult {
    std::size_t sentInFull = 0;
    bool complete = false;
};

// Sends the commands in order, each with its pauses, through `line`, and stops at the first
// frame the line does not take whole or after which the line answers Stop (its pause is
// kept; the rest of that command and all after it are unsent), or before a frame when
// `goOn` says no. `sentOne(n)` is called after command n has gone out in full.
UnitResult RunUnit(FrameSink& line, std::span<const WordCommand> unit,
                   const std::function<bool()>& goOn,
                   const std::function<void(std::size_t)>& sentOne);

}  // namespace device_link
