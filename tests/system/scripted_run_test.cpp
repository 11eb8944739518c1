// The simulator program run by a script, as CI runs it: what each run prints and the exit status it ends
// with (0 all did what it asked, 2 a usage mistake, 4 an action failed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the simulator in `dir` with `args`, standard output and error to files.
Outcome run_sim(const std::string& dir, const std::vector<std::string>& args) {
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        freopen("out.txt", "w", stdout);
        freopen("err.txt", "w", stderr);
        std::vector<char*> argv{const_cast<char*>(TAVIBOX_SIM)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(TAVIBOX_SIM, argv.data());
        _exit(127);
    }
    Outcome run;
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = slurp(dir + "/out.txt");
    run.err = slurp(dir + "/err.txt");
    return run;
}

class ScriptedRunTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(mkdtemp(dir_)); }
    void TearDown() override { system((std::string("rm -rf ") + dir_).c_str()); }
    Outcome run(std::vector<std::string> args) { return run_sim(dir_, args); }
    char dir_[64] = "/tmp/tavibox-script-XXXXXX";
};

struct Case {
    const char* name;
    std::vector<std::string> actions;
    int status;
    const char* out_has = "";    // in standard output
    const char* out_lacks = "";  // never in standard output
    const char* err_has = "";    // in standard error
    bool provisioned = false;    // the state starts with the factory's Matter identity
};

// A Wi-Fi scan request written by hand: its answer is not the answer to a later request.
const std::string kRawScanRequest = "send 1 01" + std::string(99 * 2, '0');

