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
    auto wallets = std::make_shared<WalletList>();
    wallets->reserve(WALLET_COUNT);
    for (std::uint64_t i = 0; i < WALLET_COUNT; ++i) {
        wallets->push_back(Wallet::from_name("benchmark_wallet_" + std::to_string(i)));
    }
    print("✅ Created " + std::to_string(wallets->size()) + " wallets\n");
    return wallets;
}

int fund_wallets(const std::shared_ptr<HttpClient>& client, const WalletList& wallets) {
    print("\n💸 Funding wallets from faucet...\n");
    int funded = 0;
    for (std::uint64_t i = 0; i < FUNDED_WALLET_COUNT && i < wallets.size(); ++i) {
        const auto outcome = wait_for<Done>(
            [&](DoneCompletion done) { fund_wallet(client, wallets[i].address, std::move(done)); });
        if (outcome.ok()) {
            ++funded;
        }
        std::this_thread::sleep_for(FUNDING_INTERVAL);
    }
    print("✅ Funded " + std::to_string(funded) + " wallets (faucet may be limited)\n");
    return funded;
}

void warm_up(const std::shared_ptr<HttpClient>& client, const WalletList& wallets) {
    print("\n🔥 Warming up API with 20 requests...\n");
    const auto count = static_cast<std::uint64_t>(wallets.size());
    for (std::uint64_t i = 0; i < WARMUP_REQUESTS && count > 0; ++i) {
        const Wallet& sender = wallets[i % count];
        const Wallet& receiver = wallets[(i + 1) % count];
        (void)wait_for<Latency>([&](LatencyCompletion done) {
            send_transaction(client, sender.address, receiver.address, WARMUP_AMOUNT,
                             std::move(done));
        });
        std::this_thread::sleep_for(WARMUP_INTERVAL);
    }
    print("✅ Warmup complete\n\n");
}

}  // namespace tps
