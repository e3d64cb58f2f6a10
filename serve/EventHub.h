#pragma once

// The event stream's fan-out: each connected page has a queue of its own, bounded, so a
// page that reads slowly (or not at all) costs only its own place. Publish never blocks
// and never waits for a reader: it is called from a line's sending thread. A page whose
// queue is full is closed instead of being sent a stream with holes; it connects again
// and reads the ports afresh. Pure: the HTTP adapter does the writing.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EventHub;

// One page's place in the stream.
class EventClient {
  public:
    enum class Next { Text, Idle, Closed };
    // The next event's text; Idle when none came within `wait`; Closed once the client has
    // fallen behind or the hub has closed (after what was queued before a close).
    Next Wait(std::string& text, std::chrono::milliseconds wait);

  private:
    friend class EventHub;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    bool closed_ = false;
    bool overflowed_ = false;
};

class EventHub {
  public:
    EventHub(std::size_t maxClients, std::size_t maxQueuedPerClient);

    // A new client, or nullptr when maxClients are connected already (or closed).
    std::shared_ptr<EventClient> Join();
    // The same, with `first()` queued for it before anything published after it joined:
    // a snapshot that no change can overtake. `first` is called under the hub's lock and
    // must not publish.
    std::shared_ptr<EventClient> Join(const std::function<std::string()>& first);
    // Hands `text` to one client's queue alone, bounded as Publish is (an answer to it).
    void SendTo(const std::shared_ptr<EventClient>& client, std::string text);
    void Leave(const std::shared_ptr<EventClient>& client);
    // The client's reader has gone: its place is free at once, and its Wait says Closed.
    void Drop(const std::shared_ptr<EventClient>& client);
    // Hands `text` to every client's queue.
    void Publish(const std::string& text);
    // Ends every stream; Join refuses from now on.
    void Close();
    std::size_t Clients();

  private:
    void Queue(EventClient& client, std::string text);  // under the client's lock

    const std::size_t maxClients_;
    const std::size_t maxQueued_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<EventClient>> clients_;
    bool closed_ = false;
};
