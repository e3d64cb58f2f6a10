#pragma once

#include <QColor>
#include <QPushButton>

// A colour swatch button: a push button whose face shows only its colour, one of the
// protocol's colour table. Its caption is kept but never drawn; screen readers get a name
// that says the colour (AccessibleNames). With the keyboard focus it shows a ring that
// stands out on every colour.
class TBitBtn : public QPushButton {
    Q_OBJECT
  public:
    explicit TBitBtn(QWidget* parent = nullptr);

    // `index` into the protocol's colour table.
    void SetColourIndex(unsigned char index);
    unsigned char ColourIndex() const { return index_; }
    const QColor& Colour() const { return colour_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    unsigned char index_ = 0;
    QColor colour_;
};
