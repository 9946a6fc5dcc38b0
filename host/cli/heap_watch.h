// The blocks a stretch of code takes from operator new and does not give back, with their
// sizes: the vesselhost executable replaces the global operator new and delete, which the
// modules it loads reach too when they use the same C++ library.
#pragma once

#include <cstddef>
#include <vector>

namespace vh::cli {

/// False where the heap is not watched: Windows, whose modules carry their own C++ library,
/// and sanitizer builds, whose operator new is the sanitizer's.
bool heapWatching();

/// Watches the operator new and delete calls of this thread from its construction to its
/// destruction; one at a time.
class HeapWatch {
public:
    HeapWatch();
    ~HeapWatch();
    HeapWatch(const HeapWatch&) = delete;
    HeapWatch& operator=(const HeapWatch&) = delete;
    /// [bytes] the sizes asked for of the blocks taken since construction and still held, in the
    /// order they were taken; the host's records of a module's calls (vh::HostRecords) are not among them.
    std::vector<std::size_t> held() const;
    /// Whether more blocks were held at once than the watch keeps track of: held() is then short.
    bool overflowed() const;
};

}  // namespace vh::cli
