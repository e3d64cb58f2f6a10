#include "send/HandOff.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "device_link/ShareProtocol.h"
#include "platform/NetworkSerialApi.h"
#include "platform/ShareSocket.h"

using device_link::WordCommand;

using device_link::ShareReply;

namespace {

// How long the host of a holder's address may take to resolve, for its lock files' names.
constexpr int kHolderLookupWithinMs = 5000;

// The share socket of a device, as a caller finds it.
struct HolderAtSocket {
    enum class Kind {
        None,    // nobody of ours holds the device
        Full,    // someone listens there with a full house and a full queue for as long as
                 // a caller waits: too busy to say who it is, so nothing is handed over
        Holder,  // the holder of the line, proven by the lock it holds
    };
    Kind kind = Kind::None;
    int fd = -1;  // for Holder: the connection, closed with this
    int pid = 0;  // for Holder

    HolderAtSocket() = default;
    HolderAtSocket(const HolderAtSocket&) = delete;
    HolderAtSocket& operator=(const HolderAtSocket&) = delete;
    ~HolderAtSocket() { platform::CloseDescriptor(fd); }
};

// Connects to the share socket of `device` and makes sure that the process at the other end
// really holds the line, so that nobody can take the commands by binding its name first.
void ConnectToHolder(const std::string& device, HolderAtSocket& at) {
    const std::string identity = platform::LineIdentity(device);
    const int fd = platform::ConnectToShareSocket(identity);
    if (fd < 0) {
        at.kind = errno == EAGAIN ? HolderAtSocket::Kind::Full : HolderAtSocket::Kind::None;
        return;
    }
    at.fd = fd;
    const std::optional<platform::SharePeer> peer = platform::PeerOf(fd);
    if (peer && platform::PeerHoldsLine(*peer, device, identity, kHolderLookupWithinMs)) {
        at.kind = HolderAtSocket::Kind::Holder;
        at.pid = peer->pid;
    }
}

std::string FullHouseWhy() {
    return "the holder had no room for another caller within " +
           std::to_string(platform::kShareQueueWaitMs / 1000) + " s";
}

// Reads replies until one comes or the time is up; false when the holder went away, said
// something that is no reply, or said nothing in time.
bool NextReplies(int fd, device_link::ShareReplyReader& reader, std::vector<ShareReply>& replies,
                 int limitMs, std::string& why) {
    while (replies.empty()) {
        char buffer[1024];
        const long got = platform::ReadWithin(fd, buffer, sizeof buffer, limitMs);
        if (got < 0 && errno == ETIMEDOUT) {
            why = "the holder did not answer within " + std::to_string(limitMs / 1000) + " s";
            return false;
        }
        if (got <= 0) {
            why = "the holder ended";
            return false;
        }
        if (!reader.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), replies)) {
            why = "the holder's answer was not understood";
            return false;
        }
    }
    return true;
}

}  // namespace

