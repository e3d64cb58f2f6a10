// The hexadecimal parser on arbitrary text and output sizes, and the digit values.
//
// Input layout (FuzzedDataProvider): the text, then two bytes at the end for the size of the
// output span.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/CaptionText.h"
#include "tests/fuzz/FuzzCheck.h"

using device_link::HexDigitValue;
using device_link::ParseHexBytes;

namespace {

constexpr unsigned char kUntouched = 0xA5;

int ExpectedDigitValue(char c) {
    constexpr std::string_view kLower = "0123456789abcdef";
    constexpr std::string_view kUpper = "0123456789ABCDEF";
    if (const std::size_t at = kLower.find(c); at != std::string_view::npos) {
        return static_cast<int>(at);
    }
    if (const std::size_t at = kUpper.find(c); at != std::string_view::npos) {
        return static_cast<int>(at);
    }
    return 16;
}

// The parser's rule read as a grammar: the text is a run of tokens, each either one space
// between bytes or two characters making a byte; a lone character at the end is dropped.
std::vector<unsigned char> ExpectedBytes(std::string_view text, std::size_t room) {
    std::vector<unsigned char> bytes;
    while (bytes.size() < room) {
        text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
        if (text.size() < 2) {
            break;
        }
        const int value = ExpectedDigitValue(text[0]) * 16 + ExpectedDigitValue(text[1]);
        bytes.push_back(static_cast<unsigned char>(value));
        text.remove_prefix(2);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::size_t room = provider.ConsumeIntegralInRange<std::size_t>(0, 1100);
    const std::string text = provider.ConsumeRemainingBytesAsString();

    for (const char c : text) {
        const int value = HexDigitValue(c);
        FUZZ_CHECK(value >= 0 && value <= 16);
        FUZZ_CHECK(value == ExpectedDigitValue(c));
    }

    // A heap block of exactly `room` bytes: AddressSanitizer stops a write past its end.
    const auto out = std::make_unique<unsigned char[]>(room);
    std::fill_n(out.get(), room, kUntouched);
    const int count = ParseHexBytes(text, std::span<unsigned char>(out.get(), room));
    FUZZ_CHECK(count >= 0);
    FUZZ_CHECK(static_cast<std::size_t>(count) <= room);
    FUZZ_CHECK(static_cast<std::size_t>(count) <= text.size() / 2);
    const std::vector<unsigned char> expected = ExpectedBytes(text, room);
    FUZZ_CHECK(std::vector<unsigned char>(out.get(), out.get() + count) == expected);
    for (std::size_t i = static_cast<std::size_t>(count); i < room; ++i) {
        FUZZ_CHECK(out[i] == kUntouched);
    }

    // Any bytes written as digit pairs, in either case and with spaces where a byte begins,
    // read back as themselves.
    std::string written;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte & 1) {
            written += ' ';
        }
        const char* digits = (byte & 2) ? "0123456789ABCDEF" : "0123456789abcdef";
        written += digits[byte >> 4];
        written += digits[byte & 0x0F];
    }
    std::vector<unsigned char> back(text.size());
    FUZZ_CHECK(ParseHexBytes(written, back) == static_cast<int>(text.size()));
    FUZZ_CHECK(std::string(back.begin(), back.end()) == text);
    return 0;
}
