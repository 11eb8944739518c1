// The simulator program on Linux's network: packet captures that tcpdump reads, the TAP options refused
// where they cannot work, and Linux itself reaching the simulated world through the TAPs. Whatever needs a
// TAP runs in a user and network namespace of its own (unshare -rn) and talks only to addresses inside it;
// where the machine allows no such namespace the test is skipped with the reason.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "sim/world/packets.h"

namespace {

struct Outcome {
    int status = -1;
    std::string output;  // standard output and error together
};

std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command line; its output is collected.
Outcome shell(const std::string& command) {
    Outcome outcome;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return outcome;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        outcome.output.append(buffer, n);
    const int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

bool have(const std::string& program) {
    return shell("command -v " + program + " >/dev/null").status == 0;
}

// Why namespaces with TAP devices cannot be used here; empty when they can.
std::string no_namespaces() {
    if (access("/dev/net/tun", F_OK) != 0) return "no /dev/net/tun on this machine";
    if (!have("unshare") || !have("ip")) return "unshare or ip (iproute2) is not installed";
    const Outcome probe =
        shell("unshare -rn sh -c 'ip tuntap add dev probe0 mode tap && ip link del probe0'");
    if (probe.status != 0)
        return "this machine allows no user and network namespace with a TAP: " + probe.output;
    return {};
}

class LinuxNetworkTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(mkdtemp(dir_)); }
    void TearDown() override { shell(std::string("rm -rf ") + dir_); }
    std::string path(const std::string& name) const { return std::string(dir_) + "/" + name; }
    void write_lab_scenario() {
        std::ofstream(path("lab.scenario"))
            << "ap Lab security=wpa2 passphrase=lab-passphrase channel=6 signal=-40\n"
               "ipv4 server ap=Lab address=192.0.2.10\n";
    }
    Outcome sim(const std::string& arguments, const std::string& prefix = "") {
        return shell(prefix + quoted(TAVIBOX_SIM) + " --state " + quoted(path("state")) + " --scenario " +
                     quoted(path("lab.scenario")) + " " + arguments);
    }
    char dir_[64] = "/tmp/tavibox-linuxnet-XXXXXX";
};

TEST_F(LinuxNetworkTest, TcpdumpReadsTheCapturesOfAVirtualTimeRun) {
    if (!have("tcpdump")) GTEST_SKIP() << "tcpdump is not installed";
    write_lab_scenario();
    // The device's MAC (made on its first start), then a run in which the host asks for the server's.
    const Outcome first = sim("--do 'wifi init'");
    ASSERT_EQ(first.status, 0) << first.output;
    const size_t at = first.output.find("mac ");
    ASSERT_NE(at, std::string::npos) << first.output;
    const auto mac = sim::world::parse_mac(first.output.substr(at + 4, 17));
    ASSERT_TRUE(mac) << first.output;
    std::string hex;
    char byte[3];
    for (uint8_t b : sim::world::arp_request(*mac, {192, 0, 2, 77}, {192, 0, 2, 10})) {
        snprintf(byte, sizeof byte, "%02x", b);
        hex += byte;
    }
    const Outcome run =
        sim("--pcap " + quoted(path("pcap")) + " --do 'wifi connect Lab lab-passphrase' --do 'send 2 " + hex +
            "' --do 'recv 2'");
    ASSERT_EQ(run.status, 0) << run.output;

    struct Expected {
        const char* file;
        std::vector<std::string> lines;  // what tcpdump must print among its lines
    };
    const Expected expected[] = {
        {"air-Lab.pcap", {"ARP, Request who-has 192.0.2.10 tell 192.0.2.77", "ARP, Reply 192.0.2.10 is-at"}},
        {"wired-Lab.pcap",
         {"ARP, Request who-has 192.0.2.10 tell 192.0.2.77", "ARP, Reply 192.0.2.10 is-at"}},
        {"link-ch2.pcap", {}},
        {"link-ch1.pcap", {}},
    };
    for (const Expected& e : expected) {
        const Outcome read = shell("tcpdump -n -r " + quoted(path("pcap/") + e.file));
        EXPECT_EQ(read.status, 0) << e.file << ":\n" << read.output;
        EXPECT_EQ(read.output.find("truncated"), std::string::npos) << read.output;
        EXPECT_NE(read.output.find("reading from file"), std::string::npos) << read.output;
        for (const std::string& line : e.lines)
            EXPECT_NE(read.output.find(line), std::string::npos) << e.file << " lacks '" << line << "':\n"
                                                                 << read.output;
    }
    // The link capture holds the host's request and the device's padded reply (at least), with their
    // virtual time; tcpdump knows the file but not the link type's contents (the dissector does).
    const Outcome link = shell("tcpdump -n -r " + quoted(path("pcap/link-ch2.pcap")));
    size_t records = 0;
    for (size_t at = link.output.find("\n00:00:"); at != std::string::npos;
         at = link.output.find("\n00:00:", at + 1))
        ++records;
    EXPECT_GE(records, 2u) << link.output;
}

TEST_F(LinuxNetworkTest, TapOptionsAreRefusedInVirtualTimeAndWithoutPrivilege) {
    write_lab_scenario();
    for (const char* option : {"--host-tap tav0", "--lan-tap tav0=Lab"}) {
        const Outcome run = sim(std::string(option) + " --for 1s");
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find("needs --time real"), std::string::npos) << run.output;
    }
    const Outcome unknown = sim("--time real --lan-tap tav0=Nowhere --for 1s");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.output.find("no access point 'Nowhere'"), std::string::npos) << unknown.output;

    // In a user namespace of its own but the machine's network namespace, the program holds no network
    // privilege there: it must say so (and nothing is created).
    if (!have("unshare") || shell("unshare -r true").status != 0)
        GTEST_SKIP() << "this machine allows no user namespace to run without network privilege";
    for (const char* option : {"--host-tap tav0", "--lan-tap tav0"}) {
        const Outcome run = sim("--time real --for 1s " + std::string(option), "unshare -r ");
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find("needs CAP_NET_ADMIN"), std::string::npos) << run.output;
    }
}

TEST_F(LinuxNetworkTest, LinuxPingsAndTalksTcpThroughTheDeviceAndPingsItFromTheLan) {
    if (const std::string why = no_namespaces(); !why.empty()) GTEST_SKIP() << why;
    if (!have("ping") || !have("curl") || !have("bash"))
        GTEST_SKIP() << "ping, curl or bash is not installed";
    const Outcome run = shell("unshare -rn bash " + quoted(LINUX_THROUGH_TAPS) + " " + quoted(TAVIBOX_SIM) +
                              " " + quoted(path("work")));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("all reached"), std::string::npos) << run.output;
    std::cout << run.output;
}

}  // namespace
