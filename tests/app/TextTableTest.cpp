/*
 * Checks the two-language text table: every pair is stored Chinese first, and the colour names
 * match the protocol's colour list. Lookups follow the global LanguageIndex, failures to open a
 * port are explained in the current language, and the COM port names are checked too.
 * LanguageGuard saves LanguageIndex when each test is built and puts it back in TearDown, so a
 * test that switches languages cannot change the next one.
 */
#include "app/TextTable.h"
#include "device_link/CommandTable.h"
#include "device_link/OpenFailureText.h"

#include <gtest/gtest.h>

#include "app/Globals.h"

using device_link::OpenFailureReason;

namespace {

// The two-language table as the operator must see it, character for character.
const char* const kPairs[][2] = {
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
    {"  ", "  "},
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
};

// Serves as the fixture of every test that writes LanguageIndex; PortNames does not write it and
// so uses plain TEST.
class LanguageGuard : public ::testing::Test {
  protected:
    void TearDown() override { LanguageIndex = saved_; }

  private:
    // Read when the fixture object is constructed, which is before the test body changes the
    // language.
    std::uint8_t saved_ = LanguageIndex;
};

using TextTableTest = LanguageGuard;

// Pair p sits at entries 2p (Chinese) and 2p+1 (English); for pair 3, that is entry 6 "连接" and
// entry 7 "Open".
TEST_F(TextTableTest, HoldsEveryPairChineseFirst) {
    const TTextTable table;
    for (int p = 0; p < static_cast<int>(std::size(kPairs)); ++p) {
        // The comparison is exact, so the entry "Reflesh" and the two-blank pair must stay exactly
        // as kPairs gives them.
        EXPECT_EQ(table.Entry(2 * p), kPairs[p][0]) << "pair " << p;
        EXPECT_EQ(table.Entry(2 * p + 1), kPairs[p][1]) << "pair " << p;
    }
}

TEST_F(TextTableTest, ColoursAreNamedAsTheProtocolSpellsThemAndInChinese) {
    const TTextTable table;
    const char* const kChinese[] = {"红色", "绿色", "浅黄色", "紫色", "黑色", "白色", "银灰色"};
    // If one colour list grows without the other, the loop below would read past one of them, so
    // the sizes are asserted first.
    ASSERT_EQ(std::size(kChinese), std::size(device_link::parameter::kColourSwatches));
    for (unsigned char i = 0; i < std::size(kChinese); ++i) {
        // ColourNamePair(i) gives a pair number, not an entry, so it is doubled the same way as p
        // above.
        EXPECT_EQ(table.Entry(2 * ColourNamePair(i)), kChinese[i]);
        // The English name is taken from the protocol table itself, so the window and the command
        // line spell each colour the same.
        EXPECT_EQ(table.Entry(2 * ColourNamePair(i) + 1),
                  device_link::parameter::kColours[i].meaning);
    }
}

TEST_F(TextTableTest, LooksUpTheCurrentLanguage) {
    TTextTable table;
    // The title pair is set at run time rather than taken from kPairs, and Text(kTextTitle) still
    // follows the language.
    table.SetTitles("标题", "Title");
    LanguageIndex = 0;
    EXPECT_EQ(table.Text(kTextOpenErrorCaption), "提示");
    EXPECT_EQ(table.Text(kTextTitle), "标题");
    // The button names the other language in the current one: under Chinese (0) it reads "英文", and
    // under English (1) it reads "Chinese".
    EXPECT_EQ(LanguageButtonText(table), "英文");
    LanguageIndex = 1;
    EXPECT_EQ(table.Text(kTextOpenErrorCaption), "Warning");
    EXPECT_EQ(table.Text(kTextTitle), "Title");
    EXPECT_EQ(LanguageButtonText(table), "Chinese");
}

// With no SetTitles call, the title entry holds two blanks. Index values 2, 7 and 255 all pick the
// second entry of a pair, as index 1 does, and never step into a neighbouring pair.
TEST_F(TextTableTest, ValuesOtherThanZeroAndOneStayInsideTheirPair) {
    TTextTable table;
    for (int value : {2, 7, 255}) {
        LanguageIndex = static_cast<std::uint8_t>(value);
        EXPECT_EQ(table.Text(kTextTitle), "  ");
        EXPECT_EQ(table.Text(kTextOpenErrorCaption), "Warning");
        EXPECT_EQ(LanguageButtonText(table), "Chinese");
    }
}

// Each failure is looked up twice with the same device. A NoSuchPort with no device gives a
// general message, and with a device it gives a message about a lost device. Lost and Other give
// empty text in both languages.
TEST_F(TextTableTest, OpenFailuresAreExplainedInTheCurrentLanguage) {
    using platform::OpenFailure;
    struct Case {
        OpenFailure why;
        const char* device;
        const char* chinese;
        const char* english;
    };
    const Case cases[] = {
        {OpenFailure::PermissionDenied, "/dev/ttyUSB0",
         "没有使用 /dev/ttyUSB0 的权限：请将用户加入“dialout”组后重新登录。",
         "No permission to use /dev/ttyUSB0: add your user to the \"dialout\" group and log in "
         "again."},
        {OpenFailure::InUse, "/dev/ttyS0", "/dev/ttyS0 正被其他程序占用。",
         "/dev/ttyS0 is in use by another program."},
        {OpenFailure::NoSuchPort, "", "没有这个串口：请刷新后从列表中选择。",
         "No such serial port: refresh and choose one from the list."},
        {OpenFailure::NoSuchPort, "/dev/ttyUSB3",
         "设备 /dev/ttyUSB3 已不存在（是否已拔出？），请刷新列表。",
         "Its device /dev/ttyUSB3 is gone (unplugged?): refresh the list."},
        {OpenFailure::NotASerialPort, "/dev/null", "/dev/null 不是串口。",
         "/dev/null is not a serial port."},
        {OpenFailure::SettingsRefused, "/dev/ttyS2",
         "/dev/ttyS2 不支持 115200 波特率、8 位数据位。",
         "/dev/ttyS2 does not take 115200 baud, 8 data bits."},
        // A loss is no failure to open: the window tells of it in texts of its own.
        {OpenFailure::Lost, "/dev/ttyUSB0", "", ""},
        {OpenFailure::BadAddress, "tcp://gateway",
         "tcp://gateway 不是有效的地址：请写成 tcp://主机:端口 或 rfc2217://主机:端口。",
         "tcp://gateway is not a valid address: write tcp://HOST:PORT or rfc2217://HOST:PORT."},
        {OpenFailure::CannotResolve, "rfc2217://gw.invalid:7000",
         "找不到 rfc2217://gw.invalid:7000 的主机：请检查主机名。",
         "Cannot find the host of rfc2217://gw.invalid:7000: check the host name."},
        {OpenFailure::ConnectionRefused, "tcp://10.0.0.5:7000",
         "tcp://10.0.0.5:7000 拒绝了连接：请检查网关是否在运行，端口号是否正确。",
         "tcp://10.0.0.5:7000 refused the connection: check that the gateway runs and that the "
         "port number is right."},
        {OpenFailure::NoAnswer, "tcp://10.0.0.5:7000",
         "tcp://10.0.0.5:7000 没有及时应答：请检查地址、网络和网关。",
         "tcp://10.0.0.5:7000 did not answer in time: check the address, the network and the "
         "gateway."},
        {OpenFailure::GatewayBusy, "rfc2217://[::1]:7000",
         "rfc2217://[::1]:7000 的网关立即关闭了连接：其串口正被其他客户端占用。",
         "The gateway at rfc2217://[::1]:7000 closed the connection at once: its serial line is "
         "in use by another client."},
        {OpenFailure::GatewaySpeed, "rfc2217://10.0.0.5:7000",
         "rfc2217://10.0.0.5:7000 的网关把串口设成了其他波特率，而不是 115200。",
         "The gateway at rfc2217://10.0.0.5:7000 set its serial line to another speed than "
         "115200 baud."},
        {OpenFailure::Other, "/dev/ttyS1", "", ""},
    };
    // LanguageIndex is set before each call because OpenFailureText reads the global, while
    // OpenFailureReason is given the language as its third argument.
    for (const Case& c : cases) {
        LanguageIndex = 0;
        EXPECT_EQ(OpenFailureText(c.why, c.device), c.chinese);
        LanguageIndex = 1;
        EXPECT_EQ(OpenFailureText(c.why, c.device), c.english);
        // The command line's English is the window's.
        EXPECT_EQ(OpenFailureReason(c.why, c.device, 1), c.english);
    }
}

// PortNames[i] is "COM" followed by i + 1, so index 0 is COM1 and index 255 is COM256. The checks
// at 8 and 9 and at 99 cover the places where the number gains a digit.
TEST(PortNames, NameEveryPortFromOneTo256) {
    EXPECT_EQ(PortNames[0], "COM1");
    EXPECT_EQ(PortNames[8], "COM9");
    EXPECT_EQ(PortNames[9], "COM10");
    EXPECT_EQ(PortNames[99], "COM100");
    EXPECT_EQ(PortNames[255], "COM256");
}

}  // namespace
