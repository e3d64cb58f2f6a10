#include "windows/ColourButton.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <iterator>

#include "device_link/CommandTable.h"

namespace {

// The face inside the bevel, as much of it as the colour may cover.
constexpr int kBevel = 3;
// The focus ring inside the face: a dark and a light line, each this wide, so that one of
// them stands out on any colour (black on white and light yellow, white on black).
constexpr int kFocusLinePixels = 2;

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
    const QRect face =
        rect().adjusted(kBevel + shift, kBevel + shift, -kBevel + shift, -kBevel + shift);
    painter.fillRect(face, colour_);
    if (hasFocus()) {
        const int w = kFocusLinePixels;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::black, w, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.drawRect(face.adjusted(w / 2, w / 2, -w / 2 - 1, -w / 2 - 1));
        painter.setPen(QPen(Qt::white, w, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.drawRect(face.adjusted(w + w / 2, w + w / 2, -w - w / 2 - 1, -w - w / 2 - 1));
    }
}
