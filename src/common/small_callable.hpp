#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

// A move-only callable held in place: what a request's completion is, so that handing one over
// costs no allocation. std::function keeps in place only what is as small as two pointers and
// trivially copyable; a completion that captures another completion is neither.
namespace tps {

template <class Signature, std::size_t BYTES>
class SmallCallable;

// Holds any callable of `R(Args...)`: in its own `BYTES` when the callable fits there (and
// moves without throwing), else on the heap.
template <class R, class... Args, std::size_t BYTES>
class SmallCallable<R(Args...), BYTES> {
    template <class F>
    static constexpr bool FITS =
        sizeof(F) <= BYTES &&
        alignof(F) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<F>;
    // What is kept in place: the callable itself, or the owner of it on the heap.
    template <class F>
    using Stored = std::conditional_t<FITS<F>, F, std::unique_ptr<F>>;

    struct Operations {
        R (*call)(void* stored, Args&&... args);
        void (*move)(void* from, void* to) noexcept;
        void (*destroy)(void* stored) noexcept;
    };

    template <class F>
    static F& target(void* stored) {
        if constexpr (FITS<F>) {
            return *std::launder(static_cast<F*>(stored));
        } else {
            return **std::launder(static_cast<std::unique_ptr<F>*>(stored));
        }
    }

    template <class F>
    static constexpr Operations OPERATIONS = {
        [](void* stored, Args&&... args) -> R {
            return std::invoke(target<F>(stored), std::forward<Args>(args)...);
        },
        [](void* from, void* to) noexcept {
            auto& source = *std::launder(static_cast<Stored<F>*>(from));
            ::new (to) Stored<F>(std::move(source));
            source.~Stored<F>();
        },
        [](void* stored) noexcept { std::launder(static_cast<Stored<F>*>(stored))->~Stored<F>(); },
    };

  public:
    SmallCallable() = default;

    // Implicit, as std::function's; the requires clause keeps a SmallCallable's own copies and
    // moves away from it, which the forwarding-reference check does not see.
    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, SmallCallable> &&
             std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
        // NOLINTNEXTLINE(google-explicit-constructor,bugprone-forwarding-reference-overload)
        SmallCallable(F&& callable) {
        using Target = std::decay_t<F>;
        if constexpr (FITS<Target>) {
            ::new (static_cast<void*>(storage_)) Target(std::forward<F>(callable));
        } else {
            ::new (static_cast<void*>(storage_))
                std::unique_ptr<Target>(std::make_unique<Target>(std::forward<F>(callable)));
        }
        operations_ = &OPERATIONS<Target>;
    }

    SmallCallable(SmallCallable&& other) noexcept { take(other); }
    SmallCallable& operator=(SmallCallable&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    SmallCallable(const SmallCallable&) = delete;
    SmallCallable& operator=(const SmallCallable&) = delete;
    ~SmallCallable() { reset(); }

    explicit operator bool() const { return operations_ != nullptr; }

    // Calls the callable held; there must be one. Const as std::function's: a caller that holds
    // a completion by const reference may still call it.
    R operator()(Args... args) const {
        return operations_->call(static_cast<void*>(storage_), std::forward<Args>(args)...);
    }

  private:
    void take(SmallCallable& other) noexcept {
        if (other.operations_ != nullptr) {
            other.operations_->move(static_cast<void*>(other.storage_),
                                    static_cast<void*>(storage_));
            operations_ = other.operations_;
            other.operations_ = nullptr;
        }
    }

    void reset() noexcept {
        if (operations_ != nullptr) {
            operations_->destroy(static_cast<void*>(storage_));
            operations_ = nullptr;
        }
    }

    alignas(
        std::max_align_t) mutable std::byte storage_[BYTES];  // NOLINT(modernize-avoid-c-arrays)
    const Operations* operations_ = nullptr;
};

}  // namespace tps
