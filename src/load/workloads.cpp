#include "load/workloads.hpp"

#include <string>
#include <utility>

#include "node_api/operations.hpp"

namespace tps {
namespace {

using Completion = std::function<void(Result<Duration>)>;

// The shared part of every workload: pick the wallets for index i, or fail before anything
// is sent when there is no wallet to pick.
template <class Send>
RequestFactory workload(std::shared_ptr<HttpClient> client,
                        std::shared_ptr<const WalletList> wallets, std::string base_url,
                        Send send) {
    return [client = std::move(client), wallets = std::move(wallets),
            base_url = std::move(base_url), send](std::uint64_t index) -> RequestJob {
        return [client, wallets, base_url, send, index](Completion done) {
            const auto count = static_cast<std::uint64_t>(wallets->size());
            if (count == 0) {
                done(Error{"no wallet to send from", {}});
                return;
            }
            const Wallet& sender = (*wallets)[index % count];
            const Wallet& receiver = (*wallets)[(index + 1) % count];
            send(client, sender, receiver, base_url, std::move(done));
        };
    };
}

}  // namespace

RequestFactory transaction_workload(std::shared_ptr<HttpClient> client,
                                    std::shared_ptr<const WalletList> wallets,
                                    std::string_view base_url) {
    return workload(std::move(client), std::move(wallets), std::string(base_url),
                    [](const std::shared_ptr<HttpClient>& client, const Wallet& from,
                       const Wallet& to, std::string_view base, Completion done) {
                        send_transaction(client, from.address, to.address, TEST_AMOUNT,
                                         std::move(done), base);
                    });
}

RequestFactory mixing_workload(std::shared_ptr<HttpClient> client,
                               std::shared_ptr<const WalletList> wallets,
                               std::string_view base_url) {
    return workload(std::move(client), std::move(wallets), std::string(base_url),
                    [](const std::shared_ptr<HttpClient>& client, const Wallet& from,
                       const Wallet& to, std::string_view base, Completion done) {
                        send_mixing_transaction(client, from.address, to.address, TEST_AMOUNT,
                                                std::move(done), base);
                    });
}

RequestFactory paas_key_workload(std::shared_ptr<HttpClient> client,
                                 std::shared_ptr<const WalletList> wallets,
                                 std::string_view base_url) {
    return workload(std::move(client), std::move(wallets), std::string(base_url),
                    [](const std::shared_ptr<HttpClient>& client, const Wallet& owner,
                       const Wallet& /*unused*/, std::string_view base, Completion done) {
                        generate_paas_key(client, owner.address, std::move(done), base);
                    });
}

}  // namespace tps
