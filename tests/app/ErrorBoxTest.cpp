/*
 * Checks that error messages get a closing full stop only when one is needed. It also checks that
 * RunGuarded catches whatever a handler throws, reports it through the message box hook instead of
 * a real dialog, and lets later handlers run. The fixture sets the hook in SetUp and clears it in
 * TearDown, so each test sees only its own boxes.
 */
#include "app/ErrorBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <stdexcept>
#include <vector>

#include "app/Application.h"

namespace {

class ErrorBoxes : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each request is kept, not shown, so its icon, text and caption can be checked after the
        // calls.
        app::SetMessageBoxHook([this](const app::MessageBoxRequest& box) { boxes.push_back(box); });
    }
    void TearDown() override { app::SetMessageBoxHook({}); }
    std::vector<app::MessageBoxRequest> boxes;
};

// The cases give the rule: a full stop is added when the last character's code is above that of
// '.', for example '/' or '?', and an empty message stays empty.
TEST(ErrorBoxText, AppendsAFullStopOnlyAfterCharactersBeyondIt) {
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        {"Unable to write to ./ZQW_Cfg.ini", "Unable to write to ./ZQW_Cfg.ini."},
        {"", ""},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},       // '!' comes before '.'
        {"Really?", "Really?."},  // '?' comes after '.'
        {"a-", "a-"},
        {"a/", "a/."},
        {"失败", "失败."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::ErrorBoxText(QString::fromUtf8(c.message)).toStdString(), c.shown)
            << c.message;
    }
}

TEST_F(ErrorBoxes, AnErrorInAHandlerIsShownAndTheProgramGoesOn) {
    app::RunGuarded([] { throw std::runtime_error("Unable to write to ./ZQW_Cfg.ini"); });
    // A thrown value that is no std::exception still gives a box, but its text is empty, as
    // boxes[1] shows.
    app::RunGuarded([] { throw 42; });
    bool ran = false;
    // This third call throws nothing, so it adds no box; it still runs, which proves the two
    // throws before it did not stop the program.
    app::RunGuarded([&] { ran = true; });
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].icon, app::MessageBoxRequest::Icon::Error);
    EXPECT_EQ(boxes[0].text.toStdString(), "Unable to write to ./ZQW_Cfg.ini.");
    EXPECT_EQ(boxes[0].caption, QCoreApplication::applicationName());
    EXPECT_EQ(boxes[1].text.toStdString(), "");
    EXPECT_TRUE(ran);
}

}  // namespace
