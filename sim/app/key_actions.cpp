/*
 * Carries out the `tls` and `backup` verbs over the host link. tls_action checks the words and the
 * slot, then waits for the link. From there, tls_sign asks the device for a signature, fetches the
 * same slot's certificate and verifies the signature locally, while tls_cert fetches the
 * certificate and can save it. backup_action copies the key area to a file, writes a file into it,
 * or wipes it through the backup helpers. Each failure ends with its reason in `why`, and output
 * is flushed after each action.
 */
#include "key_actions.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "sim/host/backup_messages.h"
#include "sim/host/tls_messages.h"

namespace sim::app {
namespace {

namespace tls = host::tls;
namespace backup = host::backup;

// Two lowercase digits per byte, high nibble first: {0x0a, 0xff} gives "0aff".
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

std::optional<uint8_t> parse_slot(const std::string& text, std::string& why) {
    // Any single decimal digit passes here; "12" or "a" fail with the usage reason.
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return static_cast<uint8_t>(text[0] - '0');
    why = "a key slot is a number (0 or 1): " + text;
    return std::nullopt;
}

// The device's answer of `expected` type; anything else is reported in `why`.
std::optional<tls::Message> tls_ask(ActionContext& context, tls::Type type, uint8_t slot,
                                    const std::vector<uint8_t>& data, tls::Type expected, std::string& why) {
    // tls::ask sends the request and waits for one answer; none at all is reported by the
    // request's type name.
    const auto answer = tls::ask(context.link, tls::encode(type, slot, data));
    if (!answer) {
        why = std::string("no answer to ") + tls::type_name(static_cast<uint32_t>(type));
        return std::nullopt;
    }
    // An answer of another type, e.g. a SignRequest for slot 1 answered by something other than
    // SignResponse, names both types in `why`.
    if (answer->type != static_cast<uint32_t>(expected)) {
        why = std::string(tls::type_name(static_cast<uint32_t>(type))) + " for slot " + std::to_string(slot) +
              " answered " + tls::type_name(answer->type);
        return std::nullopt;
    }
    return answer;
}

bool tls_sign(ActionContext& context, uint8_t slot, const std::string& text, std::string& why) {
    const std::vector<uint8_t> data(text.begin(), text.end());
    // The text's bytes are signed as given, with no terminator; the limit is checked before
    // anything is sent.
    if (data.size() > tls::kMaxData) {
        why = "at most " + std::to_string(tls::kMaxData) + " bytes can be signed";
        return false;
    }
    const auto signature = tls_ask(context, tls::Type::SignRequest, slot, data, tls::Type::SignResponse, why);
    if (!signature) return false;
    fprintf(context.out, "tls sign slot %u: signature %s (%zu bytes)\n", slot, hex(signature->data).c_str(),
            signature->data.size());
    // Every signature is checked against the slot's certificate, as a TLS peer would.
    const auto certificate = tls_ask(context, tls::Type::CertRequest, slot, {}, tls::Type::CertResponse, why);
    // The reason from tls_ask is kept and prefixed, so the caller sees why the check could not
    // run.
    if (!certificate) {
        why = "the signature cannot be checked: " + why;
        return false;
    }
    // Verification uses the certificate's data, the exact bytes that were sent and the returned
    // signature.
    const tls::Verdict verdict = tls::verify(certificate->data, data, signature->data);
    // The signature was already printed above, so a failed check still shows it.
    if (!verdict.verified) {
        fprintf(context.out, "tls sign slot %u: does NOT verify (%s)\n", slot, verdict.detail.c_str());
        why = "the signature does not verify against the certificate of slot " + std::to_string(slot);
        return false;
    }
    fprintf(context.out, "tls sign slot %u: verifies against the certificate %s\n", slot,
            verdict.detail.c_str());
    return true;
}

bool tls_cert(ActionContext& context, uint8_t slot, const std::string& file, std::string& why) {
    const auto certificate = tls_ask(context, tls::Type::CertRequest, slot, {}, tls::Type::CertResponse, why);
    if (!certificate) return false;
    const auto subject = tls::certificate_subject(certificate->data);
    fprintf(context.out, "tls cert slot %u: %zu bytes, %s\n", slot, certificate->data.size(),
            subject ? subject->c_str() : "not an X.509 certificate");
    // An empty name means print only; tls_action passes "" when no FILE is given.
    if (file.empty()) return true;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(certificate->data.data()),
              static_cast<std::streamsize>(certificate->data.size()));
    // A file that failed to open leaves the stream failed, so this one test covers both open and
    // write failures.
    if (!out.flush()) {
        why = "cannot write " + file;
        return false;
    }
    fprintf(context.out, "tls cert slot %u: written to %s\n", slot, file.c_str());
    return true;
}

bool backup_read(ActionContext& context, const std::string& file, std::string& why) {
    std::vector<uint8_t> image;
    // read_area fills the image and sets its own reason on failure.
    if (!backup::read_area(context.link, image, why)) return false;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out.flush()) {
        why = "cannot write " + file;
        return false;
    }
    fprintf(context.out, "backup read: %zu bytes written to %s\n", image.size(), file.c_str());
    return true;
}

bool backup_write(ActionContext& context, const std::string& file, std::string& why) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = "cannot read " + file;
        return false;
    }
    // The whole file is read as raw bytes.
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!backup::write_area(context.link, image, why)) return false;
    fprintf(context.out, "backup write: %s written to the key area\n", file.c_str());
    return true;
}

}  // namespace

bool tls_action(ActionContext& context, const std::vector<std::string>& words, std::string& why) {
    const std::string what = words.size() > 1 ? words[1] : "";
    const bool sign = what == "sign" && words.size() == 4;
    // sign needs exactly four words, so DATA is a single word; cert takes three or four.
    const bool cert = what == "cert" && (words.size() == 3 || words.size() == 4);
    if (!sign && !cert) {
        why = "tls sign SLOT DATA | tls cert SLOT [FILE]";
        return false;
    }
    const auto slot = parse_slot(words[2], why);
    // The slot is parsed before waiting for the link, so a bad slot fails at once with the reason
    // parse_slot set.
    if (!slot || !wait_for_link(context, why)) return false;
    const bool done = sign ? tls_sign(context, *slot, words[3], why)
                           : tls_cert(context, *slot, words.size() == 4 ? words[3] : "", why);
    fflush(context.out);
    return done;
}

bool backup_action(ActionContext& context, const std::vector<std::string>& words, std::string& why) {
    const std::string what = words.size() > 1 ? words[1] : "";
    const bool with_file = (what == "read" || what == "write") && words.size() == 3;
    // wipe takes no file; read and write take exactly one.
    if (!with_file && !(what == "wipe" && words.size() == 2)) {
        why = "backup read FILE | backup write FILE | backup wipe";
        return false;
    }
    if (!wait_for_link(context, why)) return false;
    bool done = false;
    if (what == "read") {
        done = backup_read(context, words[2], why);
    } else if (what == "write") {
        done = backup_write(context, words[2], why);
    } else {
        done = backup::wipe_area(context.link, why);
        // The confirmation is printed only when the wipe succeeded.
        if (done) fprintf(context.out, "backup wipe: the key area is erased\n");
    }
    fflush(context.out);
    return done;
}

}  // namespace sim::app
