#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <type_traits>
#include <vector>

#include "QLHugePageAllocator.h"

#if defined(__SANITIZE_ADDRESS__)
#define QL_TEST_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QL_TEST_LEAK_CHECKS 1
#endif
#endif
#ifdef QL_TEST_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

using Quellora::kHugePageBytes;
using Quellora::QLHugePageAllocator;

namespace {

bool hugePageAligned(const void* block) { return reinterpret_cast<std::uintptr_t>(block) % kHugePageBytes == 0; }

// A rebound allocator keeps its threshold, so a node container's nodes
// follow the same rule as its element type would.
static_assert(std::is_same_v<std::allocator_traits<QLHugePageAllocator<int, 4096>>::rebind_alloc<double>,
                             QLHugePageAllocator<double, 4096>>);
static_assert(std::is_same_v<std::allocator_traits<QLHugePageAllocator<int>>::rebind_alloc<char>,
                             QLHugePageAllocator<char, kHugePageBytes>>);

}  // namespace

// Blocks below the threshold come from the heap (never aligned to a huge
// page, the heap's headers sit in front), blocks from it on are mapped on
// huge-page boundaries; every block holds what was written to it.
TEST(QLHugePageAllocator, BlocksFromTheThresholdOnAreMappedOnHugePageBoundaries) {
    struct Case {
        std::size_t bytes;
        bool mappedByDefault;
        bool mappedFromQuarterPage;
    };
    const Case cases[] = {
        {64, false, false},
        {kHugePageBytes / 4 - 8, false, false},
        {kHugePageBytes / 4, false, true},
        {kHugePageBytes - 8, false, true},
        {kHugePageBytes, true, true},
        {3 * kHugePageBytes + 8, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        QLHugePageAllocator<uint64_t> byDefault;
        QLHugePageAllocator<uint64_t, kHugePageBytes / 4> fromQuarter;
        const std::size_t count = c.bytes / sizeof(uint64_t);
        uint64_t* const a = byDefault.allocate(count);
        uint64_t* const b = fromQuarter.allocate(count);
        EXPECT_EQ(hugePageAligned(a), c.mappedByDefault);
        EXPECT_EQ(hugePageAligned(b), c.mappedFromQuarterPage);
        for (std::size_t i = 0; i < count; ++i) a[i] = b[i] = i * 7;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < count; ++i) wrong += a[i] != i * 7 || b[i] != i * 7;
        EXPECT_EQ(wrong, 0u);
        byDefault.deallocate(a, count);
        fromQuarter.deallocate(b, count);
    }
    // A node container allocates through the rebound allocator.
    std::list<int, QLHugePageAllocator<int, 64>> nodes{1, 2, 3};
    EXPECT_EQ(nodes.back(), 3);
    std::vector<int, QLHugePageAllocator<int, 64>> values(kHugePageBytes / sizeof(int), 5);
    EXPECT_TRUE(hugePageAligned(values.data()));
    EXPECT_EQ(values.back(), 5);
}

#ifdef QL_TEST_LEAK_CHECKS
namespace {

// Stores the only pointer to a fresh heap block in `slot`.
__attribute__((noinline)) void storeOnlyPointer(void** slot) { *slot = new char[100]; }

// Writes over the stack below the caller's frame, where a copy of that
// pointer may still lie.
__attribute__((noinline)) void clobberStack() {
    volatile char scratch[16384];
    for (std::size_t i = 0; i < sizeof scratch; ++i) scratch[i] = 0;
}

}  // namespace
#endif

// Heap blocks reached only through pointers kept in a mapped block are not
// reported as leaks: the leak checker scans the mapped block.
TEST(QLHugePageAllocator, HeapBlocksReachedFromAMappedBlockAreNotLeaks) {
#ifndef QL_TEST_LEAK_CHECKS
    GTEST_SKIP() << "the leak checker runs only in a build with the address sanitizer";
#else
    if (__lsan_do_recoverable_leak_check() != 0)
        GTEST_SKIP() << "the process had leaks before this test: its leak check would tell nothing";
    QLHugePageAllocator<void*> allocator;
    const std::size_t count = kHugePageBytes / sizeof(void*);
    void** const slots = allocator.allocate(count);
    storeOnlyPointer(&slots[count / 2]);
    clobberStack();
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    delete[] static_cast<char*>(slots[count / 2]);
    allocator.deallocate(slots, count);
#endif
}
