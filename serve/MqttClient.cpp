#include "serve/MqttClient.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/Wakeup.h"

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// A connection not made and answered within this (TCP, TLS and the broker's answer) is
// given up on: an address whose SYNs are dropped would otherwise hold the thread for the
// kernel's own connect timeout (minutes).
constexpr int kConnectWithinMs = 10000;
// A connection that ends sooner than this after it was made may have been taken away.
constexpr int kTakenAwaySoonMs = 10000;
// How long a stopping client gives the broker to take its goodbye.
constexpr int kGoodbyeWithinMs = 1000;
// Reads made for one wake-up, so that a flood of messages cannot keep the thread from the
// rest of its work.
constexpr int kReadsPerWake = 64;

std::once_flag libraryStarted;

int MsUntil(Clock::time_point at, Clock::time_point now) {
    const auto left = std::chrono::ceil<Milliseconds>(at - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

}  // namespace

struct MqttClient::Impl {
    MqttClientSettings settings;
    Hooks hooks;
    Log log;
    mosquitto* mosq = nullptr;
    platform::Wakeup stop;
    platform::Wakeup wake;  // messages queued

    std::mutex mutex;
    std::vector<MqttMessage> outbox;           // under mutex
    std::vector<std::function<void()>> tasks;  // under mutex
    std::size_t dropped = 0;                   // under mutex; since it was last said
    std::atomic<bool> up{false};               // connected and subscribed: publishing is worth it

    // What the library's callbacks saw, acted on after it returns (only the thread's).
    struct Note {
        enum class Kind { Connack, Message, Disconnect } kind;
        int code = 0;
        MqttMessage message;
    };
    std::vector<Note> notes;
    std::string libraryError;  // the library's last complaint (TLS's reasons come this way)

    bool socketOpen = false;  // connecting or connected
    bool everConnected = false;
    Clock::time_point connackBy;
    Clock::time_point nextTry;
    Clock::time_point lastOut;
    Clock::time_point upSince;
    int retryMs = kMqttFirstRetryMs;
    std::string lastSaid;  // the last failure logged, so that a broker down for days says it once
    // Publishes of this connection, and those the library is done with (QoS 0 written,
    // QoS 1 acknowledged by the broker): the difference waits inside the library.
    std::size_t published = 0;
    std::size_t done = 0;

    std::thread thread;

    void Run();
    void TryConnect(Clock::time_point now);
    void Failed(const std::string& why, Clock::time_point now);
    void HandleNotes(Clock::time_point now);
    void SendQueued(Clock::time_point now);
    void Goodbye();
    std::string Reason(int code) const;
    std::string Ended(int code) const;

    static void OnConnect(mosquitto*, void* self, int code) {
        static_cast<Impl*>(self)->notes.push_back({Note::Kind::Connack, code, {}});
    }
    static void OnPublish(mosquitto*, void* self, int) { ++static_cast<Impl*>(self)->done; }
    static void OnDisconnect(mosquitto*, void* self, int code) {
        static_cast<Impl*>(self)->notes.push_back({Note::Kind::Disconnect, code, {}});
    }
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
        MqttMessage heard;
        heard.topic = message->topic ? message->topic : "";
        if (message->payload != nullptr && message->payloadlen > 0) {
            heard.payload.assign(static_cast<const char*>(message->payload),
                                 static_cast<std::size_t>(message->payloadlen));
        }
        heard.retain = message->retain;
        heard.qos = message->qos;
        static_cast<Impl*>(self)->notes.push_back({Note::Kind::Message, 0, std::move(heard)});
    }
    static void OnLog(mosquitto*, void* self, int level, const char* text) {
        if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) != 0 && text != nullptr) {
            static_cast<Impl*>(self)->libraryError = text;
        }
    }
};

std::string MqttClient::Impl::Reason(int code) const {
    std::string why;
    if (code == MOSQ_ERR_ERRNO) {
        why = std::strerror(errno);
    } else if (code == MQTT_RC_SESSION_TAKEN_OVER) {
        why = "another client connected as " + settings.clientId +
              " (two holders with the same --mqtt-node?)";
    } else if (code >= MQTT_RC_UNSPECIFIED) {
        why = mosquitto_reason_string(code);  // the broker's reason, MQTT 5
    } else if (code == MOSQ_ERR_EAI) {
        why = "the host name " + settings.broker.host + " cannot be resolved";
    } else {
        why = mosquitto_strerror(code);
    }
    // TLS says why only through the library's log ("certificate verify failed").
    if (!libraryError.empty() && (code == MOSQ_ERR_TLS || settings.broker.tls)) {
        why += " (" + libraryError + ")";
    }
    return why;
}

