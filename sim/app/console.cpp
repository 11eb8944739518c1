#include "console.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console_controls.h"
#include "sim/host/cli_messages.h"

namespace sim::app {
namespace {

namespace cli = host::cli;

struct Terminal {
    termios saved{};
    bool raw = false;
    void enter_raw() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
        termios t = saved;
        cfmakeraw(&t);
        t.c_oflag |= OPOST | ONLCR;  // our own "\n" still starts a line
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
        raw = true;
    }
    void restore() {
        if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        raw = false;
    }
};

Terminal terminal;
std::deque<char> typed;  // touched only inside the simulation (posted from the reader thread)

// Host-side action typed after ':'; false when the console should end.
bool console_action(ActionContext& context, const std::string& line) {
    if (line == "quit" || line == "q") return false;
    std::string why;
    terminal.restore();
    if (!run_action(context, line, why)) fprintf(context.out, "%s\n", why.c_str());
    terminal.enter_raw();
    return true;
}

void run(ActionContext& context) {
    host::Link& link = context.link;
    fprintf(context.out, "Waiting for the link...\n");
    fflush(context.out);
    if (!context.sim.wait_until([&] { return link.in_sync(); }, seconds(10))) {
        fprintf(context.out, "The link did not come up.\n");
        return;
    }
    cli::send_control(link, cli::kSpawn);
    bool at_line_start = true;
    std::string action;
    bool in_action = false;
    for (;;) {
        auto& inbox = link.inbox(cli::kChannel);
        context.sim.wait_until([&] { return !inbox.empty() || !typed.empty(); }, ms(50));
        while (!inbox.empty()) {
            const host::Frame frame = inbox.front();
            inbox.pop_front();
            std::string text;
            const bool closed = cli::take(frame, text);
            fwrite(text.data(), 1, text.size(), context.out);
            if (closed) {
                fprintf(context.out, "\r\nSession closed.\r\n");
                return;
            }
        }
        fflush(context.out);
        draw_light(context);
        std::string to_shell;
        while (!typed.empty()) {
            if (!in_action && take_control_key(context, typed)) continue;
            const char c = typed.front();
            typed.pop_front();
            if (in_action) {
                if (c == '\r' || c == '\n') {
                    fprintf(context.out, "\r\n");
                    in_action = false;
                    if (!console_action(context, action)) {
                        cli::send_control(link, cli::kDisconnect);
                        context.sim.wait(ms(20));
                        return;
                    }
                    at_line_start = true;
                } else if (c == 0x7F || c == 0x08) {
                    if (!action.empty()) action.pop_back();
                } else {
                    action += c;
                    fputc(c, context.out);
                }
                continue;
            }
            if (c == ':' && at_line_start) {
                in_action = true;
                action.clear();
                fputc(':', context.out);
                continue;
            }
            at_line_start = c == '\r' || c == '\n';
            to_shell += c;
        }
        fflush(context.out);
        if (!to_shell.empty()) cli::send_text(link, to_shell);
    }
}

}  // namespace

void start_console(ActionContext& context) {
    terminal.enter_raw();
    // Keys enter the simulation as events at the current virtual time.
    static std::atomic<bool> reading{true};
    std::thread([&sim = context.sim] {
        char buffer[256];
        while (reading) {
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) break;
            std::string bytes(buffer, static_cast<size_t>(n));
            sim.post_external([bytes] { typed.insert(typed.end(), bytes.begin(), bytes.end()); });
        }
    }).detach();
    context.sim.spawn("console", [&context] {
        run(context);
        terminal.restore();
        reading = false;
        context.sim.stop();
    });
}

}  // namespace sim::app
