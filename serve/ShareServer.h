#pragma once

// lcdwall-serve's side of the share sockets: listens for each open line on its socket,
// greets each sender, takes its request within a bounded time and size, hands the commands
// to the line as one unit and tells the sender how they went. One thread runs it all with
// a single wait, so an idle server makes no wake-ups; a sender that stalls, reads nothing
// or goes away is dropped without holding up a line or another sender.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_link/LineHolder.h"
#include "device_link/LineShare.h"
#include "platform/Wakeup.h"

class ShareServer {
  public:
    using Log = std::function<void(const std::string& line)>;
    // A sender whose replies pile up unread beyond this is dropped.
    static constexpr std::size_t kMaxUnreadReplyBytes = 64 * 1024;

    ShareServer(std::vector<device_link::LineHolder*> lines, Log log);
    ~ShareServer();
    ShareServer(const ShareServer&) = delete;
    ShareServer& operator=(const ShareServer&) = delete;

    // Listens on the share socket of each open line and stops listening for lost ones;
    // call from any thread whenever a line opens or is lost.
    void LinesChanged();
    // Serves until `stop` is signalled.
    void Run(platform::Wakeup& stop);
    // After the lines have stopped: hands each sender what it still has to hear, briefly,
    // and closes every connection.
    void Finish();

  private:
    struct Client;
    void Follow();
    void Accept(std::size_t line);
    void Read(Client& client);
    void Flush(Client& client);
    void Post(std::uint64_t id, const device_link::ShareReply& reply);
    void Drop(std::uint64_t id);
    void TakeOutbox();

    std::vector<device_link::LineHolder*> lines_;
    Log log_;
    std::vector<int> listening_;              // per line; -1 when not
    std::vector<std::string> listeningName_;  // the identity each listens for
    std::map<std::uint64_t, std::unique_ptr<Client>> clients_;
    std::uint64_t nextId_ = 1;

    platform::Wakeup wakeup_;  // replies posted, or lines changed
    std::mutex outboxMutex_;
    std::vector<std::pair<std::uint64_t, device_link::ShareReply>> outbox_;
    bool linesChanged_ = true;  // under outboxMutex_
};
