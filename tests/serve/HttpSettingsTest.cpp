// The --http address, the Host values a request may carry, and the token file.

#include <sys/stat.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "serve/HttpSettings.h"
#include "support/TempDir.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFileBytes;

TEST(ListenAddress, ReadsIpv4AndLocalhostAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        int port;
        bool loopback;
        bool any;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080, true, false},
        {"localhost:80", true, "127.0.0.1", 80, true, false},
        {"LocalHost:0", true, "127.0.0.1", 0, true, false},
        {"127.1.2.3:65535", true, "127.1.2.3", 65535, true, false},
        {"0.0.0.0:8080", true, "0.0.0.0", 8080, false, true},
        {"192.168.1.20:8080", true, "192.168.1.20", 8080, false, false},
        {"127.0.0.1", false, "", 0, false, false},        // no port
        {"127.0.0.1:", false, "", 0, false, false},       // empty port
        {"127.0.0.1:65536", false, "", 0, false, false},  // beyond the ports
        {"127.0.0.1:-1", false, "", 0, false, false},
        {"127.0.0.1:80x", false, "", 0, false, false},
        {":8080", false, "", 0, false, false},           // no address
        {"127.0.0.01:80", false, "", 0, false, false},   // a leading zero some read as octal
        {"127.0.0:80", false, "", 0, false, false},      // three parts
        {"127.0.0.1.5:80", false, "", 0, false, false},  // five
        {"256.0.0.1:80", false, "", 0, false, false},
        {"[::1]:8080", false, "", 0, false, false},  // IPv6: not offered by the HTTP library here
        {"wall.example:8080", false, "", 0, false, false},  // names other than localhost
        {"", false, "", 0, false, false},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<ListenAddress> address = ParseListenAddress(c.text, error);
        // ASSERT rather than EXPECT, since the lines below dereference the optional; the error
        // text is printed to show why a case went the wrong way.
        ASSERT_EQ(address.has_value(), c.ok) << c.text << ": " << error;
        if (!c.ok) {
            // Every refused text, whatever its fault, must give an error holding the same
            // ADDRESS:PORT hint.
            EXPECT_NE(error.find("expected ADDRESS:PORT"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(address->address, c.address) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
        EXPECT_EQ(address->loopback, c.loopback) << c.text;
        EXPECT_EQ(address->any, c.any) << c.text;
    }
}

TEST(HostPolicy, AcceptsOnlyTheAddressesItListensOnWithItsPort) {
    std::string error;
    // The address text carries port 0, yet the policy accepts 8080: the second argument, not the
    // parsed port, is what Host values are checked against.
    const HostPolicy loopback =
        HostPolicyFor(*ParseListenAddress("127.0.0.1:0", error), 8080, "hall-pc");
    const HostPolicy lan =
        HostPolicyFor(*ParseListenAddress("192.168.1.20:80", error), 80, "hall-pc");
    const HostPolicy any =
        HostPolicyFor(*ParseListenAddress("0.0.0.0:8080", error), 8080, "hall-pc");
    struct Case {
        const HostPolicy& policy;
        const char* host;
        bool accepted;
    };
    const Case cases[] = {
        {loopback, "127.0.0.1:8080", true},
        {loopback, "localhost:8080", true},
        {loopback, "LOCALHOST:8080", true},
        {loopback, "127.0.0.1", false},  // port 80 meant
        {loopback, "127.0.0.1:8081", false},
        {loopback, "evil.example:8080", false},  // a rebound name
        {loopback, "127.0.0.2:8080", false},
        {loopback, "hall-pc:8080", false},
        {loopback, "127.0.0.1:8080:8080", false},
        {loopback, ":8080", false},
        {loopback, "", false},
        {lan, "192.168.1.20", true},
        {lan, "192.168.1.20:80", true},
        {lan, "localhost:80", false},  // not listening on loopback
        {lan, "192.168.1.21", false},
        {any, "192.168.1.20:8080", true},
        {any, "10.0.0.7:8080", true},
        {any, "localhost:8080", true},
        {any, "hall-pc:8080", true},
        {any, "hall-pc.local:8080", true},
        {any, "evil.example:8080", false},
        {any, "10.0.0.7:80", false},
        {any, "10.0.0.7.evil.example:8080", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.policy.Accepts(c.host), c.accepted) << c.host;
    }
}

// ReadTokenFile keeps only the first line, trimmed of blanks and CR. It refuses that line when it
// is too short, holds a blank or anything but visible ASCII, or is as long as a whole file. Each
// refusal's error gives the reason or the character count, 0 for an empty file and 5 for the short
// one.
TEST(TokenFile, TakesTheFirstLineAndRefusesWhatCannotBeAToken) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> token;
        const char* says;
    };
    const std::string good = "Zq8x4Lr2Vn7Tb1Ws";
    const Case cases[] = {
        {"plain", good, good, ""},
        {"with newline", good + "\n", good, ""},
        {"CRLF and blanks", "  " + good + " \r\nsecond line\n", good, ""},
        {"empty", "", std::nullopt, "0 characters"},
        {"too short", "short\n", std::nullopt, "5 characters"},
        {"blank inside", "Zq8x4Lr2 Vn7Tb1Ws\n", std::nullopt, "blank"},
        {"not ASCII", "Zq8x4Lr2Vn7Tb1Ws\xC3\xA9\n", std::nullopt, "visible ASCII"},
        {"a whole file", std::string(100000, 'a'), std::nullopt, "characters"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File(c.name);
        WriteFileBytes(path, c.content);
        std::string error;
        EXPECT_EQ(ReadTokenFile(path, error), c.token) << c.name;
        // For the good cases says is empty, and find of an empty string returns 0, so only the
        // token is checked there.
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    EXPECT_EQ(ReadTokenFile(dir.File("missing"), error), std::nullopt);
    EXPECT_NE(error.find("cannot read the token file"), std::string::npos);
}

}  // namespace
