#pragma once

// Internal to src/http/: the memory of the operations Asio makes for a request on the loop
// (the answer's read, the idle watch, a start posted to the loop), kept for reuse on the thread
// that frees it, however many are under way at once.

#include <boost/asio/bind_allocator.hpp>

#include <cstddef>
#include <limits>
#include <new>
#include <utility>

#include "http/block_recycler.hpp"

namespace tps::detail {

// The heap, as a source of blocks of one size (at least a pointer's).
struct HeapBlocks {
    static void* take(std::size_t size) {
        return ::operator new(size < sizeof(void*) ? sizeof(void*) : size);
    }
    static void give_back(void* block) noexcept { ::operator delete(block); }
};

// Blocks of one size, kept by each thread on a list of its own: no lock, and as many as that
// thread ever had in use at once. Asio's own cache keeps a few blocks per thread and goes to
// the heap beyond them, which a burst of 200 answers read in one turn of the loop does every
// turn. Each list is given back to the heap when its thread ends.
template <std::size_t Size>
using KeptBlocks = ThreadBlocks<Size, std::numeric_limits<std::size_t>::max(), HeapBlocks>;

// The allocator Asio uses for an operation whose handler carries it: one object at a time,
// from the blocks of that object's size that the thread keeps.
template <class T>
using HandlerAllocator = BlockAllocator<T, KeptBlocks>;

// `handler`, with its operation's memory from the kept blocks.
template <class Handler>
auto with_kept_memory(Handler&& handler) {
    return boost::asio::bind_allocator(HandlerAllocator<void>(), std::forward<Handler>(handler));
}

}  // namespace tps::detail
