// What a request costs the heap on the steady path: a burst through the whole load path (load
// runner, semaphore, operation, HTTP client, event loop) against the stand-in node on
// loopback, on connections a first burst has opened, no redirect. Every allocation on every
// thread of the process is counted while the measured burst runs: operator new, and the C
// library's aligned_alloc, which Asio uses for the memory of its operations. Its own program,
// since it replaces both to count.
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

// Asio takes the memory of an operation whose handler brings no allocator of its own from
// aligned_alloc, beyond the few blocks it keeps per thread. Counted here, and served by the C
// library's posix_memalign, whose blocks free() takes back.
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    void* memory = nullptr;
    if (alignment < sizeof(void*)) {
        alignment = sizeof(void*);
    }
    return posix_memalign(&memory, alignment, size == 0 ? 1 : size) == 0 ? memory : nullptr;
}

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

// The benchmark's own: as many answers as that can arrive in one turn of the loop, and every
// one of them frees and takes the memory of its operations.
constexpr std::uint64_t CONCURRENCY = MAX_CONCURRENT;
// A warm-up of mixing requests that the node answers late: all of them are under way at once,
// so every connection the bursts will use is open, and the most memory they will have in use
// at once has been in use, before anything is counted.
constexpr std::uint64_t WARM_UP_REQUESTS = 2 * CONCURRENCY;
// Two bursts of different sizes: what a burst costs once (its record, its latency figures)
// cancels out in the difference, which is what each further request costs.
constexpr std::uint64_t SHORT_BURST = 1000;
constexpr std::uint64_t LONG_BURST = 4000;
// Strays that no request makes of its own (see below): at most one in 20 requests, where one
// allocation of a request's own would be 20 times that.
constexpr std::uint64_t STRAY_ALLOCATIONS = (LONG_BURST - SHORT_BURST) / 20;

TEST(BurstAllocationTest, ARequestOnAKeptConnectionTakesNothingFromTheHeap) {
    const test::StandIn node({"--on", "mixer=delay:50"});
    auto loop = EventLoop::start();
    ASSERT_TRUE(loop.ok());
    auto client = build_http_client(*loop.value(),
                                    HttpClientSettings{REQUEST_TIMEOUT, CONCURRENCY, CONCURRENCY},
                                    [](const char*) -> const char* { return nullptr; });
    ASSERT_TRUE(client.ok());
    const NodeApi api{client.value(), node.base_url()};
    const auto wallets = std::make_shared<const WalletList>(derive_wallets(WALLET_COUNT));
    const auto counted_burst = [&](Operation operation, std::uint64_t requests) {
        allocations = 0;
        counting = true;
        const auto results =
            run_benchmark("burst", requests, std::make_shared<Semaphore>(CONCURRENCY),
                          workload(operation, api, wallets, TEST_AMOUNT));
        counting = false;
        EXPECT_EQ(results.successful, requests);
        return allocations.load();
    };

    counted_burst(Operation::mixing, WARM_UP_REQUESTS);
    // A first burst of the measured kind lets every kept buffer reach its size.
    counted_burst(Operation::transaction, SHORT_BURST);
    const std::uint64_t opened = connections_opened(*api.client);
    const std::uint64_t short_burst = counted_burst(Operation::transaction, SHORT_BURST);
    const std::uint64_t long_burst = counted_burst(Operation::transaction, LONG_BURST);
    EXPECT_EQ(connections_opened(*api.client), opened) << "the measured bursts opened connections";

    const double per_request =
        (static_cast<double>(long_burst) - static_cast<double>(short_burst)) /
        static_cast<double>(LONG_BURST - SHORT_BURST);
    RecordProperty("allocations_per_request", std::to_string(per_request));
    // Everything comes from memory the client, the load path and the loop keep from one
    // request to the next: the request's record (its URL and body in its own bytes), the
    // memory of its operations, the body's buffer. The strays: the handler memory of a start
    // that the runner's thread hands over itself (when the loop has run through the starts
    // queued for it, the runner starts the next ones), made there and kept on the loop's; and
    // a kept block more when a burst has one more under way than any before.
    EXPECT_LE(long_burst, short_burst + STRAY_ALLOCATIONS)
        << short_burst << " allocations for " << SHORT_BURST << " requests, " << long_burst
        << " for " << LONG_BURST;
    std::cout << "allocations per request: " << per_request << " (" << short_burst << " for "
              << SHORT_BURST << " requests, " << long_burst << " for " << LONG_BURST << ")\n";

    loop.value()->stop();
}

}  // namespace
}  // namespace tps
