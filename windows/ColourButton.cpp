#include "windows/ColourButton.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <iterator>

#include "device_link/CommandTable.h"

namespace {

// The face inside the bevel, as much of it as the colour may cover.
constexpr int kBevel = 3;

}  // namespace

TBitBtn::TBitBtn(QWidget* parent) : QPushButton(parent) {
    setAutoDefault(false);
}

void TBitBtn::SetColourIndex(unsigned char index) {
    if (index >= std::size(parameter::kColourSwatches)) {
        return;
    }
    const parameter::ColourSwatch& swatch = parameter::kColourSwatches[index];
    index_ = index;
    colour_ = QColor(swatch.red, swatch.green, swatch.blue);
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
