// The huge-page blocks that tenure arenas of this library gave back, kept for
// the next blocks wanted: a block fresh from the kernel costs a fault and the
// zeroing of its pages when first written, a kept one is written over at
// once (the heap kept the memory of single tenures the same way). A kept
// block's pages are given back lazily: the kernel takes them when memory runs
// short, and such a block reads as zeros again. At most kMaxKept blocks are
// kept; more are unmapped. Thread-safe: a block goes when the last pointer
// into it does, on any thread.
#ifndef QLPROFILE_QLTENUREBLOCKPOOL_H
#define QLPROFILE_QLTENUREBLOCKPOOL_H

#include <sys/mman.h>

#include <cstddef>
#include <mutex>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>

#include "QLCore/Internal/QLHugePageAllocator.h"

// Under the address sanitizer a kept block is marked unaddressable, so that a
// tenure used after its block went is reported as the heap's would be.
#if defined(__SANITIZE_ADDRESS__)
#define QL_TENURE_BLOCK_POOL_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QL_TENURE_BLOCK_POOL_POISONS 1
#endif
#endif
#ifdef QL_TENURE_BLOCK_POOL_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace Quellora {

class QLTenureBlockPool : private boost::noncopyable {
public:
    // The size of every block the pool hands out and takes back.
    static constexpr std::size_t kBlockBytes = kHugePageBytes;
    // 1 GiB.
    static constexpr std::size_t kMaxKept = 512;

    // The one pool, never destroyed: blocks may come back while the program
    // exits.
    static QLTenureBlockPool& instance() {
        static QLTenureBlockPool* const pool = new QLTenureBlockPool();
        return *pool;
    }

    // A block of kBlockBytes aligned to a huge page: a kept one, else a new
    // mapping. Throws std::bad_alloc when none can be mapped.
    void* take() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!kept_.empty()) {
                void* const block = kept_.back();
                kept_.pop_back();
                unpoison(block);
                return block;
            }
        }
        return QLMapHugePageBlock(kBlockBytes);
    }

    // Takes back a block from take().
    void give(void* block) noexcept {
        ::madvise(block, kBlockBytes, MADV_FREE);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (kept_.size() < kMaxKept) {
                poison(block);
                kept_.push_back(block);  // reserved: cannot throw
                return;
            }
        }
        QLUnmapHugePageBlock(block, kBlockBytes);
    }

private:
    QLTenureBlockPool() { kept_.reserve(kMaxKept); }

#ifdef QL_TENURE_BLOCK_POOL_POISONS
    static void poison(void* block) { ASAN_POISON_MEMORY_REGION(block, kBlockBytes); }
    static void unpoison(void* block) { ASAN_UNPOISON_MEMORY_REGION(block, kBlockBytes); }
#else
    static void poison(void*) {}
    static void unpoison(void*) {}
#endif

    std::mutex mutex_;
    std::vector<void*> kept_;
};

}  // namespace Quellora

#endif
