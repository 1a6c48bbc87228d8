#pragma once

// Internal to src/http/: the memory of the operations Asio makes for a request on the loop
// (the answer's read, the idle watch, a start posted to the loop), kept for reuse on the thread
// that frees it, however many are under way at once.

#include <boost/asio/bind_allocator.hpp>

#include <cstddef>
#include <new>
#include <utility>

#include "http/block_recycler.hpp"

namespace tps::detail {

// Blocks of one size, kept by each thread on a list of its own: no lock, and as many as that
// thread ever had in use at once. Asio's own cache keeps a few blocks per thread and goes to
// the heap beyond them, which a burst of 200 answers read in one turn of the loop does every
// turn. A block may be freed on another thread than the one that made it: it then joins that
// thread's list. Each list is given back to the heap when its thread ends; a block freed on a
// thread whose list is already gone goes straight back to the heap.
template <std::size_t Size>
class KeptBlocks {
  public:
    static void* take(std::size_t size) {
        if (Block* block = head) {
            head = block->next;
            return block;
        }
        return ::operator new(size < sizeof(Block) ? sizeof(Block) : size);
    }

    static void give_back(void* memory) noexcept {
        if (state == State::unused) {
            // Constructed on first use, to hand the list back when the thread ends.
            [[maybe_unused]] static thread_local Releaser releaser;
            state = State::keeping;
        }
        if (state == State::released) {
            ::operator delete(memory);
            return;
        }
        head = ::new (memory) Block{head};
    }

  private:
    struct Block {
        Block* next;
    };
    enum class State : unsigned char { unused, keeping, released };
    struct Releaser {
        Releaser() = default;
        Releaser(const Releaser&) = delete;
        Releaser& operator=(const Releaser&) = delete;
        ~Releaser() {
            state = State::released;
            while (Block* block = head) {
                head = block->next;
                ::operator delete(block);
            }
        }
    };

    // Plain values, set up before any code of the thread runs and never torn down: they may
    // be used at any moment of the thread's life, the end included.
    static thread_local Block* head;
    static thread_local State state;
};

template <std::size_t Size>
thread_local typename KeptBlocks<Size>::Block* KeptBlocks<Size>::head = nullptr;
template <std::size_t Size>
thread_local typename KeptBlocks<Size>::State KeptBlocks<Size>::state = State::unused;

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
