// The blocks a sample store makes its tenures in: instead of one heap
// allocation per tenure, tenures are built one after the other in large
// blocks on huge pages. Each tenure is handed out as a shared pointer that
// shares the ownership of its whole block, so a tenure stays valid as long as
// any pointer to it lives, also after the arena and its store are gone; a
// block, with every tenure in it, goes with the last pointer into it (a
// block of one huge page back to the block pool, for the next arena). No
// lock: one thread at a time makes tenures in one arena.
#ifndef QLPROFILE_QLTENUREBLOCKARENA_H
#define QLPROFILE_QLTENUREBLOCKARENA_H

#include <cstddef>
#include <limits>
#include <new>
#include <utility>

#include "QLCore/QLBoostConfig.h"
#include <boost/make_shared.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/Internal/QLHugePageAllocator.h"
#include "QLTenureBlockPool.h"

namespace Quellora {

template <class T>
class QLTenureBlockArena : private boost::noncopyable {
    static_assert(alignof(T) <= alignof(std::max_align_t), "the heap aligns small blocks only so far");

public:
    // Each block holds `perBlock` objects (at least one); by default as many
    // as fill one huge page.
    explicit QLTenureBlockArena(std::size_t perBlock = kHugePageBytes / sizeof(T))
        : perBlock_(perBlock > 0 ? perBlock : 1) {}

    // A new T built from the arguments in the current block (a new block
    // when it is full). Throws what the allocation or T's constructor
    // throws; the arena is then unchanged.
    template <class... Args>
    boost::shared_ptr<T> make(Args&&... args) {
        if (!block_ || block_->full()) block_ = boost::make_shared<Block>(perBlock_);
        T* const object = block_->construct(std::forward<Args>(args)...);
        return boost::shared_ptr<T>(block_, object);
    }

    // Lets go of the current block: it lives on while tenures made in it
    // do, and the next tenure starts a new one.
    void release() { block_.reset(); }

    std::size_t perBlock() const { return perBlock_; }

private:
    // Room for a fixed number of T, built in order and destroyed together,
    // the last one made first.
    class Block : private boost::noncopyable {
    public:
        explicit Block(std::size_t capacity)
            : capacity_(capacity), size_(0), bytes_(storageBytes(capacity)), objects_(allocate(bytes_)) {}
        ~Block() {
            while (size_ > 0) objects_[--size_].~T();
            if (bytes_ == QLTenureBlockPool::kBlockBytes)
                QLTenureBlockPool::instance().give(objects_);
            else if (bytes_ > QLTenureBlockPool::kBlockBytes)
                QLUnmapHugePageBlock(objects_, bytes_);
            else
                ::operator delete(objects_);
        }

        bool full() const { return size_ == capacity_; }

        template <class... Args>
        T* construct(Args&&... args) {
            // Objects are written one after the other into memory nothing
            // has read yet: the line a few objects on is asked for now, so
            // that writing there later does not wait for it.
            if (size_ + kAhead < capacity_) __builtin_prefetch(objects_ + size_ + kAhead, 1);
            T* const object = ::new (static_cast<void*>(objects_ + size_)) T(std::forward<Args>(args)...);
            ++size_;
            return object;
        }

    private:
        static constexpr std::size_t kAhead = 512 / sizeof(T) + 1;

        // A block of half a huge page or more takes a whole one (or more):
        // the default block, whose objects fill one nearly to the end, is
        // then on a huge page whatever the size of T.
        static std::size_t storageBytes(std::size_t capacity) {
            if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
            const std::size_t bytes = capacity * sizeof(T);
            return bytes >= kHugePageBytes / 2 && bytes < kHugePageBytes ? kHugePageBytes : bytes;
        }
        static T* allocate(std::size_t bytes) {
            void* storage;
            if (bytes == QLTenureBlockPool::kBlockBytes)
                storage = QLTenureBlockPool::instance().take();
            else if (bytes > QLTenureBlockPool::kBlockBytes)
                storage = QLMapHugePageBlock(bytes);
            else
                storage = ::operator new(bytes);
            return static_cast<T*>(storage);
        }

        const std::size_t capacity_;
        std::size_t size_;
        const std::size_t bytes_;
        T* const objects_;
    };

    const std::size_t perBlock_;
    boost::shared_ptr<Block> block_;
};

}  // namespace Quellora

#endif
