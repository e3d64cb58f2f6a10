// A WebSocket client's message to lcdwall-serve, as any bytes: the reader never crashes,
// refuses with a reason, and an object it takes, written out again, reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/JsonString.h"
#include "serve/SocketSession.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto fields = ParseStringObject(text, why);
    if (!fields) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    std::string again = "{";
    for (const auto& [name, value] : *fields) {
        again += (again.size() > 1 ? ", " : "") + platform::JsonString(name) + ": " +
                 platform::JsonString(value);
    }
    again += "}";
    std::string whyAgain;
    const auto back = ParseStringObject(again, whyAgain);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == *fields);
    return 0;
}
