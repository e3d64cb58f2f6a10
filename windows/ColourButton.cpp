#include "windows/ColourButton.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

// The face inside the bevel, as much of it as the colour may cover.
constexpr int kBevel = 3;

}  // namespace

TBitBtn::TBitBtn(QWidget* parent) : QPushButton(parent) {
    setAutoDefault(false);
}

void TBitBtn::SetColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void TBitBtn::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    const int shift = isDown() ? 1 : 0;
    painter.fillRect(
        rect().adjusted(kBevel + shift, kBevel + shift, -kBevel + shift, -kBevel + shift), colour_);
}
