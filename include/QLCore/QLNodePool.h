// Object pool for the nodes of the range containers' trees: storage comes in
// blocks whose sizes the owning tree steers, a node is given back in constant
// time, and resetting or destroying the pool destroys every object still in it.
#ifndef QLCORE_QLNODEPOOL_H
#define QLCORE_QLNODEPOOL_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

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
            const std::size_t bytes = sizeof(Block) + nextSize_ * sizeof(Slot);
            Block* block = static_cast<Block*>(::operator new(bytes));
            block->next = blocks_;
            block->size = nextSize_;
            blocks_ = block;
            used_ = 0;
            ++blockCount_;
            reservedBytes_ += bytes;
            nextSize_ *= 2;
        }
        return &blocks_->slots()[used_++];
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
            ::operator delete(static_cast<void*>(blocks_));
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
};

}  // namespace Quellora

#endif
