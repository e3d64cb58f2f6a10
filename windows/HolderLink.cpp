/*
 * Sends the panel's frames to the line through a running lcdwall-serve holder, over its share
 * socket, instead of opening the port. Attach finds the holder by the line's identity, checks that
 * the peer holds the device, then greets it: Ready, a session request as the panel, then Attached
 * or Refused. Add gathers one action's frames into unit_, and a zero-delay timer encodes them as a
 * single unit into unsent_, which Write drains as the socket allows. Read turns the holder's Lost
 * and Back into lineOpen_ changes and hooks. Any failure calls End, then the ended hook.
 */
#include "windows/HolderLink.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <optional>

#include "device_link/Trace.h"
#include "platform/ShareSocket.h"

using device_link::Frame;
using device_link::FrameFromBytes;
using device_link::ShareReply;

namespace {

// How long the host of a holder's address may take to resolve, for its lock files' names.
constexpr int kHolderLookupWithinMs = 5000;

}  // namespace

// Any of the ended, lost and back hooks may be empty; each is checked before it is called.
HolderLink::HolderLink(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {}

HolderLink::~HolderLink() {
    Detach();
}

HolderLink::AttachResult HolderLink::Attach(const std::string& device, int portNumber,
                                            std::string& why) {
    // Only one holder link at a time: an earlier one is let go first, and whatever it still held
    // is sent.
    Detach();
    const std::string identity = platform::LineIdentity(device);
    const int fd = platform::ConnectToShareSocket(identity);
    if (fd < 0) {
        return AttachResult::NoHolder;
    }
    // The process is taken from the socket itself and must be the one holding this device; any
    // other listener counts as no holder.
    const std::optional<platform::SharePeer> peer = platform::PeerOf(fd);
    if (!peer || !platform::PeerHoldsLine(*peer, device, identity, kHolderLookupWithinMs)) {
        platform::CloseDescriptor(fd);
        return AttachResult::NoHolder;
    }
    // The greeting, then, once asked, the holder's word that the window is taken.
    device_link::ShareReplyReader reader;
    std::vector<ShareReply> replies;
    // Returns replies in order and reads more only when none is parsed yet; a read that yields
    // nothing, or bytes the reader rejects, give nullopt.
    const auto next = [&]() -> std::optional<ShareReply> {
        while (replies.empty()) {
            char buffer[1024];
            const long got = platform::ReadWithin(fd, buffer, sizeof buffer,
                                                  device_link::kShareGreetingWithinMs);
            if (got <= 0 ||
                !reader.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), replies)) {
                return std::nullopt;
            }
        }
        const ShareReply reply = replies.front();
        replies.erase(replies.begin());
        return reply;
    };
    std::optional<ShareReply> reply = next();
    if (reply && reply->kind == ShareReply::Kind::Ready) {
        if (!platform::WriteWithin(fd, device_link::EncodeSessionRequest(device_link::kSenderPanel),
                                   device_link::kShareGreetingWithinMs)) {
            reply.reset();
        } else {
            reply = next();
        }
    }
    if (!reply || reply->kind != ShareReply::Kind::Attached) {
        platform::CloseDescriptor(fd);
        if (reply && reply->kind == ShareReply::Kind::Refused) {
            why = reply->text;
            return AttachResult::Refused;
        }
        // Busy (lcdwall-send holds the port for a moment), silent, or not understood: the
        // port is in use as far as the window can tell.
        return AttachResult::NoHolder;
    }
    fd_ = fd;
    // The reader keeps its parse state, so a reply split across reads is finished in Read.
    replies_ = std::move(reader);
    lineOpen_ = true;
    portNumber_ = portNumber;
    device_ = device;
    holderPid_ = peer->pid;
    // Reading is always watched; the write notifier starts off, and Write turns it on only while
    // unsent_ still has bytes.
    readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &HolderLink::Read);
    writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &HolderLink::Write);
    device_link::Trace("port " + device + ": through lcdwall-serve (process " +
                       std::to_string(holderPid_) + ")");
    return AttachResult::Attached;
}

void HolderLink::Detach() {
    if (fd_ < 0) {
        return;
    }
    // The pending action's frames are encoded now so they go out with the rest before the
    // descriptor closes.
    FlushUnit();
    // What the operator clicked goes to the holder before the window lets go, briefly:
    // a holder that takes nothing more loses it.
    if (!unsent_.empty()) {
        platform::WriteWithin(fd_, unsent_, device_link::kShareGreetingWithinMs);
    }
    device_link::Trace("port " + device_ + ": let go of lcdwall-serve (process " +
                       std::to_string(holderPid_) + ")");
    End();
}

