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

// Where the settings may live. The file beside the program is the portable default; an
// installed program's folder is not the user's to write, so each user may get a file of
// their own, which holds what that user chose (the language) and overrides only that.
struct ConfigFiles {
    std::string besideProgram;  // <program folder>/ZQW_Cfg.ini; empty if the folder is unknown
    std::string user;           // $XDG_CONFIG_HOME/lcdwall/ZQW_Cfg.ini; empty without a home folder
};
ConfigFiles ConfigFilePaths();

// Reads "Language_Select", "Title" and "Title_English" of section "Normal", each from the
// user's file when that sets it, otherwise from the file beside the program. Never fails:
// the defaults stand in for anything absent or unreadable.
StartupConfig ReadStartupConfig();

// Stores the language choice as "Language_Select" in section "Normal": in the user's copy
// when there is one; otherwise in the file beside the program (replaced, or rewritten in
// place when only the file is writable); failing that, in a new user's file holding just
// the choice. Throws std::runtime_error("Unable to write to ./ZQW_Cfg.ini")
// when no place can be written.
void WriteLanguage(std::uint8_t languageIndex);

// The integer rule of "Language_Select": leading blanks, an optional sign and decimal
// digits, or "$", "x", "X" (and "0x", "0X" in texts longer than two characters) followed by
// up to 32 bits of hexadecimal taken as the bit pattern. Anything else gives defaultValue.
std::int32_t ParseProfileInteger(std::string_view text, std::int32_t defaultValue);

}  // namespace app
