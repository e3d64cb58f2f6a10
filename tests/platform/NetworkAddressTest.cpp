// Network addresses as port devices: which texts name a gateway port, and what they say.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/NetworkAddress.h"

namespace {

using platform::NetworkAddress;
using platform::NetworkScheme;
using platform::ParseNetworkAddress;

TEST(NetworkAddress, ParsesEverySchemeAndHostForm) {
    const struct {
        const char* text;
        std::optional<NetworkAddress> address;
    } cases[] = {
        {"tcp://10.0.0.5:7000", NetworkAddress{NetworkScheme::RawTcp, "10.0.0.5", 7000}},
        {"socket://10.0.0.5:7000", NetworkAddress{NetworkScheme::RawTcp, "10.0.0.5", 7000}},
        {"rfc2217://10.0.0.5:7000", NetworkAddress{NetworkScheme::Rfc2217, "10.0.0.5", 7000}},
        {"RFC2217://Gateway-1.example:1",
         NetworkAddress{NetworkScheme::Rfc2217, "Gateway-1.example", 1}},
        {"tcp://[::1]:65535", NetworkAddress{NetworkScheme::RawTcp, "::1", 65535}},
        {"tcp://[fe80::1%eth0]:2000", NetworkAddress{NetworkScheme::RawTcp, "fe80::1%eth0", 2000}},
        {"tcp://[::ffff:10.0.0.5]:2000",
         NetworkAddress{NetworkScheme::RawTcp, "::ffff:10.0.0.5", 2000}},
        {"tcp://host:7000/", NetworkAddress{NetworkScheme::RawTcp, "host", 7000}},
        // A port is required, in range, in plain decimal.
        {"tcp://10.0.0.5", std::nullopt},
        {"tcp://10.0.0.5:", std::nullopt},
        {"tcp://10.0.0.5:0", std::nullopt},
        {"tcp://10.0.0.5:65536", std::nullopt},
        {"tcp://10.0.0.5:070", std::nullopt},
        {"tcp://10.0.0.5:+70", std::nullopt},
        {"tcp://10.0.0.5:70x", std::nullopt},
        {"tcp://10.0.0.5:99999999999", std::nullopt},
        // A host is required; IPv6 only in brackets; nothing after the port.
        {"tcp://:7000", std::nullopt},
        {"tcp://::1:7000", std::nullopt},
        {"tcp://[::1:7000", std::nullopt},
        {"tcp://[::1]7000", std::nullopt},
        {"tcp://[]:7000", std::nullopt},
        {"tcp://[host]:7000", std::nullopt},
        {"tcp://a b:7000", std::nullopt},
        {"tcp://user@host:7000", std::nullopt},
        {"rfc2217://host:7000/dev/ttyS0", std::nullopt},
        {"rfc2217://host:7000?timeout=1", std::nullopt},
        // Other schemes and plain paths are no network addresses.
        {"telnet://host:23", std::nullopt},
        {"/dev/ttyUSB0", std::nullopt},
        {"tcp:/host:7000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseNetworkAddress(c.text), c.address);
    }
}

TEST(NetworkAddress, ASchemeAloneMakesANetworkDeviceSoItNeverOpensAsAFile) {
    // A malformed address must fail as an address, never be tried as a relative path.
    EXPECT_TRUE(platform::LooksLikeNetworkAddress("tcp://"));
    EXPECT_TRUE(platform::LooksLikeNetworkAddress("Socket://x"));
    EXPECT_TRUE(platform::LooksLikeNetworkAddress("rfc2217://host"));
    EXPECT_FALSE(platform::LooksLikeNetworkAddress("tcp:"));
    EXPECT_FALSE(platform::LooksLikeNetworkAddress("/dev/pts/3"));
    EXPECT_FALSE(platform::LooksLikeNetworkAddress("./tcp://x:1"));
}

}  // namespace
