#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "support/Bytes.h"

namespace testing_support {

// A network gateway written for a test, on 127.0.0.1, for what no real one does on demand:
// one that notifies without end, one that stops reading. It serves one client at a time; a
// further client that comes meanwhile is counted and closed at once (ser2net's answer).
//  - raw (tcp://): takes the client's bytes as they are;
//  - RFC 2217 (rfc2217://): agrees to every Telnet option asked for, acknowledges each
//    COM-PORT-OPTION setting as asked, takes the doubling out of the data; and, once told
//    to, sends modem-state notifications (as a gateway does by itself) as fast as the
//    client takes them.
// A gateway that does not read gets a small receive buffer from the start, so that its
// window shuts after about 2 KB; what was sent to it can be read once the client has gone. Nothing
// of the program under test is used here.
class FakeGateway {
  public:
    struct Options {
        bool rfc2217 = false;
        bool reads = true;  // false: never reads the client's bytes (until ReadWhatIsLeft)
    };

    explicit FakeGateway(Options options);  // listening once made; fails the test if not
    ~FakeGateway();
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    // "tcp://127.0.0.1:PORT" or "rfc2217://127.0.0.1:PORT".
    std::string Address() const;
    int Port() const { return port_; }

    // Clients accepted so far, the one served and those turned away.
    int Connections() const { return connections_.load(); }
    // Whether a client has come through the RFC 2217 negotiation (every setting answered).
    bool WaitForNegotiation(int waitMs);
    // The client's data so far.
    Bytes Received();
    bool WaitForReceived(std::size_t count, int waitMs);
    // Sends `bytes` of modem-state notifications (whole ones, rounded up) to the client that
    // came through the negotiation; WaitForFlood waits until they have all gone.
    void StartFlood(std::uint64_t bytes);
    std::uint64_t Flooded() const { return flooded_.load(); }
    bool WaitForFlood(int waitMs);
    // A gateway that did not read starts reading: everything the client sent until it went,
    // waiting at most waitMs for its end.
    Bytes ReadWhatIsLeft(int waitMs);

  private:
    void Serve();
    void Accept();
    void ReadClient();
    void Flood();
    void TakeIn(const unsigned char* bytes, std::size_t count);
    void Answer(const Bytes& reply);
    void EndClient();

    Options options_;
    std::atomic<std::uint64_t> floodTarget_{0};
    int listenFd_ = -1;
    int port_ = 0;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int client_ = -1;  // the serving thread's alone
    std::atomic<bool> stop_{false};
    std::atomic<bool> reading_{true};
    std::atomic<int> connections_{0};
    std::atomic<std::uint64_t> flooded_{0};

    // The Telnet reader's state (RFC 2217 only).
    enum class State { Data, Iac, Verb, Sb, SbIac };
    State state_ = State::Data;
    unsigned char verb_ = 0;
    Bytes sb_;
    int settingsAnswered_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    Bytes received_;
    bool negotiated_ = false;
    bool clientEnded_ = false;
    std::thread thread_;
};

}  // namespace testing_support
