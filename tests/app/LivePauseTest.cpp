// The pause after a frame keeps the program alive: it lasts its full time while timers,
// repaints and posted work go on; pauses never nest; a send that runs long shows the busy
// cursor until it ends; and what waits for the end of a send runs only once the sending
// handler has returned. (The windows' close requests during a send are in
// tests/windows/CloseDuringSendTest.cpp.)

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <vector>

#include <gtest/gtest.h>

#include "app/LivePause.h"

namespace {

// Lets the end of a send be noticed: it is, the first time the event loop runs outside a
// pause.
void Settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

TEST(LivePause, LastsAtLeastItsTimeWhileTimersRun) {
    for (unsigned ms : {1u, 100u, 200u}) {
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start();
        QElapsedTimer clock;
        clock.start();
        app::LivePause(ms);
        const qint64 took = clock.elapsed();
        ticker.stop();
        EXPECT_GE(took, static_cast<qint64>(ms)) << ms;
        if (ms >= 100) {
            EXPECT_GT(ticks, 0) << "nothing ran during a " << ms << " ms pause";
        }
        Settle();
        EXPECT_FALSE(app::SendUnderWay());
    }
}

TEST(LivePause, APauseAskedForDuringAPauseBlocksInsteadOfNesting) {
    bool innerRan = false;
    qint64 innerTook = 0;
    QTimer::singleShot(10, [&] {
        QElapsedTimer clock;
        clock.start();
        app::LivePause(50);  // would run a second loop inside the first if it nested
        innerTook = clock.elapsed();
        innerRan = true;
    });
    app::LivePause(100);
    ASSERT_TRUE(innerRan);
    EXPECT_GE(innerTook, 50);
    Settle();
}

TEST(LivePause, ALongSendShowsTheBusyCursorUntilItEnds) {
    Settle();
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // One action of 200 ms pauses, like a caption's chunks: the cursor turns busy once the
    // action has run for half a second and stays so until it is over. What a busy machine
    // can stretch is the time, so each pause is judged by when it ran.
    QElapsedTimer clock;
    clock.start();
    for (int chunk = 0; chunk < 4; ++chunk) {
        const qint64 start = clock.elapsed();
        app::LivePause(200);
        const qint64 end = clock.elapsed();
        const bool busy = QGuiApplication::overrideCursor() != nullptr;
        if (end < app::kBusyCursorAfterMs) {
            EXPECT_FALSE(busy) << "busy after " << end << " ms";
        }
        if (start >= app::kBusyCursorAfterMs) {
            EXPECT_TRUE(busy) << "not busy after " << end << " ms";
        }
    }
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_TRUE(app::SendUnderWay());
    Settle();
    EXPECT_FALSE(app::SendUnderWay());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // Short actions, one after another with the event loop between them, never do.
    for (int click = 0; click < 8; ++click) {
        app::LivePause(100);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        Settle();
    }
}

TEST(LivePause, WorkWaitingForTheSendRunsOnceTheHandlerHasReturnedInOrder) {
    std::vector<int> order;
    app::AfterSend([&] { order.push_back(0); });  // nothing under way: at once
    app::LivePause(20);
    app::AfterSend([&] { order.push_back(1); });
    app::LivePause(20);  // the same action goes on: nothing runs yet
    app::AfterSend([&] { order.push_back(2); });
    order.push_back(9);  // the handler's last step
    Settle();
    EXPECT_EQ(order, (std::vector<int>{0, 9, 1, 2}));
}

}  // namespace
