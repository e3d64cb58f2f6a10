// The one way outside text is written where it must stay one line and never act on a
// terminal: as a JSON string (the wall's JSON lines, every HTTP answer and event) or as
// plain text with the same escapes (the wall's frame log).

#include "platform/JsonString.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct Case {
    std::string in;
    std::string json;
    std::string text;
};

TEST(JsonString, EscapesWhatJsonMustEveryControlCharacterAndWhatIsNotUtf8) {
    const Case cases[] = {
        {"plain", "\"plain\"", "plain"},
        {"中文", "\"中文\"", "中文"},
        {"\"\\/", "\"\\\"\\\\/\"", "\"\\/"},
        {std::string("a\0b", 3), "\"a\\u0000b\"", "a\\u0000b"},
        {"\n\r\t\b\f\x1F", "\"\\n\\r\\t\\u0008\\u000c\\u001f\"", "\\n\\r\\t\\u0008\\u000c\\u001f"},
        // DEL and the C1 controls (U+0085, U+009B: a terminal's CSI) act on terminals too.
        {"a\x7F\xC2\x85\xC2\x9B"
         "b",
         "\"a\\u007f\\u0085\\u009bb\"", "a\\u007f\\u0085\\u009bb"},
        {"\xC2\xA0", "\"\xC2\xA0\"", "\xC2\xA0"},  // U+00A0 is no control
        {"\xFF\xC3(\xE4\xB8", "\"\\ufffd\\ufffd(\\ufffd\\ufffd\"", "\\ufffd\\ufffd(\\ufffd\\ufffd"},
        {"\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80",
         "\"\\ufffd\\ufffd \\ufffd\\ufffd\\ufffd \\ufffd\\ufffd\\ufffd\\ufffd\"",
         "\\ufffd\\ufffd \\ufffd\\ufffd\\ufffd \\ufffd\\ufffd\\ufffd\\ufffd"},
        {"😀", "\"😀\"", "😀"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::JsonString(c.in), c.json) << c.in;
        EXPECT_EQ(platform::EscapedText(c.in), c.text) << c.in;
    }
}

}  // namespace
