// Scenario files: what a good file builds, and a clear message (never a crash, nothing half-added) for bad
// ones.
#include <gtest/gtest.h>

#include "sim/world/scenario.h"

using namespace sim::world;

namespace {

TEST(ScenarioTest, BuildsAccessPointsAndPeers) {
    World world;
    // The text covers whole-line and trailing # comments, a blank line, quoted names with escaped
    // quotes, a quoted value with spaces, and items given only a name. Cafe Guest, with no
    // security key, comes out Open, and Home, with no state key, comes out up.
    const auto error = load_scenario(R"(# the flat
ap Home security=wpa2 passphrase=correcthorse channel=11 signal=-48   # main network
ap "Cafe Guest" channel=1 signal=-71
ap Corp security=wpa2-enterprise bssid=02:aa:bb:cc:dd:ee state=down
ap "Odd \"name\"" security=wpa3 passphrase="two words here"

ipv6 printer ap=Home address=fe80::1234
ipv4 laptop ap=Home mac=02:00:00:00:00:42 address=192.168.1.10
phone pixel
phone tablet address=c0:11:22:33:44:55
)",
                                     world);
    // load_scenario returns an error only on failure, so a value here means the text was rejected,
    // and error->text() gives the reason.
    ASSERT_FALSE(error) << error->text();
    ASSERT_EQ(world.access_points().size(), 4u);
    AccessPoint* home = world.find("Home");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->security(), Security::Wpa2);
    EXPECT_EQ(home->passphrase(), "correcthorse");
    EXPECT_EQ(home->channel(), 11);
    EXPECT_EQ(home->signal_dbm(), -48);
    EXPECT_TRUE(home->up());
    AccessPoint* cafe = world.find("Cafe Guest");
    ASSERT_TRUE(cafe);
    EXPECT_EQ(cafe->security(), Security::Open);
    EXPECT_EQ(cafe->channel(), 1);
    AccessPoint* corp = world.find("Corp");
    ASSERT_TRUE(corp);
    EXPECT_FALSE(corp->up());
    EXPECT_EQ(corp->bssid(), parse_mac("02:aa:bb:cc:dd:ee"));
    ASSERT_TRUE(world.find("Odd \"name\""));
    EXPECT_EQ(world.find("Odd \"name\"")->passphrase(), "two words here");
    // Derived addresses are stable and distinct.
    EXPECT_EQ(home->bssid(), mac_from_name("Home", 0xA9));
    EXPECT_NE(home->bssid(), cafe->bssid());
    ASSERT_TRUE(world.find_ipv6_node("printer"));
    EXPECT_EQ(world.find_ipv6_node("printer")->address(), parse_ipv6("fe80::1234"));
    ASSERT_TRUE(world.find_ipv4_node("laptop"));
    EXPECT_EQ(world.find_ipv4_node("laptop")->mac(), parse_mac("02:00:00:00:00:42"));
    // Phones in file order; an address as written goes on the air least significant byte first.
    ASSERT_EQ(world.phones().size(), 2u);
    EXPECT_EQ(world.phones()[0].name, "pixel");
    ASSERT_TRUE(world.find_phone("tablet"));
    // The address written as c0:11:22:33:44:55 reads back through ble_address_text in the same
    // order, in upper case.
    EXPECT_EQ(ble_address_text(world.find_phone("tablet")->address()), "C0:11:22:33:44:55");
    EXPECT_NE(world.find_phone("pixel")->address(), world.find_phone("tablet")->address());
}

