#pragma once

// Internal to src/http/: memory blocks of one size kept for reuse, and the allocator that takes
// single objects from a source of such blocks: here the one every thread shares, from which a
// request's record comes, so that a request on the steady path costs the heap nothing for its
// own record once a burst's first requests have made the blocks (handler_memory.hpp has the
// source each thread keeps for itself).

#include <cstddef>
#include <mutex>
#include <new>

namespace tps::detail {

// Blocks of one size (the allocator asks for one type's), as many as were ever in use at once.
// Safe from any thread: a request's record is made on the thread that hands it over and usually
// freed on the loop's, so one list serves both. (A list of the loop's own alone, without the
// lock, would grow at every burst by the first wave, made on the caller's thread and freed on
// the loop's: SharedBlocks keeps only a few per thread in front of it.)
class BlockRecycler {
  public:
    BlockRecycler() = default;
    BlockRecycler(const BlockRecycler&) = delete;
    BlockRecycler& operator=(const BlockRecycler&) = delete;
    ~BlockRecycler() {
        while (free_ != nullptr) {
            FreeBlock* next = free_->next;
            ::operator delete(free_);
            free_ = next;
        }
    }

    void* take(std::size_t size) {
        {
            const std::lock_guard lock(mutex_);
            if (free_ != nullptr) {
                FreeBlock* block = free_;
                free_ = block->next;
                return block;
            }
        }
        return ::operator new(size < sizeof(FreeBlock) ? sizeof(FreeBlock) : size);
    }

    void give_back(void* block) noexcept {
        const std::lock_guard lock(mutex_);
        free_ = ::new (block) FreeBlock{free_};
    }

  private:
    struct FreeBlock {
        FreeBlock* next;
    };

    std::mutex mutex_;
    FreeBlock* free_ = nullptr;
};

// An allocator of single objects from `Blocks<sizeof(T)>`, a source of blocks of one size with
// static take(size) and give_back(block). It holds nothing, so copying it costs nothing. Arrays,
// which the allocator users here never ask for, go to the heap.
template <class T, template <std::size_t> class Blocks>
struct BlockAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = BlockAllocator<U, Blocks>;
    };

    BlockAllocator() = default;
    template <class U>
    BlockAllocator(const BlockAllocator<U, Blocks>& /*other*/) {
    }  // NOLINT(google-explicit-constructor)

    T* allocate(std::size_t count) {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        if (count != 1) {
            return static_cast<T*>(::operator new(count * sizeof(T)));
        }
        return static_cast<T*>(Blocks<sizeof(T)>::take(sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept {
        if (count != 1) {
            ::operator delete(block);
            return;
        }
        Blocks<sizeof(T)>::give_back(block);
    }

    template <class U>
    bool operator==(const BlockAllocator<U, Blocks>& /*other*/) const {
        return true;
    }
};

// Blocks of one size kept by each thread on a list of its own, up to `Limit`: no lock. A block
// may be freed on another thread than the one that made it: it then joins that thread's list.
// What a thread frees beyond its `Limit`, its whole list when it ends, and a block freed on a
// thread whose list is already gone go to `Spill`, where a thread whose list is empty also
// takes from; `Spill` has static take(size) and give_back(block).
template <std::size_t Size, std::size_t Limit, class Spill>
class ThreadBlocks {
  public:
    static void* take(std::size_t size) {
        if (Block* block = head) {
            head = block->next;
            --count;
            return block;
        }
        return Spill::take(size);
    }

    static void give_back(void* memory) noexcept {
        if (state == State::unused) {
            // Constructed on first use, to hand the list on when the thread ends.
            [[maybe_unused]] static thread_local Releaser releaser;
            state = State::keeping;
        }
        if (state == State::keeping && count < Limit) {
            head = ::new (memory) Block{head};
            ++count;
            return;
        }
        Spill::give_back(memory);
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
                Spill::give_back(block);
            }
            count = 0;
        }
    };

    // Plain values, set up before any code of the thread runs and never torn down: they may
    // be used at any moment of the thread's life, the end included.
    static thread_local Block* head;
    static thread_local std::size_t count;
    static thread_local State state;
};

template <std::size_t Size, std::size_t Limit, class Spill>
thread_local
    typename ThreadBlocks<Size, Limit, Spill>::Block* ThreadBlocks<Size, Limit, Spill>::head =
        nullptr;
template <std::size_t Size, std::size_t Limit, class Spill>
thread_local std::size_t ThreadBlocks<Size, Limit, Spill>::count = 0;
template <std::size_t Size, std::size_t Limit, class Spill>
thread_local
    typename ThreadBlocks<Size, Limit, Spill>::State ThreadBlocks<Size, Limit, Spill>::state =
        State::unused;

// The process's one BlockRecycler for blocks of `Size` bytes. It is never destroyed, so it
// outlives every block it hands out however late that comes back.
template <std::size_t Size>
struct RecycledBlocks {
    static void* take(std::size_t size) { return recycler().take(size); }
    static void give_back(void* block) noexcept { recycler().give_back(block); }

  private:
    static BlockRecycler& recycler() {
        static BlockRecycler& kept =
            *new BlockRecycler();  // NOLINT(cppcoreguidelines-owning-memory)
        return kept;
    }
};

// Enough for the records a turn of the loop frees before it makes the next ones; few enough
// that a burst's first requests, made on another thread, find the rest shared.
inline constexpr std::size_t SHARED_BLOCKS_PER_THREAD = 64;

// The process's recycler for blocks of `Size` bytes with a few blocks kept by each thread in
// front of it: a request's record is mostly made and freed on the loop's thread, one after the
// other, and the blocks it keeps cost no lock there; the thread that hands a burst's first
// requests over finds the rest in the recycler.
template <std::size_t Size>
using SharedBlocks = ThreadBlocks<Size, SHARED_BLOCKS_PER_THREAD, RecycledBlocks<Size>>;

// For std::allocate_shared: the one block of a shared object and its counts comes from the
// process's recycler for its size and goes back to it.
template <class T>
using RecyclingAllocator = BlockAllocator<T, SharedBlocks>;

}  // namespace tps::detail
