/*
 * Builds the two-language text table from a fixed list of Chinese and English pairs and answers
 * lookups in the language LanguageIndex selects. The entries are interleaved: entry 2p holds pair
 * p's Chinese and 2p+1 its English, so a lookup adds the current language (0 Chinese, 1 English)
 * to twice the pair number. Colour pairs get their English from the protocol's colour table when
 * the table is built. The title pair stays blank until SetTitles stores the configured titles.
 * Compile-time checks keep the list complete and its colour pairs lined up with the protocol's
 * swatches.
 */
#include "app/TextTable.h"

#include <string>
#include <utility>

#include "device_link/CommandTable.h"
#include "device_link/OpenFailureText.h"

using device_link::OpenFailureReason;

namespace {

// One row of kPairs; its place in the array is the TextPair number it answers to, which the
// constructor and Text rely on.
struct Pair {
    const char* chinese;
    const char* english;  // nullptr for a colour: the protocol's colour table names it
};

// The English of a colour pair is the colour's full name in the protocol's table, as the
// virtual wall and its log spell it too.
constexpr const char* kFromColourTable = nullptr;

// The texts are the system's own, character for character (pair 34 uses the ASCII comma
// and exclamation mark; pairs 25 and 26 have a blank after "LED", pair 24 none).
constexpr Pair kPairs[kTextPairCount] = {
    {"中文", "Chinese"},
    {"英文", "English"},
    {"断开", "Close"},
    {"连接", "Open"},
    {"串口选择", "Com select"},
    {"刷新", "Reflesh"},
    {"显示字幕", "Screen Open"},
    {"打开", "Open"},
    {"关闭", "Close"},
    {"文本大小", "Text size"},
    {"小", "Small"},
    {"中", "Middle"},
    {"大", "Large"},
    {"文本位置", "Text pos"},
    {"顶部", "Top"},
    {"底部", "Bottom"},
    {"字体速度", "Speed"},
    {"静止", "Still"},
    {"中速", "Middle"},
    {"快速", "Fast"},
    {"文本颜色", "Text color"},
    {"背景颜色", "BG color"},
    {"文本设置", "Text"},
    {"发送", "Send"},
    {"启用LED功能", "LED Function Enabled"},
    {"LED 图像缩放", "Picture scaler"},
    {"LED 图像裁剪", "Picture cut"},
    {"X起始位置", "X pos"},
    {"Y起始位置", "Y Pos"},
    {"宽度", "Width"},
    {"高度", "Height"},
    {"确定", "OK"},
    {"拼接/分解", "Merge/Single"},
    {"虚拟遥控", "Virtual Key"},
    {"串口被占用或者不存在此串口,请检查串口!", "COM open error,please check it!"},
    {"提示", "Warning"},
    {"  ", "  "},  // the title, until the configuration is read
    {"串口设备已断开!", "COM device lost!"},
    {"串口未自动重新连接!", "COM port not reopened!"},
    {"设备 %1 已断开（是否已拔出？），串口已关闭；同一设备恢复后将自动重新连接。",
     "Its device %1 is gone (unplugged?): the port is closed, and reopens by itself when the "
     "same device comes back."},
    {"设备 %1 已断开（是否已拔出？），串口已关闭；设备恢复后请手动连接。",
     "Its device %1 is gone (unplugged?): the port is closed. Open it again once the device is "
     "back."},
    {"%1 现在指向 %2，无法确认是断开前的设备，串口保持关闭；如确为控制器，请手动连接。",
     "%1 now leads to %2, which is not provably the device that was lost: the port stays "
     "closed. Open it yourself if it is the wall's."},
    {"%1 的网关已停止应答或关闭了连接，串口已关闭；该地址的网关恢复应答后将自动重新连接。",
     "The gateway at %1 stopped answering or closed the connection: the port is closed, and "
     "reopens by itself when the gateway answers at that address again."},
    // Names for assistive technology.
    {"：", ": "},
    {"串口", "Serial port"},
    {"连接串口", "Open the port"},
    {"断开串口", "Close the port"},
    {"刷新串口列表", "Refresh the port list"},
    {"切换到英文", "Switch to Chinese"},
    {"字幕", "Caption"},
    {"打开", "on"},
    {"关闭", "off"},
    {"字幕大小", "Caption size"},
    {"小", "small"},
    {"中", "middle"},
    {"大", "large"},
    {"字幕位置", "Caption position"},
    {"顶部", "top"},
    {"底部", "bottom"},
    {"字幕速度", "Caption speed"},
    {"静止", "still"},
    {"中速", "middle"},
    {"快速", "fast"},
    {"字幕文字颜色", "Caption text colour"},
    {"字幕背景颜色", "Caption background colour"},
    {"红色", kFromColourTable},
    {"绿色", kFromColourTable},
    {"浅黄色", kFromColourTable},
    {"紫色", kFromColourTable},
    {"黑色", kFromColourTable},
    {"白色", kFromColourTable},
    {"银灰色", kFromColourTable},
    {"字幕文本", "Caption text"},
    {"发送字幕文本", "Send the caption text"},
    {"拼接/分解切换", "Merge/single switch"},
    {"打开虚拟遥控", "Open the virtual remote"},
    {"启用LED功能", "LED function enabled"},
    {"图像缩放 X起始位置", "Scaler X"},
    {"图像缩放 Y起始位置", "Scaler Y"},
    {"图像缩放 宽度", "Scaler width"},
    {"图像缩放 高度", "Scaler height"},
    {"图像裁剪 X起始位置", "Cut X"},
    {"图像裁剪 Y起始位置", "Cut Y"},
    {"图像裁剪 宽度", "Cut width"},
    {"图像裁剪 高度", "Cut height"},
    {"增加", "increase"},
    {"减少", "decrease"},
    {"发送图像缩放", "Send the scaler rectangle"},
    {"发送图像裁剪", "Send the cut rectangle"},
    {"字幕与串口", "Caption and port"},
    {"LED 输出", "LED output"},
    {"输入", "Input"},
    {"上", "Up"},
    {"下", "Down"},
    {"左", "Left"},
    {"右", "Right"},
    {"确定", "OK"},
    {"菜单", "Menu"},
    {"退出", "Exit"},
    {"%1，经由 lcdwall-serve（进程 %2）", "%1, through lcdwall-serve (process %2)"},
    {"lcdwall-serve 已失去设备 %1，串口已断开；该设备恢复后将自动重新连接。",
     "lcdwall-serve, which holds %1, has lost it: the port is closed, and reopens by itself "
     "when lcdwall-serve has the device again."},
    {"持有设备 %1 的 lcdwall-serve 已退出，串口已关闭；请在其恢复后手动连接。",
     "lcdwall-serve, which held %1, has ended: the port is closed. Open it again once "
     "lcdwall-serve is back."},
};

// std::ssize keeps the comparison signed; with kNameColourFirst 10 and three swatches, pairs 10 to
// 12 would count as colours.
constexpr bool IsColourPair(int p) {
    return p >= kNameColourFirst &&
           p < kNameColourFirst + std::ssize(device_link::parameter::kColourSwatches);
}

// Every colour of the protocol has its pair, right before the first pair after them.
static_assert(kNameColourFirst + std::size(device_link::parameter::kColourSwatches) ==
              kNameCaptionText);

// Every text is there in both languages; only the colours take their English from the
// protocol, and only the title is blank until the configuration is read.
constexpr bool EveryPairInBothLanguages() {
    for (int p = 0; p < kTextPairCount; ++p) {
        const Pair& pair = kPairs[p];
        const bool chinese = pair.chinese != nullptr && pair.chinese[0] != '\0';
        // A colour pair must leave its English as kFromColourTable, so the protocol's name is its
        // only source; every other pair needs non-empty texts in both languages, and the title's
        // two blanks pass.
        const bool english = IsColourPair(p) ? pair.english == kFromColourTable
                                             : pair.english != nullptr && pair.english[0] != '\0';
        if (!chinese || !english) {
            return false;
        }
    }
    return true;
}
static_assert(EveryPairInBothLanguages());

// Any value of LanguageIndex other than 0 counts as English, so a stray value such as 5 still
// selects an entry inside the table.
int CurrentLanguage() {
    return LanguageIndex == 0 ? 0 : 1;
}

}  // namespace

