#pragma once

// lcdwall-serve's side of the share sockets: listens for each open line on its socket,
// greets each sender, takes its request within a bounded time and size, hands the commands
// to the line as one unit and tells the sender how they went. One thread runs it all with
// a single wait, so an idle server makes no wake-ups; a sender that stalls, reads nothing
// or goes away is dropped without holding up a line or another sender. Whatever callers
// do, it serves at most platform::kMaxShareCallers at once, logs refused ones at a bounded
// rate, waits instead of spinning when it has no descriptor to spare, and listens again
// every platform::kShareRetryMs while a socket's name is taken. A long-lived client (the
// panel) stays connected: each of its units goes into the line's queue as it comes, and it
// hears of the line being lost and back. A request for a line's state is answered from
// HeldLines::StateJson.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device_link/ShareConversation.h"
#include "device_link/ShareProtocol.h"
#include "platform/Wakeup.h"
#include "serve/HeldLines.h"

class ShareListener {
  public:
    using Log = std::function<void(const std::string& line)>;
    // A sender whose replies pile up unread beyond this is dropped.
    static constexpr std::size_t kMaxUnreadReplyBytes = 64 * 1024;
    // A long-lived client with this many units queued and not yet over is dropped: no
    // window clicks that far ahead of its line.
    static constexpr std::size_t kMaxSessionUnitsQueued = 256;

    // Shares every line of `lines`, which must outlive it, handing units to them as the
    // HTTP side does and following their events to listen for open lines only. The
    // members of `group`, when given, may hand it commands besides its own user and root.
    ShareListener(HeldLines& lines, Log log, std::optional<platform::ShareGroup> group = {});
    ~ShareListener();
    ShareListener(const ShareListener&) = delete;
    ShareListener& operator=(const ShareListener&) = delete;

    // Serves until `stop` is signalled.
    void Run(platform::Wakeup& stop);
    // After the lines have stopped: hands each sender what it still has to hear, briefly,
    // and closes every connection.
    void Finish();

  private:
    using Clock = std::chrono::steady_clock;
    struct Client;
    void LinesChanged();  // any thread
    void Follow();
    bool Accepting(Clock::time_point now) const;
    void Accept(std::size_t line);
    void Read(Client& client);
    void Flush(Client& client);
    // A reply to one client, made on the server's thread from its conversation.
    using Reply = std::function<std::string(device_link::ShareConversation&)>;
    void Post(std::uint64_t id, Reply reply);
    void Drop(std::uint64_t id);
    void TakeOutbox();
    // Hands a long-lived client's unit to its line.
    void SubmitSessionUnit(Client& client, const std::vector<device_link::Frame>& frames);

    HeldLines& lines_;
    const std::vector<std::string> names_;  // per line, as lines_ orders them
    Log log_;
    const std::optional<platform::ShareGroup> group_;
    std::vector<int> listening_;              // per line; -1 when not
    std::vector<std::string> listeningName_;  // the identity each listens for
    // Per line: when a listen that failed is tried again, and whether that was said.
    std::vector<std::optional<Clock::time_point>> listenAgainAt_;
    std::vector<bool> listenFailureSaid_;
    std::vector<device_link::RefusalLog> refusals_;  // per line
    // No descriptor to spare for a caller: accepting waits until then.
    std::optional<Clock::time_point> acceptAgainAt_;
    bool noRoomSaid_ = false;
    std::map<std::uint64_t, std::unique_ptr<Client>> clients_;
    std::uint64_t nextId_ = 1;

    platform::Wakeup wakeup_;  // replies posted, or lines changed
    std::mutex outboxMutex_;
    std::vector<std::pair<std::uint64_t, Reply>> outbox_;
    bool linesChanged_ = true;  // under outboxMutex_
    // Lines lost or back since the server's thread last looked, in order: told to the
    // long-lived clients of each. Under outboxMutex_.
    std::vector<device_link::LineEvent> lineEvents_;
    int subscription_ = 0;  // to the lines' events
};
