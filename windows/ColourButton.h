#pragma once

#include <QColor>
#include <QPushButton>

// A colour swatch button: a push button whose face shows only its colour. Its caption is
// kept (screen readers name it) but never drawn.
class TBitBtn : public QPushButton {
    Q_OBJECT
  public:
    explicit TBitBtn(QWidget* parent = nullptr);

    void SetColour(const QColor& colour);
    const QColor& Colour() const { return colour_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor colour_;
};
