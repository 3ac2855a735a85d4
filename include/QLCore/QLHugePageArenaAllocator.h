// A standard allocator whose storage comes from QLHugePageArena: for
// containers filled once and kept, such as look-up tables built in bulk.
#ifndef QLCORE_QLHUGEPAGEARENAALLOCATOR_H
#define QLCORE_QLHUGEPAGEARENAALLOCATOR_H

#include <cstddef>
#include <limits>
#include <new>

#include "QLCore/QLHugePageArena.h"

namespace Quellora {

template <class T>
class QLHugePageArenaAllocator {
public:
    typedef T value_type;
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned element type");

    QLHugePageArenaAllocator() noexcept = default;
    template <class U>
    QLHugePageArenaAllocator(const QLHugePageArenaAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(QLHugePageArena::allocate(count * sizeof(T)));
    }
    void deallocate(T* items, std::size_t count) noexcept { QLHugePageArena::release(items, count * sizeof(T)); }

    template <class U>
    bool operator==(const QLHugePageArenaAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const QLHugePageArenaAllocator<U>&) const noexcept {
        return false;
    }
};

}  // namespace Quellora

#endif
