#pragma once

#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "device_link/ShareProtocol.h"

class QSocketNotifier;
namespace device_link {
class FrameSink;
class TSerialPort;
}  // namespace device_link

// Shares the window's open port with the other programs of the same user (and root): while
// a port is open, its share socket takes commands from lcdwall-send, and each sender's
// commands go out whole through the window's own send path, after whatever the operator
// started and before what the operator does next, with the controller's pauses kept
// between all frames. Nothing here blocks the window: a sender is read as its bytes come,
// within a time limit, and one that reads no replies is dropped. Whatever callers do, it
// serves at most platform::kMaxShareCallers at once, waits instead of spinning when the
// process has no descriptor to spare, and listens again every platform::kShareRetryMs
// while the socket's name is taken. With LCDWALL_TRACE=1 each command another program
// hands over is traced with its sender, and refused callers at a bounded rate.
class PanelShareListener : public QObject {
    Q_OBJECT
  public:
    PanelShareListener(device_link::TSerialPort& port, device_link::FrameSink& line,
                       QObject* parent = nullptr);
    ~PanelShareListener() override;

    // Listens on the share socket of the open port, and stops when none is open; call
    // whenever the port opens or closes.
    void Follow();

  private:
    struct Client;
    void Accept();
    void Read(std::uint64_t id);
    void RunUnit(std::uint64_t id);
    void Reply(Client& client, const std::string& text);
    void Drop(std::uint64_t id);
    void UpdateListening();  // waits for callers only while there is room for one
    void SayRefusals();

    device_link::TSerialPort& port_;
    device_link::FrameSink& line_;
    int listenFd_ = -1;
    std::string listening_;  // the identity listened for
    QSocketNotifier* listenNotifier_ = nullptr;
    bool listenFailureSaid_ = false;
    bool acceptPaused_ = false;  // no descriptor to spare a moment ago
    device_link::RefusalLog refusals_;
    std::map<std::uint64_t, std::unique_ptr<Client>> clients_;
    std::uint64_t nextId_ = 1;
};
