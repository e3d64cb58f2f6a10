#include "windows/Look.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace look {

QFont WindowFont(int pixels) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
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
