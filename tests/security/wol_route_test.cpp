#include <gtest/gtest.h>

#include <optional>

#include "security/wake/magic_packet.h"
#include "security/wake/wol_config.h"
#include "tests/security/fake_wake_network.h"
#include "tests/security/wake_failure_of.h"
#include "tests/support/manual_clock.h"

namespace keystead {
namespace {

using namespace std::chrono_literals;
using test::FailureOf;
using test::FakeWakeNetwork;

struct Nic
{
    const char *address;
    const char *mask;
    bool up = true;
    bool broadcast = true;
    bool loopback = false;
};

FakeWakeNetwork networkWith(const char *name, const Nic &nic)
{
    FakeWakeNetwork network;
    NetworkInterface &interface = network.nics[name];
    interface.name = name;
    interface.up = nic.up;
    interface.broadcast = nic.broadcast;
    interface.loopback = nic.loopback;
    interface.addresses.push_back({*ParseIPv4(nic.address), *ParseIPv4(nic.mask)});
    return network;
}

WOLConfig route(const char *address, const char *mask, const char *target, const char *mac = "00:11:22:33:44:55")
{
    return {"eth0", address, mask, target, mac};
}

struct RouteCase
{
    const char *name;
    WOLConfig config;
    Nic nic;
    const char *error;     // "" when the route is valid
    const char *broadcast; // for a valid route
};

const Nic kHome{"192.168.7.12", "255.255.255.0"};

const RouteCase kRoutes[] = {
    {"same /24", route("192.168.7.12", "255.255.255.0", "192.168.7.20"), kHome, "", "192.168.7.255"},
    {"/8 accepted", route("10.1.2.3", "255.0.0.0", "10.200.0.1"), {"10.1.2.3", "255.0.0.0"}, "", "10.255.255.255"},
    {"/30 accepted",
     route("192.168.7.13", "255.255.255.252", "192.168.7.14"),
     {"192.168.7.13", "255.255.255.252"},
     "",
     "192.168.7.15"},
    {"172.16/12 is private",
     route("172.31.0.1", "255.255.0.0", "172.31.0.2"),
     {"172.31.0.1", "255.255.0.0"},
     "",
     "172.31.255.255"},
    {"IPv4-mapped own address", route("::ffff:192.168.7.12", "255.255.255.0", "192.168.7.20"), kHome, "",
     "192.168.7.255"},
    {"target is the broadcast", route("192.168.7.12", "255.255.255.0", "192.168.7.255"), kHome, "wake_target_invalid",
     ""},
    {"target is the network", route("192.168.7.12", "255.255.255.0", "192.168.7.0"), kHome, "wake_target_invalid", ""},
    {"target on another subnet", route("192.168.7.12", "255.255.255.0", "192.168.8.20"), kHome, "wake_lan_required",
     ""},
    {"/31", route("192.168.7.12", "255.255.255.254", "192.168.7.13"), kHome, "wake_lan_required", ""},
    {"/32", route("192.168.7.12", "255.255.255.255", "192.168.7.20"), kHome, "wake_lan_required", ""},
    {"/7", route("10.1.2.3", "254.0.0.0", "10.1.2.4"), kHome, "wake_lan_required", ""},
    {"holes in the mask", route("192.168.7.12", "255.0.255.0", "192.168.7.20"), kHome, "wake_lan_required", ""},
    {"unparsable mask", route("192.168.7.12", "255.255.255", "192.168.7.20"), kHome, "wake_lan_required", ""},
    {"public own address",
     route("8.8.8.8", "255.255.255.0", "8.8.8.9"),
     {"8.8.8.8", "255.255.255.0"},
     "wake_lan_required",
     ""},
    {"public target", route("172.32.0.1", "255.255.255.0", "172.32.0.2"), kHome, "wake_lan_required", ""},
    {"own address is the target", route("192.168.7.12", "255.255.255.0", "192.168.7.12"), kHome, "wake_lan_required",
     ""},
    {"IPv6 own address", route("fd00::1", "255.255.255.0", "192.168.7.20"), kHome, "wake_lan_required", ""},
    {"interface carries another prefix",
     route("192.168.7.12", "255.255.255.0", "192.168.7.20"),
     {"192.168.7.12", "255.255.0.0"},
     "wake_interface_changed",
     ""},
    {"interface carries another address",
     route("192.168.7.12", "255.255.255.0", "192.168.7.20"),
     {"192.168.7.13", "255.255.255.0"},
     "wake_interface_changed",
     ""},
    {"interface down",
     route("192.168.7.12", "255.255.255.0", "192.168.7.20"),
     {"192.168.7.12", "255.255.255.0", false},
     "wake_interface_changed",
     ""},
    {"interface without broadcast",
     route("192.168.7.12", "255.255.255.0", "192.168.7.20"),
     {"192.168.7.12", "255.255.255.0", true, false},
     "wake_interface_changed",
     ""},
    {"loopback interface",
     route("192.168.7.12", "255.255.255.0", "192.168.7.20"),
     {"192.168.7.12", "255.255.255.0", true, true, true},
     "wake_interface_changed",
     ""},
    {"bad MAC on a good route", route("192.168.7.12", "255.255.255.0", "192.168.7.20", "01:00:5e:00:00:01"), kHome,
     "wake_mac_invalid", ""},
    {"bad MAC and bad mask: addresses first", route("192.168.7.12", "255.255.255.254", "192.168.7.13", "zz"), kHome,
     "wake_lan_required", ""},
};

TEST(WolRoute, ChecksAddressesMaskInterfaceTargetAndMacInThatOrder)
{
    for (const RouteCase &c : kRoutes) {
        SCOPED_TRACE(c.name);
        const FakeWakeNetwork network = networkWith("eth0", c.nic);
        WOLRoute found;
        EXPECT_EQ(FailureOf([&] { found = c.config.local(network); }), c.error);
        EXPECT_EQ(FailureOf([&] { c.config.Validate(network); }), c.error);
        if (*c.error == '\0') {
            EXPECT_EQ(found.interface, "eth0");
            EXPECT_EQ(found.address, *ParseIPv4(c.config.Address));
            EXPECT_EQ(found.broadcast, *ParseIPv4(c.broadcast));
        }
        EXPECT_EQ(network.opened, 0);
    }
}

TEST(WolRoute, AMissingInterfaceHasChanged)
{
    const FakeWakeNetwork network = networkWith("eth1", kHome);
    EXPECT_EQ(FailureOf([&] { route("192.168.7.12", "255.255.255.0", "192.168.7.20").local(network); }),
              "wake_interface_changed");
}

class WolSignal : public ::testing::Test
{
protected:
    test::ManualClock clock;
    FakeWakeNetwork network = networkWith("eth0", kHome);
    WOLConfig config = route("192.168.7.12", "255.255.255.0", "192.168.7.20");
};

TEST_F(WolSignal, SendsOnePacketToTheSubnetBroadcastOnPort9)
{
    config.Validate(network);
    EXPECT_TRUE(network.sent.empty()) << "validation alone sends nothing";

    config.SignalContext(Context(clock), network);

    ASSERT_EQ(network.sent.size(), 1u);
    const FakeWakeNetwork::Sent &sent = network.sent[0];
    EXPECT_EQ(sent.interface, "eth0");
    EXPECT_EQ(sent.from, *ParseIPv4("192.168.7.12"));
    EXPECT_EQ(sent.to, *ParseIPv4("192.168.7.255"));
    EXPECT_EQ(sent.port, 9);
    EXPECT_EQ(sent.datagram, Packet("00:11:22:33:44:55"));
    EXPECT_EQ(sent.timeout, 3s);
    EXPECT_EQ(network.closed, 1);
}

TEST_F(WolSignal, AnEarlierContextDeadlineShortensTheWrite)
{
    config.SignalContext(Context(clock, clock.now() + 1s), network);
    ASSERT_EQ(network.sent.size(), 1u);
    EXPECT_EQ(network.sent[0].timeout, 1s);
}

TEST_F(WolSignal, AnEndedContextOpensNoSocket)
{
    const Context ended(clock, clock.now());
    EXPECT_EQ(FailureOf([&] { config.SignalContext(ended, network); }), "wake_signal_expired");
    EXPECT_EQ(network.opened, 0);
}

TEST_F(WolSignal, AContextEndingWhileTheSocketOpensSendsNothingAndCloses)
{
    network.onOpen = [&] { clock.advance(2s); };
    EXPECT_EQ(FailureOf([&] { config.SignalContext(Context(clock, clock.now() + 1s), network); }),
              "wake_signal_expired");
    EXPECT_TRUE(network.sent.empty());
    EXPECT_EQ(network.closed, 1);
}

TEST_F(WolSignal, RouteFailuresComeBackUnchangedBeforeAnySocket)
{
    network.nics["eth0"].up = false;
    EXPECT_EQ(FailureOf([&] { config.SignalContext(Context(clock), network); }), "wake_interface_changed");
    config.TargetMAC = "00:00:00:00:00:00";
    network.nics["eth0"].up = true;
    EXPECT_EQ(FailureOf([&] { config.SignalContext(Context(clock), network); }), "wake_mac_invalid");
    EXPECT_EQ(network.opened, 0);
}

TEST_F(WolSignal, ASocketThatFailsOrAShortWriteIsUnknown)
{
    network.failOpen = true;
    EXPECT_EQ(FailureOf([&] { config.SignalContext(Context(clock), network); }), "wake_signal_unknown");

    network.failOpen = false;
    for (const long written : {101L, -1L}) {
        network.written = written;
        EXPECT_EQ(FailureOf([&] { config.SignalContext(Context(clock), network); }), "wake_signal_unknown") << written;
    }
    EXPECT_EQ(network.sent.size(), 2u) << "one datagram per signal, never repeated";
    EXPECT_EQ(network.closed, 2);
}

} // namespace
} // namespace keystead