// Why the socket closed: a connection still being made was never made at all.
std::string MqttClient::Impl::Ended(int code) const {
    return (up ? "the connection to " + settings.broker.Url() + " ended: "
               : "cannot connect to " + settings.broker.Url() + ": ") +
           Reason(code);
}

void MqttClient::Impl::Failed(const std::string& why, Clock::time_point now) {
    const bool wasUp = up.exchange(false);
    // The pause grows again from the first only after a connection that lasted: one taken
    // away again at once (by a second holder of the same name) is not tried every second.
    if (wasUp && now - upSince >= Milliseconds(kMqttLastRetryMs)) {
        retryMs = kMqttFirstRetryMs;
    }
    socketOpen = false;
    nextTry = now + Milliseconds(retryMs);
    // A broker closes a client's connection when another one connects with its id.
    const bool soon = wasUp && now - upSince < Milliseconds(kTakenAwaySoonMs);
    const std::string said = "mqtt: " + why +
                             (soon ? " soon after connecting (is another holder connected as " +
                                         settings.clientId + ", with the same --mqtt-node?)"
                                   : "");
    if (wasUp || said != lastSaid) {
        log(said + "; trying again in " + std::to_string((retryMs + 999) / 1000) + " s" +
            (retryMs == kMqttLastRetryMs ? " (and every " + std::to_string(retryMs / 1000) +
                                               " s after, without saying so again)"
                                         : ""));
        lastSaid = said;
    }
    retryMs = std::min(retryMs * 2, kMqttLastRetryMs);
}

void MqttClient::Impl::TryConnect(Clock::time_point now) {
    libraryError.clear();
    // The first connection is begun, any later one begun again (which closes the old
    // socket). Neither waits for TCP: the socket turns writable when it is made (or has
    // failed), and the library then sends what it queued. The name of the broker's host is
    // still resolved here, blocking, by the system's resolver (its own timeouts, seconds
    // each as /etc/resolv.conf says); an address given as numbers never waits.
    const int code = everConnected ? mosquitto_reconnect_async(mosq)
                                   : mosquitto_connect_async(mosq, settings.broker.host.c_str(),
                                                             settings.broker.port, kMqttKeepAliveS);
    if (code != MOSQ_ERR_SUCCESS) {
        Failed("cannot connect to " + settings.broker.Url() + ": " + Reason(code), now);
        return;
    }
    everConnected = true;
    socketOpen = true;
    connackBy = now + Milliseconds(kConnectWithinMs);
    lastOut = now;
}