const Case kCases[] = {
    {"KnownCommand", {"cli uptime"}, 0, "Uptime:"},
    {"UnknownCommand", {"cli frob"}, 4, "could not find command", "", "the shell has no command frob"},
    {"CommandReturningFailure", {"cli crypto wipe 7"}, 4, "RET: 1", "", "crypto wipe 7: RET: 1"},
    {"CliWithoutCommand", {"cli"}, 4, "", "", "cli takes a command line"},
    {"MisspeltActionBeforeBoot", {"sync", "waitt 1s"}, 2, "", "link in sync", "unknown action: waitt 1s"},
    {"NoColourCodesOffTerminal", {"cli help"}, 0, "Available commands:", "\x1b["},
    {"CommentAfterAnAction", {"send 4 00 # a Spawn by hand, left open", "cli echo after it"}, 0, "after it"},
    {"StaleWifiAnswerDropped", {kRawScanRequest, "wait 5s", "wifi init"}, 0, "wifi init: Ok", "wifi scan"},
    {"OutputAsExpected", {"cli echo hello", "expect output ^hel+o"}, 0},
    {"OutputNotAsExpected", {"cli echo hello", "expect output ^bye"}, 4, "", "", "expected output matching"},
    {"WifiStateAsExpected",
     {"wifi connect TaviHome tavibox-home", "expect wifi state connected", "wifi disconnect",
      "expect wifi state disconnected"},
     0},
    {"WifiStateNotAsExpected",
     {"wifi init", "expect wifi state connected"},
     4,
     "",
     "",
     "expected wifi state"},
    {"BadExpectation", {"cli echo x", "expect output ("}, 4, "", "", "regular expression"},
    // Link errors from a script: a corrupt frame ends the link for good; stray bytes until a re-sync.
    {"CorruptFrame", {"send-corrupt 4", "wait 1s", "cli uptime"}, 4, "", "", "no prompt from the shell"},
    // Both ends of Bluetooth LE: the host's commands and a phone of the default scenario.
    {"BleHostAndPhone",
     {"ble init", "ble service init uart rx=0x00 tx=ready", "ble enable", "phone scan",
      "expect output undirected.*name \"Tavibox\"", "phone connect mtu 100",
      "expect output state 4 pairing 1", "phone subscribe uart tx indicate", "ble update uart tx hello",
      "expect output indication uart tx \"hello\"", "phone write uart rx 0x0102ff",
      "expect output Update request result 1 \\[0\\] 0102FF", "phone disconnect", "expect output state 3"},
     0,
     "phone: wrote uart rx 0x0102ff"},
    {"PhoneBadSubscription",
     {"ble init", "phone subscribe uart tx sometimes"},
     4,
     "Init response result 1",
     "",
     "phone subscribe SERVICE CHAR notify|indicate"},
    {"BleUpdateOfAnUnknownCharacteristic",
     {"ble update uart nope x"},
     4,
     "",
     "",
     "a characteristic is SERVICE CHAR"},
    {"StrayBytesThenResync",
     {"sync", "send-bytes 01 02 03", "wait 1s", "resync", "cli echo again"},
     0,
     "again"},
    // A Matter controller beside the host: its Toggle reaches the host, and it reads the plug back.
    {"ControllerCommissionsAndToggles",
     {"matter commission", "controller commission", "controller toggle", "controller read onoff",
      "expect output ^onoff is on$"},
     0,
     "matter: fabrics 1\ncontroller: toggle done\nmatter: switch on\n",
     "",
     "",
     true},
    // Identify, reads by name and by number, a write read back, and a refused write with its status.
    {"ControllerIdentifiesReadsAndWrites",
     {"matter commission", "controller commission", "controller identify 5",
      "controller read basic-information cluster-revision", "expect output ^ClusterRevision is 4$",
      "controller read 0x6 0x4003", "expect output ^StartUpOnOff is 0$",
      "controller write basic-information node-label \"Hall lamp\"",
      "controller read basic-information NodeLabel", "expect output ^NodeLabel is \"Hall lamp\"$",
      "controller write onoff start-up-on-off null", "controller read descriptor@1 device-type-list",
      "expect output ^DeviceTypeList is a list of 1$", "controller read onoff onoff",
      "expect output ^OnOff is false$", "controller write onoff onoff true"},
     4,
     "controller: identify for 5 s\n",
     "",
     "OnOff: the device answered UNSUPPORTED_WRITE (0x88)",
     true},
    // Reads of several attributes at once: a cluster on two endpoints, and every attribute of one cluster.
    {"ControllerWildcardReads",
     {"matter commission", "controller commission", "controller read descriptor parts-list",
      "expect output ^descriptor@0 PartsList is a list of 1\ndescriptor@1 PartsList is a list of 0$",
      "controller read onoff *", "expect output onoff@1 StartUpOnOff is 0\nonoff@1 FeatureMap is 1\n"},
     0,
     "controller: onoff@1 OnOff is false\n",
     "",
     "",
     true},
    {"ControllerWriteWithoutTheEndpointOfAClusterOnTwo",
     {"matter commission", "controller commission", "controller write descriptor 0xFFFD 3"},
     4,
     "",
     "",
     "name the endpoint of descriptor, e.g. descriptor@1",
     true},
    {"ControllerWithAWrongPasscode",
     {"matter commission", "controller commission 12345678"},
     4,
     "",
     "matter: commissioning started",
     "no passcode session",
     true},
    {"ControllerSwitchingBeforeCommissioning",
     {"controller on"},
     4,
     "",
     "",
     "the controller has not commissioned the device"},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ScriptedRun : public ScriptedRunTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ScriptedRun, EndsWithItsExitStatus) {
    const Case& c = GetParam();
    if (c.provisioned) setenv("TAVIBOX_SIM_BLANK_STATE", "0", 1);  // this process runs this case alone
    std::vector<std::string> args{"--state", "state"};
    for (const std::string& action : c.actions) {
        args.push_back("--do");
        args.push_back(action);
    }
    const Outcome r = run(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    if (*c.out_lacks) {
        EXPECT_EQ(r.out.find(c.out_lacks), std::string::npos) << r.out;
    }
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptedRun, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedRunTest, ForRunsOnAfterTheLastAction) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = run({"--state", "state", "--time", "real", "--for", "2s", "--do", "sync"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
}

TEST_F(ScriptedRunTest, AStateDirectoryIsMadeWithItsParentsAndThePreviousLogIsKept) {
    const Outcome first = run({"--state", "a/b/c", "--do", "sync"});
    EXPECT_EQ(first.status, 0) << first.err;
    const std::string state = std::string(dir_) + "/a/b/c";
    const std::string first_log = slurp(state + "/log.txt");
    EXPECT_NE(first_log.find("Starting service"), std::string::npos);
    const Outcome second = run({"--state", "a/b/c", "--do", "sync"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(slurp(state + "/log.previous.txt"), first_log);
}

TEST_F(ScriptedRunTest, AStateDirectoryThatCannotBeMadeIsNamedWithItsOption) {
    std::ofstream(std::string(dir_) + "/file") << "not a directory";
    const Outcome r = run({"--state", "file/state", "--do", "sync"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--state file/state"), std::string::npos) << r.err;
}

}  // namespace
