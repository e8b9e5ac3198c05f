// The bounds of the current thread's C stack, measured once per thread (see stack.hpp).
#include "pyrt/stack.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace pyrt {

namespace {

constexpr std::size_t kKiB = 1024;
// Room left at the end of the stack: a quarter of a small stack, at most this much.
constexpr std::size_t kMargin = 256 * kKiB;
// The kernel keeps this gap free below a growing main-thread stack (its default).
constexpr std::size_t kGrowthGap = 1024 * kKiB;

struct Bounds {
    std::uintptr_t low = 0;  // the lowest address the stack can reach
    std::size_t size = 0;
};

bool is_main_thread() {
    return getpid() == gettid();
}

// The thread's stack as the C library reports it: for a thread it made, the block it gave the
// thread (less the guard); for the main thread, the mapping that holds it, as far as the stack
// limit lets it grow.
bool thread_bounds(Bounds& b) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void* addr = nullptr;
    std::size_t size = 0;
    const int failed = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (failed || !addr || size == 0) return false;
    b.low = reinterpret_cast<std::uintptr_t>(addr);
    b.size = size;
    return true;
}

// The main thread's stack grows on demand up to the stack limit, which counts from the top of its
// mapping (the arguments and the environment above the stack included). The library's report is
// bounded by that limit and by the mapping below; growth stops short of that mapping by the
// kernel's gap, so when the limit is not what bounds the report, the gap is taken off too.
void bound_main_thread(Bounds& b) {
    const std::uintptr_t top = b.low + b.size;
    struct rlimit limit;
    const bool limited = getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    if (limited && limit.rlim_cur <= b.size + kGrowthGap) {
        b.size = std::min(b.size, static_cast<std::size_t>(limit.rlim_cur));
    } else {
        b.size = b.size > 2 * kGrowthGap ? b.size - kGrowthGap : b.size / 2;
    }
    b.low = top - b.size;
}

}  // namespace

namespace detail {

const StackEnd& measure_stack() noexcept {
    Bounds b;
    if (!thread_bounds(b)) {
        // Nothing known about this thread's stack: only the interpreter's count guards it.
        stack_end = StackEnd{1, 1};
        return stack_end;
    }
    if (is_main_thread()) bound_main_thread(b);
    const std::size_t margin = std::min(kMargin, b.size / 4);
    stack_end = StackEnd{b.low, b.low + margin};
    return stack_end;
}

void raise_stack_exhausted(const char* where) {
    PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
    throw_python_error();
}

}  // namespace detail

StackGuard::StackGuard(const char* where) {
    if (Py_EnterRecursiveCall(where)) throw_python_error();
    if (stack_exhausted()) {
        Py_LeaveRecursiveCall();
        detail::raise_stack_exhausted(where);
    }
}

}  // namespace pyrt
