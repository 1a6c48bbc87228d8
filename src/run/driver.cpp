/*
 * Runs the phases in sequence on the calling thread, each using what an earlier one left: the
 * client moves into the NodeApi, which the later request phases borrow by reference together with
 * the wallets.
 */
#include "run/driver.hpp"

#include <cstdlib>

#include "common/output.hpp"
#include "http/client.hpp"
#include "report/summary.hpp"
#include "run/banner.hpp"
#include "run/bursts.hpp"
#include "run/preparation.hpp"
#include "run_parameters.hpp"

namespace tps {

Result<Done> run_driver(EventLoop& loop) {
    print(render_banner(banner_date(std::chrono::system_clock::now())));

    // Follows the banner, so a failure here leaves the banner printed and no wallet created.
    auto built = build_http_client(
        loop, HttpClientSettings{REQUEST_TIMEOUT, MAX_IDLE_CONNECTIONS, MAX_OPEN_CONNECTIONS},
        [](const char* name) { return std::getenv(name); });
    if (!built.ok()) {
        return std::move(built.error());
    }
    const NodeApi api{std::move(built.value()), std::string(API_BASE_URL)};

    const auto wallets = create_wallets();
    (void)fund_wallets(api, *wallets);  // shown by its own line; the run goes on either way
    warm_up(api, *wallets);

    const auto all_results = run_bursts(api, wallets);
    print_summary(all_results);
    return Done{};
}

}  // namespace tps
