// A callable for the event queue that keeps small captures in place: events are scheduled per byte on a
// wire, and a heap allocation for each costs more than the event does.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace sim {

// Action is a move-only callable with type erasure. ops_ points at a static table of call, move
// and destroy functions built for the stored type, and that table decides whether storage_ holds
// the callable itself or a pointer to it on the heap.
class Action {
  public:
    Action() = default;
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Action>>>
    Action(F&& f) {  // NOLINT: converts from any callable, as std::function does
        using Target = std::decay_t<F>;
        // A callable goes inline only if it fits 48 bytes, needs no more than max_align_t
        // alignment, and moves without throwing, because Action's own move is noexcept. On a
        // 64-bit target, a lambda capturing three pointers (24 bytes) stays inline, while one
        // capturing a 64-byte array goes to the heap.
        if constexpr (sizeof(Target) <= kInline && alignof(Target) <= alignof(std::max_align_t) &&
                      std::is_nothrow_move_constructible_v<Target>) {
            new (storage_) Target(std::forward<F>(f));
            ops_ = &kInlineOps<Target>;
        } else {
            *reinterpret_cast<Target**>(storage_) = new Target(std::forward<F>(f));
            ops_ = &kHeapOps<Target>;
        }
    }
    Action(Action&& other) noexcept { take(other); }
    Action& operator=(Action&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;
    ~Action() { reset(); }

    void operator()() { ops_->call(storage_); }
    explicit operator bool() const { return ops_ != nullptr; }
    // After reset the Action is empty, and calling reset again does nothing.
    void reset() {
        if (ops_) ops_->destroy(storage_);
        ops_ = nullptr;
    }

  private:
    static constexpr size_t kInline = 48;
    struct Ops {
        void (*call)(void* storage);
        void (*move)(void* from, void* to);  // leaves `from` destroyed
        void (*destroy)(void* storage);
    };
    template <typename T>
    static constexpr Ops kInlineOps{
        [](void* s) { (*static_cast<T*>(s))(); },
        [](void* from, void* to) {
            new (to) T(std::move(*static_cast<T*>(from)));
            static_cast<T*>(from)->~T();
        },
        [](void* s) { static_cast<T*>(s)->~T(); },
    };
    template <typename T>
    static constexpr Ops kHeapOps{
        [](void* s) { (**static_cast<T**>(s))(); },
        [](void* from, void* to) { *static_cast<T**>(to) = *static_cast<T**>(from); },
        [](void* s) { delete *static_cast<T**>(s); },
    };

    // The source ends up empty, so its destructor does not destroy the moved callable a second
    // time.
    void take(Action& other) {
        ops_ = other.ops_;
        if (ops_) ops_->move(other.storage_, storage_);
        other.ops_ = nullptr;
    }

    alignas(std::max_align_t) unsigned char storage_[kInline];
    const Ops* ops_ = nullptr;
};

}  // namespace sim
