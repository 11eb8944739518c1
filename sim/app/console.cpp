#include "console.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>

#include "console_controls.h"
#include "console_log.h"
#include "sim/host/cli_messages.h"

namespace sim::app {
namespace {

namespace cli = host::cli;

constexpr char kCtrlC = 0x03;
constexpr char kEscape = 0x1B;

// The terminal stays raw for the whole session, host actions included: Ctrl+C then stays a key (it would
// otherwise end the program) and keys typed during an action wait for the console instead of the tty.
struct Terminal {
    int fd = -1;
    termios saved{};
    bool raw = false;
    void enter_raw(int terminal_fd) {
        fd = terminal_fd;
        if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return;
        termios t = saved;
        cfmakeraw(&t);
        t.c_oflag |= OPOST | ONLCR;  // our own "\n" still starts a line
        tcsetattr(fd, TCSANOW, &t);
        raw = true;
    }
    void restore() {
        if (raw) tcsetattr(fd, TCSANOW, &saved);
        raw = false;
    }
};

Terminal terminal;
std::deque<char> typed;  // touched only inside the simulation (posted from the reader thread)
bool action_running = false;
bool action_cancelled = false;
FILE* screen = nullptr;
LogFilter log_filter;
// Whether the shell's line is surely empty: nothing typed into it since Enter or Ctrl+C. Only then is ':'
// the start of a host action (keys that only move the cursor or redraw keep it so).
bool shell_line_empty = true;

// Whether `typed` starts with an escape sequence whose end has not arrived yet (a terminal may split one).
bool escape_sequence_incomplete() {
    if (typed.empty() || typed.front() != kEscape) return false;
    if (typed.size() == 1) return true;
    if (typed[1] != '[' && typed[1] != 'O') return false;
    for (size_t i = 2; i < typed.size(); ++i)
        if (typed[i] >= 0x40 && typed[i] <= 0x7E) return false;
    return true;
}

// The whole escape sequence at the front of `typed` (as much of it as has arrived).
std::string take_escape_sequence() {
    std::string sequence(1, typed.front());
    typed.pop_front();
    if (typed.empty()) return sequence;
    const char kind = typed.front();
    if (kind != '[' && kind != 'O') return sequence;
    sequence += kind;
    typed.pop_front();
    while (!typed.empty()) {
        const char c = typed.front();
        typed.pop_front();
        sequence += c;
        if (c >= 0x40 && c <= 0x7E) break;  // the final byte
    }
    return sequence;
}

// Home and End as terminals and multiplexers send them, in the form the shell's line editor reads.
std::string for_the_shell(const std::string& sequence) {
    if (sequence == "\x1b[1~" || sequence == "\x1b[7~" || sequence == "\x1bOH") return "\x1b[H";
    if (sequence == "\x1b[4~" || sequence == "\x1b[8~" || sequence == "\x1bOF") return "\x1b[F";
    return sequence;
}

void print_prompt() {
    fprintf(screen, "%s", cli::kPrompt);
    fflush(screen);
}

// Host-side action typed after ':'; false when the console should end.
bool console_action(ActionContext& context, const std::string& line) {
    if (line == "quit" || line == "q") return false;
    std::string why;
    if (line == "log" || line.rfind("log ", 0) == 0) {
        if (!log_filter.set(line.size() > 4 ? line.substr(4) : "", why)) fprintf(screen, "%s\n", why.c_str());
        fprintf(screen, "log: %s\n", log_filter.describe().c_str());
    } else {
        action_running = true;
        action_cancelled = false;
        if (!run_action(context, line, why)) fprintf(screen, "%s\n", why.c_str());
        action_running = false;
    }
    print_prompt();
    return true;
}

// Keys of a ':' line, edited here; true when the line was submitted.
enum class ActionLine { Editing, Submitted, Abandoned };
ActionLine edit_action_line(std::string& action, char c) {
    if (c == '\r' || c == '\n') {
        fprintf(screen, "\n");
        return ActionLine::Submitted;
    }
    if (c == kCtrlC) {
        fprintf(screen, "^C\n");
        print_prompt();
        return ActionLine::Abandoned;
    }
    if (c == 0x7F || c == 0x08) {
        // Erasing the ':' itself leaves the action line.
        fprintf(screen, "\b \b");
        if (action.empty()) return ActionLine::Abandoned;
        action.pop_back();
    } else if (c >= 0x20 && c < 0x7F) {
        action += c;
        fputc(c, screen);
    }
    return ActionLine::Editing;
}

void run(ActionContext& context) {
    host::Link& link = context.link;
    fprintf(screen, "Waiting for the link...\n");
    fflush(screen);
    if (!context.sim.wait_until([&] { return link.in_sync(); }, seconds(10))) {
        fprintf(screen, "The link did not come up.\n");
        return;
    }
    cli::send_control(link, cli::kSpawn);
    context.shell_session_open = true;
    context.cancelled = [] { return action_cancelled; };
    std::string action;
    bool in_action = false;
    // Keys left waiting for the rest of an escape sequence; alone after a pause, they are a lone Esc.
    size_t held = 0;
    for (;;) {
        auto& inbox = link.inbox(cli::kChannel);
        const bool more =
            context.sim.wait_until([&] { return !inbox.empty() || typed.size() > held; }, ms(50));
        const bool held_long_enough = held > 0 && !more;
        while (!inbox.empty()) {
            const host::Frame frame = inbox.front();
            inbox.pop_front();
            std::string text;
            const bool closed = cli::take(frame, text);
            fwrite(text.data(), 1, text.size(), screen);
            if (closed) {
                fprintf(screen, "\r\nSession closed.\r\n");
                return;
            }
        }
        fflush(screen);
        draw_light(context);
        std::string to_shell;
        while (!typed.empty()) {
            if (!held_long_enough && escape_sequence_incomplete()) {
                held = typed.size();
                break;
            }
            held = 0;
            if (in_action) {
                const char c = typed.front();
                if (c == kEscape) {
                    take_escape_sequence();  // arrows and the like have no meaning on an action line
                    continue;
                }
                typed.pop_front();
                const ActionLine state = edit_action_line(action, c);
                if (state == ActionLine::Editing) continue;
                in_action = false;
                if (state == ActionLine::Submitted) {
                    // What was typed so far goes first, so the shell and the action see it in order.
                    if (!to_shell.empty()) cli::send_text(link, to_shell);
                    to_shell.clear();
                    if (!console_action(context, action)) {
                        cli::send_control(link, cli::kDisconnect);
                        context.sim.wait(ms(20));
                        return;
                    }
                }
                continue;
            }
            if (take_control_key(context, typed)) continue;
            const char c = typed.front();
            if (c == kEscape) {
                const std::string sequence = take_escape_sequence();
                // History recall puts a line in the editor.
                if (sequence == "\x1b[A" || sequence == "\x1b[B") shell_line_empty = false;
                to_shell += for_the_shell(sequence);
                continue;
            }
            typed.pop_front();
            if (c == ':' && shell_line_empty) {
                in_action = true;
                action.clear();
                fputc(':', screen);
                continue;
            }
            if (c == '\r' || c == kCtrlC)
                shell_line_empty = true;
            else if (c >= 0x20 && c < 0x7F)
                shell_line_empty = false;
            to_shell += c;
        }
        fflush(screen);
        if (!to_shell.empty()) cli::send_text(link, to_shell);
    }
}

// "\n" as "\r\n": a terminal program on the pseudo-terminal sets its own modes, without that translation.
ssize_t write_lines(void* cookie, const char* data, size_t size) {
    const int fd = *static_cast<int*>(cookie);
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) out += '\r';
        out += data[i];
    }
    for (size_t done = 0; done < out.size();) {
        const ssize_t n = write(fd, out.data() + done, out.size() - done);
        if (n <= 0) return n < 0 && done == 0 ? -1 : static_cast<ssize_t>(size);
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

// Opens a pseudo-terminal, prints the path of its terminal side and returns the controlling side.
int open_pty(std::string& why) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        why = "cannot open a pseudo-terminal";
        return -1;
    }
    const char* path = ptsname(master);
    // Held open so that the console keeps running while no terminal program is attached.
    const int held = open(path, O_RDWR | O_NOCTTY);
    termios t{};
    if (held >= 0 && tcgetattr(held, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(held, TCSANOW, &t);
    }
    printf("console on %s\n", path);
    fflush(stdout);
    return master;
}

}  // namespace

