// The port list: one entry per number, in numeric order, each with the device that opening
// that number really takes, and no more than the window can count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_link/PortList.h"
#include "device_link/Serialport.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"

using device_link::kControllerBaudRate;
using device_link::kMaxListedPorts;
using device_link::ListedPort;
using device_link::ListPorts;
using device_link::PortDisplayName;
using device_link::TSerialPort;

namespace {

using testing_support::PortsDir;
using testing_support::PseudoTerminal;
using Listed = std::vector<ListedPort>;

Listed FromEnvironment() {
    return ListPorts(platform::SerialDeviceMap::FromEnvironment());
}

TEST(PortList, SortsByNumberAndListsEachNumberOnceWithTheDeviceItOpens) {
    PortsDir ports;
    PseudoTerminal upper, lower, other, fourth;
    // Byte order puts "COM1" before "com1": the open takes COM1's device, so must the list.
    ports.Link("com1", lower.SlavePath());
    ports.Link("COM1", upper.SlavePath());
    ports.Link("com12", other.SlavePath());
    ports.Link("com2", fourth.SlavePath());
    ports.Link("com0", other.SlavePath());  // no port number
    const Listed expected = {
        {1, upper.SlavePath()}, {2, fourth.SlavePath()}, {12, other.SlavePath()}};
    EXPECT_EQ(FromEnvironment(), expected);

    // What the list says is what the open does.
    TSerialPort port;
    ASSERT_TRUE(port.Open(1, kControllerBaudRate));
    EXPECT_EQ(port.Device(), upper.SlavePath());
    upper.Write({'x'});  // keeps nothing from going to the other line
    EXPECT_TRUE(lower.ReadAvailable(50).empty());
}

TEST(PortList, OfMoreThan255PortsKeepsTheLowestNumbers) {
    PortsDir ports;
    // Every number from 1 to 256: in name order "com256" comes long before "com99", and a
    // cut made before sorting would lose COM99 and keep COM256.
    for (int number = 1; number <= 256; ++number) {
        ports.Link("com" + std::to_string(number), "/dev/null");
    }
    const Listed listed = FromEnvironment();
    ASSERT_EQ(listed.size(), kMaxListedPorts);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        ASSERT_EQ(listed[i].number, static_cast<int>(i) + 1);
    }
}

TEST(PortList, DisplayNamesAreComAndTheNumber) {
    const struct {
        int number;
        const char* text;
    } cases[] = {{1, "COM1"}, {9, "COM9"}, {10, "COM10"}, {256, "COM256"}};
    for (const auto& c : cases) {
        EXPECT_EQ(PortDisplayName(c.number), c.text);
    }
}

}  // namespace
