/*
 * Pairs each control's object name with the English and the Chinese name it must be spoken by, in
 * constexpr tables that a test can walk to check every control in either language.
 * kConnectWhileOpen stands apart because the same control is named differently once the port is
 * open, so a test checks the main-window table before opening the port and this entry after.
 */
#pragma once

// The names a screen reader must say for the windows' controls, in both languages: what
// the window tests read through Qt's accessibility interface and the whole-program tests
// through the AT-SPI bus.

namespace testing_support {

// One control's expected spoken names. Every field points to a string literal, so an entry stays
// valid for the whole run and copies for free.
struct Named {
    // The object name the window gives the control. The same name may appear in both tables, as
    // Button1 through Button9 do, since each table belongs to its own window.
    const char* control;
    // Expected while the program shows English.
    const char* english;
    // Expected while the program shows Chinese, held as the bytes of a plain char literal, so a
    // comparison is byte by byte.
    const char* chinese;
};

// Every control of the main window the keyboard reaches, by its object name, as an operator
// must hear it from a screen reader in English and in Chinese.
inline constexpr Named kMainWindowNames[] = {
    {"GroupBox1", "Caption and port", "字幕与串口"},
    {"ComboBox_COM", "Serial port", "串口"},
    {"com_connect", "Open the port", "连接串口"},
    {"Button2", "Caption: on", "字幕：打开"},
    {"Button3", "Caption: off", "字幕：关闭"},
    {"Button4", "Caption size: small", "字幕大小：小"},
    {"Button5", "Caption size: middle", "字幕大小：中"},
    {"Button6", "Caption size: large", "字幕大小：大"},
    {"Button7", "Caption position: top", "字幕位置：顶部"},
    {"Button8", "Caption position: bottom", "字幕位置：底部"},
    {"Button9", "Caption speed: still", "字幕速度：静止"},
    {"Button10", "Caption speed: middle", "字幕速度：中速"},
    {"Button11", "Caption speed: fast", "字幕速度：快速"},
    {"text_edit", "Caption text", "字幕文本"},
    {"Button12", "Send the caption text", "发送字幕文本"},
    {"Button_reflash", "Refresh the port list", "刷新串口列表"},
    {"language_select", "Switch to Chinese", "切换到英文"},
    {"BitBtn1", "Caption text colour: red", "字幕文字颜色：红色"},
    {"BitBtn2", "Caption text colour: green", "字幕文字颜色：绿色"},
    {"BitBtn3", "Caption text colour: light yellow", "字幕文字颜色：浅黄色"},
    {"BitBtn4", "Caption text colour: violet", "字幕文字颜色：紫色"},
    {"BitBtn5", "Caption text colour: black", "字幕文字颜色：黑色"},
    {"BitBtn6", "Caption text colour: white", "字幕文字颜色：白色"},
    {"BitBtn7", "Caption background colour: red", "字幕背景颜色：红色"},
    {"BitBtn8", "Caption background colour: green", "字幕背景颜色：绿色"},
    {"BitBtn9", "Caption background colour: light yellow", "字幕背景颜色：浅黄色"},
    {"BitBtn10", "Caption background colour: violet", "字幕背景颜色：紫色"},
    {"BitBtn11", "Caption background colour: black", "字幕背景颜色：黑色"},
    {"BitBtn12", "Caption background colour: white", "字幕背景颜色：白色"},
    {"BitBtn13", "Caption background colour: silver grey", "字幕背景颜色：银灰色"},
    {"Button1", "Merge/single switch", "拼接/分解切换"},
    {"Button32", "Open the virtual remote", "打开虚拟遥控"},
    {"GroupBox2", "LED output", "LED 输出"},
    {"CheckBox1", "LED function enabled", "启用LED功能"},
    {"TrackBar_Scaler_X_Pos", "Scaler X", "图像缩放 X起始位置"},
    {"TrackBar_Scaler_Y_Pos", "Scaler Y", "图像缩放 Y起始位置"},
    {"TrackBar_Scaler_Width", "Scaler width", "图像缩放 宽度"},
    {"TrackBar_Scaler_Height", "Scaler height", "图像缩放 高度"},
    {"TrackBar_Cut_X_Pos", "Cut X", "图像裁剪 X起始位置"},
    {"TrackBar_Cut_Y_Pos", "Cut Y", "图像裁剪 Y起始位置"},
    {"TrackBar_Cut_Width", "Cut width", "图像裁剪 宽度"},
    {"Cut_Scaler_Height", "Cut height", "图像裁剪 高度"},
    {"Button13", "Scaler X: decrease", "图像缩放 X起始位置：减少"},
    {"Button21", "Scaler X: increase", "图像缩放 X起始位置：增加"},
    {"Button14", "Scaler Y: decrease", "图像缩放 Y起始位置：减少"},
    {"Button27", "Scaler Y: increase", "图像缩放 Y起始位置：增加"},
    {"Button15", "Scaler width: decrease", "图像缩放 宽度：减少"},
    {"Button26", "Scaler width: increase", "图像缩放 宽度：增加"},
    {"Button17", "Scaler height: decrease", "图像缩放 高度：减少"},
    {"Button25", "Scaler height: increase", "图像缩放 高度：增加"},
    {"Button16", "Cut X: decrease", "图像裁剪 X起始位置：减少"},
    {"Button24", "Cut X: increase", "图像裁剪 X起始位置：增加"},
    {"Button20", "Cut Y: decrease", "图像裁剪 Y起始位置：减少"},
    {"Button23", "Cut Y: increase", "图像裁剪 Y起始位置：增加"},
    {"Button19", "Cut width: decrease", "图像裁剪 宽度：减少"},
    {"Button22", "Cut width: increase", "图像裁剪 宽度：增加"},
    {"Button18", "Cut height: decrease", "图像裁剪 高度：减少"},
    {"Button28", "Cut height: increase", "图像裁剪 高度：增加"},
    {"Button29", "Send the scaler rectangle", "发送图像缩放"},
    {"Button30", "Send the cut rectangle", "发送图像裁剪"},
};

// The remote window's keys.
inline constexpr Named kRemoteNames[] = {
    {"Button1", "Input", "输入"},
    {"Button2", "Up", "上"},
    {"Button3", "Down", "下"},
    {"Button4", "Right", "右"},
    {"Button5", "Left", "左"},
    {"Button6", "OK", "确定"},
    {"Button7", "Exit", "退出"},
    {"Button8", "Menu", "菜单"},
    {"Button9", "Merge/single switch", "拼接/分解切换"},
};

// The connect button while the port is open.
inline constexpr Named kConnectWhileOpen{"com_connect", "Close the port", "断开串口"};

}  // namespace testing_support
