/*
 * Sets up and drives the MQTT test world: a broker child process with its own certificates,
 * password file and two loopback listeners, and a peer child process driven over a pipe. A Broker
 * is ready once its constructor returns, and a Peer once its subscriptions are in place. Both
 * children share nothing but files in their own temporary folders: the broker writes its log
 * there, and the peer appends one JSON line per event. The test reads those files again and again,
 * polling until a deadline, to learn what happened.
 */
#include "MqttFixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/Json.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;
// Bound on every wait for a child to come up or confirm something: broker start, peer subscription
// and each publish.
constexpr int kStartMs = 20000;
// Bound on each single openssl or password-tool run.
constexpr int kToolMs = 60000;

// A loopback port nobody listens on now.
int FreePort() {
    // Binding with port 0 makes the kernel pick an unused port, which getsockname then reports;
    // the socket is closed again, so the port is only free, not reserved.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// True only while something listens on the port, since a loopback connect to a closed port is
// refused at once.
bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Runs one setup tool in `where` and fails the test with its exit status and stderr unless it
// ended cleanly.
void Run(const std::vector<std::string>& argv, const std::string& where) {
    ChildOptions options;
    options.argv = argv;
    options.workingDirectory = where;
    const CommandResult result = RunCommand(options, kToolMs);
    ASSERT_TRUE(result.status.Clean()) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": "
                                       << Describe(result.status) << "\n"
                                       << result.errorOutput;
}

// A certificate authority, and a certificate for the broker on 127.0.0.1 signed by it.
void MakeAuthority(const std::string& dir, const std::string& name) {
    // Writes name.key (an unencrypted P-256 key) and name.pem (a self-signed certificate valid for
    // two days) into dir.
    Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj",
         "/CN=" + name},
        dir);
}

}  // namespace