void console_log_line(std::string_view line) {
    if (!screen || !log_filter.shows(line)) return;
    fprintf(screen, "\r\x1b[K%.*s\n", static_cast<int>(line.size()), line.data());
    if (shell_line_empty && !action_running) fprintf(screen, "%s", cli::kPrompt);
    fflush(screen);
}

bool start_console(ActionContext& context, ConsoleTerminal kind, std::string& why) {
    int in_fd = STDIN_FILENO;
    screen = context.out;
    if (kind == ConsoleTerminal::Pty) {
        in_fd = open_pty(why);
        if (in_fd < 0) return false;
        static int out_fd = in_fd;
        screen = fopencookie(&out_fd, "w", cookie_io_functions_t{nullptr, write_lines, nullptr, nullptr});
        context.out = screen;
    } else {
        terminal.enter_raw(in_fd);
    }
    // Keys enter the simulation as events at the current virtual time. Ctrl+C during an action stops it.
    static std::atomic<bool> reading{true};
    std::thread([&sim = context.sim, in_fd] {
        char buffer[256];
        while (reading) {
            const ssize_t n = read(in_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            std::string bytes(buffer, static_cast<size_t>(n));
            sim.post_external([bytes] {
                for (char c : bytes) {
                    if (c == kCtrlC && action_running)
                        action_cancelled = true;
                    else
                        typed.push_back(c);
                }
            });
        }
    }).detach();
    context.sim.spawn("console", [&context] {
        run(context);
        terminal.restore();
        reading = false;
        context.sim.stop();
    });
    return true;
}

}  // namespace sim::app
