/*
 * Shares each held line on a local socket so that other programs can hand it commands, with all
 * socket work done on the thread inside Run. Run waits on the stop wakeup, on its own wakeup_, on
 * one listening socket per line while there is room, and on each client's descriptor. Each
 * accepted client gets a ShareConversation that produces every byte sent back to it. The HeldLines
 * subscription and each unit's started, sentOne and done callbacks only append to lineEvents_ or
 * outbox_ under outboxMutex_ and signal wakeup_; TakeOutbox then applies them on Run's thread.
 * Replies collect in a client's unsent and go out through Flush. A client marked over is closed
 * once unsent is empty, or dropped at its deadline.
 */
#include "serve/ShareListener.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include "device_link/ShareConversation.h"
#include "device_link/Trace.h"
#include "platform/ShareSocket.h"

using device_link::Frame;
using device_link::LineEvent;

using device_link::ShareConversation;

namespace {
// The holder name every ShareConversation is built with.
constexpr std::string_view kHolder = "lcdwall-serve";
// How long Finish gives senders to take their last replies.
constexpr int kFinishWithinMs = 500;
// Read uses a stack buffer of this size, one chunk per readiness.
constexpr std::size_t kReadChunkBytes = 64 * 1024;
}  // namespace

// One accepted connection, owned by clients_ under its id. Ids come from nextId_ and are not
// reused, so a reply posted for a closed client finds nothing.
struct ShareListener::Client {
    std::uint64_t id = 0;
    int fd = -1;
    // Index of the client's line into names_ and the per-line vectors.
    std::size_t line = 0;
    platform::SharePeer peer;
    ShareConversation conversation{kHolder};
    // Once the client is over, Run resets this to kShareRequestWithinMs after that moment, as the
    // time it has to take its last reply.
    Clock::time_point deadline;  // for the request, while it is being read
    bool over = false;           // its last reply is posted, or it is gone; close once it is out
    std::optional<Clock::time_point> overAt;  // a last reply it does not take is given up
    // Bytes the conversation produced that are not yet written; Flush gives up on the client when
    // more than kMaxUnreadReplyBytes remain.
    std::string unsent;
    // Shared with the unit of a one-shot request, so the line's sender sees the client leave even
    // after the Client is destroyed.
    std::shared_ptr<std::atomic<bool>> withdrawn = std::make_shared<std::atomic<bool>>(false);
    // A long-lived client's units queued and not yet over. They go out even when it has
    // gone (each is a click already made), unless it was dropped for clicking too far ahead.
    std::size_t unitsPending = 0;
    // Used as the withdrawn flag of session units instead of `withdrawn`. A session that merely
    // disconnects still has its queued units sent; one dropped in SubmitSessionUnit withdraws
    // them.
    std::shared_ptr<std::atomic<bool>> sessionDropped = std::make_shared<std::atomic<bool>>(false);
};

namespace {

// Names in Ports() order. Index i of names_ and of each per-line vector refers to Ports()[i], and
// Follow and Accept index Ports() the same way.
std::vector<std::string> NamesOf(const std::vector<HeldLineStatus>& ports) {
    std::vector<std::string> names;
    for (const HeldLineStatus& port : ports) {
        names.push_back(port.name);
    }
    return names;
}

}  // namespace

// Every per-line vector is sized to the lines at construction; -1 in listening_ means no socket.
ShareListener::ShareListener(HeldLines& lines, Log log, std::optional<platform::ShareGroup> group)
    : lines_(lines),
      names_(NamesOf(lines.Ports())),
      log_(std::move(log)),
      group_(std::move(group)),
      listening_(names_.size(), -1),
      listeningName_(names_.size()),
      listenAgainAt_(names_.size()),
      listenFailureSaid_(names_.size(), false),
      refusals_(names_.size()) {
    // A line that opens or is lost is listened for, or no longer, on the server's thread.
    subscription_ = lines_.Subscribe([this](const LineEvent& event) {
        // Sent-command events are ignored. The rest are queued for TakeOutbox, and LinesChanged
        // makes it call Follow on Run's thread, so the callback itself touches no socket or
        // client.
        if (event.kind != LineEvent::Kind::CommandSent) {
            {
                std::lock_guard lock(outboxMutex_);
                lineEvents_.push_back(event);
            }
            LinesChanged();
        }
    });
}

// Marking each client withdrawn lets units still queued for it be abandoned.
ShareListener::~ShareListener() {
    lines_.Unsubscribe(subscription_);
    for (auto& [id, client] : clients_) {
        client->withdrawn->store(true);
        platform::CloseDescriptor(client->fd);
    }
    for (const int fd : listening_) {
        platform::CloseDescriptor(fd);
    }
}

