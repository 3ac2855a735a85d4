// Object pool for the nodes of the range containers' trees: storage comes in
// blocks whose sizes the owning tree steers, a node is given back in constant
// time, and resetting or destroying the pool destroys every object still in it.
// A block of 2 MiB or more (a tree filled at once with tens of thousands of
// nodes) is mapped on its own and marked for transparent huge pages, so that
// filling it takes a page fault per 2 MiB rather than one per 4 KiB; a
// smaller block for nodes that are filled in bulk and kept comes from the
// shared huge-page arena for the same reason.
#ifndef QLCORE_QLNODEPOOL_H
#define QLCORE_QLNODEPOOL_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "QLCore/QLHugePageArena.h"

namespace Quellora {

template <class T>
class QLNodePool {
public:
    // The first block holds firstBlockSize objects. Like the classic object
    // pool, every new block doubles the size of the one after it; the owner may
    // override that with setNextSize.
    explicit QLNodePool(std::size_t firstBlockSize) : nextSize_(firstBlockSize ? firstBlockSize : 1) {}
    ~QLNodePool() { purge(); }
    QLNodePool(const QLNodePool&) = delete;
    QLNodePool& operator=(const QLNodePool&) = delete;

    // A new object built from args. Throws std::bad_alloc (or whatever T's
    // constructor throws) and then leaves the pool as it was.
    template <class... Args>
    T* construct(Args&&... args) {
        Slot* slot = takeSlot();
        T* object;
        try {
            object = ::new (static_cast<void*>(slot->storage)) T(std::forward<Args>(args)...);
        } catch (...) {
            slot->next = freeList_;
            freeList_ = slot;
            throw;
        }
        ++liveCount_;
        return object;
    }

    // Destroys an object made by this pool and keeps its storage for reuse.
    void destroy(T* object) noexcept {
        object->~T();
        Slot* slot = reinterpret_cast<Slot*>(object);
        slot->next = freeList_;
        freeList_ = slot;
        --liveCount_;
    }

    // Destroys every object still alive, gives all storage back to the system
    // and starts over with a first block of firstBlockSize objects.
    void reset(std::size_t firstBlockSize) {
        purge();
        nextSize_ = firstBlockSize ? firstBlockSize : 1;
    }

    std::size_t nextSize() const { return nextSize_; }
    void setNextSize(std::size_t size) { nextSize_ = size ? size : 1; }
    // Makes the next block hold at least what `count` more objects need
    // beyond the newest block's free slots, so that a bulk fill takes them
    // from one block.
    void reserve(std::size_t count) {
        const std::size_t room = blocks_ ? blocks_->size - used_ : 0;
        if (count > room && count - room > nextSize_) nextSize_ = count - room;
    }
    // The same for objects that are kept as long as the pool's owner: the
    // next block comes from the huge-page arena.
    void reserveLasting(std::size_t count) {
        const std::size_t room = blocks_ ? blocks_->size - used_ : 0;
        if (count <= room) return;
        reserve(count);
        lastingNext_ = true;
    }
    std::size_t liveCount() const { return liveCount_; }
    std::size_t blockCount() const { return blockCount_; }
    // Number of objects the newest block holds (0 before the first block).
    std::size_t lastBlockSize() const { return blocks_ ? blocks_->size : 0; }
    // Bytes taken from the system for blocks.
    std::size_t reservedBytes() const { return reservedBytes_; }

private:
    union Slot {
        Slot* next;
        alignas(T) unsigned char storage[sizeof(T)];
    };
    struct alignas(alignof(Slot)) Block {
        Block* next;
        std::size_t size;
        bool lasting;  // taken from the huge-page arena
        Slot* slots() { return reinterpret_cast<Slot*>(this + 1); }
    };
    static_assert(alignof(Slot) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned node type");

    Slot* takeSlot() {
        if (freeList_) {
            Slot* slot = freeList_;
            freeList_ = slot->next;
            return slot;
        }
        if (!blocks_ || used_ == blocks_->size) {
            if (nextSize_ > (SIZE_MAX - sizeof(Block)) / sizeof(Slot)) throw std::bad_alloc();
            const std::size_t bytes = blockBytes(nextSize_);
            Block* block = static_cast<Block*>(allocateBlock(bytes, lastingNext_));
            block->next = blocks_;
            block->size = nextSize_;
            block->lasting = lastingNext_ && bytes < kHugePage;
            lastingNext_ = false;
            blocks_ = block;
            used_ = 0;
            ++blockCount_;
            reservedBytes_ += bytes;
            nextSize_ *= 2;
        }
        return &blocks_->slots()[used_++];
    }

    static constexpr std::size_t kHugePage = std::size_t(2) << 20;

    static std::size_t blockBytes(std::size_t size) { return sizeof(Block) + size * sizeof(Slot); }
    static std::size_t roundToHugePages(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

    // Smaller blocks come from the heap, or from the huge-page arena for
    // lasting objects; larger ones are mapped aligned to a huge page, with
    // the mapping's unaligned ends given back.
    static void* allocateBlock(std::size_t bytes, bool lasting) {
        if (bytes < kHugePage) return lasting ? QLHugePageArena::allocate(bytes) : ::operator new(bytes);
        const std::size_t size = roundToHugePages(bytes);
        if (size < bytes || size + kHugePage < size) throw std::bad_alloc();
        const std::size_t mapped = size + kHugePage;
        void* const area = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) throw std::bad_alloc();
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(area);
        const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t(kHugePage) - 1);
        if (aligned > start) ::munmap(area, aligned - start);
        if (start + mapped > aligned + size)
            ::munmap(reinterpret_cast<void*>(aligned + size), start + mapped - aligned - size);
        void* const block = reinterpret_cast<void*>(aligned);
        ::madvise(block, size, MADV_HUGEPAGE);
        return block;
    }

