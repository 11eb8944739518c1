// The booted device as the host sees its keys: a shell session for the `crypto` command, the TlsCrypto and
// CryptoBackup channels, and the network processor's flash for checking what changed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli_session.h"
#include "device.h"
#include "sim/host/backup_messages.h"
#include "sim/host/tls_messages.h"
#include "sim/nwp/nwp.h"
#include "tls_credentials.h"

namespace test {

namespace tls = sim::host::tls;
namespace backup = sim::host::backup;

constexpr uint32_t kPrivateKeyType = 8;
constexpr uint32_t kCsrType = 11;
constexpr uint32_t kCertificateType = 12;
constexpr uint32_t kWrapFlag = 1;

class KeyDeviceTest : public DeviceTest {
  protected:
    // Host side, after boot: the link is up and a shell session is open.
    bool ready() {
        if (!link_up()) return false;
        cli_ = std::make_unique<CliSession>(link());
        return cli_->open();
    }

    std::string crypto(const std::string& args) { return cli_->run("crypto " + args); }

    // Writes a key and its certificate into slot `slot` (records 0x10 + slot) through the shell.
    void provision(uint8_t slot, const TlsCredentials& credentials, uint32_t key_flags = 0) {
        const uint32_t id = 0x10 + slot;
        EXPECT_THAT(cli_->run(crypto_write_line(kPrivateKeyType, id, key_flags, credentials.private_key)),
                    ::testing::HasSubstr("RET: 0"));
        EXPECT_THAT(cli_->run(crypto_write_line(kCertificateType, id, 0, credentials.certificate)),
                    ::testing::HasSubstr("RET: 0"));
    }

    std::optional<tls::Message> sign(uint8_t slot, const std::vector<uint8_t>& data) {
        return tls::ask(link(), tls::encode(tls::Type::SignRequest, slot, data));
    }
    std::optional<tls::Message> certificate(uint8_t slot) {
        return tls::ask(link(), tls::encode(tls::Type::CertRequest, slot));
    }

    static const std::vector<uint8_t>& flash() { return sim::nwp::Nwp::current().common_flash().contents(); }

    CliSession& cli() { return *cli_; }

  private:
    std::unique_ptr<CliSession> cli_;
};

inline std::vector<uint8_t> text_bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace test
