#include "windows/PanelShareListener.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>

#include "app/LivePause.h"
#include "device_link/Serialport.h"
#include "device_link/ShareConversation.h"
#include "device_link/ShareProtocol.h"
#include "device_link/Trace.h"
#include "platform/ShareSocket.h"

using device_link::FrameSink;
using device_link::RunUnit;
using device_link::TSerialPort;
using device_link::WordCommand;

using device_link::ShareConversation;

namespace {
constexpr std::string_view kHolder = "lcdwall";
}  // namespace

struct PanelShareListener::Client {
    int fd = -1;
    platform::SharePeer peer;
    QSocketNotifier* notifier = nullptr;
    QTimer* deadline = nullptr;
    ShareConversation conversation{kHolder};
    bool running = false;  // its unit is going out: it stays until the unit is over
    bool gone = false;     // its sender went away, or it stopped taking replies

    ~Client() {
        // Either may be the one whose signal is being handled: let it finish first.
        if (notifier != nullptr) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        if (deadline != nullptr) {
            deadline->stop();
            deadline->deleteLater();
        }
        platform::CloseDescriptor(fd);
    }
};

PanelShareListener::PanelShareListener(TSerialPort& port, FrameSink& line, QObject* parent)
    : QObject(parent), port_(port), line_(line) {
    Follow();
}

PanelShareListener::~PanelShareListener() {
    clients_.clear();
    delete listenNotifier_;
    platform::CloseDescriptor(listenFd_);
}

void PanelShareListener::Follow() {
    const std::string identity =
        port_.IsOpened() ? platform::LineIdentity(port_.Device()) : std::string();
    if (identity == listening_) {
        return;
    }
    if (listenNotifier_ != nullptr) {
        listenNotifier_->setEnabled(false);
        listenNotifier_->deleteLater();
        listenNotifier_ = nullptr;
    }
    platform::CloseDescriptor(listenFd_);
    listenFd_ = -1;
    listening_.clear();
    if (identity.empty()) {
        return;
    }
    listenFd_ = platform::ListenOnShareSocket(identity);
    if (listenFd_ < 0) {
        // The name may be taken only for a moment: try again while the port stays open.
        if (!listenFailureSaid_) {
            device_link::Trace("share " + identity + ": cannot listen on @" +
                               platform::ShareSocketName(identity) + ": " +
                               device_link::ErrnoText(errno) + "; trying again every " +
                               std::to_string(platform::kShareRetryMs / 1000) + " s");
            listenFailureSaid_ = true;
        }
        QTimer::singleShot(platform::kShareRetryMs, this, [this] { Follow(); });
        return;
    }
    if (listenFailureSaid_) {
        device_link::Trace("share " + identity + ": listening on @" +
                           platform::ShareSocketName(identity) + " now");
        listenFailureSaid_ = false;
    }
    listening_ = identity;
    acceptPaused_ = false;
    listenNotifier_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read);
    connect(listenNotifier_, &QSocketNotifier::activated, this, &PanelShareListener::Accept);
}

void PanelShareListener::UpdateListening() {
    if (listenNotifier_ != nullptr) {
        listenNotifier_->setEnabled(!acceptPaused_ && clients_.size() < platform::kMaxShareCallers);
    }
}

void PanelShareListener::SayRefusals() {
    if (const auto said = refusals_.Due(std::chrono::steady_clock::now())) {
        device_link::Trace("share " + listening_ + ": " + *said);
    }
    if (const auto due = refusals_.DueAt()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
        QTimer::singleShot(std::max<int>(static_cast<int>(left.count()), 0), this,
                           [this] { SayRefusals(); });
    }
}

void PanelShareListener::Reply(Client& client, const std::string& text) {
    // Replies are a few bytes each; a sender whose socket takes no more reads nothing.
    if (!client.gone && platform::WriteSome(client.fd, text) != static_cast<long>(text.size())) {
        client.gone = true;
    }
}

void PanelShareListener::Drop(std::uint64_t id) {
    const auto found = clients_.find(id);
    if (found == clients_.end()) {
        return;
    }
    if (found->second->running) {
        found->second->gone = true;  // the unit under way finishes; the client goes then
        return;
    }
    clients_.erase(found);
    UpdateListening();
}

