// The serial device map: a ports folder named by LCDWALL_PORTS_DIR, or the kernel's serial
// ports under /sys/class/tty (here a fake tree) with fixed numbers by device name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/SerialDeviceMap.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

namespace {

using platform::SerialDeviceEntry;
using platform::SerialDeviceMap;
using testing_support::TempDir;
using Entries = std::vector<SerialDeviceEntry>;

void Link(const std::string& target, const std::string& path) {
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

class SerialDeviceMapPortsFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Ports, each a link to a terminal of its own (directly or through another link).
        for (const char* name : {"com1", "COM1", "Com3", "cOM7", "com12", "com2", "com256"}) {
            Link(Target(name), dir.File(name));
        }
        Link(Target("com9"), other.File("chained"));
        Link(other.File("chained"), dir.File("com9"));

        // Not ports: names outside com1..com256, and entries that lead to no device.
        for (const char* name : {"com0", "com257", "com1000", "com01", "comx", "com", "com3x",
                                 "com+4", "printer", "xcom4"}) {
            Link("/dev/null", dir.File(name));
        }
        testing_support::WriteFileBytes(other.File("plain"), "text");
        Link(other.File("missing"), dir.File("com4"));              // dangling
        Link(other.File("plain"), dir.File("com5"));                // a regular file
        Link(other.Path(), dir.File("com6"));                       // a folder
        testing_support::WriteFileBytes(dir.File("com8"), "text");  // not a link at all
        ASSERT_EQ(::mkdir(dir.File("com10").c_str(), 0755), 0);
    }

    // The device behind the port of that name.
    const std::string& Target(const std::string& name) {
        return terminals.try_emplace(name).first->second.SlavePath();
    }

    TempDir dir;
    TempDir other;
    std::map<std::string, testing_support::PseudoTerminal> terminals;
};

TEST_F(SerialDeviceMapPortsFolderTest, ListsPortsInNameByteOrderWithDuplicates) {
    const Entries expected = {
        {1, Target("COM1")},   {3, Target("Com3")}, {7, Target("cOM7")},     {1, Target("com1")},
        {12, Target("com12")}, {2, Target("com2")}, {256, Target("com256")}, {9, Target("com9")},
    };
    EXPECT_EQ(SerialDeviceMap::FromPortsDir(dir.Path()).Entries(), expected);
}

