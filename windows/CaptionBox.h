#pragma once

#include <QValidator>

// Keeps the caption box's text to whole characters. The box holds at most a fixed number
// of UTF-16 units; Qt cuts typed or pasted text at that count even inside a character made
// of two units (a surrogate pair), and the half left behind would go out as "?". The half
// is dropped instead: a character that does not fit is not taken at all.
class WholeCharacters : public QValidator {
    Q_OBJECT
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};
