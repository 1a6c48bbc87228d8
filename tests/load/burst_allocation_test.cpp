// What a request costs the heap on the steady path: a burst through the whole load path (load
// runner, semaphore, operation, HTTP client, event loop) against the stand-in node on
// loopback, on connections a first burst has opened, no redirect. Every allocation on every
// thread of the process is counted while the measured burst runs. Its own program, since it
// replaces the global allocator to count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>

#include "http/client.hpp"
#include "http/event_loop.hpp"
#include "load/runner.hpp"
#include "load/semaphore.hpp"
#include "load/workloads.hpp"
#include "node_api/wallet.hpp"
#include "run_parameters.hpp"
#include "support/stand_in.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};

void* allocate(std::size_t size, std::size_t alignment) {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (size == 0) {
        size = 1;
    }
    void* memory = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        memory = std::malloc(size);  // NOLINT(cppcoreguidelines-no-malloc)
    } else if (posix_memalign(&memory, alignment, size) != 0) {
        memory = nullptr;
    }
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size) {
    return allocate(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc)
}
void operator delete[](void* memory) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc)
}
void operator delete(void* memory, std::size_t /*size*/) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc)
}
void operator delete[](void* memory, std::size_t /*size*/) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc)
}
void operator delete(void* memory, std::align_val_t /*alignment*/) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc)
}
void operator delete(void* memory, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc)
}

namespace tps {
namespace {

constexpr std::uint64_t CONCURRENCY = 50;
constexpr std::uint64_t WARM_UP_REQUESTS = 500;
// Two bursts of different sizes: what a burst costs once (its record, its latency figures)
// cancels out in the difference, which is what each further request costs.
constexpr std::uint64_t SHORT_BURST = 1000;
constexpr std::uint64_t LONG_BURST = 4000;
constexpr std::uint64_t STRAY_ALLOCATIONS = 10;

TEST(BurstAllocationTest, ARequestOnAKeptConnectionAllocatesAtMostOnce) {
    const test::StandIn node;
    auto loop = EventLoop::start();
    ASSERT_TRUE(loop.ok());
    auto client = build_http_client(*loop.value(),
                                    HttpClientSettings{REQUEST_TIMEOUT, CONCURRENCY, CONCURRENCY},
                                    [](const char*) -> const char* { return nullptr; });
    ASSERT_TRUE(client.ok());
    const NodeApi api{client.value(), node.base_url()};
    const auto wallets = std::make_shared<const WalletList>(derive_wallets(WALLET_COUNT));
    const auto counted_burst = [&](std::uint64_t requests) {
        allocations = 0;
        counting = true;
        const auto results =
            run_benchmark("burst", requests, std::make_shared<Semaphore>(CONCURRENCY),
                          workload(Operation::transaction, api, wallets, TEST_AMOUNT));
        counting = false;
        EXPECT_EQ(results.successful, requests);
        return allocations.load();
    };

    // The first burst opens the connections and lets every kept buffer reach its size.
    counted_burst(WARM_UP_REQUESTS);
    const std::uint64_t opened = connections_opened(*api.client);
    const std::uint64_t short_burst = counted_burst(SHORT_BURST);
    const std::uint64_t long_burst = counted_burst(LONG_BURST);
    EXPECT_EQ(connections_opened(*api.client), opened) << "the measured bursts opened connections";

    const double per_request = static_cast<double>(long_burst - short_burst) /
                               static_cast<double>(LONG_BURST - SHORT_BURST);
    RecordProperty("allocations_per_request", std::to_string(per_request));
    // The request's body is the one allocation: everything else comes from memory the client,
    // the load path and the loop keep from one request to the next. A few strays do not grow
    // with the requests: Asio's handler memory for a start handed over from the runner's
    // thread, which is made there and kept for reuse on the loop's.
    EXPECT_LE(long_burst - short_burst, LONG_BURST - SHORT_BURST + STRAY_ALLOCATIONS)
        << short_burst << " allocations for " << SHORT_BURST << " requests, " << long_burst
        << " for " << LONG_BURST;
    std::cout << "allocations per request: " << per_request << " (" << short_burst << " for "
              << SHORT_BURST << " requests, " << long_burst << " for " << LONG_BURST << ")\n";

    loop.value()->stop();
}

}  // namespace
}  // namespace tps