void HolderLink::End() {
    for (QSocketNotifier** notifier : {&readNotifier_, &writeNotifier_}) {
        if (*notifier != nullptr) {
            // It may be the one whose signal is being handled: let it finish first.
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    platform::CloseDescriptor(fd_);
    fd_ = -1;
    // With unit_ cleared, a flush timer still pending finds nothing to send.
    unit_.clear();
    unsent_.clear();
    replies_ = {};
    lineOpen_ = false;
}

bool HolderLink::Add(const unsigned char* bytes, int length) {
    // Frames are refused while the holder reports the line lost, so the caller can tell that
    // nothing went out.
    if (fd_ < 0 || !lineOpen_ || length <= 0) {
        return false;
    }
    const std::optional<Frame> frame =
        FrameFromBytes(std::span<const unsigned char>(bytes, static_cast<std::size_t>(length)));
    if (!frame) {
        return false;  // the holder takes only frames the controller knows
    }
    if (unit_.empty()) {
        // The action's handler is still running: its frames go over together once it is
        // done, never one by one.
        QTimer::singleShot(0, this, &HolderLink::FlushUnit);
    }
    unit_.push_back(*frame);
    return true;
}

void HolderLink::FlushUnit() {
    if (unit_.empty() || fd_ < 0) {
        unit_.clear();
        return;
    }
    // The whole unit becomes one message after anything still unsent, so actions reach the holder
    // in the order they were taken.
    unsent_ += device_link::EncodeSessionUnit(unit_);
    unit_.clear();
    Write();
}

void HolderLink::Write() {
    if (fd_ < 0) {
        return;
    }
    // For example, with 300 bytes unsent, WriteSome takes 120 and 180 remain; if the next call
    // takes 0, the loop stops and the notifier resumes it when the socket can take more.
    while (!unsent_.empty()) {
        const long put = platform::WriteSome(fd_, unsent_);
        if (put < 0) {
            End();
            if (hooks_.ended) {
                hooks_.ended();
            }
            return;
        }
        if (put == 0) {
            break;
        }
        unsent_.erase(0, static_cast<std::size_t>(put));
    }
    // A holder that leaves more than kMaxUnsentBytes waiting is dropped, so the backlog cannot
    // grow without bound.
    if (unsent_.size() > kMaxUnsentBytes) {
        device_link::Trace("port " + device_ + ": lcdwall-serve takes no more; let go");
        End();
        if (hooks_.ended) {
            hooks_.ended();
        }
        return;
    }
    writeNotifier_->setEnabled(!unsent_.empty());
}

void HolderLink::Read() {
    if (fd_ < 0) {
        return;
    }
    char buffer[4096];
    const long got = platform::ReadSome(fd_, buffer, sizeof buffer);
    // EAGAIN means nothing was there to read yet; only end of stream, another error or bytes the
    // reader cannot parse end the link.
    if (got < 0 && errno == EAGAIN) {
        return;
    }
    std::vector<ShareReply> replies;
    if (got <= 0 ||
        !replies_.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), replies)) {
        device_link::Trace("port " + device_ + ": lcdwall-serve (process " +
                           std::to_string(holderPid_) + ") has ended");
        End();
        if (hooks_.ended) {
            hooks_.ended();
        }
        return;
    }
    for (const ShareReply& reply : replies) {
        switch (reply.kind) {
            case ShareReply::Kind::Lost:
                // Only a change is reported: a repeated Lost or Back calls no hook, and Lost drops
                // the frames of an action not yet flushed.
                if (lineOpen_) {
                    lineOpen_ = false;
                    unit_.clear();
                    if (hooks_.lost) {
                        hooks_.lost();
                    }
                }
                break;
            case ShareReply::Kind::Back:
                if (!lineOpen_) {
                    lineOpen_ = true;
                    if (hooks_.back) {
                        hooks_.back();
                    }
                }
                break;
            case ShareReply::Kind::Failed:
                device_link::Trace("port " + device_ + ": lcdwall-serve cut a unit off after " +
                                   std::to_string(reply.index) + " frame(s): " + reply.text);
                break;
            default:
                break;  // queued, started, sent, done: the holder keeps the order and pauses
        }
        if (fd_ < 0) {
            return;  // a hook let go
        }
    }
}
