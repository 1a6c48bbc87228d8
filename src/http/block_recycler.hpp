#pragma once

// Internal to src/http/: memory blocks of one size kept for reuse, and the allocator that takes
// a request's record from them, so that a request on the steady path costs the heap nothing for
// its own record once a burst's first requests have made the blocks.

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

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

// An allocator of single objects from a BlockRecycler, for std::allocate_shared: the one block
// of a shared object and its counts comes from the recycler and goes back to it. Each copy
// holds the recycler, which so outlives every block it handed out.
template <class T>
struct RecyclingAllocator {
    using value_type = T;

    explicit RecyclingAllocator(std::shared_ptr<BlockRecycler> from) : blocks(std::move(from)) {}
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U>& other)  // NOLINT(google-explicit-constructor)
        : blocks(other.blocks) {}

    T* allocate(std::size_t count) {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        if (count != 1) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(blocks->take(sizeof(T)));
    }
    void deallocate(T* block, std::size_t /*count*/) noexcept { blocks->give_back(block); }

    template <class U>
    bool operator==(const RecyclingAllocator<U>& other) const {
        return blocks == other.blocks;
    }

    std::shared_ptr<BlockRecycler> blocks;
};

}  // namespace tps::detail
