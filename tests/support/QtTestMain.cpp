// Test main for suites that drive real widgets: one QApplication for the whole run, on
// the offscreen platform unless the caller chose another.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The settings of whoever runs the tests stay out of them: a user's copy of the
    // program's settings can be neither read nor made below /dev/null. Tests that want one
    // say where.
    setenv("XDG_CONFIG_HOME", "/dev/null/lcdwall-tests", 1);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
