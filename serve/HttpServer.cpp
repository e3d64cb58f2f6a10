#include "serve/HttpServer.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/LogLine.h"
#include "serve/SocketSession.h"

namespace {

using Clock = std::chrono::steady_clock;

// Requests read or answered at once, beside the event streams: each connection has a
// worker thread while it is open, so this many slow clients fill the server (and each of
// them for kRequestTimeoutMs at most).
constexpr int kMaxRequestsAtOnce = 128;
constexpr int kWorkerThreads = static_cast<int>(kMaxEventClients) + kMaxRequestsAtOnce;
constexpr int kReadChunkBytes = 4096;
// On stopping, requests that were told so get this long to write their answer before the
// library stops writing altogether.
constexpr int kFinishAnswersMs = 2000;

// Writes all of `text`; false when the client is gone or stalled past the write timeout.
bool WriteAll(mg_connection* connection, std::string_view text) {
    return text.empty() ||
           mg_write(connection, text.data(), text.size()) == static_cast<int>(text.size());
}

// The Date header's value for now ("Thu, 17 Dec 2026 14:16:25 GMT").
std::string HttpDate() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64] = "";
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// One end of a TCP connection the library accepted: the client's address and port, and the
// port it came in on.
struct Peer {
    std::string address;  // dotted IPv4
    int port = 0;
    int localPort = 0;
};

Peer PeerOf(const mg_request_info* info) {
    return {info->remote_addr, info->remote_port, info->server_port};
}

// The socket of the library's connection to `peer`, or -1. The library does not hand its
// sockets out, and a TCP connection is the only socket with its pair of ends, so it is
// found among the process's descriptors by those. Only called while a worker thread is
// inside the request on that connection, so the socket cannot be closed meanwhile.
int SocketOf(const Peer& peer) {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return -1;
    }
    int found = -1;
    while (const dirent* entry = ::readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (fd <= STDERR_FILENO || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != peer.localPort) {
            continue;
        }
        sockaddr_in remote{};
        size = sizeof remote;
        char address[INET_ADDRSTRLEN] = "";
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &size) == 0 &&
            ntohs(remote.sin_port) == peer.port &&
            ::inet_ntop(AF_INET, &remote.sin_addr, address, sizeof address) != nullptr &&
            peer.address == address) {
            found = fd;
            break;
        }
    }
    ::closedir(folder);
    return found;
}

