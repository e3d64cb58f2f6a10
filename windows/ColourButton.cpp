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
    if (index >= std::size(device_link::parameter::kColourSwatches)) {
        return;
    }
    const device_link::parameter::ColourSwatch& swatch =
        device_link::parameter::kColourSwatches[index];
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
    if (!hasFocus()) {
        painter.fillRect(face, colour_);
        return;
    }
    // The ring: the colour framed by a white line framed by a black one.
    const int w = kFocusLinePixels;
    painter.fillRect(face, Qt::black);
    painter.fillRect(face.adjusted(w, w, -w, -w), Qt::white);
    painter.fillRect(face.adjusted(2 * w, 2 * w, -2 * w, -2 * w), colour_);
}
