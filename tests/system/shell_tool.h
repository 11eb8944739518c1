// A command-line tool with a nested shell, driven over a host session: enter it, run its sub-commands at
// its own prompt, leave it.
#pragma once

#include <functional>
#include <string>

#include "cli_session.h"
#include "device.h"
#include "sim/nwp/wifi.h"

namespace test {

class ShellTool {
  public:
    ShellTool(CliSession& cli, std::string prompt) : cli_(cli), prompt_(std::move(prompt) + ">: ") {}

    // Runs the tool's command in the main shell; true once its prompt shows. `banner` is what it printed.
    bool enter(const std::string& command, sim::Time timeout = sim::seconds(10)) {
        cli_.drain();
        const size_t from = cli_.output.size();
        cli_.type(command + "\r");
        const bool ok = cli_.read_until(prompt_, timeout);
        banner = cli_.output.substr(from);
        return ok;
    }

    // Runs one line at the tool's prompt and returns what the command printed: from after the echo of the
    // line up to the next prompt, without the line end that comes before the prompt. (A notification's
    // redrawn prompt may arrive before the echo: it is not taken for the command's end.)
    std::string run(const std::string& line, sim::Time timeout = sim::seconds(10)) {
        cli_.drain();
        const std::string echo = line + "\r\n";
        const size_t from = cli_.output.size();
        cli_.type(line + "\r");
        if (!cli_.read_until(echo, timeout)) return "<no echo>";
        const size_t start = cli_.output.find(echo, from) + echo.size();
        if (!cli_.read_until(prompt_, timeout)) return "<no prompt>";
        std::string printed = cli_.output.substr(start, cli_.output.rfind(prompt_) - start);
        if (printed.size() >= 2 && printed.compare(printed.size() - 2, 2, "\r\n") == 0)
            printed.resize(printed.size() - 2);
        return printed;
    }

    // Leaves the tool; true once the main shell's prompt is back.
    bool leave(sim::Time timeout = sim::seconds(10)) {
        cli_.drain();
        cli_.type("exit\r");
        return cli_.read_until(CliSession::kPrompt, timeout);
    }

    std::string banner;

  private:
    CliSession& cli_;
    std::string prompt_;
};

// How a test reaches a tool: the command that opens it, its prompt, and what happens on the host first.
struct ToolEntry {
    std::string command;
    std::string prompt;
    // Wait until the Wi-Fi service has brought the processor up, so that a radio tool takes it over.
    bool processor_up = false;
    std::function<void()> before = nullptr;  // on the host, before the tool is entered (to inject faults)
    sim::Time limit = sim::seconds(60);
};

class ToolShellTest : public DeviceTest {
  protected:
    // Boots, opens a session, enters the tool and runs `body` with the tool and the session.
    void with_tool(const ToolEntry& entry, std::function<void(ShellTool&, CliSession&)> body) {
        boot();
        as_host(
            [&] {
                ASSERT_TRUE(link_up());
                CliSession cli(link());
                ASSERT_TRUE(cli.open());
                if (entry.processor_up) processor_up();
                if (entry.before) entry.before();
                ShellTool tool(cli, entry.prompt);
                ASSERT_TRUE(tool.enter(entry.command)) << cli.output;
                body(tool, cli);
            },
            entry.limit);
    }

    // Host side: waits until the Wi-Fi service has brought the processor up, so the tools take it over.
    static void processor_up() {
        ASSERT_TRUE(sim::wait_until([] { return sim::nwp::WifiRadio::current().booted(); }, sim::seconds(5)));
        sim::wait(sim::ms(100));
    }
};

// The text of the notifications in `output` without their tags and colour codes, so that their lines
// read as the tool wrote them.
inline std::string plain_notifications(std::string output, const std::string& tag) {
    for (const std::string& decoration : {"\x1b[96m[" + tag + "]\x1b[0m ", std::string("\x1b[0m\x1b[0K")}) {
        for (size_t at = output.find(decoration); at != std::string::npos; at = output.find(decoration, at))
            output.erase(at, decoration.size());
    }
    return output;
}

inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace test
