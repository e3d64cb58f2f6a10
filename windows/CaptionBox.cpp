/*
 * Drops lone surrogate halves from the text so only whole characters remain; the text is then
 * always accepted.
 */
#include "windows/CaptionBox.h"

QValidator::State WholeCharacters::validate(QString& input, int& position) const {
    for (qsizetype i = 0; i < input.size();) {
        const bool pair =
            input[i].isHighSurrogate() && i + 1 < input.size() && input[i + 1].isLowSurrogate();
        if (pair) {
            i += 2;
        } else if (input[i].isSurrogate()) {
            // The cursor moves back with each removed unit before it.
            input.remove(i, 1);
            if (position > i) {
                --position;
            }
        } else {
            ++i;
        }
    }
    return Acceptable;
}
