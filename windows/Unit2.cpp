#include "windows/Unit2.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QWindow>
#include <algorithm>
#include <iterator>
#include <vector>

#include "app/ErrorBox.h"
#include "app/LivePause.h"
#include "device_link/FrameSender.h"
#include "device_link/Frames.h"
#include "windows/AccessibleNames.h"
#include "windows/EnterKey.h"
#include "windows/Look.h"
#include "windows/OuterSize.h"
#include "windows/Unit1.h"

using device_link::Command;
using device_link::CommandFrame;
using device_link::SendAndPause;

TForm2* Form2 = nullptr;

namespace {

constexpr QPoint kDesignedPosition{538, 114};
constexpr QSize kDesignedSize{334, 337};
constexpr QSize kKeySize{57, 33};

using Handler = void (TForm2::*)(QObject*);

struct Key {
    QPushButton* TForm2::*member;
    const char* name;
    const char* caption;
    int left, top;
    int tab;
    Handler handler;
    Command command;
};

// In the order the layout creates the keys.
// clang-format off
constexpr Key kKeys[] = {
    {&TForm2::Button1, "Button1", "INPUT", 216, 64, 0, &TForm2::Button1Click, Command::KeyInput},
    {&TForm2::Button2, "Button2", "UP", 136, 64, 1, &TForm2::Button2Click, Command::KeyUp},
    {&TForm2::Button3, "Button3", "DOWN", 136, 160, 2, &TForm2::Button3Click, Command::KeyDown},
    {&TForm2::Button4, "Button4", "RIGHT", 216, 112, 3, &TForm2::Button4Click, Command::KeyRight},
    {&TForm2::Button5, "Button5", "LEFT", 56, 112, 4, &TForm2::Button5Click, Command::KeyLeft},
    {&TForm2::Button6, "Button6", "OK", 136, 112, 5, &TForm2::Button6Click, Command::KeyOk},
    {&TForm2::Button7, "Button7", "EXIT", 216, 160, 6, &TForm2::Button7Click, Command::KeyExit},
    {&TForm2::Button8, "Button8", "MENU", 56, 160, 7, &TForm2::Button8Click, Command::KeyMenu},
    {&TForm2::Button9, "Button9", "SP", 56, 64, 8, &TForm2::Button9Click, Command::MergeSingle},
};
// clang-format on

// Every key has its name for screen readers, and every name its key.
constexpr bool EveryKeyNamed() {
    for (const Key& key : kKeys) {
        if (accessible::RowsNaming(accessible::kRemoteNames, key.name) != 1) {
            return false;
        }
    }
    return std::size(accessible::kRemoteNames) == std::size(kKeys);
}
static_assert(EveryKeyNamed());

}  // namespace

TForm2::TForm2(QWidget* owner) : QDialog(owner) {
    // Not translated: the same title in both languages.
    setWindowTitle(QStringLiteral("遥控"));
    look::ApplyWindowLook(this);
    setSizeGripEnabled(false);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    new OuterSizeKeeper(this, kDesignedSize);
    // The first showing uses the designed place; after that the window stays where the
    // operator left it, since it is only ever hidden.
    move(kDesignedPosition);

    QWidget* previous = nullptr;
    std::vector<const Key*> byTab;
    for (const Key& key : kKeys) {
        auto* button = new QPushButton(QString::fromUtf8(key.caption), this);
        button->setObjectName(QString::fromUtf8(key.name));
        button->setGeometry(QRect(QPoint(key.left, key.top), kKeySize));
        // No key is a default button: Enter must not press one behind the operator's back.
        button->setAutoDefault(false);
        button->setDefault(false);
        this->*key.member = button;
        const Handler handler = key.handler;
        connect(button, &QPushButton::clicked, this,
                [this, button, handler] { app::RunGuarded([&] { (this->*handler)(button); }); });
        byTab.push_back(&key);
    }
    std::sort(byTab.begin(), byTab.end(),
              [](const Key* a, const Key* b) { return a->tab < b->tab; });
    for (const Key* key : byTab) {
        QWidget* current = this->*key->member;
        if (previous != nullptr) {
            QWidget::setTabOrder(previous, current);
        }
        previous = current;
    }
    ClickOnEnter(this);
    ApplyLanguage();
}

void TForm2::ApplyLanguage() {
    accessible::NameControls(*this, accessible::kRemoteNames);
}

void TForm2::ShowModal() {
    // A child of the main window for the desktop: kept above it, so that a main window
    // that takes no input never hides the window that does (on Wayland the compositor
    // otherwise knows nothing of the two belonging together).
    if (Form1 != nullptr) {
        winId();
        windowHandle()->setTransientParent(Form1->windowHandle());
    }
    exec();
}

void TForm2::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void TForm2::closeEvent(QCloseEvent* event) {
    if (app::SendUnderWay()) {
        event->ignore();
        app::AfterSend([this] { close(); });
        return;
    }
    QDialog::closeEvent(event);
}

void TForm2::SendKey(const QAbstractButton* key) {
    for (const Key& row : kKeys) {
        if (this->*row.member == key) {
            SendAndPause(*Form1, CommandFrame(row.command));
            return;
        }
    }
}

void TForm2::Button9Click(QObject*) {
    SendKey(Button9);
}
void TForm2::Button1Click(QObject*) {
    SendKey(Button1);
}
void TForm2::Button2Click(QObject*) {
    SendKey(Button2);
}
void TForm2::Button5Click(QObject*) {
    SendKey(Button5);
}
void TForm2::Button6Click(QObject*) {
    SendKey(Button6);
}
void TForm2::Button4Click(QObject*) {
    SendKey(Button4);
}
void TForm2::Button3Click(QObject*) {
    SendKey(Button3);
}
void TForm2::Button8Click(QObject*) {
    SendKey(Button8);
}
void TForm2::Button7Click(QObject*) {
    SendKey(Button7);
}
