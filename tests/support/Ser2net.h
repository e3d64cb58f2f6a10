#pragma once

#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

namespace testing_support {

// Debian's ser2net in front of a pseudo-terminal, as a wall's gateway: one raw TCP accepter
// and one telnet(rfc2217) accepter, both on loopback (127.0.0.1, or ::1) on ports of their
// own, the line
// configured at 9600n81 so that only an RFC 2217 negotiation can bring it to another speed.
// ser2net's defaults otherwise: one client per accepter, a second one turned away.
class Ser2net {
  public:
    enum class Accepter { RawTcp, Rfc2217 };

    enum class Loopback { Ipv4, Ipv6 };

    // Started; fails the test if it does not.
    explicit Ser2net(const PseudoTerminal& line, Loopback loopback = Loopback::Ipv4);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // "tcp://127.0.0.1:PORT" or "rfc2217://127.0.0.1:PORT" ("[::1]" on IPv6).
    std::string Address(Accepter accepter) const;
    int Port(Accepter accepter) const;

    // Ends the gateway (its clients' connections close with it), and starts it again on
    // the same ports.
    void Stop();
    void Start();

  private:
    TempDir dir_;
    std::string host_;  // as an address names it
    std::string config_;
    int rawPort_ = 0;
    int telnetPort_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// A TCP port on 127.0.0.1 that nothing listens on now.
int FreeLoopbackPort();
// Whether something listens on this TCP port, on any local address, IPv4 or IPv6.
bool ListeningOnPort(int port);

}  // namespace testing_support
