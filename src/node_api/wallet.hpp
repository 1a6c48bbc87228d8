#pragma once

#include <string>
#include <string_view>

namespace tps {

// A test account on the node: nothing but an address derived from the wallet's name, so
// the same name gives the same address in every run, without asking the node.
struct Wallet {
    std::string address;  // first 40 lower-case hex digits of SHA-256(name); no "0x"

    static Wallet from_name(std::string_view name);
};

}  // namespace tps
