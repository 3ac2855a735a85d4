// Internal: an allocator for large arrays that are filled once and read
// often (decoded records, sample lists, tables). A block of 2 MiB or more is
// mapped on its own, aligned to 2 MiB and marked for transparent huge pages,
// so that filling hundreds of megabytes takes one page fault per 2 MiB
// instead of one per 4 KiB (in a virtual machine each fault is dear), and
// reading it back misses the TLB less. Smaller blocks come from the heap.
// Header only, so that a library can use it without linking another.
// Under the leak sanitizer each mapped block is one of its root regions: the
// heap blocks that only pointers stored there reach are not leaks.
#ifndef QLCORE_INTERNAL_QLHUGEPAGEALLOCATOR_H
#define QLCORE_INTERNAL_QLHUGEPAGEALLOCATOR_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QL_HUGE_PAGES_LEAK_ROOTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QL_HUGE_PAGES_LEAK_ROOTS 1
#endif
#endif
#ifdef QL_HUGE_PAGES_LEAK_ROOTS
#include <sanitizer/lsan_interface.h>
#endif

namespace Quellora {

// Blocks from this size on are mapped with huge pages.
constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

namespace QLHugePages {

inline std::size_t roundUp(std::size_t bytes) { return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }

}  // namespace QLHugePages

// Maps `bytes` (at least kHugePageBytes) aligned to kHugePageBytes; throws
// std::bad_alloc when the mapping fails.
inline void* QLMapHugePageBlock(std::size_t bytes) {
    const std::size_t size = QLHugePages::roundUp(bytes);
    if (size < bytes || size + kHugePageBytes < size) throw std::bad_alloc();
    // Mapped with room to spare, then cut down to an aligned block.
    const std::size_t mapped = size + kHugePageBytes;
    void* const area = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t(kHugePageBytes) - 1);
    if (aligned > start) ::munmap(area, aligned - start);
    const uintptr_t tail = aligned + size;
    const uintptr_t end = start + mapped;
    if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
    void* const block = reinterpret_cast<void*>(aligned);
    ::madvise(block, size, MADV_HUGEPAGE);
#ifdef QL_HUGE_PAGES_LEAK_ROOTS
    __lsan_register_root_region(block, size);
#endif
    return block;
}

// Unmaps a block from QLMapHugePageBlock(bytes).
inline void QLUnmapHugePageBlock(void* block, std::size_t bytes) noexcept {
    const std::size_t size = QLHugePages::roundUp(bytes);
#ifdef QL_HUGE_PAGES_LEAK_ROOTS
    __lsan_unregister_root_region(block, size);
#endif
    ::munmap(block, size);
}

// Asks for huge pages on the whole 2 MiB pages inside [start, start+bytes)
// of memory this process owns; only advice, so a kernel without transparent
// huge pages changes nothing.
inline void QLAdviseHugePages(void* start, std::size_t bytes) noexcept {
    const uintptr_t first = reinterpret_cast<uintptr_t>(start);
    const uintptr_t from = (first + kHugePageBytes - 1) & ~(uintptr_t(kHugePageBytes) - 1);
    const uintptr_t to = (first + bytes) & ~(uintptr_t(kHugePageBytes) - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// Blocks from `Threshold` bytes on are mapped (each rounded up to whole huge
// pages); smaller ones come from the heap.
template <class T, std::size_t Threshold = kHugePageBytes>
class QLHugePageAllocator {
public:
    typedef T value_type;
    template <class U>
    struct rebind {
        typedef QLHugePageAllocator<U, Threshold> other;
    };

    QLHugePageAllocator() noexcept = default;
    template <class U>
    QLHugePageAllocator(const QLHugePageAllocator<U, Threshold>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = count * sizeof(T);
        if (bytes < Threshold) return static_cast<T*>(::operator new(bytes));
        return static_cast<T*>(QLMapHugePageBlock(bytes));
    }

    void deallocate(T* block, std::size_t count) noexcept {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < Threshold)
            ::operator delete(block);
        else
            QLUnmapHugePageBlock(block, bytes);
    }
};

template <class T, class U, std::size_t Threshold>
bool operator==(const QLHugePageAllocator<T, Threshold>&, const QLHugePageAllocator<U, Threshold>&) noexcept {
    return true;
}

template <class T, class U, std::size_t Threshold>
bool operator!=(const QLHugePageAllocator<T, Threshold>&, const QLHugePageAllocator<U, Threshold>&) noexcept {
    return false;
}

}  // namespace Quellora

#endif
