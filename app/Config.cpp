#include "app/Config.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/PrivateProfile.h"
#include "platform/TextEncoding.h"

namespace app {

namespace {

constexpr std::string_view kSection = "Normal";
constexpr std::string_view kLanguageKey = "Language_Select";
constexpr std::int32_t kDefaultLanguage = 1;

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::int32_t ParseProfileInteger(std::string_view text, std::int32_t defaultValue) {
    // The "0x" of C is turned into the "$" of the conversion below only for a whole text
    // that starts with it, before blanks are skipped.
    std::string prepared(text);
    if (prepared.size() > 2 && prepared[0] == '0' && (prepared[1] == 'x' || prepared[1] == 'X')) {
        prepared.replace(0, 2, "$");
    }
    std::string_view rest(prepared);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
        rest.remove_prefix(1);
    }
    if (rest.empty()) {
        return defaultValue;
    }
    if (rest.front() == '$' || rest.front() == 'x' || rest.front() == 'X') {
        rest.remove_prefix(1);
        if (rest.empty()) {
            return defaultValue;
        }
        std::uint64_t bits = 0;
        for (const char c : rest) {
            const int digit = HexDigitValue(c);
            if (digit < 0) {
                return defaultValue;
            }
            bits = bits * 16 + static_cast<std::uint64_t>(digit);
            if (bits > 0xFFFFFFFFu) {
                return defaultValue;
            }
        }
        // The digits are the bit pattern, so "$FFFFFFFF" is -1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    }
    bool negative = false;
    if (rest.front() == '+' || rest.front() == '-') {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty()) {
        return defaultValue;
    }
    // Magnitudes up to 2^31 fit, the last one only with the minus sign.
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t magnitude = 0;
    for (const char c : rest) {
        if (!IsDecimalDigit(c)) {
            return defaultValue;
        }
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) {
            return defaultValue;
        }
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

StartupConfig ReadStartupConfig() {
    StartupConfig config;
    config.languageSelect = ParseProfileInteger(
        platform::GetPrivateProfileString(kSection, kLanguageKey, "", kConfigFileName),
        kDefaultLanguage);
    // Files written where the program first ran hold GBK titles; ours hold UTF-8.
    config.title = platform::Utf8OrGb18030ToUtf8(platform::GetPrivateProfileString(
        kSection, "Title", "液晶拼接墙控制软件", kConfigFileName));
    config.titleEnglish = platform::Utf8OrGb18030ToUtf8(platform::GetPrivateProfileString(
        kSection, "Title_English", "LCD Wall Control", kConfigFileName));
    return config;
}

void WriteLanguage(std::uint8_t languageIndex) {
    if (!platform::WritePrivateProfileString(kSection, kLanguageKey, std::to_string(languageIndex),
                                             kConfigFileName)) {
        throw std::runtime_error(std::string("Unable to write to ") + kConfigFileName);
    }
}

}  // namespace app
