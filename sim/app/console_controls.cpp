/*
 * Turns function-key escape sequences typed at the console into actions on the simulated device's
 * controls, and paints the LED's current colour into the terminal's top-right corner.
 * take_control_key consumes one recognised sequence from the front of the caller's input queue and
 * drives context.controls. draw_light reads context.eye and repaints only when the colour differs
 * from the last one painted, which it keeps in a function-static.
 */
#include "console_controls.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <optional>
#include <string_view>

namespace sim::app {
namespace {

// How long a button key holds its button down, so one key press gives one click.
constexpr Time kClick = ms(150);

// In every entry of kKeys exactly one of button, position or a nonzero detents is set, and
// take_control_key acts on whichever it is.
struct Key {
    std::string_view sequence;
    std::optional<world::Button> button;
    std::optional<world::SwitchPosition> position;
    int detents;
};

const Key kKeys[] = {
    {"\x1bOP", world::Button::Ok, std::nullopt, 0},
    {"\x1bOQ", world::Button::Back, std::nullopt, 0},
    {"\x1bOR", world::Button::Start, std::nullopt, 0},
    {"\x1b[15~", std::nullopt, world::SwitchPosition::Kelo, 0},
    {"\x1b[17~", std::nullopt, world::SwitchPosition::Status, 0},
    {"\x1b[18~", std::nullopt, world::SwitchPosition::Off, 0},
    {"\x1b[19~", std::nullopt, world::SwitchPosition::Apps, 0},
    {"\x1b[20~", std::nullopt, world::SwitchPosition::Settings, 0},
    {"\x1b[5~", std::nullopt, std::nullopt, +1},
    {"\x1b[6~", std::nullopt, std::nullopt, -1},
};

// A deque has no starts_with of its own, so the bytes are compared one by one; a queue shorter
// than the sequence never matches.
bool starts_with(const std::deque<char>& typed, std::string_view sequence) {
    if (typed.size() < sequence.size()) return false;
    for (size_t i = 0; i < sequence.size(); ++i)
        if (typed[i] != sequence[i]) return false;
    return true;
}

int terminal_columns() {
    winsize size{};
    // When the size query fails, or reports four columns or fewer, 80 columns are assumed.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 4) return size.ws_col;
    return 80;
}

}  // namespace

bool take_control_key(ActionContext& context, std::deque<char>& typed) {
    // Input that does not begin with an escape byte is left for the caller, as is everything when
    // the simulation has no controls.
    if (!context.controls || typed.empty() || typed.front() != '\x1b') return false;
    for (const Key& key : kKeys) {
        if (!starts_with(typed, key.sequence)) continue;
        // The first entry that matches wins. Only its bytes are removed, so any further typed
        // bytes stay queued for the next call, and an incomplete sequence matches nothing and
        // stays in place.
        typed.erase(typed.begin(), typed.begin() + static_cast<long>(key.sequence.size()));
        if (key.button) context.controls->hold(*key.button, kClick);
        if (key.position) context.controls->move_switch(*key.position);
        if (key.detents) context.controls->turn(key.detents, ms(1));
        return true;
    }
    return false;
}

void draw_light(ActionContext& context) {
    // Starts empty, so the first call with an eye always paints; after that, unchanged colours
    // cost no output.
    static std::optional<world::SeenColour> drawn;
    if (!context.eye) return;
    const world::SeenColour colour = context.eye->now();
    if (drawn == colour) return;
    drawn = colour;
    // Save the cursor, paint two cells at the top right in the LED's colour (a dark LED in dark grey, so that
    // it stays visible), put the cursor back.
    const world::SeenColour shown = colour.dark() ? world::SeenColour{40, 40, 40} : colour;
    // With 80 columns the block starts at column 78 and fills columns 78 and 79.
    fprintf(context.out,
            "\x1b"
            "7\x1b[1;%dH\x1b[48;2;%u;%u;%um  \x1b[0m\x1b"
            "8",
            terminal_columns() - 2, shown.r, shown.g, shown.b);
    fflush(context.out);
}

}  // namespace sim::app
