#include "windows/Look.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace look {

QFont WindowFont(int pixels) {
    QFont font;
    // Latin text in a face with the narrow metrics the layout was designed for; Chinese
    // from a CJK face, which Qt falls back to glyph by glyph.
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixels);
    return font;
}

void ApplyWindowLook(QWidget* window) {
    constexpr QColor kButtonFace{0xF0, 0xF0, 0xF0};
    window->setFont(WindowFont());
    QPalette face = window->palette();
    face.setColor(QPalette::Window, kButtonFace);
    face.setColor(QPalette::Button, kButtonFace);
    window->setPalette(face);
    window->setAutoFillBackground(true);
}

}  // namespace look
