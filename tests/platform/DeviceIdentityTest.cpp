// Which devices prove to be the one that was there before: USB adapters by their by-id
// name or serial number, network links by their address, nothing else. A made-up /dev and
// sysfs around real pseudo-terminals stand in for the adapters.

#include "platform/DeviceIdentity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using platform::DeviceIdentityOf;
using platform::DeviceIdentityRoots;
using testing_support::PseudoTerminal;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

TEST(DeviceIdentityTest, ANetworkAddressIsItsOwnIdentity) {
    const struct {
        const char* device;
        bool address;
    } cases[] = {{"tcp://10.0.0.5:4001", true}, {"rfc2217://wall-gw:7000", true},
                 {"telnet+x.y-z://h:1", true},  {"/dev/ttyUSB0", false},
                 {"://host:1", false},          {"1tcp://host:1", false},
                 {"tcp:/host:1", false},        {"dir with://in/it", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(platform::IsNetworkAddress(c.device), c.address);
        EXPECT_EQ(DeviceIdentityOf(c.device, {}),
                  c.address ? std::optional<std::string>(std::string("address ") + c.device)
                            : std::nullopt);
    }
}

// A /dev with serial/by-id names and a sysfs with USB devices above their ttys, the
// devices themselves being links to pseudo-terminals.
class FakeTree : public ::testing::Test {
  protected:
    void SetUp() override {
        roots.devDir = tree.File("dev");
        roots.sysClassTty = tree.File("sys/class/tty");
        fs::create_directories(roots.devDir + "/serial/by-id");
        fs::create_directories(roots.sysClassTty);
    }
    void ByIdName(const std::string& name, const PseudoTerminal& line) {
        fs::remove(roots.devDir + "/serial/by-id/" + name);
        fs::create_symlink(line.SlavePath(), roots.devDir + "/serial/by-id/" + name);
    }
    // ttyName's USB device at usbPath (below sys/devices), with these attributes.
    void UsbTty(const std::string& ttyName, const std::string& usbPath, const PseudoTerminal& line,
                const std::string& vendor, const std::string& serial) {
        const std::string usb = tree.File("sys/devices/" + usbPath);
        const std::string interface = usb + "/" + fs::path(usbPath).filename().string() + ":1.0";
        fs::create_directories(interface + "/" + ttyName);
        if (!vendor.empty()) {
            WriteFileBytes(usb + "/idVendor", vendor + "\n");
            WriteFileBytes(usb + "/idProduct", "6001\n");
        }
        if (!serial.empty()) {
            WriteFileBytes(usb + "/serial", serial + "\n");
        }
        fs::create_directories(roots.sysClassTty + "/" + ttyName);
        fs::create_symlink(interface + "/" + ttyName,
                           roots.sysClassTty + "/" + ttyName + "/device");
        fs::create_symlink(line.SlavePath(), roots.devDir + "/" + ttyName);
    }

    TempDir tree;
    DeviceIdentityRoots roots;
};

TEST_F(FakeTree, AUsbAdapterIsKnownByItsByIdNameWhicheverLineIsBehindIt) {
    PseudoTerminal first, second;
    ByIdName("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", first);
    const std::optional<std::string> before = DeviceIdentityOf(first.SlavePath(), roots);
    ASSERT_EQ(before, "by-id usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(DeviceIdentityOf(second.SlavePath(), roots), std::nullopt);

    // Unplugged and back on another device number: the same name, the same adapter.
    ByIdName("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", second);
    EXPECT_EQ(DeviceIdentityOf(second.SlavePath(), roots), before);
    // Another adapter of the same kind on the first one's number is not it.
    ByIdName("usb-FTDI_FT232R_USB_UART_B7720CQ1-if00-port0", first);
    EXPECT_NE(DeviceIdentityOf(first.SlavePath(), roots), before);
}

TEST_F(FakeTree, WithoutByIdNamesTheUsbSerialNumberTellsAdaptersApart) {
    PseudoTerminal a, b, c, d;
    UsbTty("ttyUSB0", "usb1/1-1", a, "0403", "A50285BI");
    UsbTty("ttyUSB1", "usb1/1-2", b, "0403", "B7720CQ1");
    // No serial number: the hub above has one, which must not stand for the adapter's.
    WriteFileBytes(tree.File("sys/devices/usb1/serial"), "0000:00:14.0\n");
    WriteFileBytes(tree.File("sys/devices/usb1/idVendor"), "1d6b\n");
    UsbTty("ttyUSB2", "usb1/1-3", c, "067b", "");
    // A tty with no USB device above it (a built-in UART).
    fs::create_directories(tree.File("sys/devices/platform/serial8250/ttyS0"));
    fs::create_directories(roots.sysClassTty + "/ttyS0");
    fs::create_symlink(tree.File("sys/devices/platform/serial8250/ttyS0"),
                       roots.sysClassTty + "/ttyS0/device");
    fs::create_symlink(d.SlavePath(), roots.devDir + "/ttyS0");

    const struct {
        const char* device;
        std::optional<std::string> identity;
    } cases[] = {{"ttyUSB0", "usb 0403:6001 A50285BI"},
                 {"ttyUSB1", "usb 0403:6001 B7720CQ1"},
                 {"ttyUSB2", std::nullopt},
                 {"ttyS0", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(DeviceIdentityOf(roots.devDir + "/" + c.device, roots), c.identity);
    }
}

TEST_F(FakeTree, APseudoTerminalOrAnythingElseProvesNothing) {
    PseudoTerminal line;
    WriteFileBytes(tree.File("file"), "");
    for (const std::string& device :
         {line.SlavePath(), std::string("/dev/null"), tree.File("file"), tree.File("missing")}) {
        SCOPED_TRACE(device);
        EXPECT_EQ(DeviceIdentityOf(device, roots), std::nullopt);
    }
}

}  // namespace
