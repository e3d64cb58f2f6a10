#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SerialApi.h"

namespace platform {

// The bounded waits of a network line, in milliseconds.
struct NetworkWaits {
    int resolveMs = 5000;  // the host name's addresses
    int connectMs = 3000;  // a connection to one of them (all share this wait)
    int answerMs = 3000;   // the gateway's answers to the RFC 2217 negotiation
    // How long a raw TCP gateway is given to close a connection it turns away. Nothing
    // else tells a busy ser2net from one that accepted: on a raw line it says nothing.
    int turnAwayMs = 150;
};

// The serial seam on a line behind a network gateway: a device named "tcp://HOST:PORT"
// (bytes pass through; the gateway's own configuration sets its line) or
// "rfc2217://HOST:PORT" (Telnet COM-PORT-OPTION: we set the gateway's line and check what
// it acknowledges). See NetworkAddress.h for the forms.
//
// The handle is the connected socket, so a caller can watch it like a tty's descriptor.
// Every step has a bounded wait: resolving the name, connecting, the gateway's answers.
// Bytes written one at a time are collected, with every 0xFF doubled on an RFC 2217 line,
// and leave as one segment (no Nagle delay) when the frame is drained; the drain waits,
// within its limit, until they have all left for the gateway, so that pauses after a
// frame run from its end as on a local line. A connection that the gateway closes or resets, or
// that TCP keep-alive finds dead, has gone. Our programs hold an address one at a time (a
// flock on a file in the lock folder); a gateway that closes a new connection at once
// (ser2net's answer to a second client) is reported as busy. Only connects out: never
// listens.
class NetworkSerialApi final : public SerialApi {
  public:
    // `lineBaudRate`: the speed an RFC 2217 gateway is asked to set at every open, with 8
    // data bits, no parity, one stop bit and no flow control, as a local open sets its line.
    explicit NetworkSerialApi(int lineBaudRate, NetworkWaits waits = {});
    ~NetworkSerialApi() override;
    NetworkSerialApi(const NetworkSerialApi&) = delete;
    NetworkSerialApi& operator=(const NetworkSerialApi&) = delete;

    OpenResult OpenDevice(const std::string& devicePath) override;
    bool GetLineSettings(SerialHandle handle, LineSettings& settings) override;
    bool SetLineSettings(SerialHandle handle, const LineSettings& settings) override;
    void Purge(SerialHandle handle, PurgeQueues queues) override;
    WriteResult WriteByte(SerialHandle handle, unsigned char byte, int waitMs) override;
    WriteResult Drain(SerialHandle handle, int limitMs) override;
    bool HasGone(SerialHandle handle) override;
    void ClosePort(SerialHandle handle) override;
    int BytesWaiting(SerialHandle handle) override;
    bool WaitForInput(SerialHandle handle, int limitMs) override;
    ReadResult Read(SerialHandle handle, void* buffer, int count) override;

  private:
    struct Connection;  // socket, lock, Telnet state and buffers; defined with the code
    Connection* Find(SerialHandle handle);

    int lineBaudRate_;
    NetworkWaits waits_;
    // Ports open and close on several threads at once (a group send, lcdwall-serve's
    // lines); each connection itself is used by the one thread that holds its port.
    std::mutex connectionsMutex_;
    std::map<SerialHandle, std::unique_ptr<Connection>> connections_;
};

// The name of the lock file that keeps a second program of ours off the gateway port at
// `host` (numeric) and `port`, inside the lock folder (see UucpLock.h). It is readable by
// all; one that is there and that a program may not open counts as held.
std::string NetworkLockName(const std::string& numericHost, int port);

// The lock files (paths in the lock folder) that guard the line at `address`
// ("tcp://HOST:PORT" and the like): one for each address its host has, a host name being
// resolved within waitMs. Whoever holds the line holds an flock on one of them. None when
// `address` is no well-formed address or its host does not resolve in time.
std::vector<std::string> NetworkLockPaths(const std::string& address, int waitMs);

}  // namespace platform
