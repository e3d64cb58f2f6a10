/*
 * A slider that emits Change whenever its value changes, and again when a left-button release or a
 * non-repeated slider-key release ends a user's move; when it has focus it draws a frame over the
 * standard look.
 */
#include "windows/TrackBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int kFocusFramePixels = 2;

bool IsSliderKey(int key) {
    switch (key) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            return true;
        default:
            return false;
    }
}

}  // namespace

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(kMin, kMax);
    setValue(kStart);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(5);
    setSingleStep(1);
    setPageStep(2);
    setTracking(true);
    // valueChanged fires only when the value really differs, so code that sets the current
    // position raises no Change.
    connect(this, &QSlider::valueChanged, this, &TTrackBar::Change);
}

void TTrackBar::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    QPainter painter(this);
    const int w = kFocusFramePixels;
    painter.setPen(QPen(palette().color(QPalette::Highlight), w));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen width so the whole frame line stays inside the widget.
    painter.drawRect(QRectF(rect()).adjusted(w / 2.0, w / 2.0, -w / 2.0, -w / 2.0));
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    // The end of a drag or click is a notification of its own, even when nothing moved.
    if (event->button() == Qt::LeftButton) {
        emit Change();
    }
}

void TTrackBar::keyReleaseEvent(QKeyEvent* event) {
    QSlider::keyReleaseEvent(event);
    // Holding a key also sends releases marked as auto-repeat; only the final real release counts.
    if (IsSliderKey(event->key()) && !event->isAutoRepeat()) {
        emit Change();
    }
}
