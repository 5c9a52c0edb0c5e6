#include <gtest/gtest.h>

#include "security/encoding.h"
#include "security/wake/magic_packet.h"
#include "tests/security/wake_failure_of.h"

namespace keystead {
namespace {

std::string expectedPacketHex(const std::string &macHex)
{
    std::string hex(12, 'f');
    for (int i = 0; i < 16; ++i)
        hex += macHex;
    return hex;
}

TEST(WolPacket, SixFFThenTheMacSixteenTimesInEveryWrittenForm)
{
    for (const char *mac : {"00:11:22:33:44:55", "00-11-22-33-44-55", "0011.2233.4455"}) {
        const Bytes packet = Packet(mac);
        EXPECT_EQ(packet.size(), 102u) << mac;
        EXPECT_EQ(Hex(packet), expectedPacketHex("001122334455")) << mac;
    }
    EXPECT_EQ(Hex(Packet("0A:bC:de:F0:12:34")), expectedPacketHex("0abcdef01234"));
}

TEST(WolPacket, RefusesAnythingButOneIndividualNonZeroSixOctetAddress)
{
    const char *refused[] = {
        "01:00:5e:00:00:01",       // group bit
        "ff:ff:ff:ff:ff:ff",       // broadcast is a group address too
        "00:00:00:00:00:00",       // all zero
        "00:11:22:33:44:55:66:77", // 8 octets
        "0011.2233.4455.6677",     // 8 octets, dotted
        "0011x2233x4455",          // groups of four joined by no dot
        "00:11:22:33:44",          // 5 octets
        "00:11-22:33:44:55",       // mixed separators
        "00:11:22:33:44:5g",       // not hexadecimal
        "g0:11:22:33:44:55",       // not hexadecimal in the high digit
        "0:11:22:33:44:55",        // a short pair
        "00:11:22:33:44:55:",      // trailing separator
        "001122334455",            // no separators
        "",
    };
    for (const char *mac : refused)
        EXPECT_EQ(test::FailureOf([&] { Packet(mac); }), "wake_mac_invalid") << mac;
}

} // namespace
} // namespace keystead
