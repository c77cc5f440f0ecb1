/*
 * Counts heap allocations made on the current thread while counting is armed. It does this by
 * replacing malloc, calloc, realloc and the global operator new forms with versions that bump a
 * thread-local counter and then forward to glibc's __libc_* entry points. AllocationScope zeroes
 * the counter and arms counting, and AllocationPause suspends counting and restores the earlier
 * state when it ends. Sanitizer builds and Windows compile the replacements out, and sanitizer
 * builds also report counting as unavailable.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace kvx_test {
namespace {
// Both flags are thread_local, so allocations on other threads, such as a test framework's
// workers, never add to this thread's count.
thread_local bool armed = false;
thread_local int64_t seen = 0;

inline void note() {
    if (armed) ++seen;
}
}  // namespace

// Entering a scope restarts the count from zero, so count() covers only this scope's lifetime.
AllocationScope::AllocationScope() {
    seen = 0;
    armed = true;
}
AllocationScope::~AllocationScope() { armed = false; }
int64_t AllocationScope::count() const { return seen; }

// The pause keeps the armed state it found and puts it back when it ends, so a pause inside an
// unarmed stretch leaves counting off.
AllocationPause::AllocationPause() : wasArmed_(armed) { armed = false; }
AllocationPause::~AllocationPause() { armed = wasArmed_; }

void noteAllocation() { note(); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
bool allocationCountingAvailable() { return false; }
#else
bool allocationCountingAvailable() { return true; }
#endif

}  // namespace kvx_test

// On Windows the loader redirects each library's heap imports to noteAllocation instead.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(_WIN32)
// Replacements of the global allocation functions. They are exported from the test
// binary (ENABLE_EXPORTS), so libraries loaded with dlopen bind to them too.
extern "C" {
// These are glibc's own allocator entry points, declared here so the replacements below can reach
// the real allocator without calling themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) {
    kvx_test::note();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    kvx_test::note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    kvx_test::note();
    return __libc_realloc(p, size);
}
}

void* operator new(size_t size) {
    kvx_test::note();
    // A request of zero bytes is made into one byte, so each new still returns a distinct non-null
    // pointer.
    if (void* p = __libc_malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    kvx_test::note();
    return __libc_malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(size_t size, std::align_val_t align) {
    kvx_test::note();
    // The aligned forms take their memory from memalign, and the deletes below hand those blocks
    // to the same free as the others.
    if (void* p = __libc_memalign(static_cast<size_t>(align), size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t align) { return operator new(size, align); }
// Frees are not counted; only the allocating functions call note().
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
#endif
