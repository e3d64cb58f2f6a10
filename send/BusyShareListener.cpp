#include "send/BusyShareListener.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device_link/ShareConversation.h"
#include "platform/ShareSocket.h"
#include "platform/Wakeup.h"

namespace {

constexpr std::string_view kHolder = "lcdwall-send";

// A sender that came while lcdwall-send holds the port, told how things stand.
struct Waiting {
    int fd = -1;
    device_link::ShareConversation conversation{kHolder};
};

// Greets a sender; false when the conversation is over with the greeting (the sender was
// refused, or told to try again), and its connection closed.
bool Greet(Waiting& waiting, device_link::HolderStance stance) {
    platform::WriteSome(waiting.fd,
                        waiting.conversation.Greet(platform::PeerOf(waiting.fd), stance));
    if (waiting.conversation.Over()) {
        platform::CloseDescriptor(waiting.fd);
        return false;
    }
    return true;
}

}  // namespace

struct BusyShareListener::State {
    std::string identity;
    int listenFd = -1;
    platform::Wakeup stop;
    std::vector<std::unique_ptr<Waiting>> waiting;  // senders told "busy", owed a "retry"
    std::thread thread;

    // Waits for the stop, at most limitMs; true once it has come.
    bool Stopped(int limitMs) {
        const int fds[] = {stop.Fd()};
        return platform::WaitReadable(fds, limitMs)[0];
    }

    void Run() {
        for (;;) {
            if (listenFd < 0) {
                // The name was taken when the port opened: try again now and then, so
                // that senders that come later hear that the port is busy.
                if (Stopped(platform::kShareRetryMs)) {
                    return;
                }
                listenFd = platform::ListenOnShareSocket(identity);
                continue;
            }
            if (waiting.size() >= platform::kMaxShareCallers) {
                // A full house: the rest wait in the queue, and hear "retry" at the end.
                if (Stopped(-1)) {
                    return;
                }
                continue;
            }
            const int fds[] = {stop.Fd(), listenFd};
            if (platform::WaitReadable(fds, -1)[0]) {
                return;
            }
            for (std::size_t taken = 0;
                 taken < platform::kMaxShareCallers && waiting.size() < platform::kMaxShareCallers;
                 ++taken) {
                const int fd = platform::AcceptShareConnection(listenFd);
                if (fd < 0) {
                    // No descriptor to spare: wait instead of spinning on the queue.
                    if (platform::NoRoomToAccept(errno) && Stopped(platform::kShareRetryMs)) {
                        return;
                    }
                    break;
                }
                auto sender = std::make_unique<Waiting>();
                sender->fd = fd;
                if (Greet(*sender, device_link::HolderStance::Busy)) {
                    waiting.push_back(std::move(sender));
                }
            }
        }
    }
};

BusyShareListener::BusyShareListener(const std::string& device)
    : state_(std::make_unique<State>()) {
    state_->identity = platform::LineIdentity(device);
    state_->listenFd = platform::ListenOnShareSocket(state_->identity);
    state_->thread = std::thread([state = state_.get()] { state->Run(); });
}

BusyShareListener::~BusyShareListener() {
    if (state_->thread.joinable()) {
        state_->stop.Signal();
        state_->thread.join();
    }
    // Those still in the queue of connections hear at once that the port is free.
    if (state_->listenFd >= 0) {
        for (int fd; (fd = platform::AcceptShareConnection(state_->listenFd)) >= 0;) {
            Waiting sender;
            sender.fd = fd;
            Greet(sender, device_link::HolderStance::FreeNow);
        }
    }
    for (const auto& sender : state_->waiting) {
        platform::WriteSome(sender->fd, sender->conversation.Retry());
        platform::CloseDescriptor(sender->fd);
    }
    platform::CloseDescriptor(state_->listenFd);
}
