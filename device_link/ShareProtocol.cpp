/*
 * Defines the share socket's text wire format and its readers. A request starts with a header
 * line: magic word, protocol version, then the sender and payload size for a unit. Session units
 * are "unit <n>" lines followed by n bytes of frames. Replies are one word per line with an
 * optional number and reason, except state, which carries a length-prefixed block. Each reader
 * buffers partial input across Feed calls and fails for good at the first malformed input.
 * RefusalLog thins out log lines for refused callers, and RunUnit sends a parsed unit's commands
 * through a FrameSink.
 */
#include "device_link/ShareProtocol.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "device_link/FrameSender.h"

namespace device_link {
namespace {

// The first header word tells the three request kinds apart, and each kind has its own field
// count, checked in ShareRequestReader::Feed.
constexpr std::string_view kRequestMagic = "lcdwall-share";
constexpr std::string_view kStateMagic = "lcdwall-state";
constexpr std::string_view kSessionMagic = "lcdwall-session";
constexpr std::string_view kUnitWord = "unit";

// One row per reply kind. The index and text flags say whether the line carries a number, a
// reason, or both, and the reader checks the same flags.
struct ReplyWord {
    ShareReply::Kind kind;
    std::string_view word;
    bool index;  // a command's number follows
    bool text;   // a reason follows
};

constexpr ReplyWord kReplyWords[] = {
    {ShareReply::Kind::Ready, "ready", false, false},
    {ShareReply::Kind::Busy, "busy", false, false},
    {ShareReply::Kind::Retry, "retry", false, false},
    {ShareReply::Kind::Refused, "refused", false, true},
    {ShareReply::Kind::Queued, "queued", false, false},
    {ShareReply::Kind::Started, "started", false, false},
    {ShareReply::Kind::Sent, "sent", true, false},
    {ShareReply::Kind::Done, "done", false, false},
    {ShareReply::Kind::Failed, "failed", true, true},
    {ShareReply::Kind::State, "state", true, false},
    {ShareReply::Kind::Lost, "lost", false, false},
    {ShareReply::Kind::Back, "back", false, false},
    {ShareReply::Kind::Attached, "attached", false, false},
};

// Checked at compile time. Row i must hold the kind whose value is i, so EncodeShareReply can
// index by kind. No two rows may share a word, so ShareReplyReader's lookup by word finds one row.
constexpr bool EveryKindOnce() {
    for (std::size_t i = 0; i < std::size(kReplyWords); ++i) {
        if (static_cast<std::size_t>(kReplyWords[i].kind) != i) {
            return false;
        }
        for (std::size_t j = i + 1; j < std::size(kReplyWords); ++j) {
            if (kReplyWords[i].word == kReplyWords[j].word) {
                return false;
            }
        }
    }
    return true;
}
static_assert(EveryKindOnce(), "each reply kind has its own row, in the order of the enum");

constexpr std::string_view kSenders[] = {kSenderPanel, kSenderScript, kSenderWeb};

// Parses a whole unsigned decimal field. Empty text, a sign, trailing characters or overflow all
// give nullopt: "12" is 12, while "12a" and "" are nullopt.
std::optional<std::size_t> Number(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Notes the first frame the line does not take whole; the pause after it is still kept,
// as after every frame, and the sender is told to stop. Once `goOn` says no before a frame
// the unit is cut: that frame is not handed to the line, no pause is taken for it, and the
// sender is told to stop.
class UnitSink : public FrameSink {
  public:
    // goOn is held by reference, so it must outlive the sink, as it does inside RunUnit.
    UnitSink(FrameSink& line, const std::function<bool()>& goOn) : line_(line), goOn_(goOn) {}
    bool SendFrame(const unsigned char* bytes, int length) override {
        // goOn is asked before each frame until it first says no; a null goOn never cuts.
        cut_ = cut_ || (goOn_ && !goOn_());
        if (cut_) {
            return false;
        }
        // After the first refused frame, every later SendFrame returns false without touching the
        // line.
        failed_ = failed_ || !line_.SendFrame(bytes, length);
        return !failed_;
    }
    void Pause(unsigned milliseconds) override {
        if (!cut_) {
            line_.Pause(milliseconds);
        }
    }
    // Says Stop when this sink has ended or when the line itself asks to stop.
    LineAnswer AnswerAfterFrame() const override {
        return Ended() || line_.AnswerAfterFrame() == LineAnswer::Stop ? LineAnswer::Stop
                                                                       : LineAnswer::GoOn;
    }
    bool Ended() const { return failed_ || cut_; }

  private:
    FrameSink& line_;
    const std::function<bool()>& goOn_;
    bool failed_ = false;
    bool cut_ = false;
};

}  // namespace

// Splits the word text on blanks and tabs, skipping the empty words that runs of separators leave:
// "a  b" gives a and b. A command without a frame also gets its caption text as one last word,
// blanks and all.
std::vector<std::string> WordsOf(const WordCommand& command) {
    std::vector<std::string> words;
    std::string_view rest = command.words;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of(" \t");
        if (end != 0) {
            words.emplace_back(rest.substr(0, end));
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    if (!command.frame) {
        words.push_back(command.captionText);
    }
    return words;
}

// Each word ends with a NUL, so the reader can split the words and a word may hold blanks. The
// header gives the payload's byte count: words "go" and "x" give payload "go\0x\0" and size 5.
std::string EncodeShareRequest(std::span<const WordCommand> commands, std::string_view sender) {
    std::string payload;
    for (const WordCommand& command : commands) {
        for (const std::string& word : WordsOf(command)) {
            payload += word;
            payload += '\0';
        }
    }
    return std::string(kRequestMagic) + " " + std::to_string(kShareProtocolVersion) + " " +
           std::string(sender) + " " + std::to_string(payload.size()) + "\n" + payload;
}

std::string EncodeStateRequest() {
    return std::string(kStateMagic) + " " + std::to_string(kShareProtocolVersion) + "\n";
}

std::string EncodeSessionRequest(std::string_view sender) {
    return std::string(kSessionMagic) + " " + std::to_string(kShareProtocolVersion) + " " +
           std::string(sender) + "\n";
}

// The frames' raw bytes are joined with no separator; the reader splits them again by the length
// byte each frame carries.
std::string EncodeSessionUnit(std::span<const Frame> frames) {
    std::string bytes;
    for (const Frame& frame : frames) {
        bytes.append(reinterpret_cast<const char*>(frame.data()),
                     static_cast<std::size_t>(frame.length()));
    }
    return std::string(kUnitWord) + " " + std::to_string(bytes.size()) + "\n" + bytes;
}

// Bad is final: Feed returns it on every later call, and error_ keeps this first reason.
ShareRequestReader::State ShareRequestReader::Fail(std::string why) {
    error_ = std::move(why);
    buffer_.clear();
    parse_.commands.clear();
    return state_ = State::Bad;
}

ShareRequestReader::State ShareRequestReader::Feed(std::string_view bytes) {
    if (state_ == State::Bad || bytes.empty()) {
        return state_;  // the first reason stands
    }
    // Any byte after a complete request makes the request bad.
    if (state_ == State::Complete) {
        return Fail("more than one request");
    }
    buffer_.append(bytes);
    // headerLength_ stays 0 until a unit request's header is read. Only unit requests carry a
    // payload; state and session requests return before it is set.
    if (headerLength_ == 0) {
        const std::size_t newline = buffer_.find('\n');
        if (newline == std::string::npos) {
            // Without a newline, the buffer may grow to kMaxShareHeaderBytes before the reader
            // gives up.
            return buffer_.size() > kMaxShareHeaderBytes ? Fail("no request") : state_;
        }
        if (newline >= kMaxShareHeaderBytes) {
            return Fail("no request");
        }
        // "lcdwall-share 1 script 123"
        std::vector<std::string_view> fields;
        std::string_view header(buffer_.data(), newline);
        while (!header.empty()) {
            const std::size_t blank = header.find(' ');
            fields.push_back(header.substr(0, blank));
            header =
                blank == std::string_view::npos ? std::string_view{} : header.substr(blank + 1);
        }
        // The field counts are: share 4 (magic, version, sender, size), session 3 (magic, version,
        // sender), state 2 (magic, version).
        const std::size_t wanted = fields.empty()               ? 0
                                   : fields[0] == kRequestMagic ? 4
                                   : fields[0] == kSessionMagic ? 3
                                   : fields[0] == kStateMagic   ? 2
                                                                : 0;
        if (wanted == 0 || fields.size() != wanted) {
            return Fail("no request");
        }
        if (Number(fields[1]) != std::optional<std::size_t>(kShareProtocolVersion)) {
            return Fail("a request of another version of the programs");
        }
        if (fields[0] == kStateMagic) {
            // A state request has no body, so any byte after its newline is a second request.
            if (buffer_.size() > newline + 1) {
                return Fail("more than one request");
            }
            buffer_.clear();
            kind_ = Kind::State;
            return state_ = State::Complete;
        }
        bool known = false;
        // The sender must be one of the three known names.
        for (const std::string_view sender : kSenders) {
            known = known || fields[2] == sender;
        }
        if (fields[0] == kSessionMagic) {
            if (!known) {
                return Fail("no request");
            }
            sender_ = std::string(fields[2]);
            // Bytes past the session header are the start of its units. They are handed over
            // through TakeSessionBytes, not parsed here.
            sessionBytes_ = buffer_.substr(newline + 1);
            buffer_.clear();
            kind_ = Kind::Session;
            return state_ = State::Complete;
        }
        const std::optional<std::size_t> size = Number(fields[3]);
        if (!known || !size) {
            return Fail("no request");
        }
        if (*size > kMaxShareWordBytes) {
            return Fail("a request larger than any script");
        }
        sender_ = std::string(fields[2]);
        wordBytes_ = *size;
        headerLength_ = newline + 1;
    }
    // The reader waits until the payload is whole; more bytes than the size announced are a second
    // request.
    if (buffer_.size() - headerLength_ < wordBytes_) {
        return state_;
    }
    if (buffer_.size() - headerLength_ > wordBytes_) {
        return Fail("more than one request");
    }
    const std::string_view payload = std::string_view(buffer_).substr(headerLength_);
    // Every word must end with its NUL, so a payload that stops mid-word is refused. An empty
    // payload (size 0) passes here and is refused below as no command.
    if (!payload.empty() && payload.back() != '\0') {
        return Fail("a word without its end");
    }
    std::vector<std::string_view> words;
    // The payload ends in a NUL, so find always succeeds here: "go\0x\0" gives go and x, and an
    // empty word between two NULs is kept.
    for (std::size_t start = 0; start < payload.size();) {
        const std::size_t end = payload.find('\0', start);
        words.push_back(payload.substr(start, end - start));
        start = end + 1;
    }
    if (words.empty()) {
        return Fail("no command");
    }
    // The reader reports Complete even when parsing failed; ShareConversation then refuses the
    // request through parse().ok(), with error_ holding the reason.
    parse_ = ParseCommandWords(words);
    error_ = parse_.error;
    if (!parse_.ok()) {
        parse_.commands.clear();
    }
    // The words are copied into the commands; the request's bytes are no longer needed.
    buffer_.clear();
    buffer_.shrink_to_fit();
    return state_ = State::Complete;
}

// Failure is final here too: a non-empty error_ makes every later Feed return false.
bool SessionUnitReader::Fail(std::string why) {
    error_ = std::move(why);
    buffer_.clear();
    buffer_.shrink_to_fit();
    return false;
}

bool SessionUnitReader::Feed(std::string_view bytes, std::vector<std::vector<Frame>>& units) {
    if (!error_.empty()) {
        return false;
    }
    // One call may complete several units and start the next. The loop runs while bytes remain,
    // leaving a partial header or body in buffer_.
    while (!bytes.empty()) {
        if (headerLength_ == 0) {
            // Never more than a header is held before its unit is known to be bounded.
            const std::size_t room = kMaxSessionUnitHeaderBytes - buffer_.size();
            // Only the room left under kMaxSessionUnitHeaderBytes is searched, so a header split
            // over several calls is still bounded as a whole.
            const std::size_t newline = bytes.substr(0, room).find('\n');
            if (newline == std::string_view::npos) {
                if (bytes.size() >= room) {
                    return Fail("no unit");
                }
                buffer_.append(bytes);
                return true;
            }
            buffer_.append(bytes.substr(0, newline));
            bytes.remove_prefix(newline + 1);
            const std::string_view header(buffer_);
            const std::size_t blank = header.find(' ');
            if (blank == std::string_view::npos || header.substr(0, blank) != kUnitWord) {
                return Fail("no unit");
            }
            const std::optional<std::size_t> size = Number(header.substr(blank + 1));
            // A zero-size unit is refused, since a unit must hold at least one frame.
            if (!size || *size == 0) {
                return Fail("no unit");
            }
            if (*size > kMaxSessionUnitBytes) {
                return Fail("a unit larger than any the window sends");
            }
            unitBytes_ = *size;
            // headerLength_ only marks that the header is read, and it is nonzero for any header;
            // the body is then gathered in buffer_ from empty.
            headerLength_ = buffer_.size() + 1;
            buffer_.clear();
        }
        // Takes no more than this unit still needs, so bytes of the next unit stay in `bytes` for
        // the next turn of the loop.
        const std::size_t take = std::min(bytes.size(), unitBytes_ - buffer_.size());
        buffer_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (buffer_.size() < unitBytes_) {
            return true;
        }
        std::vector<Frame> frames;
        const auto* data = reinterpret_cast<const unsigned char*>(buffer_.data());
        // Frames are split by the length byte at frame::kLengthOffset, which counts the whole
        // frame. A zero length, a length running past the unit's end, or a tail too short to hold
        // the length byte all fail.
        for (std::size_t at = 0; at < buffer_.size();) {
            const std::size_t length =
                buffer_.size() - at > frame::kLengthOffset ? data[at + frame::kLengthOffset] : 0;
            if (length == 0 || length > buffer_.size() - at) {
                return Fail("a unit that is not whole frames");
            }
            const std::optional<Frame> frame =
                FrameFromBytes(std::span<const unsigned char>(data + at, length));
            if (!frame) {
                return Fail("a frame the controller does not know");
            }
            frames.push_back(*frame);
            at += length;
        }
        // Units are appended in arrival order; if a later unit in the same call fails, those
        // already appended stay in `units`.
        units.push_back(std::move(frames));
        buffer_.clear();
        headerLength_ = 0;
        unitBytes_ = 0;
    }
    return true;
}

std::string EncodeShareReply(const ShareReply& reply) {
    // The row is indexed by kind, which the static_assert above keeps in line with the enum.
    const ReplyWord& row = kReplyWords[static_cast<std::size_t>(reply.kind)];
    // State is the only reply with a body: "state <n>" and then n bytes of JSON as they are. The
    // JSON is cut to kMaxShareStateBytes first, so n matches what follows.
    if (reply.kind == ShareReply::Kind::State) {
        const std::string_view text = std::string_view(reply.text).substr(0, kMaxShareStateBytes);
        return std::string(row.word) + " " + std::to_string(text.size()) + "\n" + std::string(text);
    }
    std::string line(row.word);
    if (row.index) {
        // Appended piece by piece: GCC 12 misreads "literal" + std::string in Release.
        line += ' ';
        line += std::to_string(reply.index);
    }
    if (row.text) {
        line += ' ';
        // Control characters and DEL in a reason become blanks, so a reason cannot break the
        // one-line framing.
        for (const char c : reply.text) {
            line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
        }
    }
    // The line is cut to leave room for its newline, so no encoded line is longer than the reader
    // accepts.
    if (line.size() >= kMaxShareReplyBytes) {
        line.resize(kMaxShareReplyBytes - 1);
    }
    return line + "\n";
}

// Parses every whole reply in the buffer and keeps only the unfinished tail. False means the
// stream is malformed, or a partial line or state body is over its limit.
bool ShareReplyReader::Feed(std::string_view bytes, std::vector<ShareReply>& replies) {
    buffer_.append(bytes);
    std::size_t start = 0;
    for (;;) {
        // Set by a state header: the next stateBytes_ bytes are the JSON, taken before another
        // newline is looked for.
        if (stateBytes_) {
            // A State reply's text, taken as it is.
            if (buffer_.size() - start < *stateBytes_) {
                break;
            }
            replies.push_back(
                {ShareReply::Kind::State, *stateBytes_, buffer_.substr(start, *stateBytes_)});
            start += *stateBytes_;
            stateBytes_.reset();
            continue;
        }
        const std::size_t newline = buffer_.find('\n', start);
        if (newline == std::string::npos) {
            break;
        }
        std::string_view line(buffer_.data() + start, newline - start);
        start = newline + 1;
        if (line.size() >= kMaxShareReplyBytes) {
            return false;
        }
        const std::size_t blank = line.find(' ');
        const std::string_view word = line.substr(0, blank);
        std::string_view rest =
            blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
        const ReplyWord* row = nullptr;
        for (const ReplyWord& candidate : kReplyWords) {
            if (candidate.word == word) {
                row = &candidate;
            }
        }
        // A word that carries neither a number nor a reason must stand alone, so "done x" is
        // refused.
        if (row == nullptr || (!row->index && !row->text && blank != std::string_view::npos)) {
            return false;
        }
        ShareReply reply{row->kind, 0, {}};
        if (row->index) {
            const std::size_t end = rest.find(' ');
            const std::optional<std::size_t> index = Number(rest.substr(0, end));
            // A number is followed by a reason exactly when the row has text. "sent 3" is
            // accepted; "failed 3" with no reason and "sent 3 x" are refused.
            if (!index || (end != std::string_view::npos) != row->text) {
                return false;
            }
            reply.index = *index;
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        } else if (row->text && blank == std::string_view::npos) {
            return false;
        }
        if (row->kind == ShareReply::Kind::State) {
            // The announced state length is bounded before any body is awaited.
            if (reply.index > kMaxShareStateBytes) {
                return false;
            }
            stateBytes_ = reply.index;
            continue;
        }
        reply.text = std::string(rest);
        replies.push_back(std::move(reply));
    }
    buffer_.erase(0, start);
    // What is left must fit: a partial state body within its announced length, or a partial line
    // shorter than the reply limit.
    return stateBytes_ ? buffer_.size() <= *stateBytes_ : buffer_.size() < kMaxShareReplyBytes;
}

namespace {

std::string UserText(std::optional<unsigned> uid) {
    return uid ? std::to_string(*uid) : std::string("unknown");
}

}  // namespace

// The first refusal after a quiet spell is logged at once and opens a window of kEveryMs. Refusals
// inside the window are only counted, with up to kUsersNamed distinct uids remembered, for Due to
// report together.
std::optional<std::string> RefusalLog::Refused(std::optional<unsigned> uid, Clock::time_point now) {
    // A window ends by itself only when nothing was held back; otherwise refusals keep being
    // counted until Due reports and restarts the window.
    if (quietSince_ && heldBack_ == 0 && now >= quietUntil_) {
        quietSince_.reset();  // a quiet spell with nothing held back is over
    }
    if (!quietSince_) {
        quietSince_ = now;
        quietUntil_ = now + std::chrono::milliseconds(kEveryMs);
        return "refused a sender of user " + UserText(uid);
    }
    ++heldBack_;
    // An unknown uid (nullopt) counts as a user of its own; a new user beyond kUsersNamed only
    // sets moreUsers_.
    if (std::find(users_.begin(), users_.end(), uid) == users_.end()) {
        if (users_.size() < kUsersNamed) {
            users_.push_back(uid);
        } else {
            moreUsers_ = true;
        }
    }
    return std::nullopt;
}

// With something held back, Due should be called at quietUntil_; with nothing held back, no
// wake-up is needed.
std::optional<RefusalLog::Clock::time_point> RefusalLog::DueAt() const {
    if (heldBack_ == 0) {
        return std::nullopt;
    }
    return quietUntil_;
}

// Reports nothing before the window's end or when nothing was held back.
std::optional<std::string> RefusalLog::Due(Clock::time_point now) {
    if (heldBack_ == 0 || now < quietUntil_) {
        return std::nullopt;
    }
    std::string users;
    for (const std::optional<unsigned>& uid : users_) {
        users += (users.empty() ? "" : ", ") + UserText(uid);
    }
    if (moreUsers_) {
        users += " and others";
    }
    // Seconds are rounded up from the window's start, so 4.2 s reads as 5 s.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(now - *quietSince_).count();
    // One more refusal from user 1000 reads "refused 1 more sender of user 1000 in the last 5 s".
    // Three from two users read "refused 3 more senders of users 1000, unknown in the last ...".
    std::string line = "refused " + std::to_string(heldBack_) + " more sender" +
                       (heldBack_ == 1 ? "" : "s") + " of user" +
                       (users_.size() == 1 && !moreUsers_ ? " " : "s ") + users + " in the last " +
                       std::to_string(seconds) + " s";
    // Those that go on are counted on for as long again.
    quietSince_ = now;
    quietUntil_ = now + std::chrono::milliseconds(kEveryMs);
    heldBack_ = 0;
    users_.clear();
    moreUsers_ = false;
    return line;
}

// Sends the unit's commands in order through a UnitSink. It stops at the first command the line
// refused, that the line stopped, or that goOn cut; sentInFull then counts the commands before it,
// and complete stays false.
UnitResult RunUnit(FrameSink& line, std::span<const WordCommand> unit,
                   const std::function<bool()>& goOn,
                   const std::function<void(std::size_t)>& sentOne) {
    UnitSink sink(line, goOn);
    UnitResult result;
    for (const WordCommand& command : unit) {
        // Checking sink.Ended() as well makes a failed or cut frame end the unit whatever
        // SendWordCommand returns.
        if (SendWordCommand(sink, command) == LineAnswer::Stop || sink.Ended()) {
            return result;
        }
        // sentOne gets the index of the command just sent (0 after the first) before the count
        // moves on.
        if (sentOne) {
            sentOne(result.sentInFull);
        }
        ++result.sentInFull;
    }
    result.complete = true;
    return result;
}

}  // namespace device_link