void PanelShareListener::Accept() {
    // At most the callers there is room for, and at most as many refused ones on each
    // turn, so that a flood of them never keeps the window from its other work; the rest
    // wait in the socket's queue.
    for (std::size_t taken = 0;
         taken < platform::kMaxShareCallers && clients_.size() < platform::kMaxShareCallers;
         ++taken) {
        const int fd = platform::AcceptShareConnection(listenFd_);
        if (fd < 0) {
            if (platform::NoRoomToAccept(errno)) {
                // No descriptor to spare: the queue stays readable, so stop watching it
                // for a while instead of being woken for it again and again.
                acceptPaused_ = true;
                QTimer::singleShot(platform::kShareRetryMs, this, [this] {
                    acceptPaused_ = false;
                    UpdateListening();
                });
            }
            break;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        const std::optional<platform::SharePeer> peer = platform::PeerOf(fd);
        const std::string greeting =
            client->conversation.Greet(peer, device_link::HolderStance::Taking);
        Reply(*client, greeting);
        if (client->conversation.RefusedCaller()) {
            const bool holding = refusals_.DueAt().has_value();
            if (const auto said = refusals_.Refused(client->conversation.CallerUid(),
                                                    std::chrono::steady_clock::now())) {
                device_link::Trace("share " + listening_ + ": " + *said);
            } else if (!holding) {
                SayRefusals();  // the first held back: say the count when it is due
            }
            continue;
        }
        client->peer = *peer;
        const std::uint64_t id = nextId_++;
        client->notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        connect(client->notifier, &QSocketNotifier::activated, this, [this, id] { Read(id); });
        client->deadline = new QTimer;
        client->deadline->setSingleShot(true);
        connect(client->deadline, &QTimer::timeout, this, [this, id] {
            // Too slow with its request: it is let go, having held nothing.
            const auto found = clients_.find(id);
            if (found != clients_.end() && found->second->conversation.AwaitingRequest()) {
                Reply(*found->second, found->second->conversation.TooSlow());
                Drop(id);
            }
        });
        client->deadline->start(device_link::kShareRequestWithinMs);
        clients_[id] = std::move(client);
    }
    UpdateListening();
}

void PanelShareListener::Read(std::uint64_t id) {
    const auto found = clients_.find(id);
    if (found == clients_.end()) {
        return;
    }
    Client& client = *found->second;
    char buffer[64 * 1024];
    const long got = platform::ReadSome(client.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EAGAIN) {
        return;
    }
    if (got <= 0) {
        client.notifier->setEnabled(false);
        Drop(id);  // gone: a unit not yet started goes with it
        return;
    }
    const ShareConversation::Heard heard =
        client.conversation.Hear(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (heard.kind == ShareConversation::Heard::Kind::NeedMore) {
        return;  // more to come; nothing more is asked of a sender once its request is in
    }
    if (heard.kind == ShareConversation::Heard::Kind::Refused) {
        Reply(client, heard.reply);
        Drop(id);
        return;
    }
    client.deadline->stop();
    if (client.conversation.InSession() ||
        client.conversation.request().kind != device_link::ShareRequest::Kind::Unit) {
        // The window keeps no state of the wall, and a long-lived client of its line would
        // be a window behind a window: both are refused, politely.
        Reply(client, client.conversation.InSession() ? client.conversation.NoSessions()
                                                      : client.conversation.State({}));
        Drop(id);
        return;
    }
    Reply(client, client.conversation.Queued());
    // From the event loop, never from inside this notifier: after the operator's send under
    // way, in the order the requests came.
    QTimer::singleShot(0, this, [this, id] { app::AfterSend([this, id] { RunUnit(id); }); });
}

void PanelShareListener::RunUnit(std::uint64_t id) {
    const auto found = clients_.find(id);
    if (found == clients_.end()) {
        return;
    }
    Client& client = *found->second;
    if (client.gone) {
        Drop(id);
        return;
    }
    const std::string who = "process " + std::to_string(client.peer.pid) + " (user " +
                            std::to_string(client.peer.uid) + ")";
    const std::vector<WordCommand>& commands = client.conversation.request().commands;
    if (!port_.IsOpened()) {
        Reply(client, client.conversation.Ended({}, "the line is lost or closed"));
        Drop(id);
        return;
    }
    client.running = true;
    Reply(client, client.conversation.Started());
    const device_link::UnitResult result =
        device_link::RunUnit(line_, commands, {}, [&](std::size_t index) {
            if (device_link::TraceOn()) {
                device_link::Trace("share: sent for " + who + ": " + commands[index].words);
            }
            Reply(client, client.conversation.Sent(index));
        });
    client.running = false;
    std::string why;
    if (!result.complete) {
        why = port_.IsOpened() ? "the line did not take a frame in time" : "the line was lost";
        device_link::Trace("share: commands of " + who + " cut off at command " +
                           std::to_string(result.sentInFull + 1) + ": " + why);
    }
    Reply(client, client.conversation.Ended(result, why));
    Drop(id);
}
