#include "windows/OuterSize.h"

#include <QEvent>
#include <QWidget>

OuterSizeKeeper::OuterSizeKeeper(QWidget* window, QSize outerSize)
    : QObject(window), window_(window), outerSize_(outerSize) {
    window_->resize(outerSize_);
    window_->installEventFilter(this);
}

bool OuterSizeKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        const QSize frame = window_->frameGeometry().size() - window_->geometry().size();
        if (!frame.isEmpty()) {
            // The operator's own resizing later on is left alone.
            window_->removeEventFilter(this);
            window_->resize(outerSize_ - frame);
        }
    }
    return QObject::eventFilter(watched, event);
}
