// Replacements of the allocation functions that count before passing to the C library's own
// allocator. Compiled into the executable, they take the place of the library versions for
// every shared library of the process too: the host library and the modules it loads. A
// sanitizer build and Windows keep their own malloc family (TESSARON_NO_HEAP_COUNTING) and
// count only what goes through the plain forms of operator new, which hand it to that malloc.
#include "alloc_counter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> gAllocations{0};
std::atomic<std::uint64_t> gReleases{0};
std::atomic<std::int64_t> gLiveBytes{0};
std::atomic<std::size_t> gWatchedSize{0};
std::atomic<std::uint64_t> gWatched{0};

}  // namespace

namespace vh::test {

HeapTally heapTally() {
    return {gAllocations.load(std::memory_order_relaxed), gReleases.load(std::memory_order_relaxed),
            gLiveBytes.load(std::memory_order_relaxed)};
}

void watchAllocationSize(std::size_t size) {
    gWatched.store(0, std::memory_order_relaxed);
    gWatchedSize.store(size, std::memory_order_relaxed);
}

std::uint64_t watchedAllocations() { return gWatched.load(std::memory_order_relaxed); }

#if defined(TESSARON_NO_HEAP_COUNTING)
bool heapCounting() { return false; }
#else
bool heapCounting() {
    // Under valgrind its own operator new and malloc are called instead of these, and count nothing.
    const std::uint64_t before = heapTally().allocations;
    delete new volatile int(0);
    return heapTally().allocations > before;
}
#endif

}  // namespace vh::test

#if defined(TESSARON_NO_HEAP_COUNTING)
namespace {
void* rawAllocate(std::size_t size) { return std::malloc(size); }
void rawFree(void* block) { std::free(block); }
}  // namespace
#else
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}
namespace {
void* rawAllocate(std::size_t size) { return __libc_malloc(size); }
void* rawAlign(std::size_t alignment, std::size_t size) { return __libc_memalign(alignment, size); }
void rawFree(void* block) { __libc_free(block); }
}  // namespace
#endif

namespace {

#if defined(_WIN32)
std::int64_t usable(void* block) { return static_cast<std::int64_t>(_msize(block)); }
#else
std::int64_t usable(void* block) { return static_cast<std::int64_t>(malloc_usable_size(block)); }
#endif

void* counted(void* block) {
    if (block) {
        gAllocations.fetch_add(1, std::memory_order_relaxed);
        gLiveBytes.fetch_add(usable(block), std::memory_order_relaxed);
    }
    return block;
}

void release(void* block) {
    if (!block) return;
    gReleases.fetch_add(1, std::memory_order_relaxed);
    gLiveBytes.fetch_sub(usable(block), std::memory_order_relaxed);
    rawFree(block);
}

#if defined(TESSARON_NO_HEAP_COUNTING)
/// The plain forms only: the aligned ones stay the library's, which pair with one another.
void* newBlock(std::size_t size) {
    const std::size_t watched = gWatchedSize.load(std::memory_order_relaxed);
    if (watched != 0 && size == watched) gWatched.fetch_add(1, std::memory_order_relaxed);
    const std::size_t n = size == 0 ? 1 : size;
    for (;;) {
        if (void* p = counted(rawAllocate(n))) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}
#else
void* newBlock(std::size_t size, std::size_t alignment = 0) {
    const std::size_t watched = gWatchedSize.load(std::memory_order_relaxed);
    if (watched != 0 && size == watched) gWatched.fetch_add(1, std::memory_order_relaxed);
    // operator new never returns null for a request of zero bytes.
    const std::size_t n = size == 0 ? 1 : size;
    for (;;) {
        void* p = counted(alignment ? rawAlign(alignment, n) : rawAllocate(n));
        if (p) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

std::size_t align(std::align_val_t a) { return static_cast<std::size_t>(a); }
#endif

void* newBlockNothrow(std::size_t size) noexcept {
    try {
        return newBlock(size);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) { return newBlock(size); }
void* operator new[](std::size_t size) { return newBlock(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return newBlockNothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return newBlockNothrow(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

#if !defined(TESSARON_NO_HEAP_COUNTING)

void* operator new(std::size_t size, std::align_val_t a) { return newBlock(size, align(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return newBlock(size, align(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return newBlock(size, align(a));
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return operator new(size, a, std::nothrow);
}
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

// The C allocation functions, which C++ library code and the loader also use.
extern "C" {

void* malloc(std::size_t size) noexcept { return counted(__libc_malloc(size)); }

void* calloc(std::size_t count, std::size_t size) noexcept { return counted(__libc_calloc(count, size)); }

void* realloc(void* block, std::size_t size) noexcept {
    if (!block) return malloc(size);
    if (size == 0) {
        release(block);
        return nullptr;
    }
    const std::int64_t before = usable(block);
    void* moved = __libc_realloc(block, size);
    if (!moved) return nullptr;
    // A resize counts as giving the old block back and taking a new one, moved or not.
    gReleases.fetch_add(1, std::memory_order_relaxed);
    gLiveBytes.fetch_sub(before, std::memory_order_relaxed);
    return counted(moved);
}

void free(void* block) noexcept { release(block); }

void* memalign(std::size_t alignment, std::size_t size) noexcept { return counted(__libc_memalign(alignment, size)); }

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = counted(__libc_memalign(alignment, size));
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"

#endif  // !TESSARON_NO_HEAP_COUNTING
