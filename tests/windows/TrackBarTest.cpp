// The slider's change rule: moves from code raise Change only when the position really
// changes; every notification from the operator raises it, even one that moves nothing.

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "windows/TrackBar.h"

namespace {

TEST(TrackBar, CodeRaisesChangeOnlyForADifferentPosition) {
    TTrackBar bar;
    QSignalSpy changes(&bar, &TTrackBar::Change);
    bar.SetPosition(50);
    EXPECT_EQ(changes.count(), 0);
    bar.SetPosition(51);
    EXPECT_EQ(changes.count(), 1);
    bar.SetPosition(105);  // clamped to 100
    EXPECT_EQ(bar.Position(), 100);
    EXPECT_EQ(changes.count(), 2);
    bar.SetPosition(120);  // clamped to where it already is
    EXPECT_EQ(changes.count(), 2);
    bar.SetPosition(-5);
    EXPECT_EQ(bar.Position(), 0);
    EXPECT_EQ(changes.count(), 3);
}

TEST(TrackBar, OperatorNotificationsRaiseChangeEvenWithoutAMove) {
    TTrackBar bar;
    bar.resize(150, 20);
    bar.SetPosition(0);
    QSignalSpy changes(&bar, &TTrackBar::Change);

    QTest::keyClick(&bar, Qt::Key_Left);  // already at the end
    EXPECT_EQ(bar.Position(), 0);
    EXPECT_GE(changes.count(), 1);

    changes.clear();
    QTest::keyClick(&bar, Qt::Key_Right);
    EXPECT_EQ(bar.Position(), 1);
    EXPECT_GE(changes.count(), 1);

    changes.clear();
    QTest::keyClick(&bar, Qt::Key_PageUp);
    EXPECT_EQ(bar.Position(), 3);
    EXPECT_GE(changes.count(), 1);

    changes.clear();
    const QPoint thumb(7 + (150 - 15) * 3 / 100, 10);
    QTest::mousePress(&bar, Qt::LeftButton, {}, thumb);
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, thumb);
    EXPECT_EQ(bar.Position(), 3);
    EXPECT_GE(changes.count(), 1);
}

}  // namespace
