// A node's operational identity on a fabric, as a controller holds it: what it needs to open
// certificate-authenticated sessions with another node of the fabric.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

namespace sim::matter {

// A P-256 key made with OpenSSL at run time, or given by its private scalar (32 bytes, big-endian).
class Key {
  public:
    Key();
    explicit Key(const std::vector<uint8_t>& private_scalar);
    ~Key();
    Key(Key&&) noexcept;
    Key& operator=(Key&&) noexcept;
    std::vector<uint8_t> private_scalar() const;  // 32 bytes, big-endian
    void* native() const { return pkey_; }        // the EVP_PKEY

  private:
    void* pkey_ = nullptr;
};

struct OperationalIdentity {
    std::vector<uint8_t> root;           // the fabric's root certificate (DER)
    std::vector<uint8_t> noc;            // our node operational certificate (DER)
    std::shared_ptr<const Key> key;      // the NOC's private key
    std::vector<uint8_t> ipk_epoch_key;  // the identity protection key as AddNOC gave it (16 bytes)
    uint64_t fabric_id = 0;
    uint64_t node_id = 0;       // ours
    uint64_t peer_node_id = 0;  // the node we open sessions with
};

}  // namespace sim::matter
