// The start-up state and the language switch on the real window, with real configuration
// files in the program's folder.

#include <sys/stat.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "WindowFixture.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::WindowTest;

// One row of kCaptions: the control's object name, as findChild looks it up, and the text it must
// show in Chinese and in English.
struct Caption {
    const char* control;
    const char* chinese;
    const char* english;
};

// Every translated control with its text in both languages (port closed).
const Caption kCaptions[] = {
    {"language_select", "英文", "Chinese"},
    {"com_connect", "连接", "Open"},
    {"com_lable", "串口选择", "Com select"},
    {"Button_reflash", "刷新", "Reflesh"},
    {"Label2", "显示字幕", "Screen Open"},
    {"Button2", "打开", "Open"},
    {"Button3", "关闭", "Close"},
    {"Label3", "文本大小", "Text size"},
    {"Button4", "小", "Small"},
    {"Button5", "中", "Middle"},
    {"Button6", "大", "Large"},
    {"Label4", "文本位置", "Text pos"},
    {"Button7", "顶部", "Top"},
    {"Button8", "底部", "Bottom"},
    {"Label5", "字体速度", "Speed"},
    {"Button9", "静止", "Still"},
    {"Button10", "中速", "Middle"},
    {"Button11", "快速", "Fast"},
    {"Label6", "文本颜色", "Text color"},
    {"Label7", "背景颜色", "BG color"},
    {"Label8", "文本设置", "Text"},
    {"Button12", "发送", "Send"},
    {"CheckBox1", "启用LED功能", "LED Function Enabled"},
    {"Label9", "LED 图像缩放", "Picture scaler"},
    {"Label10", "X起始位置", "X pos"},
    {"Label11", "Y起始位置", "Y Pos"},
    {"Label12", "宽度", "Width"},
    {"Label13", "高度", "Height"},
    {"Button29", "确定", "OK"},
    {"Label14", "LED 图像裁剪", "Picture cut"},
    {"Label17", "X起始位置", "X pos"},
    {"Label16", "Y起始位置", "Y Pos"},
    {"Label18", "宽度", "Width"},
    {"Label15", "高度", "Height"},
    {"Button30", "确定", "OK"},
    {"Button1", "拼接/分解", "Merge/Single"},
    {"Button32", "虚拟遥控", "Virtual Key"},
};

// Gives a label's text and otherwise casts to a button, so every control named in kCaptions must
// exist under that name and be a QLabel or a QAbstractButton.
std::string CaptionOf(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text().toStdString();
    return qobject_cast<QAbstractButton*>(control)->text().toStdString();
}

// Checks each kCaptions row against the live window, taking the Chinese or English column by
// `chinese`; the control's name goes into each failure message, so a mismatch says which control
// it was.
void ExpectLanguage(TForm1& window, bool chinese) {
    for (const Caption& c : kCaptions) {
        EXPECT_EQ(CaptionOf(window.findChild<QWidget*>(c.control)), chinese ? c.chinese : c.english)
            << c.control;
    }
}

class Language : public WindowTest {};

TEST_F(Language, StartsInTheStoredLanguageWithItsTitle) {
    struct Case {
        const char* config;
        bool chinese;
        const char* title;
    };
    // Each case is the file's content (nullptr writes none), whether Chinese is expected, and the
    // expected title. A missing title key falls back to the built-in title of that language, while
    // a key that is present but empty gives an empty title. For 256 (hex 0x100) the low byte is 0,
    // the Chinese value; -1 has low byte 0xFF and 2 has 2, so both are English.
    const Case cases[] = {
        {nullptr, false, "LCD Wall Control"},
        {"[Normal]\nLanguage_Select=0\nTitle=大屏\nTitle_English=Big wall\n", true, "大屏"},
        {"[Normal]\nLanguage_Select=1\nTitle=大屏\nTitle_English=Big wall\n", false, "Big wall"},
        {"[Normal]\nLanguage_Select=0\n", true, "液晶拼接墙控制软件"},
        {"[Normal]\nLanguage_Select=0\nTitle=\n", true, ""},
        {"[Normal]\nLanguage_Select=1\nTitle=\nTitle_English=\n", false, ""},
        // Only the low byte counts: 256 is Chinese, 2 and -1 are English.
        {"[Normal]\nLanguage_Select=256\n", true, "液晶拼接墙控制软件"},
        {"[Normal]\nLanguage_Select=2\n", false, "LCD Wall Control"},
        {"[Normal]\nLanguage_Select=-1\n", false, "LCD Wall Control"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config ? c.config : "(no file)");
        if (c.config) {
            WriteConfig(c.config);
        }
        TForm1& window = Start();
        ExpectLanguage(window, c.chinese);
        EXPECT_EQ(window.windowTitle().toStdString(), c.title);
        // The LED check box starts unchecked whatever the file says.
        EXPECT_EQ(window.CheckBox1->isChecked(), false);
        // The fixture is torn down and set up again by hand, so each case writes its file and
        // starts its window from a fresh fixture, as a separate test would.
        TearDown();
        SetUp();
    }
}

