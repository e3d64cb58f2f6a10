// The kept state's file reader on any text: it never crashes, refuses with a reason, and a
// state it takes is written back to a text it takes again as the same state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "serve/StateFile.h"
#include "tests/fuzz/FuzzCheck.h"

using device_link::KeptState;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    const std::optional<KeptState> kept = ReadStateFile(text, "COM1", why);
    if (!kept) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    const std::string again = StateFileText("COM1", *kept);
    std::string whyAgain;
    const std::optional<KeptState> back = ReadStateFile(again, "COM1", whyAgain);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->stamps == kept->stamps);
    FUZZ_CHECK(StateFileText("COM1", *back) == again);
    FUZZ_CHECK(!ReadStateFile(again, "COM2", whyAgain).has_value());
    return 0;
}