// Watches the library's connections for what the library does not: a request whose body
// has not come whole by the request's deadline (the connection's reading side is shut, so
// that the read under way returns at once), and an event stream whose page has gone (its
// connection closed: the stream ends at once, not at its next write). One thread for all,
// asleep in poll(2) with no timeout while no deadline is near.
class ConnectionWatch {
  public:
    ConnectionWatch() : wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~ConnectionWatch() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        Wake();
        thread_.join();
        ::close(wakeup_);
    }
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // Cuts the reading of `peer`'s connection at `deadline`; the id for EndDeadline.
    int StartDeadline(const Peer& peer, Clock::time_point deadline) {
        std::lock_guard lock(mutex_);
        const int id = ++lastId_;
        deadlines_[id] = {peer, deadline, false};
        Wake();
        return id;
    }
    // True when the deadline came first (the connection reads nothing more).
    bool EndDeadline(int id) {
        std::lock_guard lock(mutex_);
        const bool cut = deadlines_[id].cut;
        deadlines_.erase(id);
        return cut;
    }

    // Calls `gone` once, from the watch's thread, when the other end of `fd` closes.
    int StartHangUpWatch(int fd, std::function<void()> gone) {
        std::lock_guard lock(mutex_);
        const int id = ++lastId_;
        hangUps_[id] = {fd, std::move(gone)};
        Wake();
        return id;
    }
    // After this, `gone` is not called (and is not running).
    void EndHangUpWatch(int id) {
        std::lock_guard lock(mutex_);
        hangUps_.erase(id);
        Wake();  // its descriptor leaves the poll set before the library closes it
    }

  private:
    struct Deadline {
        Peer peer;
        Clock::time_point when;
        bool cut = false;
    };
    struct HangUp {
        int fd = -1;
        std::function<void()> gone;
    };

    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeup_, &one, sizeof one);
    }

    void Run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            std::vector<pollfd> fds = {{wakeup_, POLLIN, 0}};
            std::vector<int> ids = {0};
            for (const auto& [id, hangUp] : hangUps_) {
                fds.push_back({hangUp.fd, POLLRDHUP, 0});
                ids.push_back(id);
            }
            int timeoutMs = -1;
            for (const auto& [id, deadline] : deadlines_) {
                if (!deadline.cut) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline.when - Clock::now())
                                          .count() +
                                      1;
                    const int leftMs = static_cast<int>(std::max<long long>(left, 0));
                    timeoutMs = timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
                }
            }
            lock.unlock();
            ::poll(fds.data(), fds.size(), timeoutMs);
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wakeup_, &count, sizeof count);
            lock.lock();
            // A descriptor whose watch ended while polling may have been closed and reused:
            // only watches still there are acted on.
            for (std::size_t i = 1; i < fds.size(); ++i) {
                const auto hangUp = hangUps_.find(ids[i]);
                if (fds[i].revents != 0 && hangUp != hangUps_.end()) {
                    hangUp->second.gone();
                    hangUps_.erase(hangUp);
                }
            }
            const Clock::time_point now = Clock::now();
            for (auto& [id, deadline] : deadlines_) {
                if (!deadline.cut && deadline.when <= now) {
                    deadline.cut = true;
                    if (const int fd = SocketOf(deadline.peer); fd >= 0) {
                        ::shutdown(fd, SHUT_RD);
                    }
                }
            }
        }
    }

    const int wakeup_;
    std::mutex mutex_;
    std::map<int, Deadline> deadlines_;
    std::map<int, HangUp> hangUps_;
    int lastId_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

// The library keeps one pointer of ours with each connection: here, when the connection's
// first request began (the connection was taken up), as milliseconds of the steady clock
// plus one; 0 once that request is over, since a later one begins when its head has come.
void* StampOfNow() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count();
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(ms + 1));
}

Clock::time_point RequestStart(const mg_request_info* info) {
    const auto stamp = reinterpret_cast<std::intptr_t>(info->conn_data);
    return stamp > 0 ? Clock::time_point(std::chrono::milliseconds(stamp - 1)) : Clock::now();
}

}  // namespace

// One WebSocket connection: its session, its place among the clients once let in, and
// the thread that writes its queue, so that the library's thread for the connection only
// ever reads and no line's event waits for a client.
struct Socket {
    std::unique_ptr<SocketSession> session;
    Peer peer;
    std::shared_ptr<EventClient> client;  // once let in
    std::thread writer;
    int deadline = 0;  // the watch's id while the first message is awaited
};

struct HttpServer::Impl {
    std::unique_ptr<HttpApi> api;
    mg_context* context = nullptr;
    int port = 0;
    std::string address;
    std::mutex activeMutex;
    std::condition_variable activeChanged;
    int active = 0;  // requests being handled
    // Destroyed before the API, whose event hub its watches reach.
    ConnectionWatch watch;
    // WebSocket connections by the library's connection; upgrade requests accepted but not
    // yet ready.
    std::mutex socketsMutex;
    std::map<const mg_connection*, std::shared_ptr<Socket>> sockets;
    std::map<const mg_connection*, HttpRequest> upgrades;

    static int OnRequest(mg_connection* connection, void* data) {
        Impl& impl = *static_cast<Impl*>(data);
        {
            std::lock_guard lock(impl.activeMutex);
            ++impl.active;
        }
        const int status = impl.Serve(connection);
        {
            std::lock_guard lock(impl.activeMutex);
            --impl.active;
        }
        impl.activeChanged.notify_all();
        return status;
    }

