#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// A JSON value, read strictly (RFC 8259) so that a test fails on any JSON a server gets
// wrong: the HTTP API's answers and events, and the WebDriver's.
struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object;

    // A member of an object, or a Null value when there is none.
    const JsonValue& operator[](const std::string& key) const;
    bool Has(const std::string& key) const { return object.count(key) != 0; }
};

// The value, or nullopt (with the offset of the fault in `error`) for anything but one
// well-formed JSON text.
std::optional<JsonValue> ParseJson(std::string_view text, std::string* error = nullptr);

// A JSON string literal, for building WebDriver requests.
std::string JsonQuoted(std::string_view text);

}  // namespace testing_support
