// Handing a permit on must not allocate: it happens just after a request's outcome has been
// decided, where running out of memory would leave the outcome uncounted and the burst
// waiting for ever. Its own program, since it replaces the global allocator to count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <thread>

#include "load/semaphore.hpp"

namespace {

thread_local bool counting = false;
thread_local int allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
    if (counting) {
        ++allocations;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {  // NOLINT(cppcoreguidelines-no-malloc)
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc)
}

void operator delete(void* memory, std::size_t /*size*/) noexcept {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc)
}

namespace tps {
namespace {

TEST(SemaphoreAllocationTest, HandingAPermitToAWaiterAllocatesNothing) {
    Semaphore semaphore(1);
    int started = 0;
    semaphore.acquire([&started] { ++started; });  // holds the only permit
    semaphore.acquire([&started] { ++started; });  // waits for it
    semaphore.acquire([&started] { ++started; });  // and behind it
    ASSERT_EQ(started, 1);
    // On a thread that has never run a start, as the loop thread is at its first hand-over.
    int allocated = -1;
    std::thread([&] {
        counting = true;
        semaphore.release();
        semaphore.release();
        semaphore.release();
        counting = false;
        allocated = allocations;
    }).join();
    EXPECT_EQ(started, 3);
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(semaphore.available_permits(), 1U);
}

}  // namespace
}  // namespace tps
