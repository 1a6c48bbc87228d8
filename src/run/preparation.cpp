#include "run/preparation.hpp"

#include <string>
#include <thread>

#include "common/blocking_wait.hpp"
#include "common/output.hpp"
#include "node_api/operations.hpp"
#include "run_parameters.hpp"

namespace tps {

std::shared_ptr<const WalletList> create_wallets() {
    print("\n💰 Creating test wallets...\n");
    auto wallets = std::make_shared<const WalletList>(derive_wallets(WALLET_COUNT));
    print("✅ Created " + std::to_string(wallets->size()) + " wallets\n");
    return wallets;
}

std::uint64_t fund_wallets(const NodeApi& api, const WalletList& wallets) {
    print("\n💸 Funding wallets from faucet...\n");
    std::uint64_t funded = 0;
    for (std::uint64_t i = 0; i < FUNDED_WALLET_COUNT && i < wallets.size(); ++i) {
        const auto outcome = wait_for<Done>(
            [&](DoneCompletion done) { fund_wallet(api, wallets[i].address, std::move(done)); });
        if (outcome.ok()) {
            ++funded;
        }
        std::this_thread::sleep_for(FUNDING_INTERVAL);
    }
    print("✅ Funded " + std::to_string(funded) + " wallets (faucet may be limited)\n");
    return funded;
}

void warm_up(const NodeApi& api, const WalletList& wallets) {
    print("\n🔥 Warming up API with " + std::to_string(WARMUP_REQUESTS) + " requests...\n");
    for (std::uint64_t i = 0; i < WARMUP_REQUESTS; ++i) {
        const auto pair = wallet_pair(wallets, i);
        if (!pair) {
            break;  // no wallet to send from: nothing is sent, as in the bursts
        }
        (void)wait_for<Latency>([&](LatencyCompletion done) {
            send_transaction(api, pair->from, pair->to, WARMUP_AMOUNT, std::move(done));
        });
        std::this_thread::sleep_for(WARMUP_INTERVAL);
    }
    print("✅ Warmup complete\n\n");
}

}  // namespace tps
