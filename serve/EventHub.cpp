/*
 * Join adds a shared EventClient under the hub lock. Publish and SendTo then queue text on that
 * client through Queue, each under the client's own lock, and Wait blocks on the client's
 * condition variable until text, a close or an overflow arrives. Leave and Drop remove a client,
 * and Close marks every client closed. Wherever both locks are taken, the hub lock comes first and
 * the client lock second, never the other way round. Each notify is made after the client lock is
 * released.
 */
#include "serve/EventHub.h"

#include <algorithm>

EventClient::Next EventClient::Wait(std::string& text, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups; when wait_for times out with nothing queued,
    // Wait answers Idle.
    changed_.wait_for(lock, wait, [this] { return !queue_.empty() || closed_ || overflowed_; });
    // A client that fell behind gets nothing more: what it has would have a hole after it.
    if (overflowed_) {
        return Next::Closed;
    }
    // Text queued before a close is still delivered; Closed comes only once the queue is empty.
    if (!queue_.empty()) {
        text = std::move(queue_.front());
        queue_.pop_front();
        return Next::Text;
    }
    return closed_ ? Next::Closed : Next::Idle;
}

EventHub::EventHub(std::size_t maxClients, std::size_t maxQueuedPerClient)
    : maxClients_(maxClients), maxQueued_(maxQueuedPerClient) {}

std::shared_ptr<EventClient> EventHub::Join() {
    std::lock_guard lock(mutex_);
    // A full hub refuses with nullptr. A place frees again only through Leave or Drop.
    if (closed_ || clients_.size() >= maxClients_) {
        return nullptr;
    }
    clients_.push_back(std::make_shared<EventClient>());
    return clients_.back();
}

std::shared_ptr<EventClient> EventHub::Join(const std::function<std::string()>& first) {
    std::lock_guard lock(mutex_);
    if (closed_ || clients_.size() >= maxClients_) {
        return nullptr;
    }
    auto client = std::make_shared<EventClient>();
    // first() runs under the hub lock, so no Publish can queue ahead of it. The client's queue is
    // filled without its own lock because no other thread can reach the client yet.
    client->queue_.push_back(first());
    clients_.push_back(client);
    return client;
}

void EventHub::SendTo(const std::shared_ptr<EventClient>& client, std::string text) {
    {
        std::lock_guard clientLock(client->mutex_);
        if (client->overflowed_ || client->closed_) {
            return;
        }
        Queue(*client, std::move(text));
    }
    client->changed_.notify_all();
}

void EventHub::Queue(EventClient& client, std::string text) {
    // With maxQueued 64 and 64 texts waiting, the 65th text sets overflowed_ and clears all 64, so
    // the next Wait answers Closed at once.
    if (client.queue_.size() >= maxQueued_) {
        client.overflowed_ = true;
        client.queue_.clear();
    } else {
        client.queue_.push_back(std::move(text));
    }
}

void EventHub::Leave(const std::shared_ptr<EventClient>& client) {
    std::lock_guard lock(mutex_);
    // std::erase removes every matching pointer; a client that is not in the list is a no-op.
    std::erase(clients_, client);
}

void EventHub::Drop(const std::shared_ptr<EventClient>& client) {
    Leave(client);
    {
        std::lock_guard clientLock(client->mutex_);
        client->closed_ = true;
        client->queue_.clear();  // nobody is left to read it
    }
    client->changed_.notify_all();
}

void EventHub::Publish(const std::string& text) {
    // The hub lock is held through the whole loop, so clients_ cannot change mid-fan-out. Each
    // client's lock is taken one at a time.
    std::lock_guard lock(mutex_);
    for (const std::shared_ptr<EventClient>& client : clients_) {
        {
            std::lock_guard clientLock(client->mutex_);
            if (client->overflowed_ || client->closed_) {
                continue;
            }
            Queue(*client, text);
        }
        client->changed_.notify_all();
    }
}

// Clients stay in clients_ and still count toward maxClients until Leave or Drop removes them.
void EventHub::Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const std::shared_ptr<EventClient>& client : clients_) {
        {
            std::lock_guard clientLock(client->mutex_);
            client->closed_ = true;
        }
        client->changed_.notify_all();
    }
}

std::size_t EventHub::Clients() {
    std::lock_guard lock(mutex_);
    return clients_.size();
}
