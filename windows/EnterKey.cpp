#include "windows/EnterKey.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace {

// Longer than any keyboard's delay before it starts repeating (X's default is 660 ms).
constexpr quint64 kLongestRepeatGapMs = 2000;

bool IsEnter(const QKeyEvent* key) {
    // The keypad's Enter carries the keypad modifier; any other modifier makes a
    // different shortcut.
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// One press, one click, however long the key is held. A held key repeats: X sends each
// repeat as a release and a press with the same time stamp (or, asked to, as presses with
// no release between), and Qt marks them as repeats. Events held back while a send is
// under way reach the button later without that mark; so repeats are also told apart here,
// by the key still being down and by the release's time stamp.
class EnterClicks : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!IsEnter(key)) {
            return false;
        }
        if (event->type() == QEvent::KeyRelease) {
            // Seen wherever it goes (a box that opened meanwhile has the focus then).
            down_ = false;
            lastReleaseTime_ = key->timestamp();
            return false;
        }
        // Only this window's own buttons; a message box's keep their own ways.
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button == nullptr || button->window() != parent() || !button->isEnabled()) {
            return false;
        }
        // A release that never reached us (the key let go over another program's window)
        // must not make every later press a repeat: repeats follow each other closely.
        const bool stillDown = down_ && key->timestamp() - lastPressTime_ < kLongestRepeatGapMs;
        // (Events made up without a time, as by a test driver, carry 0: no pair then.)
        const bool paired = lastReleaseTime_ != 0 && lastReleaseTime_ == key->timestamp();
        const bool repeat = key->isAutoRepeat() || stillDown || paired;
        down_ = true;
        lastPressTime_ = key->timestamp();
        if (!repeat) {
            button->click();
        }
        return true;
    }

  private:
    bool down_ = false;
    quint64 lastPressTime_ = 0;
    quint64 lastReleaseTime_ = 0;
};

}  // namespace

void ClickOnEnter(QWidget* window) {
    // On the application, not on each button: it must also see the key's release where
    // it goes (a box opened by the click has the focus by then).
    QCoreApplication::instance()->installEventFilter(new EnterClicks(window));
}
