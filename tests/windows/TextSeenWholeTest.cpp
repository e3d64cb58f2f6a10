// What the operator reads is seen whole: every control's text fits the room its control
// gives it, in both languages, and no two controls overlap; a configured title shows
// exactly as written; the caption box never keeps half a character.

#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QWindow>
#include <algorithm>

#include "WindowFixture.h"
#include "support/Bytes.h"
#include "windows/ColourButton.h"

namespace {

using testing_support::HexText;
using testing_support::WindowTest;

// The room a control gives its text, or -1 for one that shows none of its own.
int TextRoom(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->contentsRect().width();
    }
    if (qobject_cast<TBitBtn*>(control) != nullptr) {
        return -1;  // a swatch shows its colour, never its caption
    }
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
    }
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return button->style()
            ->subElementRect(QStyle::SE_PushButtonContents, &option, button)
            .width();
    }
    return -1;
}

// The controls of the layout: the window's own children and those of its group boxes, not
// the parts Qt builds inside a control.
std::vector<QWidget*> LayoutControls(QWidget* window) {
    std::vector<QWidget*> controls;
    for (QWidget* control : window->findChildren<QWidget*>()) {
        QWidget* parent = control->parentWidget();
        if (parent == window || qobject_cast<QGroupBox*>(parent) != nullptr) {
            controls.push_back(control);
        }
    }
    return controls;
}

QString TextOf(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text();
    }
    return qobject_cast<QAbstractButton*>(control)->text();
}

class TextSeenWhole : public WindowTest {
  protected:
    void ExpectEveryTextFits(QWidget* window, const char* language) {
        for (QWidget* control : LayoutControls(window)) {
            const int room = TextRoom(control);
            if (room < 0) {
                continue;
            }
            const int needed = control->fontMetrics().horizontalAdvance(TextOf(control));
            EXPECT_LE(needed, room) << language << ": " << control->objectName().toStdString()
                                    << " \"" << TextOf(control).toStdString() << "\"";
        }
    }

    // Group boxes hold the others; every other pair of named controls keeps apart.
    static void ExpectNoOverlap(QWidget* window) {
        std::vector<std::pair<QString, QRect>> placed;
        for (QWidget* control : LayoutControls(window)) {
            if (qobject_cast<QGroupBox*>(control)) {
                continue;
            }
            placed.emplace_back(control->objectName(),
                                QRect(control->mapTo(window, QPoint(0, 0)), control->size()));
        }
        for (std::size_t i = 0; i < placed.size(); ++i) {
            for (std::size_t j = i + 1; j < placed.size(); ++j) {
                EXPECT_FALSE(placed[i].second.intersects(placed[j].second))
                    << placed[i].first.toStdString() << " overlaps "
                    << placed[j].first.toStdString();
            }
        }
    }
};

TEST_F(TextSeenWhole, EveryControlsTextFitsInBothLanguages) {
    const struct {
        const char* name;
        const char* config;
    } languages[] = {{"Chinese", "[Normal]\nLanguage_Select=0\n"},
                     {"English", "[Normal]\nLanguage_Select=1\n"}};
    for (const auto& language : languages) {
        WriteConfig(language.config);
        Start();
        form->show();
        ExpectEveryTextFits(form.get(), language.name);
        ExpectEveryTextFits(remote.get(), language.name);
        ExpectNoOverlap(form.get());
        ExpectNoOverlap(remote.get());
        TearDown();
        SetUp();
    }
}

TEST_F(TextSeenWhole, ConfiguredTitleShowsExactlyAsWritten) {
    const char* titles[] = {"Hall [*] A", "[*]", "[*][*]", "a[*]b[*][*]c", "Hall *", ""};
    for (const char* title : titles) {
        WriteConfig(std::string("[Normal]\nLanguage_Select=1\nTitle_English=") + title + "\n");
        Start();
        form->show();
        ASSERT_NE(form->windowHandle(), nullptr);
        EXPECT_EQ(form->windowHandle()->title().toStdString(), title);
        // Switching the language away and back keeps it exact.
        Click(form->language_select);
        Click(form->language_select);
        EXPECT_EQ(form->windowHandle()->title().toStdString(), title);
        TearDown();
        SetUp();
    }
}

// A grinning face: one character, two UTF-16 units.
const QString kFace = QString::fromUtf8("\xF0\x9F\x98\x80");

bool HasLoneSurrogate(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        } else if (text[i].isSurrogate()) {
            return true;
        }
    }
    return false;
}

TEST_F(TextSeenWhole, CaptionLimitNeverSplitsACharacter) {
    Start();
    QLineEdit* box = form->text_edit;
    const struct {
        const char* name;
        QString before;
        int cursor;  // -1: at the end
        bool paste;
        QString added;
        QString after;
    } cases[] = {
        {"typed into the last unit", QString(499, 'a'), -1, false, kFace, QString(499, 'a')},
        {"typed into the last two", QString(498, 'a'), -1, false, kFace, QString(498, 'a') + kFace},
        {"pasted over the limit", "", -1, true, kFace.repeated(300), kFace.repeated(250)},
        {"pasted at the start", QString(499, 'a'), 0, true, kFace + "b", QString(499, 'a')},
        {"pasted with room for three units", QString(497, 'a'), -1, true, "b" + kFace + "c",
         QString(497, 'a') + "b" + kFace},
        {"pasted with room for two units", QString(498, 'a'), -1, true, "b" + kFace,
         QString(498, 'a') + "b"},
    };
    for (const auto& c : cases) {
        box->setText(c.before);
        box->setCursorPosition(c.cursor < 0 ? static_cast<int>(c.before.size()) : c.cursor);
        if (c.paste) {
            QGuiApplication::clipboard()->setText(c.added);
            box->paste();
        } else {
            // Text from an input method arrives as one key event carrying both units.
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, c.added, Qt::NoModifier);
        }
        EXPECT_EQ(box->text().toStdString(), c.after.toStdString()) << c.name;
        EXPECT_FALSE(HasLoneSurrogate(box->text())) << c.name;
    }

    // What is sent of a full box ends with the whole character, never with "?".
    testing_support::PseudoTerminal wall;
    ports.Link("com1", wall.SlavePath());
    Click(form->Button_reflash);
    Click(form->com_connect);
    box->setText(QString(498, 'a'));
    box->end(false);
    QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, kFace, Qt::NoModifier);
    Click(form->Button12);
    const std::string sent = HexText(wall.ReadExactly(100 * 14));
    EXPECT_NE(sent.find("61 00 3D D8 00 DE"), std::string::npos) << sent.substr(sent.size() - 60);
    EXPECT_EQ(sent.find("3F 00"), std::string::npos);
}

}  // namespace
