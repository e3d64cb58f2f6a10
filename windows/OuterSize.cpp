#include "windows/OuterSize.h"

#include <QEvent>
#include <QWidget>

OuterSizeKeeper::OuterSizeKeeper(QWidget* window, QSize outerSize)
    : QObject(window), window_(window), outerSize_(outerSize) {
    window_->resize(outerSize_);
    window_->installEventFilter(this);
}

QSize OuterSizeKeeper::ClientSize(QSize outerSize, QSize frame, QSize content) {
    return (outerSize - frame).expandedTo(content);
}

bool OuterSizeKeeper::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == window_ &&
        (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show)) {
        const QSize frame = window_->frameGeometry().size() - window_->geometry().size();
        // A frame may have no side borders (width 0) or no title bar (height 0); only a
        // frame of neither is no frame at all.
        if (!frame.isNull()) {
            // The operator's own resizing later on is left alone.
            window_->removeEventFilter(this);
            // The controls' extent, measured from the client area's corner.
            const QRect controls = window_->childrenRect();
            const QSize content(controls.right() + 1, controls.bottom() + 1);
            window_->resize(ClientSize(outerSize_, frame, content));
        }
    }
    return QObject::eventFilter(watched, event);
}
