#include "app/LivePause.h"

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <utility>
#include <vector>

#include "platform/Sleep.h"

namespace app {
namespace {

struct SendState {
    bool inPause = false;
    bool underWay = false;
    bool busyCursorShown = false;
    QTimer* busyTimer = nullptr;  // owned by the application object
    std::vector<std::function<void()>> afterSend;
};

SendState& State() {
    static SendState state;
    return state;
}

void ShowBusyCursor() {
    SendState& state = State();
    if (state.underWay && !state.busyCursorShown) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        state.busyCursorShown = true;
    }
}

void BeginSend() {
    SendState& state = State();
    state.underWay = true;
    if (state.busyTimer == nullptr) {
        state.busyTimer = new QTimer(QCoreApplication::instance());
        state.busyTimer->setSingleShot(true);
        QObject::connect(state.busyTimer, &QTimer::timeout, &ShowBusyCursor);
        // The application object takes the timer with it; a later one gets a new timer.
        QObject::connect(state.busyTimer, &QObject::destroyed, [] { State().busyTimer = nullptr; });
    }
    state.busyTimer->start(kBusyCursorAfterMs);
}

// Runs from the event queue. Inside a later pause of the same action it finds that pause
// running and leaves the send under way; the first time it runs outside a pause, the
// handler that sent has returned.
void EndSendIfOver() {
    SendState& state = State();
    if (state.inPause || !state.underWay) {
        return;
    }
    state.underWay = false;
    if (state.busyTimer != nullptr) {
        state.busyTimer->stop();
    }
    if (state.busyCursorShown) {
        state.busyCursorShown = false;
        QGuiApplication::restoreOverrideCursor();
    }
    std::vector<std::function<void()>> actions = std::exchange(state.afterSend, {});
    for (const auto& action : actions) {
        action();
    }
}

bool OnWindowThread() {
    QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

}  // namespace

void InstallLivePause() {
    platform::SetSleepHook(&LivePause);
}

void RemoveLivePause() {
    platform::SetSleepHook({});
}

void LivePause(unsigned milliseconds) {
    SendState& state = State();
    if (state.inPause || !OnWindowThread()) {
        platform::BlockingSleep(milliseconds);
        return;
    }
    state.inPause = true;
    if (!state.underWay) {
        BeginSend();
    }
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The elapsed time is counted in whole milliseconds cut short, so the pause never ends
    // early, whatever the timer's own rounding.
    auto remainingMs = [&] { return static_cast<qint64>(milliseconds) - clock.elapsed(); };
    for (qint64 remaining = remainingMs(); remaining > 0; remaining = remainingMs()) {
        deadline.start(static_cast<int>(remaining));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (deadline.isActive()) {
            // The loop did not run (the application is quitting): wait out the rest.
            deadline.stop();
            const qint64 rest = remainingMs();
            if (rest > 0) {
                platform::BlockingSleep(static_cast<unsigned>(rest));
            }
            break;
        }
    }
    state.inPause = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), &EndSendIfOver, Qt::QueuedConnection);
}

bool SendUnderWay() {
    return State().underWay;
}

void AfterSend(std::function<void()> action) {
    if (!State().underWay) {
        action();
        return;
    }
    State().afterSend.push_back(std::move(action));
}

}  // namespace app
