#include "run/driver.hpp"

#include <cstdlib>

#include "common/output.hpp"
#include "http/client.hpp"
#include "report/summary.hpp"
#include "run/banner.hpp"
#include "run/preparation.hpp"
#include "run/test_sequence.hpp"
#include "run_parameters.hpp"

namespace tps {

Result<Done> run_driver(EventLoop& loop) {
    print(render_banner(banner_date(std::chrono::system_clock::now())));

    auto built = build_http_client(
        loop, HttpClientSettings{REQUEST_TIMEOUT, MAX_IDLE_CONNECTIONS_PER_HOST},
        [](const char* name) { return std::getenv(name); });
    if (!built.ok()) {
        return std::move(built.error());
    }
    const std::shared_ptr<HttpClient> client = std::move(built.value());

    const auto wallets = create_wallets();
    fund_wallets(client, *wallets);
    warm_up(client, *wallets);

    const auto all_results = run_tests(client, wallets);
    print_summary(all_results);
    return Done{};
}

}  // namespace tps
