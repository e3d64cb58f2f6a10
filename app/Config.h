#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace app {

// The name the error box gives the file, wherever it actually lives.
inline constexpr const char* kConfigFileName = "./ZQW_Cfg.ini";
inline constexpr const char* kConfigFileBaseName = "ZQW_Cfg.ini";

// What start-up reads from the configuration file. The titles are UTF-8.
struct StartupConfig {
    std::int32_t languageSelect = 1;
    std::string title;
    std::string titleEnglish;
};

// Where the settings may live. The file beside the program is read and written whenever it
// can be written (a portable copy, wherever it was unpacked). An installed program's file
// is not the user's to write, so for such a copy alone each user gets a file of their own,
// which holds what that user chose (the language) and overrides only that.
struct ConfigFiles {
    std::string besideProgram;  // <program folder>/ZQW_Cfg.ini; empty if the folder is unknown
    std::string user;           // $XDG_CONFIG_HOME/lcdwall/ZQW_Cfg.ini; empty without a home folder
};
ConfigFiles ConfigFilePaths();

// Reads "Language_Select", "Title" and "Title_English" of section "Normal": from the file
// beside the program alone when that can be written; otherwise each from the user's file
// when that sets it, else from the file beside the program. Never fails: the defaults
// stand in for anything absent or unreadable.
StartupConfig ReadStartupConfig();

// Stores the language choice as "Language_Select" in section "Normal": in the file beside
// the program when that can be written (replaced, or rewritten in place when only the file
// is writable); otherwise in the user's file, made with just the choice when missing.
// Throws std::runtime_error("Unable to write to ./ZQW_Cfg.ini") when the place chosen
// cannot be written after all.
void WriteLanguage(std::uint8_t languageIndex);

// The integer rule of "Language_Select": leading blanks, an optional sign and decimal
// digits, or "$", "x", "X" (and "0x", "0X" in texts longer than two characters) followed by
// up to 32 bits of hexadecimal taken as the bit pattern. Anything else gives defaultValue.
std::int32_t ParseProfileInteger(std::string_view text, std::int32_t defaultValue);

}  // namespace app
