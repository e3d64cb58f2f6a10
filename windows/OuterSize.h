#pragma once

#include <QObject>
#include <QSize>

class QWidget;

// Gives a top-level window its designed outer size, frame included. The frame's size is
// known only once a window manager has framed the window, so the client area is shrunk
// then, once; without a window manager the frame is the client area and nothing changes.
class OuterSizeKeeper : public QObject {
    Q_OBJECT
  public:
    OuterSizeKeeper(QWidget* window, QSize outerSize);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_;
    QSize outerSize_;
};
