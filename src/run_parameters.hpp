#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

// The fixed values of a run. Nothing changes them while the program runs; the program
// reads no arguments, no configuration file and no environment variable of its own.
namespace tps {

// Base address of the node API; every request URL is this followed by an endpoint path.
inline constexpr std::string_view API_BASE_URL = "http://127.0.0.1:8080";
// Permits of the run's one semaphore: the most requests of one test in flight at once.
inline constexpr std::uint64_t MAX_CONCURRENT = 200;
// Test wallets per run, named "benchmark_wallet_0" to "benchmark_wallet_99".
inline constexpr std::uint64_t WALLET_COUNT = 100;
// The first wallets, in creation order, offered to the faucet.
inline constexpr std::uint64_t FUNDED_WALLET_COUNT = 10;
inline constexpr std::chrono::milliseconds FUNDING_INTERVAL{50};
inline constexpr std::uint64_t WARMUP_REQUESTS = 20;
inline constexpr std::chrono::milliseconds WARMUP_INTERVAL{10};
inline constexpr double WARMUP_AMOUNT = 0.001;
// Amount of every transaction and mixing request of the bursts.
inline constexpr double TEST_AMOUNT = 0.001;
// What a mixing request asks for, and the API key every key request asks for.
inline constexpr std::uint64_t POOL_SIZE_TARGET = 64;
inline constexpr std::string_view PAAS_TIER = "free";
inline constexpr std::uint32_t PAAS_KEY_LIFETIME_DAYS = 90;

// Requests of each burst.
inline constexpr std::uint64_t STANDARD_TX_REQUESTS = 500;
inline constexpr std::uint64_t MIXING_REQUESTS = 200;
inline constexpr std::uint64_t PAAS_KEY_REQUESTS = 100;
// Pause after the reports of the first and second bursts.
inline constexpr std::chrono::seconds TEST_PAUSE{2};

// Settings of the run's one HTTP client: the longest a request may take, how many idle
// connections it keeps and how many it holds open at once (for the node, under whatever
// names it is reached): as many as a full burst has requests in flight.
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{60};
inline constexpr std::uint64_t MAX_IDLE_CONNECTIONS = MAX_CONCURRENT;
inline constexpr std::uint64_t MAX_OPEN_CONNECTIONS = MAX_CONCURRENT;

}  // namespace tps
