#pragma once

#include <QObject>

class QSocketNotifier;

namespace app {

// An orderly end on SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C, the end of a login
// session): the event loops end and main() returns, so the windows close and the serial
// port is released as on a normal exit, exit status 0.
//
// The signals are blocked in every thread and read from a signalfd by the event loop; no
// code runs inside a signal handler.
class ShutdownSignals : public QObject {
  public:
    // Blocks the signals. Call first in main(), before any thread exists: threads inherit
    // the mask, so none of them takes the signal in the default way.
    static void Block();

    // Starts listening; needs the application object. Should that fail, the signals are
    // let through again to end the program the default way rather than be lost.
    explicit ShutdownSignals(QObject* parent = nullptr);
    ~ShutdownSignals() override;
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  private:
    void Arrived();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace app
