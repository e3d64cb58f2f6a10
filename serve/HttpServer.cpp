#include "serve/HttpServer.h"

#include <civetweb.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "serve/HttpApi.h"

namespace {

// Each connection has a worker thread while it is open: room for every event stream and as
// many requests again.
constexpr int kWorkerThreads = static_cast<int>(kMaxEventClients) + 32;
constexpr int kReadChunkBytes = 4096;
// On stopping, requests that were told so get this long to write their answer before the
// library stops writing altogether.
constexpr int kFinishAnswersMs = 2000;

// Writes all of `text`; false when the client is gone or stalled past the write timeout.
bool WriteAll(mg_connection* connection, std::string_view text) {
    return text.empty() ||
           mg_write(connection, text.data(), text.size()) == static_cast<int>(text.size());
}

}  // namespace

struct HttpServer::Impl {
    std::unique_ptr<HttpApi> api;
    mg_context* context = nullptr;
    int port = 0;
    std::string address;
    std::mutex activeMutex;
    std::condition_variable activeChanged;
    int active = 0;  // requests being handled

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
        std::unique_lock lock(activeMutex);
        activeChanged.wait_for(lock, std::chrono::milliseconds(kFinishAnswersMs),
                               [this] { return active == 0; });
    }

    static int OnLog(const mg_connection*, const char* message) {
        std::fprintf(stderr, "lcdwall-serve: http: %s\n", message);
        return 1;
    }

    int Serve(mg_connection* connection) {
        const mg_request_info* info = mg_get_request_info(connection);
        HttpRequest request;
        request.method = info->request_method != nullptr ? info->request_method : "";
        request.path = info->local_uri_raw != nullptr ? info->local_uri_raw : "";
        for (int i = 0; i < info->num_headers; ++i) {
            request.headers.push_back({info->http_headers[i].name, info->http_headers[i].value});
        }
        bool bodyLeft = false;
        if (info->content_length > static_cast<long long>(kMaxRequestBodyBytes)) {
            request.bodyTooLarge = true;  // not read at all
            bodyLeft = true;
        } else {
            char chunk[kReadChunkBytes];
            for (;;) {
                const int got = mg_read(connection, chunk, sizeof chunk);
                if (got < 0) {
                    request.bodyCut = true;  // the client went away or stalled mid-body
                    break;
                }
                if (got == 0) {
                    break;
                }
                if (request.body.size() + static_cast<std::size_t>(got) > kMaxRequestBodyBytes) {
                    request.bodyTooLarge = true;  // a chunked body that kept coming
                    bodyLeft = true;
                    break;
                }
                request.body.append(chunk, static_cast<std::size_t>(got));
            }
            // The library ends a body that stops short as if it were whole.
            if (info->content_length >= 0 &&
                request.body.size() != static_cast<std::size_t>(info->content_length) &&
                !request.bodyTooLarge) {
                request.bodyCut = true;
            }
        }

        const HttpResponse response = api->Handle(request);
        if (response.eventStream) {
            return Stream(connection);
        }
        mg_response_header_start(connection, response.status);
        if (!response.contentType.empty()) {
            mg_response_header_add(connection, "Content-Type", response.contentType.c_str(), -1);
        }
        const std::string length = std::to_string(response.body.size());
        mg_response_header_add(connection, "Content-Length", length.c_str(), -1);
        mg_response_header_add(connection, "Cache-Control", "no-store", -1);
        mg_response_header_add(connection, "X-Content-Type-Options", "nosniff", -1);
        for (const HttpHeader& header : response.headers) {
            mg_response_header_add(connection, header.name.c_str(), header.value.c_str(), -1);
        }
        // A body left unread would be taken for the next request on this connection.
        if (bodyLeft) {
            mg_disable_keep_alive(connection);
        }
        mg_response_header_send(connection);
        WriteAll(connection, response.body);
        return response.status;
    }

    // The events for one page, until it leaves, falls behind, or the server stops.
    int Stream(mg_connection* connection) {
        const std::shared_ptr<EventClient> client = api->Events().Join();
        if (client == nullptr) {
            const std::string body = "{\"error\": \"too many event streams are open\"}\n";
            mg_response_header_start(connection, 503);
            mg_response_header_add(connection, "Content-Type", "application/json; charset=utf-8",
                                   -1);
            mg_response_header_add(connection, "Content-Length",
                                   std::to_string(body.size()).c_str(), -1);
            mg_response_header_add(connection, "Retry-After", "5", -1);
            mg_response_header_send(connection);
            WriteAll(connection, body);
            return 503;
        }
        mg_response_header_start(connection, 200);
        mg_response_header_add(connection, "Content-Type", "text/event-stream", -1);
        mg_response_header_add(connection, "Cache-Control", "no-store", -1);
        mg_response_header_add(connection, "X-Content-Type-Options", "nosniff", -1);
        mg_response_header_add(connection, "Connection", "close", -1);
        mg_response_header_send(connection);
        bool open = WriteAll(connection, EventStreamPreamble());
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
        api->Events().Leave(client);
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
    // No document_root: the library serves no file of its own, only our handler answers.
    const char* options[] = {"listening_ports",
                             ports.c_str(),
                             "num_threads",
                             threads.c_str(),
                             "request_timeout_ms",
                             timeout.c_str(),
                             "enable_keep_alive",
                             "yes",
                             "keep_alive_timeout_ms",
                             keepAlive.c_str(),
                             "max_request_size",
                             headSize.c_str(),
                             "enable_directory_listing",
                             "no",
                             nullptr};
    mg_callbacks callbacks{};
    callbacks.log_message = &Impl::OnLog;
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