    // Ends streams and waits, then gives the requests a moment to answer.
    void Stop() {
        api->Stop();
        {
            // A WebSocket still waiting for its first message ends now, not at its deadline.
            std::lock_guard lock(socketsMutex);
            for (const auto& [connection, socket] : sockets) {
                EndSocket(socket->peer);
            }
        }
        std::unique_lock lock(activeMutex);
        activeChanged.wait_for(lock, std::chrono::milliseconds(kFinishAnswersMs),
                               [this] { return active == 0; });
    }

    static int OnLog(const mg_connection*, const char* message) {
        // Through the program's one writer: a line whole, beside every other part's.
        std::string_view text = message != nullptr ? message : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.remove_suffix(1);
        }
        platform::LogLine("http: " + std::string(text));
        return 1;
    }

    static HttpRequest RequestOf(const mg_request_info* info) {
        HttpRequest request;
        request.method = info->request_method != nullptr ? info->request_method : "";
        request.path = info->local_uri_raw != nullptr ? info->local_uri_raw : "";
        request.version = info->http_version != nullptr ? info->http_version : "";
        for (int i = 0; i < info->num_headers; ++i) {
            request.headers.push_back({info->http_headers[i].name, info->http_headers[i].value});
        }
        return request;
    }

    // Both ways of the connection end: the library's read returns and it closes the
    // connection; a write of ours under way returns at once.
    static void EndSocket(const Peer& peer) {
        if (const int fd = SocketOf(peer); fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }

    // Before the handshake: the same Host and Origin rules as every request, a bounded
    // number of clients. A refused upgrade gets the HTTP side's refusal and is closed.
    static int OnSocketConnect(const mg_connection* connection, void* data) {
        Impl& impl = *static_cast<Impl*>(data);
        const HttpRequest request = RequestOf(mg_get_request_info(connection));
        std::optional<HttpResponse> refusal = impl.api->CheckSocket(request);
        std::lock_guard lock(impl.socketsMutex);
        if (!refusal && impl.sockets.size() + impl.upgrades.size() >= kMaxSocketClients) {
            refusal = HttpResponse{503,
                                   "application/json; charset=utf-8",
                                   "{\"error\": \"too many WebSocket clients\"}\n",
                                   {{"Retry-After", "5"}}};
        }
        if (refusal) {
            // The library's own connection, on its own thread: the answer goes out before
            // the library closes it.
            WriteAll(const_cast<mg_connection*>(connection),
                     ResponseText(*refusal, HttpDate(), false));
            return 1;
        }
        impl.upgrades[connection] = request;
        return 0;
    }

    static void OnSocketReady(mg_connection* connection, void* data) {
        Impl& impl = *static_cast<Impl*>(data);
        auto socket = std::make_shared<Socket>();
        socket->peer = PeerOf(mg_get_request_info(connection));
        {
            std::lock_guard lock(impl.socketsMutex);
            auto upgrade = impl.upgrades.extract(connection);
            socket->session = std::make_unique<SocketSession>(
                *impl.api, upgrade.empty() ? HttpRequest{} : std::move(upgrade.mapped()));
            impl.sockets[connection] = socket;
        }
        if (socket->session->Admitted()) {
            if (!impl.Admit(connection, *socket)) {
                EndSocket(socket->peer);
            }
        } else {
            // The token must come within a request's time, or the connection ends unheard.
            socket->deadline = impl.watch.StartDeadline(
                socket->peer, Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs));
        }
    }

    // The client hears everything from now on: a snapshot first, then every event, from
    // a thread of its own.
    bool Admit(mg_connection* connection, Socket& socket) {
        socket.client = api->Sockets().Join([this] { return api->SocketSnapshot(); });
        if (socket.client == nullptr) {
            return false;
        }
        socket.writer = std::thread([connection, client = socket.client, peer = socket.peer] {
            std::string text;
            bool open = true;
            while (open) {
                switch (client->Wait(text, std::chrono::milliseconds(kEventKeepAliveMs))) {
                    case EventClient::Next::Text:
                        open = mg_websocket_write(connection, MG_WEBSOCKET_OPCODE_TEXT, text.data(),
                                                  text.size()) > 0;
                        break;
                    case EventClient::Next::Idle:
                        break;  // the library pings a quiet client itself
                    case EventClient::Next::Closed:
                        open = false;
                        break;
                }
            }
            // Fallen behind, no longer taking what is written, or the server ending: the
            // connection ends, and with it the library's reading of it.
            EndSocket(peer);
        });
        return true;
    }

    static int OnSocketData(mg_connection* connection, int bits, char* bytes, std::size_t size,
                            void* data) {
        Impl& impl = *static_cast<Impl*>(data);
        std::shared_ptr<Socket> socket;
        {
            std::lock_guard lock(impl.socketsMutex);
            const auto found = impl.sockets.find(connection);
            if (found == impl.sockets.end()) {
                return 0;
            }
            socket = found->second;
        }
        constexpr int kFinalFragment = 0x80;
        const int opcode = bits & 0x0F;
        if (opcode == MG_WEBSOCKET_OPCODE_PING) {
            mg_websocket_write(connection, MG_WEBSOCKET_OPCODE_PONG, bytes, size);
            return 1;
        }
        if (opcode == MG_WEBSOCKET_OPCODE_PONG) {
            return 1;
        }
        // A message in pieces, a binary one, one over the bound, or a close: the end.
        if (opcode != MG_WEBSOCKET_OPCODE_TEXT || (bits & kFinalFragment) == 0 ||
            size > kMaxSocketMessageBytes) {
            return 0;
        }
        std::string reply;
        switch (socket->session->Take(std::string_view(bytes, size), reply)) {
            case SocketSession::Step::Close:
                return 0;
            case SocketSession::Step::Admitted:
                if (socket->deadline != 0) {
                    impl.watch.EndDeadline(socket->deadline);
                    socket->deadline = 0;
                }
                return impl.Admit(connection, *socket) ? 1 : 0;
            case SocketSession::Step::Stay:
                break;
        }
        if (!reply.empty() && socket->client != nullptr) {
            impl.api->Sockets().SendTo(socket->client, std::move(reply));
        }
        return 1;
    }

    static void OnSocketClose(const mg_connection* connection, void* data) {
        Impl& impl = *static_cast<Impl*>(data);
        std::shared_ptr<Socket> socket;
        {
            std::lock_guard lock(impl.socketsMutex);
            impl.upgrades.erase(connection);
            auto found = impl.sockets.extract(connection);
            if (found.empty()) {
                return;
            }
            socket = std::move(found.mapped());
        }
        if (socket->deadline != 0) {
            impl.watch.EndDeadline(socket->deadline);
        }
        if (socket->client != nullptr) {
            // Its writer stops, even in the middle of a write to a client that reads no more.
            impl.api->Sockets().Drop(socket->client);
            EndSocket(socket->peer);
        }
        if (socket->writer.joinable()) {
            socket->writer.join();
        }
    }

    static int OnNewConnection(const mg_connection*, void** data) {
        *data = StampOfNow();
        return 0;
    }

    static void OnRequestEnd(const mg_connection* connection, int) {
        mg_set_user_connection_data(connection, nullptr);
    }

    int Serve(mg_connection* connection) {
        const mg_request_info* info = mg_get_request_info(connection);
        const Clock::time_point deadline =
            RequestStart(info) + std::chrono::milliseconds(kRequestTimeoutMs);
        HttpRequest request;
        request.method = info->request_method != nullptr ? info->request_method : "";
        request.path = info->local_uri_raw != nullptr ? info->local_uri_raw : "";
        request.version = info->http_version != nullptr ? info->http_version : "";
        for (int i = 0; i < info->num_headers; ++i) {
            request.headers.push_back({info->http_headers[i].name, info->http_headers[i].value});
        }
        // Who asks, and whether the body could be taken, are known from the head: a request
        // refused by it has its body left unread, and the connection ends after the answer.
        if (std::optional<HttpResponse> refusal = api->CheckHead(request)) {
            return Answer(connection, request, *refusal, !AnnouncesBody(request));
        }
        const bool bodyRead = !AnnouncesBody(request) || ReadBody(connection, request, deadline);
        const HttpResponse response = api->Handle(request);
        if (response.eventStream) {
            return Stream(connection, request);
        }
        return Answer(connection, request, response, bodyRead);
    }

    // Reads the body, up to kMaxRequestBodyBytes, until `deadline`. True when all of it was
    // read and the connection can take another request.
    bool ReadBody(mg_connection* connection, HttpRequest& request, Clock::time_point deadline) {
        const mg_request_info* info = mg_get_request_info(connection);
        const int watching = watch.StartDeadline(PeerOf(info), deadline);
        // The library leaves this to the handler; without it such a client waits (curl: 1 s).
        if (ExpectsContinue(request)) {
            WriteAll(connection, kContinue);
        }
        bool ended = false;
        char chunk[kReadChunkBytes];
        for (;;) {
            const int got = mg_read(connection, chunk, sizeof chunk);
            if (got < 0) {
                request.bodyCut = true;  // the client went away or stalled mid-body
                break;
            }
            if (got == 0) {
                ended = true;
                break;
            }
            if (request.body.size() + static_cast<std::size_t>(got) > kMaxRequestBodyBytes) {
                request.bodyTooLarge = true;  // a chunked body that kept coming
                break;
            }
            request.body.append(chunk, static_cast<std::size_t>(got));
        }
        const bool late = watch.EndDeadline(watching);
        // The library ends a body that stops short as if it were whole.
        if (info->content_length >= 0 &&
            request.body.size() != static_cast<std::size_t>(info->content_length)) {
            request.bodyCut = true;
        }
        // A chunked body whose reading was cut cannot be told from a whole one.
        if (late && (request.bodyCut || info->content_length < 0)) {
            request.bodyLate = true;
        }
        return ended && !late && !request.bodyCut && !request.bodyTooLarge;
    }

    // Writes the answer in one piece. `bodyRead`: nothing of the request is left unread, so
    // the connection may take another request if the client wants.
    int Answer(mg_connection* connection, const HttpRequest& request, const HttpResponse& response,
               bool bodyRead) {
        const bool keepAlive = bodyRead && AsksToKeepAlive(request) && !response.eventStream;
        if (!keepAlive) {
            mg_disable_keep_alive(connection);
        }
        WriteAll(connection, ResponseText(response, HttpDate(), keepAlive));
        return response.status;
    }

    // The events for one page, until it leaves, falls behind, or the server stops.
    int Stream(mg_connection* connection, const HttpRequest& request) {
        const std::shared_ptr<EventClient> client = api->Events().Join();
        if (client == nullptr) {
            HttpResponse full;
            full.status = 503;
            full.contentType = "application/json; charset=utf-8";
            full.body = "{\"error\": \"too many event streams are open\"}\n";
            full.headers.push_back({"Retry-After", "5"});
            return Answer(connection, request, full, true);
        }
        // A page that goes frees its place at once, however long the stream is quiet.
        EventHub& hub = api->Events();
        const int socket = SocketOf(PeerOf(mg_get_request_info(connection)));
        const int watching =
            socket < 0 ? 0 : watch.StartHangUpWatch(socket, [&hub, client] { hub.Drop(client); });
        HttpResponse head;
        head.status = 200;
        head.contentType = "text/event-stream";
        head.eventStream = true;
        mg_disable_keep_alive(connection);
        bool open = WriteAll(connection, ResponseText(head, HttpDate(), false));
        std::string text;
        while (open) {
            switch (client->Wait(text, std::chrono::milliseconds(kEventKeepAliveMs))) {
                case EventClient::Next::Text:
                    open = WriteAll(connection, text);
                    break;
                case EventClient::Next::Idle:
                    open = WriteAll(connection, kEventKeepAlive);
                    break;
                case EventClient::Next::Closed:
                    open = false;
                    break;
            }
        }
        if (watching != 0) {
            watch.EndHangUpWatch(watching);
        }
        hub.Leave(client);
        return 200;
    }
};

