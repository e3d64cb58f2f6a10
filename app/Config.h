#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace app {

inline constexpr const char* kConfigFileName = "./ZQW_Cfg.ini";

// What start-up reads from the configuration file. The titles are UTF-8.
struct StartupConfig {
    std::int32_t languageSelect = 1;
    std::string title;
    std::string titleEnglish;
};

// Reads "Language_Select", "Title" and "Title_English" of section "Normal" from
// "./ZQW_Cfg.ini" in the current folder. Never fails: the defaults stand in for anything
// absent or unreadable.
StartupConfig ReadStartupConfig();

// Stores the language choice as "Language_Select" in section "Normal". Throws
// std::runtime_error("Unable to write to ./ZQW_Cfg.ini") when the file cannot be written.
void WriteLanguage(std::uint8_t languageIndex);

// The integer rule of "Language_Select": leading blanks, an optional sign and decimal
// digits, or "$", "x", "X" (and "0x", "0X" in texts longer than two characters) followed by
// up to 32 bits of hexadecimal taken as the bit pattern. Anything else gives defaultValue.
std::int32_t ParseProfileInteger(std::string_view text, std::int32_t defaultValue);

}  // namespace app