    static void freeBlock(Block* block, std::size_t bytes) noexcept {
        if (bytes < kHugePage && block->lasting)
            QLHugePageArena::release(block, bytes);
        else if (bytes < kHugePage)
            ::operator delete(block);
        else
            ::munmap(block, roundToHugePages(bytes));
    }

    // Sorts a singly linked list by address (bottom-up merge sort, no allocation).
    template <class Item, class Next>
    static Item* sortByAddress(Item* head, Next next) {
        std::size_t width = 1;
        for (;;) {
            Item* result = nullptr;
            Item** tail = &result;
            Item* rest = head;
            std::size_t merges = 0;
            while (rest) {
                ++merges;
                Item* a = rest;
                std::size_t aLen = 0;
                while (rest && aLen < width) {
                    rest = *next(rest);
                    ++aLen;
                }
                Item* b = rest;
                std::size_t bLen = 0;
                while (rest && bLen < width) {
                    rest = *next(rest);
                    ++bLen;
                }
                while (aLen || bLen) {
                    Item* pick;
                    if (!bLen || (aLen && std::uintptr_t(a) < std::uintptr_t(b))) {
                        pick = a;
                        a = *next(a);
                        --aLen;
                    } else {
                        pick = b;
                        b = *next(b);
                        --bLen;
                    }
                    *tail = pick;
                    tail = next(pick);
                }
            }
            *tail = nullptr;
            head = result;
            if (merges <= 1) return head;
            width *= 2;
        }
    }

    void purge() noexcept {
        if (liveCount_ != 0) {
            // Walk blocks and free slots both in address order: every handed-out
            // slot that is not on the free list holds a live object.
            Block* const newest = blocks_;
            Slot* freeSlot = sortByAddress(freeList_, [](Slot* s) { return &s->next; });
            blocks_ = sortByAddress(blocks_, [](Block* b) { return &b->next; });
            for (Block* block = blocks_; block; block = block->next) {
                Slot* slots = block->slots();
                const std::size_t used = block == newest ? used_ : block->size;
                for (std::size_t i = 0; i < used; ++i) {
                    Slot* slot = slots + i;
                    while (freeSlot && std::uintptr_t(freeSlot) < std::uintptr_t(slot)) freeSlot = freeSlot->next;
                    if (slot == freeSlot) continue;
                    reinterpret_cast<T*>(slot->storage)->~T();
                }
            }
        }
        while (blocks_) {
            Block* next = blocks_->next;
            freeBlock(blocks_, blockBytes(blocks_->size));
            blocks_ = next;
        }
        freeList_ = nullptr;
        used_ = 0;
        liveCount_ = 0;
        blockCount_ = 0;
        reservedBytes_ = 0;
    }

    Block* blocks_ = nullptr;  // newest first
    Slot* freeList_ = nullptr;
    std::size_t used_ = 0;  // slots handed out of the newest block
    std::size_t nextSize_;
    std::size_t liveCount_ = 0;
    std::size_t blockCount_ = 0;
    std::size_t reservedBytes_ = 0;
    bool lastingNext_ = false;  // the next block is for lasting objects
};

}  // namespace Quellora

#endif
