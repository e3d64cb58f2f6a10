#include "device_link/OpenFailureText.h"

namespace {

struct Reason {
    platform::OpenFailure why;
    bool knowsDevice;
    const char* text[2];  // Chinese, English; "%1" stands for the device
};

constexpr Reason kReasons[] = {
    {platform::OpenFailure::NoSuchPort,
     false,
     {"没有这个串口：请刷新后从列表中选择。",
      "No such serial port: refresh and choose one from the list."}},
    {platform::OpenFailure::NoSuchPort,
     true,
     {"设备 %1 已不存在（是否已拔出？），请刷新列表。",
      "Its device %1 is gone (unplugged?): refresh the list."}},
    {platform::OpenFailure::PermissionDenied,
     true,
     {"没有使用 %1 的权限：请将用户加入“dialout”组后重新登录。",
      "No permission to use %1: add your user to the \"dialout\" group and log in again."}},
    {platform::OpenFailure::InUse,
     true,
     {"%1 正被其他程序占用。", "%1 is in use by another program."}},
    {platform::OpenFailure::NotASerialPort, true, {"%1 不是串口。", "%1 is not a serial port."}},
    {platform::OpenFailure::SettingsRefused,
     true,
     {"%1 不支持 115200 波特率、8 位数据位。", "%1 does not take 115200 baud, 8 data bits."}},
};

}  // namespace

std::string OpenFailureReason(platform::OpenFailure why, const std::string& device,
                              int languageIndex) {
    const int language = languageIndex == 0 ? 0 : 1;
    for (const Reason& reason : kReasons) {
        if (reason.why == why && reason.knowsDevice == !device.empty()) {
            std::string text = reason.text[language];
            const std::size_t at = text.find("%1");
            if (at != std::string::npos) {
                text.replace(at, 2, device);
            }
            return text;
        }
    }
    return {};
}
