/*
 * Runs ser2net as a child process on two loopback ports that the kernel picked, with a YAML
 * configuration written into a temporary folder of its own. The ports, host and configuration are
 * fixed once in the constructor, and only the process comes and goes: Start launches it and polls
 * the kernel's TCP tables until both ports listen, and Stop ends it. Because of this, a Start
 * after a Stop serves the same addresses again.
 */
#include "support/Ser2net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace testing_support {
namespace {

constexpr int kStartLimitMs = 10000;
constexpr int kStopGraceMs = 3000;

}  // namespace

int FreeLoopbackPort() {
    // sin_port stays 0 from the zero-initialised address, so bind lets the kernel choose a port,
    // and getsockname reads back which one it chose; any failing call leaves the result at 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

bool ListeningOnPort(int port) {
    // /proc/net/tcp and tcp6: "sl local_address rem_address st ...", the address and port
    // in hex after a colon, 0A = LISTEN.
    char wanted[16];
    // The port is written as four upper-case hex digits after a colon, so port 2000 becomes
    // ":07D0" and is matched against the end of the local address field.
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            // Each table's header line also splits into four words, but its fourth is never "0A",
            // so it is passed over.
            if (fields >> slot >> local >> remote >> state && local.ends_with(wanted) &&
                state == "0A") {
                return true;
            }
        }
    }
    return false;
}

Ser2net::Ser2net(const PseudoTerminal& line, Loopback loopback) {
    const std::string listenOn = loopback == Loopback::Ipv6 ? "::1" : "127.0.0.1";
    // host_ is bracketed on IPv6 because it goes into URLs, while listenOn stays bare because
    // ser2net's accepter takes the plain address.
    host_ = loopback == Loopback::Ipv6 ? "[::1]" : "127.0.0.1";
    rawPort_ = FreeLoopbackPort();
    telnetPort_ = FreeLoopbackPort();
    config_ = dir_.File("ser2net.yaml");
    std::ostringstream yaml;
    yaml << "%YAML 1.1\n---\n"
         << "connection: &raw\n"
         << "  accepter: tcp," << listenOn << "," << rawPort_ << "\n"
         << "  connector: serialdev," << line.SlavePath() << ",9600n81,local\n"
         << "connection: &rfc2217\n"
         << "  accepter: telnet(rfc2217),tcp," << listenOn << "," << telnetPort_ << "\n"
         << "  connector: serialdev," << line.SlavePath() << ",9600n81,local\n";
    // Written once here; every Start passes this same file to ser2net, which is why a restart
    // keeps the ports.
    WriteFileBytes(config_, yaml.str());
    Start();
}

Ser2net::~Ser2net() {
    Stop();
}

std::string Ser2net::Address(Accepter accepter) const {
    return (accepter == Accepter::RawTcp ? "tcp://" : "rfc2217://") + host_ + ":" +
           std::to_string(Port(accepter));
}

int Ser2net::Port(Accepter accepter) const {
    return accepter == Accepter::RawTcp ? rawPort_ : telnetPort_;
}

void Ser2net::Stop() {
    if (process_) {
        process_->Stop(kStopGraceMs);
        // Resetting the pointer makes a second Stop, or the destructor after a Stop, do nothing.
        process_.reset();
    }
}

void Ser2net::Start() {
    ChildOptions options;
    // -n: in the foreground, ours to stop. -u: no UUCP lock files, which the test's user
    // may not be allowed to write where ser2net puts them.
    options.argv = {"ser2net", "-n", "-u", "-c", config_};
    options.stderrPath = dir_.File("ser2net.log");
    process_ = std::make_unique<ChildProcess>(options);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
    // Polls every 10 ms until both ports listen, and gives up when the process has exited or 10 s
    // have passed.
    while (!(ListeningOnPort(rawPort_) && ListeningOnPort(telnetPort_))) {
        if (!process_->Running() || std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "ser2net did not start listening on ports " << rawPort_ << " and "
                          << telnetPort_ << ":\n"
                          << ReadFileBytes(dir_.File("ser2net.log"));
            // The test is marked failed but goes on; process_ stays set, so the destructor still
            // stops whatever was started.
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace testing_support
