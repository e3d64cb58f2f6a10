#include "app/LivePause.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/Sleep.h"

namespace app {
namespace {

// The end of a pause is slept, not waited for in the event loop: a timer fires on whole
// milliseconds and a little late, and an event handled just before the end runs over it.
constexpr std::chrono::milliseconds kLastStretchSlept{3};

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
    // The end is fixed now, right after the frame has left: the event loop runs until
    // just before it, and the last stretch is slept to the end on the monotonic clock, so
    // that neither the timer's whole milliseconds nor an event handled late stretch it.
    const platform::PauseClock::time_point end =
        platform::PauseClock::now() + std::chrono::milliseconds(milliseconds);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (;;) {
        const auto loopFor = std::chrono::floor<std::chrono::milliseconds>(
            end - platform::PauseClock::now() - kLastStretchSlept);
        if (loopFor.count() <= 0) {
            break;
        }
        deadline.start(static_cast<int>(loopFor.count()));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (deadline.isActive()) {
            // The loop did not run (the application is quitting): sleep out the rest.
            deadline.stop();
            break;
        }
    }
    platform::SleepUntil(end);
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
