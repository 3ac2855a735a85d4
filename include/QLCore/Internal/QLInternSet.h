// Process-wide interning set of one identifier kind: equal values share one
// canonical instance whose address never changes. Elements are never removed
// and the set itself is never destroyed, so a reference to a canonical
// instance stays valid until the process exits, even in threads still running
// while static objects are torn down.
//
// Samples look up existing values far more often than they add new ones, from
// several threads at once, so a lookup that finds its value takes no lock: the
// set is an open-addressing table of pointers to immutable elements, whose
// slots are only ever filled (release) and read (acquire). Insertion is
// serialised by the kind's mutex. A full table is replaced by one twice its
// size; the old one is kept, never freed, because a reader may still be
// probing it (it then misses a newer element at worst and retries under the
// lock). Elements are made in blocks of growing size rather than one
// allocation each, since a module's symbols bring thousands at a time.
#ifndef QLCORE_INTERNAL_QLINTERNSET_H
#define QLCORE_INTERNAL_QLINTERNSET_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include <boost/noncopyable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include "QLCore/Internal/QLHugePageAllocator.h"
#include "QLCore/QLHugePageArena.h"

namespace Quellora {

template <class T>
class QLInternSet : private boost::noncopyable {
public:
    // The one set of kind T, made on first use and kept until exit. A kind
    // whose set the library uses has its set made when the library loads.
    static QLInternSet& instance() {
        static QLInternSet* set = new QLInternSet();
        static_cast<void>(madeAtLoad_);
        return *set;
    }

    // The canonical instance equal to value; a copy of value is inserted
    // when there is none. Throws boost::lock_error when an insertion cannot
    // take the lock.
    const T& intern(const T& value) {
        const uint64_t hash = hash_value(value);
        if (const T* found = find(table_.load(std::memory_order_acquire), value, hash)) return *found;
        boost::unique_lock<boost::mutex> lock(mutex_);
        Table* table = table_.load(std::memory_order_relaxed);
        if (const T* found = find(table, value, hash)) return *found;
        // The copy carries the computed hash, so readers never write to it.
        const T* element = new (nextPlace()) T(value);
        if ((count_ + 1) * 2 > table->mask + 1) table = grow(table, (table->mask + 1) * 2);
        place(table, element, hash);
        ++count_;
        return *element;
    }

    // Makes room for `more` elements beyond those held, so that a batch
    // about to be interned grows the table once rather than once for each
    // doubling (every table replaced stays allocated).
    void reserve(std::size_t more) {
        boost::unique_lock<boost::mutex> lock(mutex_);
        Table* table = table_.load(std::memory_order_relaxed);
        std::size_t size = table->mask + 1;
        while ((count_ + more) * 2 > size) size *= 2;
        if (size > table->mask + 1) grow(table, size);
    }

private:
    struct Table {
        explicit Table(std::size_t size) : mask(size - 1), slots(allocateSlots(size)) {
            for (std::size_t i = 0; i < size; ++i) new (&slots[i]) std::atomic<const T*>(nullptr);
        }
        const std::size_t mask;
        std::atomic<const T*>* const slots;  // never given back, as the table itself
        Table* retired = nullptr;            // the table this one replaced
    };

    // A table's slots are filled in no order: one of half a huge page or
    // more is mapped on huge pages of its own, so that filling it takes one
    // page fault rather than one per 4 KiB (without huge pages, as many as
    // on the heap). Smaller ones come from the heap.
    static std::atomic<const T*>* allocateSlots(std::size_t size) {
        const std::size_t slotBytes = sizeof(std::atomic<const T*>);
        if (size > SIZE_MAX / slotBytes) throw std::bad_alloc();
        const std::size_t bytes = size * slotBytes;
        void* const slots = bytes < kHugePageBytes / 2 ? ::operator new(bytes) : QLMapHugePageBlock(bytes);
        return static_cast<std::atomic<const T*>*>(slots);
    }

    QLInternSet() : table_(new Table(64)), count_(0) {}

    // Under the lock: room for one more element, from the current block or
    // a new one twice as large (up to kLargestBlock elements).
    void* nextPlace() {
        if (blockUsed_ == blockSize_) {
            blockSize_ = blockSize_ == 0 ? kFirstBlock : std::min(blockSize_ * 2, kLargestBlock);
            // Kept for good, so cut from huge pages with other lasting
            // tables where the arena's alignment serves.
            if constexpr (alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__)
                block_ = static_cast<unsigned char*>(QLHugePageArena::allocate(sizeof(T) * blockSize_));
            else
                block_ =
                    static_cast<unsigned char*>(::operator new(sizeof(T) * blockSize_, std::align_val_t(alignof(T))));
            blockUsed_ = 0;
        }
        return block_ + sizeof(T) * blockUsed_++;
    }

    // Identifier hashes of neighbouring values differ in their low bits only;
    // mixing spreads them over the table.
    static std::size_t slotOf(uint64_t hash) {
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdULL;
        hash ^= hash >> 33;
        return static_cast<std::size_t>(hash);
    }

    static const T* find(const Table* table, const T& value, uint64_t hash) {
        for (std::size_t i = slotOf(hash) & table->mask;; i = (i + 1) & table->mask) {
            const T* element = table->slots[i].load(std::memory_order_acquire);
            if (!element) return nullptr;
            if (hash_value(*element) == hash && *element == value) return element;
        }
    }

    static void place(Table* table, const T* element, uint64_t hash) {
        std::size_t i = slotOf(hash) & table->mask;
        while (table->slots[i].load(std::memory_order_relaxed)) i = (i + 1) & table->mask;
        table->slots[i].store(element, std::memory_order_release);
    }

    // Under the lock: a larger table (a power of two) holding every element,
    // published once complete.
    Table* grow(Table* old, std::size_t size) {
        Table* table = new Table(size);
        for (std::size_t i = 0; i <= old->mask; ++i)
            if (const T* element = old->slots[i].load(std::memory_order_relaxed))
                place(table, element, hash_value(*element));
        table->retired = old;
        table_.store(table, std::memory_order_release);
        return table;
    }

    static constexpr std::size_t kFirstBlock = 16;
    static constexpr std::size_t kLargestBlock = 1024;

    std::atomic<Table*> table_;
    boost::mutex mutex_;
    std::size_t count_;
    // The block elements are being made in, and how much of it is taken.
    unsigned char* block_ = nullptr;
    std::size_t blockSize_ = 0;
    std::size_t blockUsed_ = 0;

    static QLInternSet* const madeAtLoad_;
};

template <class T>
QLInternSet<T>* const QLInternSet<T>::madeAtLoad_ = &QLInternSet<T>::instance();

}  // namespace Quellora

#endif
