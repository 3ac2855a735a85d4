// Internal: the allocator of the record blocks of whole-buffer decoding. A
// block of 2 MiB or more is mapped on its own, aligned to 2 MiB and marked
// for transparent huge pages, so that filling the hundreds of megabytes of
// records of a large library takes one page fault per 2 MiB instead of one
// per 4 KiB (in a virtual machine each fault is dear). Smaller blocks come
// from the heap. Not installed.
#ifndef QLDISASSEMBLERX86_QLHUGEPAGEALLOCATOR_H
#define QLDISASSEMBLERX86_QLHUGEPAGEALLOCATOR_H

#include <cstddef>
#include <limits>
#include <new>

namespace QLDisassemblerLibX86 {

// Blocks from this size on are mapped with huge pages.
constexpr size_t kHugePageBytes = size_t(2) << 20;

// Maps `bytes` (at least kHugePageBytes) aligned to kHugePageBytes; throws
// std::bad_alloc when the mapping fails.
void* QLMapHugePageBlock(size_t bytes);
void QLUnmapHugePageBlock(void* block, size_t bytes) noexcept;
// Asks for huge pages on the whole 2 MiB pages inside [start, start+bytes)
// of memory this process owns; only advice, so a kernel without transparent
// huge pages changes nothing.
void QLAdviseHugePages(void* start, size_t bytes) noexcept;

template <class T>
class QLHugePageAllocator {
public:
    typedef T value_type;

    QLHugePageAllocator() noexcept = default;
    template <class U>
    QLHugePageAllocator(const QLHugePageAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
        if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = count * sizeof(T);
        if (bytes < kHugePageBytes) return static_cast<T*>(::operator new(bytes));
        return static_cast<T*>(QLMapHugePageBlock(bytes));
    }

    void deallocate(T* block, size_t count) noexcept {
        const size_t bytes = count * sizeof(T);
        if (bytes < kHugePageBytes)
            ::operator delete(block);
        else
            QLUnmapHugePageBlock(block, bytes);
    }
};

template <class T, class U>
bool operator==(const QLHugePageAllocator<T>&, const QLHugePageAllocator<U>&) noexcept {
    return true;
}

template <class T, class U>
bool operator!=(const QLHugePageAllocator<T>&, const QLHugePageAllocator<U>&) noexcept {
    return false;
}

}  // namespace QLDisassemblerLibX86

#endif