void ShareListener::LinesChanged() {
    {
        std::lock_guard lock(outboxMutex_);
        // Several changes before the next TakeOutbox collapse into one Follow.
        linesChanged_ = true;
    }
    wakeup_.Signal();
}

// Matches each line's listening socket to its current identity: it keeps a socket whose identity
// is unchanged, and skips an identity whose retry is not yet due. Otherwise it closes the old
// socket and listens anew, or listens on nothing when the identity is empty.
void ShareListener::Follow() {
    const Clock::time_point now = Clock::now();
    const std::vector<HeldLineStatus> ports = lines_.Ports();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::string& identity = ports[i].identity;
        if (listening_[i] >= 0 && listeningName_[i] == identity) {
            continue;
        }
        if (listening_[i] < 0 && !identity.empty() && listeningName_[i] == identity &&
            listenAgainAt_[i] && now < *listenAgainAt_[i]) {
            continue;  // its name was taken a moment ago; tried again at listenAgainAt_
        }
        // Reached when the socket belongs to an old identity, when there is none, or when a retry
        // is due.
        platform::CloseDescriptor(listening_[i]);
        listening_[i] = -1;
        listenAgainAt_[i].reset();
        // A failure is logged once per identity; a new identity may log again.
        if (identity != listeningName_[i]) {
            listenFailureSaid_[i] = false;
        }
        listeningName_[i] = identity;
        if (identity.empty()) {
            continue;
        }
        const std::string name = "@" + platform::ShareSocketName(identity);
        listening_[i] = platform::ListenOnShareSocket(identity);
        if (listening_[i] < 0) {
            // Someone else may hold the name for a moment (a caller's own test, a program
            // of ours that has not yet let go); sharing comes back as soon as it is free.
            if (!listenFailureSaid_[i]) {
                log_(names_[i] + ": cannot share the line on " + name + ": " +
                     device_link::ErrnoText(errno) +
                     "; other programs cannot hand it commands "
                     "until it can; trying again every " +
                     std::to_string(platform::kShareRetryMs / 1000) + " s");
                listenFailureSaid_[i] = true;
            }
            // Run wakes at this time and calls Follow again.
            listenAgainAt_[i] = now + std::chrono::milliseconds(platform::kShareRetryMs);
        } else if (listenFailureSaid_[i]) {
            // A success after a logged failure is logged once.
            log_(names_[i] + ": sharing the line on " + name + " now");
            listenFailureSaid_[i] = false;
        }
    }
}

bool ShareListener::Accepting(Clock::time_point now) const {
    // There is room while fewer than kMaxShareCallers clients exist and no accept pause is
    // running.
    return clients_.size() < platform::kMaxShareCallers &&
           (!acceptAgainAt_ || now >= *acceptAgainAt_);
}

// Callable from any thread. The reply is a function run later by TakeOutbox against the client's
// conversation, so a ShareConversation is used only on Run's thread.
void ShareListener::Post(std::uint64_t id, Reply reply) {
    {
        std::lock_guard lock(outboxMutex_);
        outbox_.emplace_back(id, std::move(reply));
    }
    wakeup_.Signal();
}

void ShareListener::TakeOutbox() {
    std::vector<std::pair<std::uint64_t, Reply>> replies;
    std::vector<LineEvent> events;
    bool changed;
    {
        std::lock_guard lock(outboxMutex_);
        // Swapping keeps the mutex held only briefly; the work below runs without it.
        replies.swap(outbox_);
        events.swap(lineEvents_);
        changed = std::exchange(linesChanged_, false);
    }
    if (changed) {
        Follow();
    }
    // Only clients in a session on that line, and not over, hear of it. Every event other than
    // Lost is told as Back.
    for (const LineEvent& event : events) {
        for (auto& [id, client] : clients_) {
            if (!client->over && client->conversation.InSession() &&
                names_[client->line] == event.port) {
                client->unsent += event.kind == LineEvent::Kind::Lost ? client->conversation.Lost()
                                                                      : client->conversation.Back();
                Flush(*client);
            }
        }
    }
    for (const auto& [id, reply] : replies) {
        const auto found = clients_.find(id);
        if (found == clients_.end()) {
            continue;  // gone already
        }
        Client& client = *found->second;
        client.unsent += reply(client.conversation);
        // over never goes back to false once set.
        client.over = client.over || client.conversation.Over();
        Flush(client);
    }
}

// Closes at once, whatever is left unsent.
void ShareListener::Drop(std::uint64_t id) {
    const auto found = clients_.find(id);
    if (found == clients_.end()) {
        return;
    }
    // A unit not yet started has nobody waiting for it any more.
    found->second->withdrawn->store(true);
    platform::CloseDescriptor(found->second->fd);
    clients_.erase(found);
}

