// A close request that comes while a frame's pause keeps the windows alive (as a window
// manager's would) closes both windows only once the send is over.

#include <QCloseEvent>
#include <QTimer>

#include "WindowFixture.h"
#include "app/LivePause.h"

namespace {

using testing_support::WindowTest;

void Settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

class CloseDuringSend : public WindowTest {};

TEST_F(CloseDuringSend, BothWindowsCloseOnlyAfterTheSend) {
    Start();
    form->show();
    remote->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // Close requests arriving mid-send, as a window manager's would on a platform that
    // does not hold them back with the user's input.
    bool visibleAfterSend = false;
    QTimer::singleShot(20, [&] {
        remote->close();
        form->close();
    });
    app::LivePause(60);
    app::LivePause(60);
    visibleAfterSend = form->isVisible() && remote->isVisible();
    Settle();
    EXPECT_TRUE(visibleAfterSend) << "a window closed in the middle of a send";
    EXPECT_FALSE(remote->isVisible());
    EXPECT_FALSE(form->isVisible());
}

}  // namespace