TEST_F(Language, SwitchingFlipsEveryCaptionAndStoresTheChoice) {
    // CRLF line ends and no Language_Select key: the window starts in English, and the first press
    // must add the key while keeping the existing lines and their line ends.
    WriteConfig("[Normal]\r\nTitle=大屏\r\nTitle_English=Big wall\r\n");
    TForm1& window = Start();
    window.text_edit->setText(QStringLiteral("keep me"));
    ExpectLanguage(window, false);

    Click(window.language_select);
    ExpectLanguage(window, true);
    EXPECT_EQ(window.windowTitle().toStdString(), "大屏");
    // The choice is appended after the existing keys as Language_Select=0 for Chinese; the second
    // press below rewrites that same line to 1 rather than adding another.
    EXPECT_EQ(ReadFileBytes(ConfigPath()),
              "[Normal]\r\nTitle=大屏\r\nTitle_English=Big wall\r\nLanguage_Select=0\r\n");

    Click(window.language_select);
    ExpectLanguage(window, false);
    EXPECT_EQ(window.windowTitle().toStdString(), "Big wall");
    EXPECT_EQ(ReadFileBytes(ConfigPath()),
              "[Normal]\r\nTitle=大屏\r\nTitle_English=Big wall\r\nLanguage_Select=1\r\n");

    // Switching retranslates captions only: the typed text survives, and no message box or pause
    // comes of it.
    EXPECT_EQ(window.text_edit->text().toStdString(), "keep me");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(pauses.Pauses().empty());
}

TEST_F(Language, FirstPressWithoutAFileCreatesIt) {
    Start();
    Click(form->language_select);
    // With no file to follow, the created file uses LF line ends.
    EXPECT_EQ(ReadFileBytes(ConfigPath()), "[Normal]\nLanguage_Select=0\n");
}

TEST_F(Language, ConfigurationLivesBesideTheProgramWhereverItStarts) {
    testing_support::TempDir elsewhere;
    // The working folder moves elsewhere and holds a file saying English, while the file beside
    // the program says Chinese. The window starting in Chinese, and only the program-folder file
    // changing to 1, show that reading and writing both use the program's folder.
    ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
    WriteConfig("[Normal]\nLanguage_Select=0\n");
    testing_support::WriteFileBytes(elsewhere.File("ZQW_Cfg.ini"), "[Normal]\nLanguage_Select=1\n");
    TForm1& window = Start();
    ExpectLanguage(window, true);
    Click(window.language_select);
    EXPECT_EQ(ReadFileBytes(ConfigPath()), "[Normal]\nLanguage_Select=1\n");
    EXPECT_EQ(ReadFileBytes(elsewhere.File("ZQW_Cfg.ini")), "[Normal]\nLanguage_Select=1\n");
}

TEST_F(Language, AFailedWriteShowsTheErrorBoxAndKeepsTheNewLanguage) {
    // The configuration path is a folder: no file can be written there, not even by root.
    ASSERT_EQ(mkdir(ConfigPath().c_str(), 0755), 0);
    TForm1& window = Start();
    Click(window.language_select);
    ExpectLanguage(window, true);
    // Exactly one error box comes from the failed write; its text names the relative path
    // ./ZQW_Cfg.ini and its caption is the application name.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, app::MessageBoxRequest::Icon::Error);
    EXPECT_EQ(boxes[0].text.toStdString(), "Unable to write to ./ZQW_Cfg.ini.");
    EXPECT_EQ(boxes[0].caption, QCoreApplication::applicationName());

    // The next press tries again.
    Click(window.language_select);
    // The failed write leaves nothing that blocks the next switch: the language flips back and a
    // second box appears.
    ExpectLanguage(window, false);
    EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(Language, ConnectButtonNamesTheOppositeOfThePortState) {
    testing_support::PseudoTerminal wall;
    ports.Link("com1", wall.SlavePath());
    TForm1& window = Start();
    Click(window.com_connect);
    // While the port is open, the button offers to close it in either language: 断开 after the
    // switch, then 连接 once the port is closed.
    ASSERT_TRUE(SerialPort.IsOpened());
    EXPECT_EQ(window.com_connect->text().toStdString(), "Close");
    Click(window.language_select);
    EXPECT_EQ(window.com_connect->text().toStdString(), "断开");
    Click(window.com_connect);
    EXPECT_EQ(window.com_connect->text().toStdString(), "连接");
}

TEST_F(Language, RemoteWindowIsNeverTranslated) {
    TForm1& window = Start();
    // Two presses check both directions of the switch against the remote's fixed texts.
    for (int press = 0; press < 2; ++press) {
        Click(window.language_select);
        EXPECT_EQ(remote->windowTitle().toStdString(), "遥控");
        EXPECT_EQ(remote->Button1->text().toStdString(), "INPUT");
        EXPECT_EQ(remote->Button9->text().toStdString(), "SP");
    }
}

}  // namespace
