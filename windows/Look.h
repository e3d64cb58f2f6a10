#pragma once

#include <QFont>

class QWidget;

// The look both windows share: the designed font sizes (at 96 pixels per inch) and the
// button-face background.
namespace look {

inline constexpr int kFontPixels = 11;      // a character cell 11 pixels high
inline constexpr int kStepFontPixels = 13;  // the "+" and "-" buttons, about two points larger

// Faces for both Chinese and Latin glyphs, so that neither falls back to empty boxes.
QFont WindowFont(int pixels = kFontPixels);

// The window font and the button-face colour as the window's background.
void ApplyWindowLook(QWidget* window);

}  // namespace look