std::unique_ptr<HttpServer> HttpServer::Start(HttpBackend& backend, const ListenAddress& address,
                                              std::string token, std::string& error) {
    if (!address.loopback && token.empty()) {
        error = "listening on " + address.address +
                " lets other machines in: give a token with --token-file";
        return nullptr;
    }
    static std::once_flag initialised;
    std::call_once(initialised, [] { mg_init_library(0); });

    auto impl = std::make_unique<Impl>();
    const std::string ports = address.address + ":" + std::to_string(address.port);
    const std::string threads = std::to_string(kWorkerThreads);
    const std::string timeout = std::to_string(kRequestTimeoutMs);
    const std::string keepAlive = std::to_string(kKeepAliveMs);
    const std::string headSize = std::to_string(kMaxRequestHeadBytes);
    const std::string socketQuiet = std::to_string(kEventKeepAliveMs);
    // No document_root: the library serves no file of its own, only our handler answers.
    // No cross-origin answers: with these empty the library answers no pre-flight request
    // itself, so an OPTIONS request meets the same rules as any other. Small answers go out
    // at once (tcp_nodelay), not held back until the client acknowledges the last one.
    const char* options[] = {
        "listening_ports", ports.c_str(), "num_threads", threads.c_str(), "request_timeout_ms",
        timeout.c_str(), "enable_keep_alive", "yes", "keep_alive_timeout_ms", keepAlive.c_str(),
        "max_request_size", headSize.c_str(), "enable_directory_listing", "no", "tcp_nodelay", "1",
        // A quiet WebSocket is pinged, not closed, after this.
        "websocket_timeout_ms", socketQuiet.c_str(), "enable_websocket_ping_pong", "yes",
        "access_control_allow_origin", "", "access_control_allow_methods", "",
        "access_control_allow_headers", "", nullptr};
    mg_callbacks callbacks{};
    callbacks.log_message = &Impl::OnLog;
    callbacks.init_connection = &Impl::OnNewConnection;
    callbacks.end_request = &Impl::OnRequestEnd;
    char failure[256] = "";
    mg_init_data init{};
    init.callbacks = &callbacks;
    init.user_data = impl.get();
    init.configuration_options = options;
    mg_error_data errorData{};
    errorData.text = failure;
    errorData.text_buffer_size = sizeof failure;
    impl->context = mg_start2(&init, &errorData);
    if (impl->context == nullptr) {
        error = "cannot listen on " + ports + ": " + (failure[0] ? failure : "unknown reason");
        return nullptr;
    }
    mg_server_port bound{};
    if (mg_get_server_ports(impl->context, 1, &bound) < 1) {
        mg_stop(impl->context);
        error = "cannot listen on " + ports;
        return nullptr;
    }
    impl->port = bound.port;
    impl->address = address.address;
    char machine[HOST_NAME_MAX + 1] = "";
    ::gethostname(machine, sizeof machine - 1);
    impl->api = std::make_unique<HttpApi>(
        backend, HttpAccess{HostPolicyFor(address, impl->port, machine), std::move(token)});
    mg_set_request_handler(impl->context, "/", &Impl::OnRequest, impl.get());
    mg_set_websocket_handler(impl->context, "/api/socket", &Impl::OnSocketConnect,
                             &Impl::OnSocketReady, &Impl::OnSocketData, &Impl::OnSocketClose,
                             impl.get());
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
    // Streams and waits end first, so that the library's workers can all return.
    impl_->Stop();
    mg_stop(impl_->context);
}

int HttpServer::Port() const {
    return impl_->port;
}

std::string HttpServer::Url() const {
    return "http://" + impl_->address + ":" + std::to_string(impl_->port) + "/";
}
