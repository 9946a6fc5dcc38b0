#include "cli/heap_watch.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/vessel_host.h"

namespace {

/// Blocks held at once that a watch keeps track of; the checks' flights hold a few thousand.
constexpr std::size_t kSlots = std::size_t{1} << 16;

struct Slot {
    void* block = nullptr;   //!< null: free
    std::size_t size = 0;    //!< [bytes] asked for
    std::size_t serial = 0;  //!< order of allocation
    bool tombstone = false;  //!< freed, but other blocks may lie beyond it
};

Slot* gSlots = nullptr;              //!< the open-addressed table, while a watch runs
thread_local bool tWatched = false;  //!< this thread's calls are watched
std::size_t gSerial = 0;
bool gOverflow = false;

}  // namespace

namespace vh::cli {

#if defined(VESSELHOST_NO_HEAP_WATCH)
bool heapWatching() { return false; }
#else
bool heapWatching() { return true; }
#endif

HeapWatch::HeapWatch() {
    gSlots = static_cast<Slot*>(std::calloc(kSlots, sizeof(Slot)));
    gSerial = 0;
    gOverflow = gSlots == nullptr;
    tWatched = gSlots != nullptr;
}

HeapWatch::~HeapWatch() {
    tWatched = false;
    std::free(gSlots);
    gSlots = nullptr;
}

std::vector<std::size_t> HeapWatch::held() const {
    tWatched = false;                                        // the list's own blocks are not the module's
    std::vector<std::pair<std::size_t, std::size_t>> found;  // serial, size
    for (std::size_t i = 0; gSlots && i < kSlots; ++i)
        if (gSlots[i].block) found.emplace_back(gSlots[i].serial, gSlots[i].size);
    std::sort(found.begin(), found.end());
    std::vector<std::size_t> out;
    for (const auto& f : found) out.push_back(f.second);
    tWatched = gSlots != nullptr;
    return out;
}

bool HeapWatch::overflowed() const { return gOverflow; }

}  // namespace vh::cli

#if !defined(VESSELHOST_NO_HEAP_WATCH)
namespace {

std::size_t home(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull % kSlots; }

void note(void* p, std::size_t size) {
    for (std::size_t i = home(p), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n)
        if (!gSlots[i].block) {
            gSlots[i] = {p, size, gSerial++, false};
            return;
        }
    gOverflow = true;
}

void forget(void* p) {
    for (std::size_t i = home(p), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
        if (gSlots[i].block == p) {
            gSlots[i] = {nullptr, 0, 0, true};
            return;
        }
        if (!gSlots[i].block && !gSlots[i].tombstone) return;  // taken before the watch began
    }
}

void* take(std::size_t size) {
    const std::size_t n = size == 0 ? 1 : size;  // operator new never returns null for 0 bytes
    for (;;) {
        if (void* p = std::malloc(n)) {
            if (tWatched && !vh::HostRecords::keeping()) note(p, size);
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* takeNothrow(std::size_t size) noexcept {
    try {
        return take(size);
    } catch (...) {
        return nullptr;
    }
}

void give(void* p) noexcept {
    if (p && tWatched) forget(p);
    std::free(p);
}

}  // namespace

// The plain forms only: the aligned ones stay the library's, which pair with one another.
void* operator new(std::size_t size) { return take(size); }
void* operator new[](std::size_t size) { return take(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return takeNothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return takeNothrow(size); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
#endif