// Writes until everything is out, the socket would block (0), or an error (negative), which ends
// the client. Whatever still exceeds kMaxUnreadReplyBytes after that cuts the client off, and Run
// closes it on its next turn.
void ShareListener::Flush(Client& client) {
    while (!client.unsent.empty()) {
        const long put = platform::WriteSome(client.fd, client.unsent);
        if (put < 0) {
            client.over = true;
            client.unsent.clear();
            break;
        }
        if (put == 0) {
            break;
        }
        client.unsent.erase(0, static_cast<std::size_t>(put));
    }
    if (client.unsent.size() > kMaxUnreadReplyBytes) {
        client.over = true;
        client.unsent.clear();  // a sender that reads nothing hears nothing more
    }
}

void ShareListener::Accept(std::size_t line) {
    // At most the callers there is room for; the rest wait in the socket's queue. Refused
    // ones count too until they are closed, on the next turn, so a flood of them is taken
    // a bounded number at a time.
    while (Accepting(Clock::now())) {
        const int fd = platform::AcceptShareConnection(listening_[line]);
        if (fd < 0) {
            // Out of descriptors: accepting pauses until acceptAgainAt_. The log happens once,
            // until an accept again empties the queue (EAGAIN).
            if (platform::NoRoomToAccept(errno)) {
                if (!noRoomSaid_) {
                    log_("cannot take more callers for now: " + device_link::ErrnoText(errno) +
                         "; trying again every " + std::to_string(platform::kShareRetryMs / 1000) +
                         " s");
                    noRoomSaid_ = true;
                }
                acceptAgainAt_ = Clock::now() + std::chrono::milliseconds(platform::kShareRetryMs);
            } else if (errno == EAGAIN) {
                noRoomSaid_ = false;  // every caller that came has been taken: room again
            }
            // Any other error ends this turn without a pause.
            return;
        }
        acceptAgainAt_.reset();
        auto client = std::make_unique<Client>();
        // Replaces the member's initial conversation with one that knows the allowed group.
        client->conversation = ShareConversation(kHolder, group_);
        client->fd = fd;
        client->line = line;
        client->deadline =
            Clock::now() + std::chrono::milliseconds(device_link::kShareRequestWithinMs);
        const std::optional<platform::SharePeer> peer = platform::PeerOf(fd);
        // Greet gets the peer (nullopt when PeerOf fails) and whether the line is open. Its text
        // is the first reply, and a refused caller may be over at once.
        client->unsent = client->conversation.Greet(peer, lines_.Ports()[line].open
                                                              ? device_link::HolderStance::Taking
                                                              : device_link::HolderStance::Lost);
        if (client->conversation.RefusedCaller()) {
            // Refused may hand back a line to log now; Run also logs what Due returns and wakes at
            // DueAt.
            if (const auto said =
                    refusals_[line].Refused(client->conversation.CallerUid(), Clock::now())) {
                log_(names_[line] + ": " + *said);
            }
        }
        client->peer = peer.value_or(platform::SharePeer{});
        client->over = client->conversation.Over();
        Flush(*client);
        // The id is given after Flush; nextId_ only grows.
        client->id = nextId_++;
        clients_[client->id] = std::move(client);
    }
}

