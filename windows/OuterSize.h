#pragma once

#include <QObject>
#include <QSize>

class QWidget;

// Gives a top-level window its designed outer size, frame included, under any frame a
// window manager draws: title bar and borders, a title bar alone, borders alone, or none.
// The frame's size is known only once a window manager has framed the window, so the
// client area is shrunk then, once; without a window manager the frame is the client area
// and nothing changes. The designed controls are never cut: however thick the frame, the
// client area keeps room for all of them.
class OuterSizeKeeper : public QObject {
    Q_OBJECT
  public:
    OuterSizeKeeper(QWidget* window, QSize outerSize);

    // The client size for a frame of this size (outer size minus the frame's width and
    // height), but never smaller than `content`.
    static QSize ClientSize(QSize outerSize, QSize frame, QSize content);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_;
    QSize outerSize_;
};
