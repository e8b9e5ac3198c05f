// Guards for recursive walks against the real C stack of the current thread.
//
// The interpreter's recursion limit counts levels, not bytes: applications raise it routinely,
// and a thread's stack may be much smaller than the main thread's. A walk of ours that recurses
// in C therefore checks both: the interpreter's count, so that RecursionError at the limit comes
// exactly as it would from Python code, and the distance of the C stack pointer from the end of
// this thread's stack, so that deep input ends in RecursionError instead of a crash. The margin
// left at the end is room for what runs between two checks: Python code that the walk calls
// back, the XML library, raising and unwinding the error.
//
// A walk that keeps its own stack instead (FrameStack) still takes one interpreter level per
// level it descends (RecursionLevel), so that Python code it calls back sees the depth that the
// recursion would have reached, and the limit ends it at the same place with the same error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "pyrt/pyrt.hpp"

namespace pyrt {

namespace detail {
// The part of this thread's stack that guarded code may not reach: from its end (`low`) up to
// the margin (`floor`). Both 0 until the stack has been measured, both 1 when it cannot be.
struct StackEnd {
    std::uintptr_t low = 0;
    std::uintptr_t floor = 0;
};
inline thread_local StackEnd stack_end;
const StackEnd& measure_stack() noexcept;
[[noreturn]] void raise_stack_exhausted(const char* where);
}  // namespace detail

// Whether the C stack of the current thread has come within the margin of its end. Stacks grow
// downwards on every platform we build for. Code running on a stack of its own that a library
// made (a coroutine's, below or above this one) is not judged by this thread's bounds.
inline bool stack_exhausted() noexcept {
    const detail::StackEnd* end = &detail::stack_end;
    if (end->floor == 0) end = &detail::measure_stack();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here < end->floor && here >= end->low;
}

// RecursionError "maximum recursion depth exceeded" + `where` when the C stack of the current
// thread has come within the margin of its end.
inline void check_stack(const char* where) {
    if (stack_exhausted()) detail::raise_stack_exhausted(where);
}

// One level of a walk that recurses in C: the interpreter's own check (Py_EnterRecursiveCall
// with `where`, which words the RecursionError at the limit) and the check of the C stack.
class StackGuard {
  public:
    explicit StackGuard(const char* where = "");
    ~StackGuard() { Py_LeaveRecursiveCall(); }
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;
};

// One interpreter level of a walk that keeps its own stack, taken as its recursion would take it
// (Py_EnterRecursiveCall with `where`) and given back when the token goes. A token can move, so
// that it lives in the walk's frame of the level.
class RecursionLevel {
  public:
    explicit RecursionLevel(const char* where) {
        if (Py_EnterRecursiveCall(where)) throw_python_error();
    }
    RecursionLevel(RecursionLevel&& other) noexcept : held_(other.held_) { other.held_ = false; }
    RecursionLevel& operator=(RecursionLevel&&) = delete;
    ~RecursionLevel() {
        if (held_) Py_LeaveRecursiveCall();
    }

  private:
    bool held_ = true;
};

// The frames of a walk that keeps its own stack. They go innermost first, on an error too, as
// the frames of the recursion would unwind: what a frame releases may run Python code. The first
// few frames live inside the stack object itself, so that a shallow walk allocates nothing.
template <typename Frame, std::size_t kInline = 4>
class FrameStack {
  public:
    FrameStack() = default;
    FrameStack(const FrameStack&) = delete;
    FrameStack& operator=(const FrameStack&) = delete;
    ~FrameStack() {
        while (!empty()) pop();
    }

    template <typename... Args>
    Frame& push(Args&&... args) {
        if (size_ >= kInline) {
            Frame& frame = more_.emplace_back(std::forward<Args>(args)...);
            ++size_;
            return frame;
        }
        Frame* frame = new (inline_slot(size_)) Frame(std::forward<Args>(args)...);
        ++size_;
        return *frame;
    }
    void pop() {
        if (size_ > kInline) {
            more_.pop_back();
        } else {
            std::destroy_at(std::launder(reinterpret_cast<Frame*>(inline_slot(size_ - 1))));
        }
        --size_;
    }
    Frame& top() {
        if (size_ > kInline) return more_.back();
        return *std::launder(reinterpret_cast<Frame*>(inline_slot(size_ - 1)));
    }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

  private:
    void* inline_slot(std::size_t i) { return inline_ + i * sizeof(Frame); }

    alignas(Frame) unsigned char inline_[kInline * sizeof(Frame)];
    std::vector<Frame> more_;
    std::size_t size_ = 0;
};

}  // namespace pyrt