HandOffOutcome HandToHolder(const std::string& device, std::span<const WordCommand> commands) {
    HandOffOutcome outcome;
    HolderAtSocket holder;
    ConnectToHolder(device, holder);
    if (holder.kind == HolderAtSocket::Kind::Full) {
        outcome.kind = HandOffOutcome::Kind::Refused;
        outcome.why = FullHouseWhy();
    }
    if (holder.kind != HolderAtSocket::Kind::Holder) {
        return outcome;
    }
    const int fd = holder.fd;
    outcome.holderPid = holder.pid;

    device_link::ShareReplyReader reader;
    std::vector<ShareReply> replies;
    std::string why;
    auto fail = [&](HandOffOutcome::Kind kind, std::string reason) {
        outcome.kind = kind;
        outcome.why = std::move(reason);
        return outcome;
    };
    if (!NextReplies(fd, reader, replies, device_link::kShareGreetingWithinMs, why)) {
        return fail(HandOffOutcome::Kind::NoHolder, why);
    }
    ShareReply greeting = replies.front();
    replies.erase(replies.begin());
    if (greeting.kind == ShareReply::Kind::Retry) {
        return fail(HandOffOutcome::Kind::Retry, {});
    }
    if (greeting.kind == ShareReply::Kind::Busy) {
        // lcdwall-send holds the port for a moment; its end is bounded by its own commands.
        if (replies.empty() && !NextReplies(fd, reader, replies, -1, why)) {
            return fail(HandOffOutcome::Kind::Retry, why);  // it ended: the port is free
        }
        return fail(HandOffOutcome::Kind::Retry, {});
    }
    if (greeting.kind == ShareReply::Kind::Refused) {
        return fail(HandOffOutcome::Kind::Refused, greeting.text);
    }
    if (greeting.kind != ShareReply::Kind::Ready) {
        return fail(HandOffOutcome::Kind::Refused, "the holder's answer was not understood");
    }
    if (!platform::WriteWithin(
            fd, device_link::EncodeShareRequest(commands, device_link::kSenderScript),
            device_link::kShareRequestWithinMs)) {
        return fail(HandOffOutcome::Kind::Refused, "the holder did not take the commands");
    }
    bool started = false;
    for (;;) {
        // Waiting for its turn, a unit waits as long as the holder lives: whatever goes
        // first is bounded in its turn. Once it goes out, each command has its limit.
        const int limitMs = started ? device_link::kShareCommandWithinMs : -1;
        if (replies.empty() && !NextReplies(fd, reader, replies, limitMs, why)) {
            return fail(HandOffOutcome::Kind::LineFailed, why);
        }
        const ShareReply reply = replies.front();
        replies.erase(replies.begin());
        switch (reply.kind) {
            case ShareReply::Kind::Queued:
                break;
            case ShareReply::Kind::Started:
                started = true;
                break;
            case ShareReply::Kind::Sent:
                outcome.sentInFull = std::max(outcome.sentInFull, reply.index + 1);
                break;
            case ShareReply::Kind::Done:
                outcome.sentInFull = commands.size();
                outcome.kind = HandOffOutcome::Kind::Sent;
                return outcome;
            case ShareReply::Kind::Failed:
                outcome.sentInFull = reply.index;
                return fail(HandOffOutcome::Kind::LineFailed, reply.text);
            case ShareReply::Kind::Refused:
                return fail(HandOffOutcome::Kind::Refused, reply.text);
            default:
                return fail(HandOffOutcome::Kind::LineFailed,
                            "the holder's answer was not understood");
        }
    }
}

StateOutcome AskHolderForState(const std::string& device) {
    StateOutcome outcome;
    HolderAtSocket holder;
    ConnectToHolder(device, holder);
    if (holder.kind == HolderAtSocket::Kind::Full) {
        outcome.kind = StateOutcome::Kind::Refused;
        outcome.why = FullHouseWhy();
    }
    if (holder.kind != HolderAtSocket::Kind::Holder) {
        return outcome;
    }
    const int fd = holder.fd;
    outcome.holderPid = holder.pid;
    device_link::ShareReplyReader reader;
    std::vector<ShareReply> replies;
    std::string why;
    if (!NextReplies(fd, reader, replies, device_link::kShareGreetingWithinMs, why)) {
        outcome.why = why;
        return outcome;
    }
    outcome.kind = StateOutcome::Kind::Refused;
    const ShareReply greeting = replies.front();
    replies.erase(replies.begin());
    if (greeting.kind == ShareReply::Kind::Busy || greeting.kind == ShareReply::Kind::Retry) {
        outcome.why = "lcdwall-send holds the port for a moment and keeps no state of the line";
        return outcome;
    }
    if (greeting.kind != ShareReply::Kind::Ready) {
        outcome.why = greeting.kind == ShareReply::Kind::Refused
                          ? greeting.text
                          : std::string("the holder's answer was not understood");
        return outcome;
    }
    if (!platform::WriteWithin(fd, device_link::EncodeStateRequest(),
                               device_link::kShareRequestWithinMs)) {
        outcome.why = "the holder did not take the request";
        return outcome;
    }
    if (replies.empty() &&
        !NextReplies(fd, reader, replies, device_link::kShareGreetingWithinMs, why)) {
        outcome.why = why;
        return outcome;
    }
    const ShareReply& reply = replies.front();
    if (reply.kind == ShareReply::Kind::State) {
        outcome.kind = StateOutcome::Kind::State;
        outcome.json = reply.text;
    } else {
        outcome.why = reply.kind == ShareReply::Kind::Refused
                          ? reply.text
                          : std::string("the holder's answer was not understood");
    }
    return outcome;
}