TEST(ScenarioTest, RejectsBadLinesWithTheirNumberAndAddsNothing) {
    struct Case {
        const char* text;
        size_t line;
        const char* message;
    };
    // A value out of range (channel 15, or a signal too large to fit) and a value that is not all
    // digits (6x) get the same range message. A key given twice is rejected even when both values
    // are valid.
    const Case cases[] = {
        {"router x", 1, "unknown item 'router' (expected ap, ipv6, ipv4 or phone)"},
        {"ap", 1, "'ap' needs a name"},
        {"ap A security=wpa4 passphrase=12345678", 1, "unknown security 'wpa4'"},
        {"ap A security=wpa2", 1, "a passphrase is 8 to 63 characters, or 64 hexadecimal digits"},
        {"ap A security=wpa2 passphrase=short", 1,
         "a passphrase is 8 to 63 characters, or 64 hexadecimal digits"},
        {"ap A passphrase=12345678", 1, "an open network takes no passphrase"},
        {"ap A security=wpa2-enterprise passphrase=12345678", 1, "an enterprise network takes no passphrase"},
        {"ap A security=wep passphrase=123456", 1,
         "a wep key is 5 or 13 characters, or 10 or 26 hexadecimal digits"},
        {"ap A channel=15", 1, "channel must be a whole number from 1 to 14, not '15'"},
        {"ap A channel=6x", 1, "channel must be a whole number from 1 to 14, not '6x'"},
        {"ap A signal=99999999999999999999", 1,
         "signal must be a whole number from -100 to -1, not '99999999999999999999'"},
        {"ap A bssid=01:00:00:00:00:01", 1, "MAC address '01:00:00:00:00:01' is a group address"},
        {"ap A bssid=zz", 1, "bad MAC address 'zz' (expected aa:bb:cc:dd:ee:ff)"},
        {"ap A state=sideways", 1, "state is up or down"},
        {"ap A colour=red", 1, "unknown key 'colour'"},
        {"ap A channel=1 channel=2", 1, "'channel' given twice"},
        {"ap A loose", 1, "expected key=value, not 'loose'"},
        {"ap \"A", 1, "unterminated quote"},
        {"ap 123456789012345678901234567890123", 1, "an access point name is 1 to 32 bytes"},
        {"ap A\n\n# fine so far\nap A", 4, "access point 'A' defined twice"},
        {"ipv6 n ap=Nowhere", 1, "no access point 'Nowhere' defined before"},
        {"ipv6 n", 1, "a node needs ap=NAME"},
        {"ap A\nipv6 n ap=A address=ff02::1", 2, "bad IPv6 unicast address 'ff02::1'"},
        {"ap A\nipv4 n ap=A address=300.1.1.1", 2, "bad IPv4 address '300.1.1.1'"},
        {"ap A\nipv4 n ap=A\nipv6 n ap=A", 3, "node 'n' defined twice"},
        {"phone p\nphone p", 2, "phone 'p' defined twice"},
        {"phone p address=zz", 1, "bad MAC address 'zz' (expected aa:bb:cc:dd:ee:ff)"},
        {"phone p mtu=100", 1, "unknown key 'mtu'"},
    };
    // Each case loads into a fresh World. The error must give the line number counted from 1, with
    // blank and comment lines included, so "ap A\n\n# fine so far\nap A" fails at 4. No access
    // point or phone may remain, not even the first A.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        World world;
        const auto error = load_scenario(c.text, world);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->line, c.line);
        EXPECT_EQ(error->message, c.message);
        EXPECT_TRUE(world.access_points().empty());
        EXPECT_TRUE(world.phones().empty());
    }
    World world;
    // A file that cannot be read is reported as an error value, whose text starts with "scenario:
    // " and names the path.
    const auto missing = load_scenario_file("/nonexistent/tavibox.scenario", world);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->text(), "scenario: cannot read /nonexistent/tavibox.scenario");
}

TEST(ScenarioTest, ShippedDefaultScenarioLoads) {
    World world;
    // TAVIBOX_DEFAULT_SCENARIO gives the path of the default scenario file.
    const auto error = load_scenario_file(TAVIBOX_DEFAULT_SCENARIO, world);
    ASSERT_FALSE(error) << error->text();
    bool open = false, enterprise = false;
    // The file must include at least one open network, at least one enterprise network and a
    // phone.
    for (const auto& ap : world.access_points()) {
        open |= ap->security() == Security::Open;
        enterprise |= is_enterprise(ap->security());
    }
    EXPECT_TRUE(open);
    EXPECT_TRUE(enterprise);
    EXPECT_FALSE(world.phones().empty()) << "a phone for the phone actions";
}

}  // namespace
