// An open-addressing hash table of plain slots for the call tree's look-ups
// made once per sample or frame: linear probing, grown to twice its size at
// three quarters full (every slot is fresh memory, dear in a virtual
// machine, so the table stays small at the cost of a few longer probes), its
// slots on huge pages once large, nothing allocated for a key seen before.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "QLCore/Internal/QLHugePageAllocator.h"

namespace Quellora {

// Slot gives `uint64_t hash() const` of its key, `bool used() const` (false
// for a value-initialised slot) and `bool sameKey(const Slot&) const`.
template <typename Slot>
class QLOpenAddressTable {
public:
    QLOpenAddressTable() : slots_(1024), used_(0) {}

    // The slot holding the probe's key, with found true; else the slot the
    // probe is now copied into, with found false, for the caller to fill.
    // A reference is good until the next call.
    Slot& findOrAdd(const Slot& probe, bool& found) {
        if (4 * (used_ + 1) > 3 * slots_.size()) grow();
        Slot& slot = slots_[position(probe)];
        found = slot.used();
        if (!found) {
            slot = probe;
            ++used_;
        }
        return slot;
    }

    void clear() {
        if (used_ == 0) return;
        std::fill(slots_.begin(), slots_.end(), Slot());
        used_ = 0;
    }

private:
    std::size_t position(const Slot& probe) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = static_cast<std::size_t>(probe.hash()) & mask;
        while (slots_[at].used() && !slots_[at].sameKey(probe)) at = (at + 1) & mask;
        return at;
    }

    void grow() {
        Slots old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.used()) slots_[position(slot)] = slot;
    }

    // Slots of a huge page and more go on huge pages: one page fault then
    // fills what would take hundreds. A smaller table stays on the heap: a
    // huge page is zeroed whole at its first touch, and here that costs as
    // much for 2 MiB as the small pages' faults for 1 MiB.
    typedef std::vector<Slot, QLHugePageAllocator<Slot>> Slots;
    Slots slots_;
    std::size_t used_;
};

}  // namespace Quellora
