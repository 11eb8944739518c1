#include "matter_actions.h"

#include <qrencode.h>
#include <unistd.h>

#include "sim/host/matter_messages.h"

namespace sim::app {

namespace matter = host::matter;

namespace {

// The QR code as a terminal picture a phone can scan: two modules per character row (upper and lower half
// blocks), dark on light, with the quiet zone around it.
void draw_qr_code(FILE* out, const std::string& text) {
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (code == nullptr) return;
    const int quiet = 2, width = code->width;
    auto dark = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < width && y < width && (code->data[y * width + x] & 1);
    };
    for (int y = -quiet; y < width + quiet; y += 2) {
        fputs("\x1b[30;47m", out);
        for (int x = -quiet; x < width + quiet; ++x) {
            const bool top = dark(x, y), bottom = dark(x, y + 1);
            fputs(top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ", out);
        }
        fputs("\x1b[0m\n", out);
    }
    QRcode_free(code);
}

// Waits up to `timeout` for the pairing codes, printing whatever else arrives meanwhile.
bool wait_for_codes(ActionContext& context, Time timeout, std::string& why) {
    const Time deadline = context.sim.now() + timeout;
    while (context.sim.now() < deadline) {
        const auto frame = context.link.wait_frame(matter::kChannel, deadline - context.sim.now());
        if (!frame) break;
        const auto report = matter::decode_report(frame->data);
        if (!report || report->type != matter::Type::PairingCodes) continue;
        if (report->manual_code.empty()) {
            fprintf(context.out, "matter: no pairing codes (the device has no setup data)\n");
            why = "the device gave no pairing codes";
            return false;
        }
        fprintf(context.out, "matter: QR code %s\nmatter: manual code %s\n", report->qr_code.c_str(),
                report->manual_code.c_str());
        // A person at a terminal gets the code as a picture for the phone.
        if (isatty(fileno(context.out))) draw_qr_code(context.out, report->qr_code);
        context.last_output = report->qr_code + " " + report->manual_code;
        return true;
    }
    why = "no pairing codes";
    return false;
}

}  // namespace

bool print_matter_report(ActionContext& context, const host::Frame& frame) {
    const auto report = matter::decode_report(frame.data);
    if (!report) {
        fprintf(context.out, "matter: malformed message of %zu bytes\n", frame.data.size());
        fflush(context.out);
        return true;
    }
    if (report->type == matter::Type::PairingCodes) return false;
    fprintf(context.out, "matter: %s\n", matter::describe(*report).c_str());
    fflush(context.out);
    return true;
}

bool matter_action(ActionContext& context, const std::vector<std::string>& words, std::string& why) {
    const std::string what = words.size() > 1 ? words[1] : "";
    std::vector<uint8_t> frame;
    if (what == "commission" && words.size() == 2) {
        context.link.inbox(matter::kChannel).clear();
        frame = matter::encode_commission();
        // Asked again once: right after a handshake the link may not take the first frame (opening the
        // window twice is harmless).
        for (int attempt = 0; attempt < 2; ++attempt) {
            context.link.send(matter::kChannel, frame.data(), frame.size());
            if (wait_for_codes(context, seconds(1), why)) return true;
            if (why != "no pairing codes") return false;
        }
        why = "no pairing codes within 2 s";
        return false;
    }
    if ((what == "on" || what == "off") && words.size() == 2) {
        frame = matter::encode_switch_state(what == "on" ? 1 : 0);
    } else if (what == "startup" && words.size() == 3 && matter::parse_startup_mode(words[2])) {
        frame = matter::encode_startup_mode(*matter::parse_startup_mode(words[2]));
    } else if (what == "reset" && words.size() == 2) {
        frame = matter::encode_reset();
    } else {
        why = "matter commission | on | off | startup off|on|toggle|null | reset";
        return false;
    }
    context.link.send(matter::kChannel, frame.data(), frame.size());
    // What the device reports on it (the echo of the switch, the fabric counts) prints as it arrives.
    context.sim.wait(ms(100));
    return true;
}

const char* matter_action_help() {
    return "  matter commission         open the commissioning window and print the pairing codes\n"
           "  matter on|off             set the switch (the device echoes a change)\n"
           "  matter startup MODE       the switch at start-up: off, on, toggle or null (as it was)\n"
           "  matter reset              remove every fabric and the Matter data\n";
}

}  // namespace sim::app
