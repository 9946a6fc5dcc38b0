// Heap use of the whole process, host and modules alike, as seen by the replaced global
// operator new/delete and malloc family of the program that links this counter in (the
// benchmarks, the soak, the allocation tests).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vh::test {

/// Totals since the process started; take two and subtract.
struct HeapTally {
    std::uint64_t allocations = 0;  //!< blocks handed out, by any allocation function
    std::uint64_t releases = 0;     //!< blocks given back
    std::int64_t liveBytes = 0;     //!< usable bytes of the blocks held now
};

/// The totals now.
HeapTally heapTally();
/// False in builds whose heap belongs to a sanitizer (there only operator new and delete are
/// counted, not the C library's allocation functions) and under valgrind, which counts nothing.
bool heapCounting();

/// From now on counts the blocks of exactly `size` bytes requested through operator new; 0 stops.
void watchAllocationSize(std::size_t size);
/// Blocks of the watched size requested since watchAllocationSize.
std::uint64_t watchedAllocations();

}  // namespace vh::test
