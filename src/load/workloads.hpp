#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "load/runner.hpp"
#include "http/client.hpp"
#include "node_api/wallet.hpp"
#include "run_parameters.hpp"

// What each throughput test sends. Request i goes from wallet i mod n to wallet
// (i + 1) mod n, n being the number of wallets; the operations fix everything else.
namespace tps {

using WalletList = std::vector<Wallet>;

inline constexpr double TEST_AMOUNT = 0.001;

RequestFactory transaction_workload(std::shared_ptr<HttpClient> client,
                                    std::shared_ptr<const WalletList> wallets,
                                    std::string_view base_url = API_BASE_URL);

RequestFactory mixing_workload(std::shared_ptr<HttpClient> client,
                               std::shared_ptr<const WalletList> wallets,
                               std::string_view base_url = API_BASE_URL);

RequestFactory paas_key_workload(std::shared_ptr<HttpClient> client,
                                 std::shared_ptr<const WalletList> wallets,
                                 std::string_view base_url = API_BASE_URL);

}  // namespace tps
