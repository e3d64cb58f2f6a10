// The INI text model alone, without files: any text, section, key and value. A value set
// reads back as a reader gets it, setting it again changes nothing, and another key of the
// section reads as before.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ProfileText.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/ProfileModel.h"

using platform::ProfileValue;
using platform::ProfileWithValue;
using profile_model::AsRead;
using profile_model::SameName;
using profile_model::Trimmed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(32);
    const std::string key = input.ConsumeRandomLengthString(32);
    const std::string other = input.ConsumeRandomLengthString(32);
    const std::string value = input.ConsumeRandomLengthString(64);
    const std::string text = input.ConsumeRemainingBytesAsString();

    // Names come to the text model trimmed, as the INI functions hand them over.
    const std::string s = Trimmed(section);
    const std::string k = Trimmed(key);
    const std::string o = Trimmed(other);
    if (!platform::ProfileEntryFits(s, k, value)) {
        return 0;
    }
    const std::string written = ProfileWithValue(text, s, k, value);
    const auto readBack = ProfileValue(written, s, k);
    FUZZ_CHECK(readBack.has_value() && *readBack == AsRead(value));
    FUZZ_CHECK(ProfileWithValue(written, s, k, value) == written);

    // Another key of the section reads as before.
    if (!o.empty() && !SameName(o, k)) {
        FUZZ_CHECK(ProfileValue(written, s, o) == ProfileValue(text, s, o));
    }

    return 0;
}
