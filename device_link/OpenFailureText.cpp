/*
 * Turns a failed open and the device it concerned into one line for the operator, in Chinese or
 * English. OpenFailureReason finds the table row that matches both the kind of failure and whether
 * a device is known, then puts the device in place of "%1". OpenFailureWhy asks for the English
 * line and falls back to the errno's system text, then to a fixed phrase.
 */
#include "device_link/OpenFailureText.h"

#include <cstring>

namespace device_link {

namespace {

// One row of the table: a kind of failure, whether its text needs a device, and its text in each
// language.
struct Reason {
    platform::OpenFailure why;
    bool knowsDevice;
    const char* text[2];  // Chinese, English; "%1" stands for the device
};

// Rows are matched in order and the first match wins. Only NoSuchPort has a row for an unknown
// device, so any other kind with an empty device gives an empty text.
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
    {platform::OpenFailure::BadAddress,
     true,
     {"%1 不是有效的地址：请写成 tcp://主机:端口 或 rfc2217://主机:端口。",
      "%1 is not a valid address: write tcp://HOST:PORT or rfc2217://HOST:PORT."}},
    {platform::OpenFailure::CannotResolve,
     true,
     {"找不到 %1 的主机：请检查主机名。", "Cannot find the host of %1: check the host name."}},
    {platform::OpenFailure::ConnectionRefused,
     true,
     {"%1 拒绝了连接：请检查网关是否在运行，端口号是否正确。",
      "%1 refused the connection: check that the gateway runs and that the port number is "
      "right."}},
    {platform::OpenFailure::NoAnswer,
     true,
     {"%1 没有及时应答：请检查地址、网络和网关。",
      "%1 did not answer in time: check the address, the network and the gateway."}},
    {platform::OpenFailure::GatewayBusy,
     true,
     {"%1 的网关立即关闭了连接：其串口正被其他客户端占用。",
      "The gateway at %1 closed the connection at once: its serial line is in use by another "
      "client."}},
    {platform::OpenFailure::GatewaySpeed,
     true,
     {"%1 的网关把串口设成了其他波特率，而不是 115200。",
      "The gateway at %1 set its serial line to another speed than 115200 baud."}},
};

}  // namespace

std::string OpenFailureReason(platform::OpenFailure why, const std::string& device,
                              int languageIndex) {
    // Any index other than 0 reads as English, so 1, 2 or -1 all give the English text.
    const int language = languageIndex == 0 ? 0 : 1;
    for (const Reason& reason : kReasons) {
        // With an empty device only the row that names none can match: NoSuchPort with "" gives
        // the first row, and with "/dev/ttyUSB0" the second.
        if (reason.why == why && reason.knowsDevice == !device.empty()) {
            std::string text = reason.text[language];
            const std::size_t at = text.find("%1");
            if (at != std::string::npos) {
                // Only the first "%1" is replaced; no text here holds more than one.
                text.replace(at, 2, device);
            }
            return text;
        }
    }
    // Empty tells the caller that no row fits, as for None, Lost or Other, which have no rows.
    return {};
}

std::string OpenFailureWhy(const LinkResult& opened) {
    const int english = 1;
    const std::string reason = OpenFailureReason(opened.failure, opened.device, english);
    if (!reason.empty()) {
        return reason;
    }
    // An errorNumber of 0 means no system call failed, so there is no system text to fall back on.
    return opened.errorNumber != 0 ? std::strerror(opened.errorNumber) : "reason unknown";
}

}  // namespace device_link