// Starts at 1, so texts come out in English until the index is changed.
std::uint8_t LanguageIndex = 1;

TTextTable::TTextTable() {
    for (int p = 0; p < kTextPairCount; ++p) {
        entries_[2 * p] = kPairs[p].chinese;
        // Colour pair kNameColourFirst + k takes the meaning of protocol colour k.
        entries_[2 * p + 1] = IsColourPair(p)
                                  ? device_link::parameter::kColours[p - kNameColourFirst].meaning
                                  : kPairs[p].english;
    }
}

const std::string& TTextTable::Text(TextPair pair) const {
    // at() throws std::out_of_range for a pair number past the table rather than reading beyond
    // it.
    return entries_.at(2 * static_cast<int>(pair) + CurrentLanguage());
}

void TTextTable::SetTitles(std::string chinese, std::string english) {
    // Both languages' entries of the title pair are replaced, each moved in.
    entries_[2 * kTextTitle] = std::move(chinese);
    entries_[2 * kTextTitle + 1] = std::move(english);
}

const std::string& LanguageButtonText(const TTextTable& table) {
    // The button names the other language in the current one: Chinese shows the Chinese text of
    // the English pair, English shows the English text of the Chinese pair.
    return CurrentLanguage() == 0 ? table.Entry(2 * kTextEnglish)
                                  : table.Entry(2 * kTextChinese + 1);
}

std::string FilledText(const TTextTable& table, TextPair pair, const std::string& first,
                       const std::string& second) {
    std::string text = table.Text(pair);
    // The second first, so that a "%2" inside the first value is left alone.
    for (const auto& [mark, value] : {std::pair{"%2", &second}, std::pair{"%1", &first}}) {
        // Only the first occurrence of each mark is replaced. With the text "%1 now leads to %2",
        // a first value of "a%2" and a second value of "/dev/x", the result is "a%2 now leads to
        // /dev/x".
        const std::size_t at = text.find(mark);
        if (at != std::string::npos) {
            text.replace(at, 2, *value);
        }
    }
    return text;
}

std::string OpenFailureText(platform::OpenFailure why, const std::string& device) {
    // The reason text comes in the current language, passed as 0 or 1.
    return OpenFailureReason(why, device, CurrentLanguage());
}
