#include "app/ShutdownSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace app {
namespace {

sigset_t ShutdownSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void ShutdownSignals::Block() {
    const sigset_t set = ShutdownSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ShutdownSignals::ShutdownSignals(QObject* parent) : QObject(parent) {
    const sigset_t set = ShutdownSet();
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ShutdownSignals::Arrived);
}

ShutdownSignals::~ShutdownSignals() {
    if (fd_ >= 0) {
        delete notifier_;
        ::close(fd_);
    }
}

void ShutdownSignals::Arrived() {
    signalfd_siginfo info{};
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    // Ends the main loop and any modal box's loop above it, at once: queued behind a send
    // it could wait for a box the operator has not closed. A caption under way still
    // finishes with its pauses whole (the live pause waits them out without a loop).
    QCoreApplication::exit(0);
}

}  // namespace app