Broker::Broker() {
    const std::string dir = dir_.Path();
    MakeAuthority(dir, "ca");
    MakeAuthority(dir, "other-ca");
    // The broker's own key and signing request, later signed by "ca" only; "other-ca" signs
    // nothing and serves as the untrusted authority.
    Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
        dir);
    WriteFileBytes(dir_.File("server.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // -CAcreateserial also leaves a ca.srl file in dir.
    Run({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
        dir);
    // -c creates the password file, so the holder must come first; the peer's line is then added
    // to it.
    Run({"mosquitto_passwd", "-b", "-c", "passwords", kHolderUser, kHolderPassword}, dir);
    Run({"mosquitto_passwd", "-b", "passwords", kPeerUser, kPeerPassword}, dir);
    // One line of user, colon, password; the holder's password itself holds a colon and a blank.
    WriteFileBytes(CredentialsFile(), std::string(kHolderUser) + ":" + kHolderPassword + "\n");
    WriteFileBytes(WrongCredentialsFile(), std::string(kHolderUser) + ":not-the-password\n");

    // Both ports are chosen once, so a Start after Stop reuses them and clients keep their URLs.
    port_ = FreePort();
    tlsPort_ = FreePort();
    // Run as whoever runs the test (root would otherwise become user mosquitto, who cannot
    // enter the test's folder); nothing kept on disk, so a restart forgets every retained
    // message.
    const passwd* self = ::getpwuid(::getuid());
    // With per_listener_settings false, the password file and the ban on anonymous clients cover
    // both listeners. The cafile, certfile and keyfile lines follow the second listener line, so
    // only tlsPort_ speaks TLS.
    std::ostringstream config;
    config << "user " << (self ? self->pw_name : "root") << "\n"
           << "persistence false\n"
           << "per_listener_settings false\n"
           << "allow_anonymous false\n"
           << "password_file " << dir_.File("passwords") << "\n"
           << "log_dest stderr\n"
           << "listener " << port_ << " 127.0.0.1\n"
           << "listener " << tlsPort_ << " 127.0.0.1\n"
           << "cafile " << CaFile() << "\n"
           << "certfile " << dir_.File("server.pem") << "\n"
           << "keyfile " << dir_.File("server.key") << "\n";
    WriteFileBytes(dir_.File("mosquitto.conf"), config.str());
    Start();
}

Broker::~Broker() {
    Stop();
}

void Broker::Start() {
    ChildOptions options;
    options.argv = {"mosquitto", "-c", dir_.File("mosquitto.conf")};
    options.stderrPath = dir_.File("broker.log");
    child_ = std::make_unique<ChildProcess>(options);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
    // Ends early if the broker exits, so a bad configuration fails at once with its log rather
    // than after the whole bound.
    while (Clock::now() < deadline && child_->Running() && !(Accepts(port_) && Accepts(tlsPort_))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(Accepts(port_) && Accepts(tlsPort_)) << "the broker did not start:\n" << Log();
}

void Broker::Stop() {
    if (child_) {
        // The child is given 5000 ms to end; reset leaves child_ empty so the destructor does
        // nothing after an explicit Stop.
        child_->Stop(5000);
        child_.reset();
    }
}

std::string Broker::Url() const {
    return "mqtt://127.0.0.1:" + std::to_string(port_);
}

std::string Broker::TlsUrl() const {
    return "mqtts://127.0.0.1:" + std::to_string(tlsPort_);
}

std::string Broker::Log() const {
    return ReadFileBytes(dir_.File("broker.log"));
}

Peer::Peer(const Broker& broker, const std::vector<std::string>& filters) {
    // A peer that died must fail the test, not end it: its pipe's end then says EPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return;
    }
    commands_ = pipe[1];
    ChildOptions options;
    options.argv = {"/usr/bin/python3",
                    LCDWALL_MQTT_PEER,
                    std::to_string(broker.Port()),
                    std::to_string(pipe[0]),
                    "--user",
                    kPeerUser,
                    "--password",
                    kPeerPassword};
    // The filters follow the fixed arguments, one argument each.
    options.argv.insert(options.argv.end(), filters.begin(), filters.end());
    options.inheritedFds = {pipe[0]};
    options.stdoutPath = dir_.File("messages");
    options.stderrPath = dir_.File("stderr");
    child_ = std::make_unique<ChildProcess>(options);
    ::close(pipe[0]);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
    while (Clock::now() < deadline && child_->Running() &&
           ReadFileBytes(dir_.File("messages")).find("\"subscribed\"") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On failure both the peer's output so far and its stderr are shown.
    EXPECT_NE(ReadFileBytes(dir_.File("messages")).find("\"subscribed\""), std::string::npos)
        << ReadFileBytes(dir_.File("messages")) << ReadFileBytes(dir_.File("stderr"));
}

Peer::~Peer() {
    // Closing our end lets the child's reads reach end of file; the child is then waited on for up
    // to 5000 ms.
    if (commands_ >= 0) {
        ::close(commands_);
    }
    if (child_) {
        child_->WaitForExit(5000);
    }
}

void Peer::Publish(const std::string& topic, const std::string& payload, bool retain) {
    // One order per line; topic and payload are JSON-quoted so newlines or quotes in them cannot
    // split the line.
    const std::string order = "{\"topic\": " + JsonQuoted(topic) +
                              ", \"payload\": " + JsonQuoted(payload) +
                              ", \"retain\": " + (retain ? "true" : "false") + "}\n";
    std::size_t at = 0;
    // Loops over partial writes; a write of zero or less (EPIPE once the peer died) fails the
    // test.
    while (at < order.size()) {
        const ssize_t put = ::write(commands_, order.data() + at, order.size() - at);
        ASSERT_GT(put, 0) << "the peer is gone: " << ReadFileBytes(dir_.File("stderr"));
        at += static_cast<std::size_t>(put);
    }
    // Taken by the broker once the peer says so.
    ++published_;
    // The count of "published" lines must reach published_, so each call waits for its own
    // confirmation: after two earlier publishes, a third waits for three such lines.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
    for (;;) {
        int count = 0;
        for (const std::string& line : Lines()) {
            count += line.starts_with("{\"published\"") ? 1 : 0;
        }
        if (count >= published_) {
            return;
        }
        ASSERT_LT(Clock::now(), deadline) << "the broker did not take a message to " << topic;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Rereads the whole output file each time; nothing is cached.
std::vector<std::string> Peer::Lines() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFileBytes(dir_.File("messages")));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Only lines with a topic count, so status lines such as "subscribed" or "published" never shift
// the indexes callers pass as `from`.
std::vector<PeerMessage> Peer::Messages() {
    std::vector<PeerMessage> messages;
    for (const std::string& line : Lines()) {
        const std::optional<JsonValue> json = ParseJson(line);
        if (json && json->Has("topic")) {
            messages.push_back(
                {(*json)["topic"].string, (*json)["payload"].string, (*json)["retain"].boolean});
        }
    }
    return messages;
}

std::optional<PeerMessage> Peer::WaitFor(const std::function<bool(const PeerMessage&)>& matches,
                                         int timeoutMs, std::size_t from) {
    // The messages are checked at least once even when timeoutMs is 0; a `from` beyond the end
    // simply matches nothing until more arrive.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::vector<PeerMessage> messages = Messages();
        for (std::size_t i = from; i < messages.size(); ++i) {
            if (matches(messages[i])) {
                return messages[i];
            }
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<PeerMessage> Peer::WaitForTopic(const std::string& topic, int timeoutMs,
                                              std::size_t from) {
    // Capturing topic by reference holds because WaitFor returns before this call does.
    return WaitFor([&](const PeerMessage& m) { return m.topic == topic; }, timeoutMs, from);
}

}  // namespace testing_support
