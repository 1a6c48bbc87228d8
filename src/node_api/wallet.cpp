#include "node_api/wallet.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <stdexcept>

namespace tps {

namespace {

constexpr std::size_t ADDRESS_BYTES = 20;  // 40 hex digits of the 32-byte digest

}  // namespace

Wallet Wallet::from_name(std::string_view name) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_length = 0;
    // SHA-256 of the name's bytes alone: no terminator, no salt, so every run and every
    // machine derives the same address from the same name.
    if (EVP_Digest(name.data(), name.size(), digest.data(), &digest_length, EVP_sha256(),
                   nullptr) != 1 ||
        digest_length < ADDRESS_BYTES) {
        // Only an exhausted or broken libcrypto gets here; there is no address to fall back on.
        throw std::runtime_error("SHA-256 digest failed");
    }

    static constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
    Wallet wallet;
    wallet.address.reserve(2 * ADDRESS_BYTES);
    for (std::size_t i = 0; i < ADDRESS_BYTES; ++i) {
        wallet.address.push_back(HEX_DIGITS[digest[i] >> 4U]);
        wallet.address.push_back(HEX_DIGITS[digest[i] & 0x0FU]);
    }
    return wallet;
}

std::string wallet_name(std::uint64_t index) {
    std::string name = "benchmark_wallet_";
    name += std::to_string(index);
    return name;
}

WalletList derive_wallets(std::uint64_t count) {
    WalletList wallets;
    wallets.reserve(count);
    for (std::uint64_t index = 0; index < count; ++index) {
        wallets.push_back(Wallet::from_name(wallet_name(index)));
    }
    return wallets;
}

std::optional<WalletPair> wallet_pair(const WalletList& wallets, std::uint64_t index) {
    const auto count = static_cast<std::uint64_t>(wallets.size());
    if (count == 0) {
        return std::nullopt;
    }
    return WalletPair{wallets[index % count].address, wallets[(index + 1) % count].address};
}

}  // namespace tps
