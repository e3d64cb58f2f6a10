/*
 * Joins the held lines to the broker. Start builds the bridge, takes the client's will, goodbye
 * and subscriptions from it, hooks the lines' events and only then begins the client. Connected
 * runs on the client's thread and publishes everything afresh: availability, discovery, and each
 * port's line availability and state. Line events become event messages, and state changes are
 * merged per port in dirty_ and published later on the client's thread through Post. Heard turns a
 * broker message into units submitted to each named port, counts them per port in waiting_, and
 * answers with a result or a refusal.
 */
#include "serve/MqttService.h"

#include "platform/Utf8.h"

MqttService::MqttService(HeldLines& lines, MqttBridge bridge, Log log)
    : lines_(lines), bridge_(std::move(bridge)), log_(std::move(log)) {}

std::unique_ptr<MqttService> MqttService::Start(HeldLines& lines, MqttServiceSettings settings,
                                                Log log) {
    std::unique_ptr<MqttService> service(
        new MqttService(lines, MqttBridge(settings.node, settings.lines), log));
    MqttService* self = service.get();
    MqttClientSettings client;
    client.broker = settings.broker;
    client.caFile = settings.caFile;
    client.credentials = settings.credentials;
    // Two services with the same node get the same client id, so the broker would drop one
    // whenever the other connects.
    client.clientId = "lcdwall-" + settings.node;
    client.will = self->bridge_.Will();
    client.goodbye = self->bridge_.Availability(false);
    client.subscriptions = self->bridge_.Subscriptions();
    MqttClient::Hooks hooks;
    hooks.connected = [self] { self->Connected(); };
    hooks.message = [self](const std::string& topic, const std::string& payload, bool retained) {
        self->Heard(topic, payload, retained);
    };
    // The hooks hold a raw pointer to the service; this is sound only because the service owns the
    // client and the destructor ends the client's thread before the service is gone.
    self->client_ = MqttClient::Create(std::move(client), std::move(hooks), log);
    if (self->client_ == nullptr) {
        return nullptr;
    }
    // On the nullptr return above, subscription_ is still 0, so the destructor of the discarded
    // service skips Unsubscribe.
    self->subscription_ =
        lines.Subscribe([self](const LineEvent& event) { self->LineEventHeard(event); });
    self->client_->Begin();
    return service;
}

MqttService::~MqttService() {
    if (subscription_ != 0) {
        lines_.Unsubscribe(subscription_);
    }
    // Unsubscribing comes first because line events publish through client_; resetting the client
    // joins its thread, so no hook runs on a half-destroyed service.
    client_.reset();  // the goodbye, and the thread ends
}

void MqttService::Connected() {
    // Publish only queues while the client is up, which it already is when this hook runs; a
    // rediscovery request heard later calls this again.
    client_->Publish(bridge_.Availability(true));
    for (MqttMessage& message : bridge_.Discovery()) {
        client_->Publish(std::move(message));
    }
    for (const HeldLineStatus& port : lines_.Ports()) {
        client_->Publish(bridge_.LineAvailability(port.name, port.open));
        PublishState(port.name);
    }
}

void MqttService::PublishState(const std::string& port) {
    const std::string state = lines_.StateJson(port);
    // An empty state is treated as nothing to publish.
    if (!state.empty()) {
        client_->Publish(bridge_.State(port, state));
    }
}

void MqttService::LineEventHeard(const LineEvent& event) {
    for (MqttMessage& message : bridge_.Event(event)) {
        client_->Publish(std::move(message));
    }
    if (event.kind == LineEvent::Kind::StateChanged) {
        StateChanged(event.port);
    }
}

void MqttService::StateChanged(const std::string& port) {
    {
        std::lock_guard lock(dirtyMutex_);
        // A port already in dirty_ has a task posted that will read its newest state, so a burst
        // of changes costs one publish.
        if (!dirty_.insert(port).second) {
            return;  // already on its way
        }
    }
    const bool posted = client_->Post([this, port] {
        {
            // Erased before the state is read, so a change arriving during the read posts again
            // instead of being lost.
            std::lock_guard lock(dirtyMutex_);
            dirty_.erase(port);
        }
        PublishState(port);
    });
    if (!posted) {
        std::lock_guard lock(dirtyMutex_);
        // Without this, the port would stay marked and every later change would be skipped.
        dirty_.erase(port);  // the next connection publishes every state anyway
    }
}

void MqttService::Heard(const std::string& topic, const std::string& payload, bool retained) {
    MqttHeard heard = bridge_.Hear(topic, payload, retained);
    if (!heard.log.empty()) {
        log_(heard.log);
    }
    switch (heard.kind) {
        case MqttHeard::Kind::Ignored:
            return;
        case MqttHeard::Kind::Rediscover:
            Connected();
            return;
        case MqttHeard::Kind::Refused:
            for (MqttMessage& answer : heard.answers) {
                client_->Publish(std::move(answer));
            }
            return;
        case MqttHeard::Kind::Script:
            break;
    }
    for (const std::string& port : heard.ports) {
        {
            std::lock_guard lock(waitingMutex_);
            // operator[] starts an unknown port at 0; with 64 units already waiting, the 65th is
            // refused and never submitted.
            if (waiting_[port] >= kMqttMaxWaitingUnits) {
                client_->Publish(bridge_.Refusal(
                    port, std::to_string(kMqttMaxWaitingUnits) +
                              " scripts from the broker are waiting for this line already: "
                              "nothing was sent"));
                continue;
            }
            ++waiting_[port];
        }
        const auto accepted = lines_.Submit(port, heard.commands, std::string(kMqttSender),
                                            [this, port](UnitOutcome outcome) {
                                                {
                                                    std::lock_guard lock(waitingMutex_);
                                                    // Runs whenever the line finishes the unit, possibly
                                                    // on another thread, hence the lock.
                                                    --waiting_[port];
                                                }
                                                client_->Publish(bridge_.Result(port, outcome));
                                            });
        // A unit that was not queued will never call back, so its count is undone here.
        if (accepted != HttpBackend::Accepted::Queued) {
            {
                std::lock_guard lock(waitingMutex_);
                --waiting_[port];
            }
            client_->Publish(bridge_.Refusal(
                port, accepted == HttpBackend::Accepted::Lost
                          ? platform::QuotedWord(port) + " is lost: nothing was sent"
                          : "this server holds no port " + platform::QuotedWord(port)));
        }
    }
}