void MqttClient::Impl::HandleNotes(Clock::time_point now) {
    std::vector<Note> taken;
    taken.swap(notes);
    for (Note& note : taken) {
        switch (note.kind) {
            case Note::Kind::Connack:
                if (note.code != 0) {
                    Failed("the broker at " + settings.broker.Url() +
                               " refused the connection: " + mosquitto_reason_string(note.code) +
                               (note.code == MQTT_RC_BAD_USERNAME_OR_PASSWORD ||
                                        note.code == MQTT_RC_NOT_AUTHORIZED
                                    ? " (see the user and password of --mqtt-credentials)"
                                    : ""),
                           now);
                    break;
                }
                // Each message comes with the retain flag it was published with, also while
                // we are connected, so that a retained command is never carried out.
                for (const std::string& topic : settings.subscriptions) {
                    mosquitto_subscribe_v5(mosq, nullptr, topic.c_str(), 1,
                                           MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
                }
                lastOut = now;
                upSince = now;
                lastSaid.clear();
                published = 0;
                done = 0;
                up = true;
                log("mqtt: connected to " + settings.broker.Url() + " as " + settings.clientId);
                if (hooks.connected) {
                    hooks.connected();
                }
                break;
            case Note::Kind::Message:
                if (hooks.message) {
                    hooks.message(note.message.topic, note.message.payload, note.message.retain);
                }
                break;
            case Note::Kind::Disconnect:
                if (socketOpen) {
                    Failed(Ended(note.code), now);
                }
                break;
        }
    }
}

void MqttClient::Impl::SendQueued(Clock::time_point now) {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(mutex);
        work.swap(tasks);
    }
    for (const auto& task : work) {
        task();  // may queue messages, taken below
    }
    std::vector<MqttMessage> taken;
    std::size_t droppedNow = 0;
    {
        std::lock_guard lock(mutex);
        taken.swap(outbox);
        droppedNow = std::exchange(dropped, 0);
    }
    if (droppedNow > 0) {
        log("mqtt: " + std::to_string(droppedNow) + " message(s) not published: more than " +
            std::to_string(kMqttMaxQueuedMessages) + " were waiting");
    }
    if (!up) {
        return;  // each connection publishes what holds then anew
    }
    for (const MqttMessage& message : taken) {
        if (mosquitto_publish(mosq, nullptr, message.topic.c_str(),
                              static_cast<int>(message.payload.size()), message.payload.data(),
                              message.qos, message.retain) == MOSQ_ERR_SUCCESS) {
            ++published;
        }
        lastOut = now;
    }
    // A broker that takes or acknowledges nothing while we have more and more for it is as
    // good as gone: its messages would pile up in this process without end. The socket's
    // state alone does not show it: past its limit of unacknowledged QoS 1 messages the
    // library keeps them unwritten, its socket idle.
    if (published - std::min(done, published) > kMqttMaxQueuedMessages) {
        Failed("the broker at " + settings.broker.Url() + " takes no more messages", now);
    }
}

void MqttClient::Impl::Run() {
    for (;;) {
        Clock::time_point now = Clock::now();
        if (!socketOpen && now >= nextTry) {
            TryConnect(now);
            HandleNotes(now);
        }
        if (socketOpen && !up && now >= connackBy) {
            // What the library queued while TCP was being made is still there: never made.
            const std::string within = std::to_string(kConnectWithinMs / 1000) + " s";
            Failed(
                mosquitto_want_write(mosq)
                    ? "cannot connect to " + settings.broker.Url() + ": no answer within " +
                          within + " (is the address right, or does a firewall drop it?)"
                    : "the broker at " + settings.broker.Url() + " did not answer within " + within,
                now);
        }
        const int fd = socketOpen ? mosquitto_socket(mosq) : -1;
        platform::Waited waited[3] = {
            {stop.Fd()}, {wake.Fd()}, {fd, fd >= 0 && mosquitto_want_write(mosq)}};
        // Idle and connected, the next wake-up is the keep-alive's.
        int limitMs = MsUntil(nextTry, now);
        if (socketOpen) {
            limitMs = up ? MsUntil(lastOut + std::chrono::seconds(kMqttKeepAliveS), now)
                         : MsUntil(connackBy, now);
        }
        platform::WaitFor(std::span(waited, fd >= 0 ? 3 : 2), limitMs);
        if (waited[0].readable) {
            break;
        }
        now = Clock::now();
        if (waited[1].readable) {
            wake.Clear();
            SendQueued(now);
        }
        if (socketOpen && fd >= 0 && waited[2].readable) {
            for (int i = 0; i < kReadsPerWake && socketOpen; ++i) {
                errno = 0;
                const int code = mosquitto_loop_read(mosq, 1);
                if (code != MOSQ_ERR_SUCCESS) {
                    HandleNotes(now);  // what came before the end counts
                    if (socketOpen) {
                        Failed(Ended(code), now);
                    }
                    break;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    break;
                }
            }
        }
        if (socketOpen && mosquitto_want_write(mosq)) {
            if (const int code = mosquitto_loop_write(mosq, 1); code != MOSQ_ERR_SUCCESS) {
                Failed(Ended(code), now);
            }
        }
        if (socketOpen) {
            if (now >= lastOut + std::chrono::seconds(kMqttKeepAliveS)) {
                lastOut = now;  // the keep-alive's ping goes out now
            }
            mosquitto_loop_misc(mosq);
        }
        HandleNotes(now);
    }
    Goodbye();
}

