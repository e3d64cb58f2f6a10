/*
 * Parses JSON text into JsonValue trees with a recursive-descent Reader, and writes strings back
 * out in quoted, escaped form. Reader walks a string_view with a single position. Value dispatches
 * on the first non-blank character and recurses for objects and arrays under a depth limit, while
 * Document requires one value to cover the whole text. ParseJson turns failure into nullopt plus
 * an optional message naming the byte where reading stopped.
 */
#include "support/Json.h"

#include <cstdio>
#include <cstdlib>

namespace testing_support {

namespace {

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Trailing blanks are allowed, but anything else after the value fails, so "1 2" is refused.
    std::optional<JsonValue> Document() {
        std::optional<JsonValue> value = Value(0);
        Blanks();
        if (!value || pos_ != text_.size()) {
            return std::nullopt;
        }
        return value;
    }
    // After a failure, this is the point the reader had reached; ParseJson puts it in the error
    // message.
    std::size_t Position() const { return pos_; }

  private:
    // Values more than 64 levels below the top are refused, so deeply nested input fails instead
    // of recursing without bound.
    static constexpr int kMaxDepth = 64;

    void Blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }
    // Take skips blanks first, so every punctuation check allows whitespace before it.
    bool Take(char c) {
        Blanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Word does not skip blanks; it is used where the word must follow directly, after Value's own
    // Blanks or right after an escape.
    bool Word(std::string_view word) {
        if (text_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }
    // Encodes one code point as UTF-8 by range. For example, 0xE9 gives C3 A9, 0x20AC gives E2 82
    // AC, and 0x1F600 gives F0 9F 98 80.
    static void Append(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Reads four hex digits in either case, consuming them as it goes. It gives nullopt on a
    // non-hex character or when fewer than four characters remain.
    std::optional<unsigned> Hex4() {
        if (pos_ + 4 > text_.size()) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= c - '0';
            else if (c >= 'a' && c <= 'f')
                value |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value |= c - 'A' + 10;
            else
                return std::nullopt;
        }
        return value;
    }
    std::optional<std::string> String() {
        if (!Take('"')) {
            return std::nullopt;
        }
        std::string out;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') {
                return out;
            }
            // Raw control characters must be escaped in JSON, so an unescaped one fails the
            // string.
            if (static_cast<unsigned char>(c) < 0x20) {
                return std::nullopt;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) {
                return std::nullopt;
            }
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::optional<unsigned> cp = Hex4();
                    if (!cp) {
                        return std::nullopt;
                    }
                    if (*cp >= 0xD800 && *cp < 0xDC00) {
                        if (!Word("\\u")) {
                            return std::nullopt;
                        }
                        const std::optional<unsigned> low = Hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                            return std::nullopt;
                        }
                        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
                        // A low surrogate with no high surrogate before it is refused.
                        return std::nullopt;
                    }
                    Append(out, *cp);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        // The text ran out before the closing quote.
        return std::nullopt;
    }
    std::optional<JsonValue> Value(int depth) {
        if (depth > kMaxDepth) {
            return std::nullopt;
        }
        Blanks();
        JsonValue value;
        // Empty or blank-only text is not a value.
        if (pos_ >= text_.size()) {
            return std::nullopt;
        }
        const char c = text_[pos_];
        if (c == '{') {
            ++pos_;
            value.type = JsonValue::Type::Object;
            if (Take('}')) {
                return value;
            }
            do {
                // Keys must be strings; String skips blanks itself through Take.
                std::optional<std::string> key = String();
                if (!key || !Take(':')) {
                    return std::nullopt;
                }
                std::optional<JsonValue> member = Value(depth + 1);
                if (!member) {
                    return std::nullopt;
                }
                // With a duplicate key, the later value replaces the earlier one.
                value.object[*key] = std::move(*member);
            } while (Take(','));
            // A trailing comma fails, as in {"a":1,}: String finds '}' instead of a quote.
            return Take('}') ? std::optional(value) : std::nullopt;
        }
        if (c == '[') {
            ++pos_;
            value.type = JsonValue::Type::Array;
            if (Take(']')) {
                return value;
            }
            do {
                std::optional<JsonValue> item = Value(depth + 1);
                if (!item) {
                    return std::nullopt;
                }
                value.array.push_back(std::move(*item));
            } while (Take(','));
            return Take(']') ? std::optional(value) : std::nullopt;
        }
        if (c == '"') {
            std::optional<std::string> s = String();
            if (!s) {
                return std::nullopt;
            }
            value.type = JsonValue::Type::String;
            value.string = std::move(*s);
            return value;
        }
        if (Word("true") || Word("false")) {
            value.type = JsonValue::Type::Bool;
            // "true" ends in "ue" and "false" in "se", so the last two characters show which word
            // matched.
            value.boolean = text_[pos_ - 1] == 'e' && text_[pos_ - 2] == 'u';
            return value;
        }
        if (Word("null")) {
            // null is the default-constructed JsonValue, the same value operator[] gives for a
            // missing key.
            return value;
        }
        // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
        const std::size_t start = pos_;
        auto digits = [&] {
            const std::size_t from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
                ++pos_;
            }
            return pos_ - from;
        };
        if (pos_ < text_.size() && text_[pos_] == '-') {
            ++pos_;
        }
        const std::size_t intStart = pos_;
        const std::size_t intDigits = digits();
        // "0" and "-0" pass, while "01" and a bare "-" fail.
        if (intDigits == 0 || (intDigits > 1 && text_[intStart] == '0')) {
            return std::nullopt;
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (digits() == 0) {
                return std::nullopt;
            }
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
                ++pos_;
            }
            if (digits() == 0) {
                return std::nullopt;
            }
        }
        value.type = JsonValue::Type::Number;
        // The number is copied into a std::string because string_view is not null-terminated, and
        // strtod would otherwise read past the number.
        value.number = std::strtod(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr);
        return value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// A missing key returns one shared static value rather than inserting, so a lookup on a const tree
// can chain through absent members.
const JsonValue& JsonValue::operator[](const std::string& key) const {
    static const JsonValue kNull;
    const auto found = object.find(key);
    return found != object.end() ? found->second : kNull;
}

// On failure, the message holds the whole input text after the position.
std::optional<JsonValue> ParseJson(std::string_view text, std::string* error) {
    Reader reader(text);
    std::optional<JsonValue> value = reader.Document();
    if (!value && error != nullptr) {
        *error = "not JSON at byte " + std::to_string(reader.Position()) + ": " + std::string(text);
    }
    return value;
}

std::string JsonQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            // The 8-byte buffer holds the six characters plus the terminator.
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace testing_support
