// The UTF-8 check and the UTF-8-or-GB18030 reading of configuration titles on arbitrary
// bytes, against the system's converter.

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/TextEncoding.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

struct Conversion {
    std::string output;
    std::size_t consumed = 0;
    int error = 0;  // 0 when all of the input was converted
};

// What iconv makes of `text`, stopping at the first byte it cannot take.
Conversion Convert(const char* to, const char* from, std::string_view text) {
    iconv_t converter = iconv_open(to, from);
    FUZZ_CHECK(converter != reinterpret_cast<iconv_t>(-1));
    std::string input(text);
    char* in = input.data();
    std::size_t inLeft = input.size();
    Conversion conversion;
    conversion.output.resize(input.size() * 4 + 16);
    char* out = conversion.output.data();
    std::size_t outLeft = conversion.output.size();
    if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
        conversion.error = errno;
    }
    iconv_close(converter);
    conversion.output.resize(conversion.output.size() - outLeft);
    conversion.consumed = input.size() - inLeft;
    return conversion;
}

// Whether `tail`, which the converter found cut short, is the start of some well-formed
// character. The converter also calls tails like "\xED\xA0" cut short, which no byte can
// complete. Only the second byte has a narrower range than 0x80-0xBF, so one of the two
// ends of that range completes every tail that can be completed.
bool CanBeCompleted(std::string_view tail) {
    for (const char fill : {'\x80', '\xBF'}) {
        for (std::size_t added = 1; added <= 3; ++added) {
            if (Convert("UTF-32LE", "UTF-8", std::string(tail) + std::string(added, fill)).error ==
                0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const bool valid = platform::IsValidUtf8(text);
    const Conversion asUtf8 = Convert("UTF-32LE", "UTF-8", text);
    FUZZ_CHECK(asUtf8.error != E2BIG);
    FUZZ_CHECK(valid == (asUtf8.error == 0));

    const std::string read = platform::Utf8OrGb18030ToUtf8(text);
    FUZZ_CHECK(platform::IsValidUtf8(read));
    // No byte turns into more than a replacement character's three.
    FUZZ_CHECK(read.size() <= 3 * text.size());
    if (valid) {
        FUZZ_CHECK(read == text);
        return 0;
    }
    if (asUtf8.error == EINVAL && CanBeCompleted(text.substr(asUtf8.consumed))) {
        // Only the character cut off at the end was wrong: the text before it stays.
        FUZZ_CHECK(read == text.substr(0, asUtf8.consumed));
        return 0;
    }
    // Not UTF-8, so GB18030: where the converter takes every byte, the results agree.
    const Conversion asGb = Convert("UTF-8", "GB18030", text);
    FUZZ_CHECK(asGb.error != E2BIG);
    if (asGb.error == 0) {
        FUZZ_CHECK(read == asGb.output);
    } else if (asGb.error == EINVAL) {
        FUZZ_CHECK(read == Convert("UTF-8", "GB18030", text.substr(0, asGb.consumed)).output);
    } else {
        // The byte that starts no character is marked, and what came before it stays.
        FUZZ_CHECK(read.compare(0, asGb.output.size(), asGb.output) == 0);
        FUZZ_CHECK(read.compare(asGb.output.size(), 3, "\xEF\xBF\xBD") == 0);
    }
    return 0;
}