void MqttClient::Impl::Goodbye() {
    if (!up) {
        return;
    }
    const MqttMessage& bye = settings.goodbye;
    mosquitto_publish(mosq, nullptr, bye.topic.c_str(), static_cast<int>(bye.payload.size()),
                      bye.payload.data(), bye.qos, bye.retain);
    const auto deadline = Clock::now() + Milliseconds(kGoodbyeWithinMs);
    // The goodbye at QoS 1 is taken once the broker acknowledges it; then a clean
    // disconnect, after which the broker keeps the will to itself.
    while (Clock::now() < deadline && mosquitto_want_write(mosq)) {
        platform::Waited waited[1] = {{mosquitto_socket(mosq), true}};
        platform::WaitFor(waited, MsUntil(deadline, Clock::now()));
        if (mosquitto_loop_write(mosq, 1) != MOSQ_ERR_SUCCESS) {
            return;
        }
    }
    mosquitto_disconnect(mosq);
    if (mosquitto_want_write(mosq)) {
        mosquitto_loop_write(mosq, 1);
    }
    up = false;
}

MqttClient::MqttClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<MqttClient> MqttClient::Create(MqttClientSettings settings, Hooks hooks, Log log) {
    std::call_once(libraryStarted, [] { mosquitto_lib_init(); });
    auto impl = std::make_unique<Impl>();
    impl->settings = std::move(settings);
    impl->hooks = std::move(hooks);
    impl->log = std::move(log);
    // A clean session: the broker keeps nothing for us while we are away, so no command
    // sent then is carried out later.
    impl->mosq = mosquitto_new(impl->settings.clientId.c_str(), true, impl.get());
    if (impl->mosq == nullptr) {
        impl->log("mqtt: cannot make a client: " + std::string(std::strerror(errno)));
        return nullptr;
    }
    mosquitto_connect_callback_set(impl->mosq, &Impl::OnConnect);
    mosquitto_disconnect_callback_set(impl->mosq, &Impl::OnDisconnect);
    mosquitto_message_callback_set(impl->mosq, &Impl::OnMessage);
    mosquitto_publish_callback_set(impl->mosq, &Impl::OnPublish);
    mosquitto_log_callback_set(impl->mosq, &Impl::OnLog);
    // MQTT 5, for the retain flag of every message as it was published.
    mosquitto_int_option(impl->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    const MqttMessage& will = impl->settings.will;
    mosquitto_will_set(impl->mosq, will.topic.c_str(), static_cast<int>(will.payload.size()),
                       will.payload.data(), will.qos, will.retain);
    if (impl->settings.credentials) {
        mosquitto_username_pw_set(impl->mosq, impl->settings.credentials->user.c_str(),
                                  impl->settings.credentials->password.c_str());
    }
    if (impl->settings.broker.tls) {
        const std::string& ca = impl->settings.caFile;
        const int code = ca.empty() ? mosquitto_int_option(impl->mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                                    : mosquitto_tls_set(impl->mosq, ca.c_str(), nullptr, nullptr,
                                                        nullptr, nullptr);
        if (code != MOSQ_ERR_SUCCESS) {
            impl->log("mqtt: cannot use the certificate authority " + ca + ": " +
                      mosquitto_strerror(code));
            mosquitto_destroy(impl->mosq);
            return nullptr;
        }
    }
    return std::unique_ptr<MqttClient>(new MqttClient(std::move(impl)));
}

void MqttClient::Begin() {
    impl_->nextTry = Clock::now();
    Impl* raw = impl_.get();
    impl_->thread = std::thread([raw] { raw->Run(); });
}

MqttClient::~MqttClient() {
    impl_->stop.Signal();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    mosquitto_destroy(impl_->mosq);
}

bool MqttClient::Publish(MqttMessage message) {
    if (!impl_->up) {
        return false;
    }
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->outbox.size() >= kMqttMaxQueuedMessages) {
            ++impl_->dropped;
            return false;
        }
        impl_->outbox.push_back(std::move(message));
    }
    impl_->wake.Signal();
    return true;
}

bool MqttClient::Post(std::function<void()> task) {
    if (!impl_->up) {
        return false;
    }
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->tasks.size() >= kMqttMaxQueuedMessages) {
            ++impl_->dropped;
            return false;
        }
        impl_->tasks.push_back(std::move(task));
    }
    impl_->wake.Signal();
    return true;
}
