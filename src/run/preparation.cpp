/*
 * Prepares a run by sending one request at a time: wait_for turns the completion of an
 * asynchronous call into a returned outcome, and the next request starts only after that outcome
 * and a pause. A failed request changes the counts shown, never the course of the run.
 */
#include "run/preparation.hpp"

#include <algorithm>
#include <string>
#include <thread>

#include "common/blocking_wait.hpp"
#include "common/output.hpp"
#include "common/progress_line.hpp"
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
    // Capped at the list's size so that wallets[i] stays in range: 10 of 100 wallets, but 4 if
    // there were only 4.
    const std::uint64_t to_fund = std::min<std::uint64_t>(FUNDED_WALLET_COUNT, wallets.size());
    progress_begin("Funding wallets", to_fund);
    std::uint64_t funded = 0;
    for (std::uint64_t i = 0; i < to_fund; ++i) {
        const auto outcome = wait_for<Done>(
            [&](DoneCompletion done) { fund_wallet(api, wallets[i].address, std::move(done)); });
        progress_outcome(outcome.ok());
        if (outcome.ok()) {
            ++funded;
        }
        std::this_thread::sleep_for(FUNDING_INTERVAL);
    }
    progress_end();
    print("✅ Funded " + std::to_string(funded) + " wallets (faucet may be limited)\n");
    return funded;
}

void warm_up(const NodeApi& api, const WalletList& wallets) {
    print("\n🔥 Warming up API with " + std::to_string(WARMUP_REQUESTS) + " requests...\n");
    progress_begin("Warm-up", WARMUP_REQUESTS);
    for (std::uint64_t i = 0; i < WARMUP_REQUESTS; ++i) {
        const auto pair = wallet_pair(wallets, i);
        if (!pair) {
            break;  // no wallet to send from: nothing is sent, as in the bursts
        }
        const auto outcome = wait_for<Latency>([&](LatencyCompletion done) {
            send_transaction(api, pair->from, pair->to, WARMUP_AMOUNT, std::move(done));
        });
        progress_outcome(outcome.ok());
        std::this_thread::sleep_for(WARMUP_INTERVAL);
    }
    progress_end();
    // Printed after an early break or failed sends as well, so it says that the phase is over, not
    // that any request succeeded.
    print("✅ Warmup complete\n\n");
}

}  // namespace tps
