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

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/CommandWords.h"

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

// The holder's side: takes a request's bytes as they come, never more than a request may
// hold.
class ShareRequestReader {
  public:
    enum class State { NeedMore, Complete, Bad };
    State Feed(std::string_view bytes);
    State state() const { return state_; }
    // Why the request was refused (Bad), or why its words were (Complete, !parse().ok()).
    const std::string& error() const { return error_; }
    const std::string& sender() const { return sender_; }
    const WordParse& parse() const { return parse_; }

  private:
    State Fail(std::string why);
    State state_ = State::NeedMore;
    std::string buffer_;
    std::size_t headerLength_ = 0;  // with its newline, once read
    std::size_t wordBytes_ = 0;
    std::string sender_;
    std::string error_;
    WordParse parse_;
};

struct ShareReply {
    enum class Kind { Ready, Busy, Retry, Refused, Queued, Started, Sent, Done, Failed };
    Kind kind = Kind::Ready;
    std::size_t index = 0;  // Sent, Failed
    std::string text;       // Refused, Failed: why, for the operator
};

// One line, ending in a newline, at most kMaxShareReplyBytes; control characters in the
// text become blanks.
std::string EncodeShareReply(const ShareReply& reply);

// The sender's side: splits what comes into replies; anything else ends the conversation.
class ShareReplyReader {
  public:
    // The replies completed by `bytes`; false when what came is no reply.
    bool Feed(std::string_view bytes, std::vector<ShareReply>& replies);

  private:
    std::string buffer_;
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
