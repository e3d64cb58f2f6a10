// The INI text model alone, without files: any text, section, key and value. A value set
// reads back as a reader gets it, setting it again changes nothing, and another key of the
// section reads as before.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ProfileText.h"
#include "tests/fuzz/FuzzCheck.h"

using platform::ProfileValue;
using platform::ProfileWithValue;
using platform::TrimProfileBlanks;

namespace {

// What a reader gets back for a value as written: blanks trimmed, one pair of quotes off.
std::string AsRead(std::string_view value) {
    value = TrimProfileBlanks(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

std::string Lower(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lower;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(32);
    const std::string key = input.ConsumeRandomLengthString(32);
    const std::string other = input.ConsumeRandomLengthString(32);
    const std::string value = input.ConsumeRandomLengthString(64);
    const std::string text = input.ConsumeRemainingBytesAsString();

    const std::string_view s = TrimProfileBlanks(section);
    const std::string_view k = TrimProfileBlanks(key);
    const std::string_view o = TrimProfileBlanks(other);
    if (!platform::ProfileEntryFits(s, k, value)) {
        return 0;
    }
    const std::string written = ProfileWithValue(text, s, k, value);
    const auto readBack = ProfileValue(written, s, k);
    FUZZ_CHECK(readBack.has_value() && *readBack == AsRead(value));
    FUZZ_CHECK(ProfileWithValue(written, s, k, value) == written);

    // Another key of the section reads as before.
    if (!o.empty() && Lower(o) != Lower(k)) {
        FUZZ_CHECK(ProfileValue(written, s, o) == ProfileValue(text, s, o));
    }

    return 0;
}