// One chunk per call. A read of 0, or an error other than EAGAIN, means the caller is gone: its
// one-shot unit is withdrawn and its unsent replies discarded. Session units still go, as they
// follow sessionDropped instead.
void ShareListener::Read(Client& client) {
    char buffer[kReadChunkBytes];
    const long got = platform::ReadSome(client.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EAGAIN) {
        return;
    }
    if (got <= 0) {
        client.over = true;  // gone; a unit still queued is dropped with it
        client.withdrawn->store(true);
        client.unsent.clear();
        return;
    }
    // Bytes from a client that is already over are read and thrown away, so its closing is still
    // noticed.
    if (client.over) {
        return;
    }
    const ShareConversation::Heard heard =
        client.conversation.Hear(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (heard.kind == ShareConversation::Heard::Kind::NeedMore) {
        return;
    }
    if (heard.kind == ShareConversation::Heard::Kind::Refused) {
        client.unsent += heard.reply;
        client.over = true;
        Flush(client);
        return;
    }
    // Units arrive only after the session has been attached. Past this point the request is
    // complete: a state query, a session, or commands.
    if (heard.kind == ShareConversation::Heard::Kind::Units) {
        for (const std::vector<Frame>& frames : heard.units) {
            SubmitSessionUnit(client, frames);
        }
        return;
    }
    const std::uint64_t id = client.id;
    const device_link::ShareRequest& request = client.conversation.request();
    const std::string& line = names_[client.line];
    if (request.kind == device_link::ShareRequest::Kind::State) {
        // Answered at once from StateJson, without queuing anything.
        client.unsent += client.conversation.State(lines_.StateJson(line));
        client.over = client.conversation.Over();
        Flush(client);
        return;
    }
    if (request.kind == device_link::ShareRequest::Kind::Session) {
        if (device_link::TraceOn()) {
            device_link::Trace(line + ": a " + request.sender + " of process " +
                               std::to_string(client.peer.pid) + " (user " +
                               std::to_string(client.peer.uid) + ") stays connected");
        }
        // Attached goes out first, then any units that came in the same chunk as the request.
        client.unsent += client.conversation.Attached();
        Flush(client);
        for (const std::vector<Frame>& frames : heard.units) {
            SubmitSessionUnit(client, frames);
        }
        return;
    }
    // The callbacks only Post to the id, so they never reach a Client that may be gone.
    device_link::UnitToSend unit;
    unit.commands = request.commands;
    unit.sender = request.sender;
    unit.withdrawn = client.withdrawn;
    unit.started = [this, id] { Post(id, [](ShareConversation& c) { return c.Started(); }); };
    unit.sentOne = [this, id](std::size_t index) {
        Post(id, [index](ShareConversation& c) { return c.Sent(index); });
    };
    unit.done = [this, id](const device_link::UnitResult& result, const std::string& why) {
        Post(id, [result, why](ShareConversation& c) { return c.Ended(result, why); });
    };
    if (device_link::TraceOn()) {
        device_link::Trace(line + ": " + std::to_string(unit.commands.size()) +
                           " command(s) handed over by process " + std::to_string(client.peer.pid) +
                           " (user " + std::to_string(client.peer.uid) + ")");
    }
    const bool queued = lines_.Submit(line, std::move(unit)) == HttpBackend::Accepted::Queued;
    // A unit that is not queued gets LineLost instead, and the conversation decides whether that
    // ends the client.
    client.unsent += queued ? client.conversation.Queued() : client.conversation.LineLost();
    client.over = client.conversation.Over();
    Flush(client);
}

void ShareListener::SubmitSessionUnit(Client& client, const std::vector<Frame>& frames) {
    if (client.over) {
        return;
    }
    // With a cap of N, a new unit arriving while N are still undone drops the session. Through
    // sessionDropped this also withdraws its queued units.
    if (client.unitsPending >= kMaxSessionUnitsQueued) {
        client.over = true;  // it clicks far ahead of its line: dropped, its units with it
        client.sessionDropped->store(true);
        client.unsent.clear();
        return;
    }
    const std::uint64_t id = client.id;
    device_link::UnitToSend unit;
    for (const Frame& frame : frames) {
        unit.commands.push_back(FrameCommand(frame));
    }
    unit.sender = client.conversation.request().sender;
    unit.withdrawn = client.sessionDropped;
    unit.started = [this, id] { Post(id, [](ShareConversation& c) { return c.Started(); }); };
    unit.sentOne = [this, id](std::size_t index) {
        Post(id, [index](ShareConversation& c) { return c.Sent(index); });
    };
    unit.done = [this, id](const device_link::UnitResult& result, const std::string& why) {
        // unitsPending drops on Run's thread inside the posted reply, and only if the client is
        // still there and the count is above zero.
        Post(id, [this, id, result, why](ShareConversation& c) {
            const auto found = clients_.find(id);
            if (found != clients_.end() && found->second->unitsPending > 0) {
                --found->second->unitsPending;
            }
            return c.Ended(result, why);
        });
    };
    const bool queued =
        lines_.Submit(names_[client.line], std::move(unit)) == HttpBackend::Accepted::Queued;
    // Only queued units count toward kMaxSessionUnitsQueued.
    client.unitsPending += queued ? 1 : 0;
    client.unsent += queued ? client.conversation.Queued() : client.conversation.LineLost();
    Flush(client);
}

void ShareListener::Run(platform::Wakeup& stop) {
    Follow();
    for (;;) {
        // Connections whose conversation is over and said go.
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (it->second->over && it->second->unsent.empty()) {
                platform::CloseDescriptor(it->second->fd);
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
        const Clock::time_point now = Clock::now();
        if (acceptAgainAt_ && now >= *acceptAgainAt_) {
            acceptAgainAt_.reset();  // a pause for want of descriptors is over
        }
        for (std::size_t i = 0; i < names_.size(); ++i) {
            // One Follow handles every due retry, hence the break.
            if (listenAgainAt_[i] && now >= *listenAgainAt_[i]) {
                Follow();
                break;
            }
        }
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (const auto said = refusals_[i].Due(now)) {
                log_(names_[i] + ": " + *said);
            }
        }
        // The order is stop, wakeup_, the listeners, then the clients; the indexes 2 + i and
        // firstClient below rely on it.
        std::vector<platform::Waited> waited;
        waited.push_back({stop.Fd()});
        waited.push_back({wakeup_.Fd()});
        std::vector<std::size_t> listenerOf;
        // A listener is waited on only while there is room for a caller: a full house, or
        // a process out of descriptors, leaves callers queued instead of spinning on them.
        const bool accepting = Accepting(now);
        for (std::size_t i = 0; i < listening_.size() && accepting; ++i) {
            if (listening_[i] >= 0) {
                waited.push_back({listening_[i]});
                listenerOf.push_back(i);
            }
        }
        std::vector<std::uint64_t> clientOf;
        int limitMs = -1;  // no time limit unless a request is being read or a retry is due
        // Keeps the earliest due time. ceil avoids waking too early: 1.2 ms left waits 2 ms, and a
        // time already past waits 0.
        const auto wakeAt = [&](std::optional<Clock::time_point> at) {
            if (!at) {
                return;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - now).count();
            const int leftMs = static_cast<int>(std::max<long long>(left, 0));
            limitMs = limitMs < 0 ? leftMs : std::min(limitMs, leftMs);
        };
        for (std::size_t i = 0; i < names_.size(); ++i) {
            wakeAt(listenAgainAt_[i]);
            wakeAt(refusals_[i].DueAt());
        }
        wakeAt(acceptAgainAt_);
        for (const auto& [id, client] : clients_) {
            // Writability is asked for only while replies are pending.
            waited.push_back({client->fd, !client->unsent.empty()});
            clientOf.push_back(id);
            if (client->over && !client->overAt) {
                // On the first turn a client is seen over, it gets kShareRequestWithinMs to take
                // its last reply.
                client->overAt = now;
                client->deadline =
                    now + std::chrono::milliseconds(device_link::kShareRequestWithinMs);
            }
            // Attached sessions and clients waiting on a queued unit have no deadline.
            if (client->conversation.AwaitingRequest() || client->over) {
                wakeAt(client->deadline);
            }
        }
        platform::WaitFor(waited, limitMs);
        // A stop request wins over everything else this turn.
        if (waited[0].readable) {
            return;
        }
        if (waited[1].readable) {
            wakeup_.Clear();
            TakeOutbox();
        }
        for (std::size_t i = 0; i < listenerOf.size(); ++i) {
            // Follow inside TakeOutbox may have closed this socket during this turn.
            if (waited[2 + i].readable && listening_[listenerOf[i]] >= 0) {
                Accept(listenerOf[i]);
            }
        }
        const std::size_t firstClient = 2 + listenerOf.size();
        for (std::size_t i = 0; i < clientOf.size(); ++i) {
            // Looked up by id, since Drop may already have removed it.
            const auto found = clients_.find(clientOf[i]);
            if (found == clients_.end()) {
                continue;
            }
            Client& client = *found->second;
            if (waited[firstClient + i].writable) {
                Flush(client);
            }
            if (waited[firstClient + i].readable) {
                Read(client);
            }
            // Dropped once its grace is over, even with bytes unsent.
            if (client.over && Clock::now() >= client.deadline) {
                Drop(clientOf[i]);  // it never took its last reply
                continue;
            }
            if (client.conversation.AwaitingRequest() && !client.over &&
                Clock::now() >= client.deadline) {
                // Too slow with its request: it holds nothing, and is let go.
                client.unsent += client.conversation.TooSlow();
                client.over = true;
                Flush(client);
                // A TooSlow reply that cannot be written at once is not waited for.
                if (!client.unsent.empty()) {
                    Drop(clientOf[i]);
                }
            }
        }
    }
}

void ShareListener::Finish() {
    TakeOutbox();
    // One deadline shared by all clients: each gets what is left of kFinishWithinMs, so the later
    // ones may get 0 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kFinishWithinMs);
    for (auto& [id, client] : clients_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (!client->unsent.empty()) {
            platform::WriteWithin(client->fd, client->unsent,
                                  static_cast<int>(std::max<long long>(left.count(), 0)));
        }
        platform::CloseDescriptor(client->fd);
        client->fd = -1;
    }
    clients_.clear();
    for (int& fd : listening_) {
        platform::CloseDescriptor(fd);
        fd = -1;
    }
}
