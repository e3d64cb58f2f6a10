#pragma once

// What the MQTT tests run against: Debian's mosquitto broker on loopback with a
// configuration of the test's own (a password file, a plain listener and a TLS listener
// whose certificate authority the test makes with openssl), and the automation's side, a
// client in Debian's python3-paho-mqtt that reports every message it gets and publishes
// what the test tells it to.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace testing_support {

// The broker's accounts: lcdwall-serve's and the automation's.
inline constexpr char kHolderUser[] = "lcdwall";
inline constexpr char kHolderPassword[] = "wall:pass word";  // ':' and a blank kept
inline constexpr char kPeerUser[] = "automation";
inline constexpr char kPeerPassword[] = "peer-secret";

class Broker {
  public:
    Broker();  // makes the certificates and the password file, and starts the broker
    ~Broker();

    void Start();  // again after Stop, on the same ports
    void Stop();

    int Port() const { return port_; }
    int TlsPort() const { return tlsPort_; }
    std::string Url() const;     // mqtt://127.0.0.1:PORT
    std::string TlsUrl() const;  // mqtts://127.0.0.1:TLSPORT
    std::string CaFile() const { return dir_.File("ca.pem"); }
    std::string WrongCaFile() const { return dir_.File("other-ca.pem"); }
    // Files for --mqtt-credentials: the holder's account, and a wrong password.
    std::string CredentialsFile() const { return dir_.File("credentials"); }
    std::string WrongCredentialsFile() const { return dir_.File("wrong-credentials"); }
    std::string Log() const;

  private:
    TempDir dir_;
    int port_ = 0;
    int tlsPort_ = 0;
    std::unique_ptr<ChildProcess> child_;
};

// One message as the automation got it.
struct PeerMessage {
    std::string topic;
    std::string payload;
    bool retain = false;
};

class Peer {
  public:
    // Connects to the broker's plain listener as kPeerUser and subscribes to `filters`;
    // fails the test unless it is subscribed within a bound.
    Peer(const Broker& broker, const std::vector<std::string>& filters);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Publishes at QoS 1 and waits until the broker has taken it.
    void Publish(const std::string& topic, const std::string& payload, bool retain = false);

    std::vector<PeerMessage> Messages();  // every one so far
    // The first message from index `from` on that `matches`, once it came within
    // timeoutMs; nullopt otherwise.
    std::optional<PeerMessage> WaitFor(const std::function<bool(const PeerMessage&)>& matches,
                                       int timeoutMs, std::size_t from = 0);
    std::optional<PeerMessage> WaitForTopic(const std::string& topic, int timeoutMs,
                                            std::size_t from = 0);

  private:
    std::vector<std::string> Lines();
    TempDir dir_;
    int commands_ = -1;  // our end of the pipe it reads orders from
    int published_ = 0;
    std::unique_ptr<ChildProcess> child_;
};

}  // namespace testing_support
