#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace {

using platform::IsValidUtf8;
using platform::Utf8OrGb18030ToUtf8;

// The built-in Chinese title, in UTF-8 and in GBK, as settings files may hold it.
constexpr std::string_view kTitleUtf8 = "液晶拼接墙控制软件";
constexpr std::string_view kTitleGbk =
    "\xD2\xBA\xBE\xA7\xC6\xB4\xBD\xD3\xC7\xBD\xBF\xD8\xD6\xC6\xC8\xED\xBC\xFE";

struct ValidityCase {
    const char* name;
    std::string_view bytes;
    bool valid;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ValidityCase& c, std::ostream* os) {
    *os << c.name;
}

class TextEncodingUtf8 : public testing::TestWithParam<ValidityCase> {};

TEST_P(TextEncodingUtf8, FollowsTheWellFormedByteRanges) {
    EXPECT_EQ(IsValidUtf8(GetParam().bytes), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, TextEncodingUtf8,
    testing::Values(ValidityCase{"Empty", "", true}, ValidityCase{"Ascii", "LCD Wall", true},
                    ValidityCase{"Chinese", kTitleUtf8, true},
                    ValidityCase{"FourByteEmoji", "\xF0\x9F\x98\x80", true},
                    ValidityCase{"LastScalar", "\xF4\x8F\xBF\xBF", true},
                    ValidityCase{"GbkTitle", kTitleGbk, false},
                    ValidityCase{"OverlongSlash", "\xC0\xAF", false},
                    ValidityCase{"OverlongThreeByte", "\xE0\x80\xAF", false},
                    ValidityCase{"Surrogate", "\xED\xA0\x80", false},
                    ValidityCase{"PastLastScalar", "\xF4\x90\x80\x80", false},
                    ValidityCase{"StrayContinuation", "a\x80", false},
                    ValidityCase{"LeadWithoutContinuation", "\xE6\xB6z", false},
                    ValidityCase{"CutCharacter", "\xE6\xB6", false},
                    ValidityCase{"ByteFF", "\xFF", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
    const char* name;
    std::string_view bytes;
    std::string_view utf8;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class TextEncodingDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(TextEncodingDecode, GivesUtf8) {
    const std::string decoded = Utf8OrGb18030ToUtf8(GetParam().bytes);
    EXPECT_EQ(decoded, GetParam().utf8);
    EXPECT_TRUE(IsValidUtf8(decoded));
}

INSTANTIATE_TEST_SUITE_P(
    Titles, TextEncodingDecode,
    testing::Values(DecodeCase{"Empty", "", ""},
                    DecodeCase{"Ascii", "LCD Wall Control", "LCD Wall Control"},
                    DecodeCase{"Utf8Kept", kTitleUtf8, kTitleUtf8},
                    DecodeCase{"GbkTitle", kTitleGbk, kTitleUtf8},
                    DecodeCase{"GbkMixedWithAscii", "LCD \xC6\xB4\xBD\xD3 Wall", "LCD 拼接 Wall"},
                    // Characters GBK lacks take four bytes in GB18030.
                    DecodeCase{"Gb18030FourByte", "\xD2\xBA\x94\x39\xFC\x36", "液\xF0\x9F\x98\x80"},
                    // A single byte that is no GB18030 character costs only itself.
                    DecodeCase{"DamagedByteMarked", "\xD2\xBA\x80\xBE\xA7", "液\xEF\xBF\xBD晶"},
                    DecodeCase{"LeadBeforeBlankMarked", "a\x81 b", "a\xEF\xBF\xBD b"},
                    // One bad byte makes the whole text GB18030, not only the part after it.
                    DecodeCase{"Utf8WithStrayByte", "\xE6\xB6\xB2\xFF",
                               "娑\xEF\xBF\xBD\xEF\xBF\xBD"},
                    // Cut in the middle of a character: the half is dropped in either encoding.
                    DecodeCase{"Utf8CutInThreeByte", "LCD \xE6\xB6", "LCD "},
                    DecodeCase{"Utf8CutInFourByte", "x\xF0\x9F\x98", "x"},
                    DecodeCase{"GbkCutAfterLead", "\xD2\xBA\xBE\xA7\xC6", "液晶"},
                    DecodeCase{"Gb18030CutInFourByte", "\xD2\xBA\xBE\xA7\x94\x39\xFC", "液晶"}),
    [](const auto& info) { return std::string(info.param.name); });

// A title cut to a fixed number of bytes at any point comes out as the whole characters
// before the cut, whichever encoding it was stored in.
TEST(TextEncodingDecode, EveryCutOfALongTitleKeepsItsWholeCharacters) {
    std::string utf8;
    std::string gbk;
    for (int i = 0; i < 20; ++i) {
        utf8 += kTitleUtf8;
        gbk += kTitleGbk;
    }
    constexpr std::size_t kUtf8CharBytes = 3;
    constexpr std::size_t kGbkCharBytes = 2;
    for (std::size_t cut = 0; cut <= utf8.size(); ++cut) {
        ASSERT_EQ(Utf8OrGb18030ToUtf8(std::string_view(utf8).substr(0, cut)),
                  utf8.substr(0, cut / kUtf8CharBytes * kUtf8CharBytes))
            << "UTF-8 cut at " << cut;
    }
    // From the third byte on, GBK Chinese is no longer well-formed UTF-8 (the first two
    // alone read as one Cyrillic letter, as the encoding rule has it).
    for (std::size_t cut = 3; cut <= gbk.size(); ++cut) {
        ASSERT_EQ(Utf8OrGb18030ToUtf8(std::string_view(gbk).substr(0, cut)),
                  utf8.substr(0, cut / kGbkCharBytes * kUtf8CharBytes))
            << "GBK cut at " << cut;
    }
}

TEST(TextEncodingDecode, ArbitraryBytesAlwaysGiveValidUtf8) {
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes += static_cast<char>(value);
        bytes += static_cast<char>(255 - value);
    }
    for (std::size_t start = 0; start < bytes.size(); start += 7) {
        const std::string decoded = Utf8OrGb18030ToUtf8(std::string_view(bytes).substr(start));
        EXPECT_TRUE(IsValidUtf8(decoded)) << "from byte " << start;
    }
}

}  // namespace
