// Scenario files: the world described as text, one item a line.
//
//   # comment (from '#' to the end of the line, outside quotes)
//   ap NAME [security=KIND] [passphrase=TEXT] [channel=N] [signal=DBM] [bssid=MAC] [state=up|down]
//   ipv6 NAME ap=AP [mac=MAC] [address=IPV6]
//   ipv4 NAME ap=AP [mac=MAC] [address=IPV4]
//   phone NAME [address=MAC]
//
// A word with spaces is written in double quotes ("Cafe Guest", passphrase="two words"); inside quotes \" and
// \\ stand for " and \. KIND is one of open (default), wpa, wpa2, wep, wpa-wpa2, wpa3, wpa3-transition,
// wpa-enterprise, wpa2-enterprise, wpa3-enterprise, wpa3-transition-enterprise. Personal kinds need a
// passphrase of 8 to 63 characters (or 64 hexadecimal digits), wep one of 5 or 13 characters (or 10 or 26
// hex digits); open and enterprise networks take none. channel 1 to 14 (default 6), signal -100 to -1 dBm
// (default -50); bssid defaults to an address derived from the name. Names are unique (1 to 32 bytes for
// an access point); a node joins the wired segment of an access point defined before it. ipv6 nodes answer
// neighbour solicitation and ping (address default: link-local from the MAC); ipv4 nodes record frames and
// answer ARP for their address. MAC default: derived from the node's name. A phone is a Bluetooth LE
// central near the device; its address (written most significant byte first) defaults to one derived from
// its name.
#pragma once

#include <optional>
#include <string>

#include "sim/world/world.h"

namespace sim::world {

struct ScenarioError {
    size_t line = 0;  // 1-based; 0 when the file could not be read
    std::string message;
    // "scenario line N: message"
    std::string text() const;
};

// Adds what `text` describes to `world`. On an error nothing is added.
std::optional<ScenarioError> load_scenario(const std::string& text, World& world);
std::optional<ScenarioError> load_scenario_file(const std::string& path, World& world);

}  // namespace sim::world
