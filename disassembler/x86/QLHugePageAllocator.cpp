/*
 * Gets anonymous private memory from the kernel in whole 2 MiB units and gives it back. Unmapping
 * rounds the byte count just as mapping did, so a caller must pass the same count to both.
 */
#include "QLHugePageAllocator.h"

#include <sys/mman.h>

#include <cstdint>

namespace QLDisassemblerLibX86 {

namespace {

size_t RoundUp(size_t bytes) { return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }

}  // namespace

void* QLMapHugePageBlock(size_t bytes) {
    const size_t size = RoundUp(bytes);
    // Near the top of size_t the rounding wraps to 0, which the first test catches; the second
    // catches a wrap from the added spare unit.
    if (size < bytes || size + kHugePageBytes < size) throw std::bad_alloc();
    // Mapped with room to spare, then cut down to an aligned block.
    const size_t mapped = size + kHugePageBytes;
    void* const area = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t(kHugePageBytes) - 1);
    // With start at 3 MiB and size 2 MiB, 4 MiB are mapped: 3 to 4 goes here, 6 to 7 goes as the
    // tail.
    if (aligned > start) munmap(area, aligned - start);
    const uintptr_t tail = aligned + size;
    const uintptr_t end = start + mapped;
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
    void* const block = reinterpret_cast<void*>(aligned);
    madvise(block, size, MADV_HUGEPAGE);
    return block;
}

void QLUnmapHugePageBlock(void* block, size_t bytes) noexcept { munmap(block, RoundUp(bytes)); }

void QLAdviseHugePages(void* start, size_t bytes) noexcept {
    const uintptr_t first = reinterpret_cast<uintptr_t>(start);
    const uintptr_t from = (first + kHugePageBytes - 1) & ~(uintptr_t(kHugePageBytes) - 1);
    // Rounds inward, so neighbouring memory gets no advice.
    const uintptr_t to = (first + bytes) & ~(uintptr_t(kHugePageBytes) - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace QLDisassemblerLibX86
