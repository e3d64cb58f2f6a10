#include "platform/TextEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>

namespace platform {

namespace {

enum class Utf8Status { kValid, kInvalid, kIncompleteTail };

struct Utf8Scan {
    Utf8Status status;
    // Where the offending or unfinished character starts; the text's size when valid.
    std::size_t position;
};

// Walks the text by the well-formed byte sequences of the Unicode standard (its table of
// UTF-8 byte ranges), which rules out overlong forms, surrogates and values past U+10FFFF.
Utf8Scan ScanUtf8(std::string_view text) {
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char secondLow = 0x80;
        unsigned char secondHigh = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead == 0xE0) {
            length = 3;
            secondLow = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            length = 3;
        } else if (lead == 0xED) {
            length = 3;
            secondHigh = 0x9F;
        } else if (lead == 0xF0) {
            length = 4;
            secondLow = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            length = 4;
        } else if (lead == 0xF4) {
            length = 4;
            secondHigh = 0x8F;
        } else {
            return {Utf8Status::kInvalid, i};
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k == size) {
                return {Utf8Status::kIncompleteTail, i};
            }
            const auto byte = static_cast<unsigned char>(text[i + k]);
            const unsigned char low = k == 1 ? secondLow : 0x80;
            const unsigned char high = k == 1 ? secondHigh : 0xBF;
            if (byte < low || byte > high) {
                return {Utf8Status::kInvalid, i};
            }
        }
        i += length;
    }
    return {Utf8Status::kValid, size};
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Without the converter (a system stripped of its gconv modules) the text still comes out
// as valid UTF-8: its ASCII stays readable and everything else is marked as lost.
std::string AsciiOnly(std::string_view text) {
    std::string result;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x80) {
            result += c;
        } else {
            result += kReplacementCharacter;
        }
    }
    return result;
}

std::string Gb18030ToUtf8(std::string_view text) {
    iconv_t converter = iconv_open("UTF-8", "GB18030");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return AsciiOnly(text);
    }
    // iconv wants writable input pointers.
    std::string input(text);
    char* in = input.data();
    std::size_t inLeft = input.size();
    // A GB18030 byte never grows past three UTF-8 bytes, U+FFFD included.
    std::string output(input.size() * 3 + 4, '\0');
    std::size_t produced = 0;
    while (inLeft > 0) {
        char* out = output.data() + produced;
        std::size_t outLeft = output.size() - produced;
        const std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
        produced = output.size() - outLeft;
        if (result != static_cast<std::size_t>(-1)) {
            break;
        }
        if (errno == EILSEQ) {
            // Mark the byte that starts no character and go on with the next one, so that
            // one damaged byte does not take the rest of the title with it.
            if (output.size() - produced < kReplacementCharacter.size()) {
                output.resize(output.size() * 2);
            }
            output.replace(produced, kReplacementCharacter.size(), kReplacementCharacter);
            produced += kReplacementCharacter.size();
            ++in;
            --inLeft;
        } else if (errno == E2BIG) {
            output.resize(output.size() * 2);
        } else {
            // EINVAL: the text ends inside a character, the half left by a cut.
            break;
        }
    }
    iconv_close(converter);
    output.resize(produced);
    return output;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    return ScanUtf8(text).status == Utf8Status::kValid;
}

std::string Utf8OrGb18030ToUtf8(std::string_view text) {
    const Utf8Scan scan = ScanUtf8(text);
    if (scan.status == Utf8Status::kValid) {
        return std::string(text);
    }
    if (scan.status == Utf8Status::kIncompleteTail) {
        // Everything before the unfinished character was well-formed.
        return std::string(text.substr(0, scan.position));
    }
    return Gb18030ToUtf8(text);
}

}  // namespace platform
