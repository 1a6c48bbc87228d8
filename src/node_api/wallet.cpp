#include "node_api/wallet.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <stdexcept>

namespace tps {

namespace {

constexpr std::size_t kAddressBytes = 20;  // 40 hex digits of the 32-byte digest

}  // namespace

Wallet Wallet::from_name(std::string_view name) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_length = 0;
    // SHA-256 of the name's bytes alone: no terminator, no salt, so every run and every
    // machine derives the same address from the same name.
    if (EVP_Digest(name.data(), name.size(), digest.data(), &digest_length, EVP_sha256(),
                   nullptr) != 1 ||
        digest_length < kAddressBytes) {
        // Only an exhausted or broken libcrypto gets here; there is no address to fall back on.
        throw std::runtime_error("SHA-256 digest failed");
    }

    static constexpr std::string_view kHexDigits = "0123456789abcdef";
    Wallet wallet;
    wallet.address.reserve(2 * kAddressBytes);
    for (std::size_t i = 0; i < kAddressBytes; ++i) {
        wallet.address.push_back(kHexDigits[digest[i] >> 4U]);
        wallet.address.push_back(kHexDigits[digest[i] & 0x0FU]);
    }
    return wallet;
}

}  // namespace tps
