#pragma once

// Internal to src/http/: memory blocks of one size kept for reuse, and the allocator that takes
// a request's record from them, so that a request on the steady path costs the heap nothing for
// its own record once a burst's first requests have made the blocks.

#include <cstddef>
#include <mutex>
#include <new>

namespace tps::detail {

// Blocks of one size (the allocator asks for one type's), as many as were ever in use at once.
// Safe from any thread: a request's record is made on the thread that hands it over and usually
// freed on the loop's, so one list serves both. (A list of the loop's own, without the lock,
// would grow at every burst by the first wave, made on the caller's thread and freed on the
// loop's.)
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

// An allocator of single objects from the process's one BlockRecycler, for std::allocate_shared:
// the one block of a shared object and its counts comes from the recycler and goes back to it.
// The recycler is never destroyed, so it outlives every block it hands out however late that
// comes back; and the allocator holds nothing, so copying it costs nothing.
template <class T>
struct RecyclingAllocator {
    using value_type = T;

    RecyclingAllocator() = default;
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U>& /*other*/) {
    }  // NOLINT(google-explicit-constructor)

    T* allocate(std::size_t count) {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        if (count != 1) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(recycler().take(sizeof(T)));
    }
    void deallocate(T* block, std::size_t /*count*/) noexcept { recycler().give_back(block); }

    template <class U>
    bool operator==(const RecyclingAllocator<U>& /*other*/) const {
        return true;
    }

  private:
    // One per type of block: every block it keeps has that type's size. Its blocks stay
    // reachable from it until the process ends.
    static BlockRecycler& recycler() {
        static BlockRecycler& kept =
            *new BlockRecycler();  // NOLINT(cppcoreguidelines-owning-memory)
        return kept;
    }
};

}  // namespace tps::detail