TEST_F(SerialDeviceMapPortsFolderTest, ANumberOpensTheFirstEntryOfThatNumber) {
    const SerialDeviceMap map = SerialDeviceMap::FromPortsDir(dir.Path());
    const struct {
        int number;
        std::optional<std::string> device;
    } cases[] = {
        {1, Target("COM1")},  {12, Target("com12")},   {2, Target("com2")}, {7, Target("cOM7")},
        {9, Target("com9")},  {256, Target("com256")}, {3, Target("Com3")}, {4, std::nullopt},
        {5, std::nullopt},    {6, std::nullopt},       {8, std::nullopt},   {10, std::nullopt},
        {11, std::nullopt},   {0, std::nullopt},       {257, std::nullopt}, {-1, std::nullopt},
        {1000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(map.DeviceOf(c.number), c.device);
    }
}

TEST(SerialDeviceMapPortsFolderKindsTest, ALinkWhoseTextIsANetworkAddressIsThatAddress) {
    // The link is never followed: its text is the device, exactly as written. A link whose
    // text only looks like an address (no port, a path after it) leads nowhere and is left
    // out, as a dangling link is; so is one that happens to exist as a relative path.
    TempDir dir;
    const struct {
        const char* name;
        const char* target;
        bool listed;
    } cases[] = {
        {"com1", "tcp://10.0.0.5:7000", true},
        {"com2", "socket://gateway.example:4001", true},
        {"com3", "rfc2217://[::1]:2217", true},
        {"com4", "RFC2217://Gateway:7001", true},
        {"com5", "tcp://10.0.0.5", false},
        {"com6", "rfc2217://10.0.0.5:7000/dev/ttyS0", false},
        {"com7", "telnet://10.0.0.5:23", false},
    };
    Entries expected;
    for (const auto& c : cases) {
        Link(c.target, dir.File(c.name));
        if (c.listed) {
            expected.push_back({std::stoi(c.name + 3), c.target});
        }
    }
    EXPECT_EQ(SerialDeviceMap::FromPortsDir(dir.Path()).Entries(), expected);
    EXPECT_EQ(SerialDeviceMap::FromPortsDir(dir.Path()).DeviceOf(3), "rfc2217://[::1]:2217");
}

TEST(SerialDeviceMapPortsFolderKindsTest, DeviceNodeIsAPort) {
    TempDir dir;
    if (::mknod(dir.File("com4").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    ASSERT_EQ(::mknod(dir.File("com5").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);

    const std::string node = std::filesystem::canonical(dir.File("com4"));
    const SerialDeviceMap map = SerialDeviceMap::FromPortsDir(dir.Path());
    EXPECT_EQ(map.Entries(), (Entries{{4, node}}));
    EXPECT_EQ(map.DeviceOf(4), node);
}

TEST(SerialDeviceMapPortsFolderKindsTest, MissingOrEmptyFolderIsAnEmptyMap) {
    TempDir dir;
    for (const std::string& path : {dir.Path(), dir.File("missing")}) {
        SCOPED_TRACE(path);
        const SerialDeviceMap map = SerialDeviceMap::FromPortsDir(path);
        EXPECT_TRUE(map.Entries().empty());
        EXPECT_EQ(map.DeviceOf(1), std::nullopt);
    }
}

// A fake /sys/class/tty: each entry a link to its folder under devices/, as the kernel
// lays it out, or a plain folder.
class FakeSysfs {
  public:
    FakeSysfs() {
        std::filesystem::create_directories(root.File("class/tty"));
        std::filesystem::create_directories(root.File("devices"));
    }
    std::string ClassDir() const { return root.File("class/tty"); }

    void Add(const std::string& name, bool withDevice, const char* type, bool asLink) {
        const std::string folder = asLink ? root.File("devices/" + name) : ClassDir() + "/" + name;
        std::filesystem::create_directories(folder);
        if (asLink) {
            std::filesystem::create_directory_symlink(folder, ClassDir() + "/" + name);
        }
        if (withDevice) {
            std::filesystem::create_directories(root.File("devices/parent-of-" + name));
            std::filesystem::create_directory_symlink(root.File("devices/parent-of-" + name),
                                                      folder + "/device");
        }
        if (type != nullptr) {
            testing_support::WriteFileBytes(folder + "/type", type);
        }
    }

  private:
    TempDir root;
};

TEST(SerialDeviceMapSysfsTest, NumbersKernelPortsByFixedBandsAndLeavesOutTheRest) {
    const struct {
        const char* name;
        bool withDevice;
        const char* type;  // the UART type attribute, if the driver has one
        const char* data;  // as listed, or nullptr when left out
    } cases[] = {
        {"ttyS0", true, "4\n", "COM1"},
        {"ttyS1", true, "0\n", nullptr},  // phantom 8250 slot
        {"ttyS2", true, "0", nullptr},
        {"ttyS4", true, "4\n", "COM5"},
        {"ttyS31", true, "1\n", "COM32"},
        {"ttyS32", true, "4\n", nullptr},
        {"ttyUSB0", true, nullptr, "COM33"},
        {"ttyUSB1", false, nullptr, nullptr},  // no device behind it
        {"ttyUSB63", true, nullptr, "COM96"},
        {"ttyUSB64", true, nullptr, nullptr},
        {"ttyACM0", true, nullptr, "COM97"},
        {"ttyACM63", true, nullptr, "COM160"},
        {"ttyACM64", true, nullptr, nullptr},
        {"ttyAMA0", true, "83\n", "COM161"},
        {"ttyAMA15", true, "83\n", "COM176"},
        {"ttyAMA16", true, "83\n", nullptr},
        {"ttySC0", true, "108\n", "COM177"},
        {"ttySC15", true, "108\n", "COM192"},
        {"ttySC16", true, "108\n", nullptr},
        {"ttyXRUSB0", true, nullptr, "COM193"},
        {"ttyXRUSB15", true, nullptr, "COM208"},
        {"ttyXRUSB16", true, nullptr, nullptr},
        {"rfcomm0", true, nullptr, "COM209"},
        {"rfcomm15", true, nullptr, "COM224"},
        {"rfcomm16", true, nullptr, nullptr},
        {"ttyTHS0", true, "1\n", "COM225"},
        {"ttyTHS15", true, "1\n", "COM240"},
        {"ttyTHS16", true, "1\n", nullptr},
        {"ttyGS0", true, nullptr, "COM241"},
        {"ttyGS15", true, nullptr, "COM256"},
        {"ttyGS16", true, nullptr, nullptr},
        {"ttyS01", true, "4\n", nullptr},
        {"ttyUSB", true, nullptr, nullptr},
        {"ttyX0", true, nullptr, nullptr},  // a family without a band
        {"ttyprintk", true, nullptr, nullptr},
        {"tty0", false, nullptr, nullptr},  // virtual consoles
        {"tty1", false, nullptr, nullptr},
        {"console", false, nullptr, nullptr},
        {"ptmx", false, nullptr, nullptr},
    };
    FakeSysfs sysfs;
    bool asLink = true;
    for (const auto& c : cases) {
        sysfs.Add(c.name, c.withDevice, c.type, asLink);
        asLink = !asLink;
    }

    Entries expected;
    for (const char* data : {"COM1", "COM5", "COM32", "COM33", "COM96", "COM97", "COM160", "COM161",
                             "COM176", "COM177", "COM192", "COM193", "COM208", "COM209", "COM224",
                             "COM225", "COM240", "COM241", "COM256"}) {
        for (const auto& c : cases) {
            if (c.data != nullptr && std::string(c.data) == data) {
                expected.push_back(
                    {std::stoi(std::string(data).substr(3)), std::string("/fake/dev/") + c.name});
            }
        }
    }
    const SerialDeviceMap map = SerialDeviceMap::FromSysfs(sysfs.ClassDir(), "/fake/dev");
    EXPECT_EQ(map.Entries(), expected);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.data != nullptr) {
            EXPECT_EQ(map.DeviceOf(std::stoi(std::string(c.data).substr(3))),
                      std::string("/fake/dev/") + c.name);
        }
    }
    for (const int absent : {2, 3, 257, 0}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(map.DeviceOf(absent), std::nullopt);
    }
}

TEST(SerialDeviceMapSysfsTest, MissingTreeIsAnEmptyMap) {
    TempDir dir;
    EXPECT_TRUE(SerialDeviceMap::FromSysfs(dir.File("missing"), "/dev").Entries().empty());
}

TEST(SerialDeviceMapEnvironmentTest, APortsFolderIsTheWholeMapEvenWhenItIsNoFolder) {
    TempDir elsewhere;
    testing_support::WriteFileBytes(elsewhere.File("plain"), "text");
    const Entries kernelPorts = SerialDeviceMap::FromSysfs().Entries();

    testing_support::PortsDir ports;
    ports.Link("com4", "/dev/null");
    EXPECT_EQ(SerialDeviceMap::FromEnvironment().Entries(), (Entries{{4, "/dev/null"}}));

    // Named but not there, or not a folder: nothing at all, never the kernel's ports, so a
    // mistyped name cannot send the wall's frames to the built-in serial port.
    for (const std::string& notFolder : {elsewhere.File("missing"), elsewhere.File("plain")}) {
        SCOPED_TRACE(notFolder);
        ::setenv("LCDWALL_PORTS_DIR", notFolder.c_str(), 1);
        const SerialDeviceMap map = SerialDeviceMap::FromEnvironment();
        EXPECT_TRUE(map.Entries().empty());
        EXPECT_EQ(map.DeviceOf(1), std::nullopt);
    }

    // Removed while in use: empty from then on.
    ::setenv("LCDWALL_PORTS_DIR", ports.Path().c_str(), 1);
    std::filesystem::remove_all(ports.Path());
    EXPECT_TRUE(SerialDeviceMap::FromEnvironment().Entries().empty());
    std::filesystem::create_directory(ports.Path());  // for the guard to clean up

    // Only a variable that is unset or empty means the kernel's list.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(value ? "empty" : "unset");
        if (value) {
            ::setenv("LCDWALL_PORTS_DIR", value, 1);
        } else {
            ::unsetenv("LCDWALL_PORTS_DIR");
        }
        EXPECT_EQ(SerialDeviceMap::FromEnvironment().Entries(), kernelPorts);
    }
}

TEST(SerialDeviceMapEnvironmentTest, ARelativePortsFolderIsTakenFromTheStartingFolder) {
    // The test program starts in its build folder; a later change of working folder must
    // not move the map.
    const std::filesystem::path startFolder = std::filesystem::current_path();
    const std::string relative = "ports-of-" + std::to_string(::getpid());
    std::filesystem::create_directory(startFolder / relative);
    std::filesystem::create_symlink("/dev/null", startFolder / relative / "com2");
    testing_support::PortsDir guard;  // restores the variable afterwards
    ::setenv("LCDWALL_PORTS_DIR", relative.c_str(), 1);

    TempDir elsewhere;
    std::filesystem::create_directory(elsewhere.File(relative));  // a decoy of that name
    std::filesystem::current_path(elsewhere.Path());
    const Entries seen = SerialDeviceMap::FromEnvironment().Entries();
    std::filesystem::current_path(startFolder);
    std::filesystem::remove_all(startFolder / relative);
    EXPECT_EQ(seen, (Entries{{2, "/dev/null"}}));
}

TEST(SerialDeviceMapEnvironmentTest, WatchesWhereItsPortsComeAndGo) {
    // Named as an operator might write it: with or without a slash at the end.
    for (const char* ending : {"", "/", "//"}) {
        SCOPED_TRACE(std::string("ending \"") + ending + "\"");
        TempDir parent;
        const std::string folder = parent.File("ports") + ending;
        const SerialDeviceMap map = SerialDeviceMap::FromPortsDir(folder);
        EXPECT_EQ(map.FoldersToWatch(),
                  (std::vector<std::string>{parent.Path(), "/dev", "/dev/pts"}));
        std::filesystem::create_directory(folder);
        EXPECT_EQ(map.FoldersToWatch(), (std::vector<std::string>{folder, "/dev", "/dev/pts"}));
    }
    EXPECT_EQ(SerialDeviceMap::FromSysfs("/sys/class/tty", "/dev").FoldersToWatch(),
              (std::vector<std::string>{"/dev"}));
}

TEST(SerialDeviceMapEnvironmentTest, PortsDirGuardRestoresTheVariable) {
    const struct {
        const char* what;
        std::optional<std::string> before;
    } cases[] = {{"unset before", std::nullopt}, {"set before", "/somewhere/else"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) {
            ::setenv("LCDWALL_PORTS_DIR", c.before->c_str(), 1);
        } else {
            ::unsetenv("LCDWALL_PORTS_DIR");
        }
        std::string path;
        {
            testing_support::PortsDir ports;
            path = ports.Path();
            EXPECT_EQ(std::getenv("LCDWALL_PORTS_DIR"), path);
        }
        const char* after = std::getenv("LCDWALL_PORTS_DIR");
        EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, c.before);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

}  // namespace
