// Fixed-size notes handed from code that may run inside a signal handler to
// a thread that may do anything: a bounded queue of 64-bit values in which
// adding takes no lock and allocates nothing (a handler may interrupt the
// same thread half-way through an add, or through a take), and one taker at
// a time reads the notes back in the order their adds began. A note that
// finds the queue full is only counted.
#ifndef QLVESKPROCESS_QLSIGNALSAFENOTES_H
#define QLVESKPROCESS_QLSIGNALSAFENOTES_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Quellora {

template <std::size_t Capacity>
class QLSignalSafeNotes {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "the capacity is a power of two");
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "adding must not take a lock");

public:
    constexpr QLSignalSafeNotes() = default;
    QLSignalSafeNotes(const QLSignalSafeNotes&) = delete;
    QLSignalSafeNotes& operator=(const QLSignalSafeNotes&) = delete;

    // Async-signal-safe; false when the queue was full.
    bool add(uint64_t value) {
        uint64_t position = nextAdd_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[position % Capacity];
            const int64_t ahead = static_cast<int64_t>(cell.lap.load(std::memory_order_acquire) - fillable(position));
            if (ahead == 0) {
                if (nextAdd_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    cell.value.store(value, std::memory_order_relaxed);
                    cell.lap.store(fillable(position) + 1, std::memory_order_release);
                    return true;
                }
            } else if (ahead < 0) {
                // The taker has not yet emptied the cell of the lap before.
                dropped_.fetch_add(1, std::memory_order_relaxed);
                return false;
            } else {
                position = nextAdd_.load(std::memory_order_relaxed);
            }
        }
    }

    // Takes the notes added so far, oldest first, up to one whose add has
    // not finished yet; `take(value)` gets each. Not for signal handlers;
    // callers take turns. Answers how many notes were dropped since the
    // last take.
    template <typename Take>
    uint64_t takeAll(Take take) {
        for (;;) {
            const uint64_t position = nextTake_.load(std::memory_order_relaxed);
            Cell& cell = cells_[position % Capacity];
            if (cell.lap.load(std::memory_order_acquire) != fillable(position) + 1) break;
            const uint64_t value = cell.value.load(std::memory_order_relaxed);
            cell.lap.store(fillable(position) + Capacity, std::memory_order_release);
            nextTake_.store(position + 1, std::memory_order_relaxed);
            take(value);
        }
        return dropped_.exchange(0, std::memory_order_relaxed);
    }

private:
    // Cell i may take the note of position p when its lap is p - i (zero
    // for the first lap, so that the queue needs no initialisation beyond
    // zeros), and gives it up when its lap is one more.
    static constexpr uint64_t fillable(uint64_t position) { return position - position % Capacity; }

    struct Cell {
        std::atomic<uint64_t> lap{0};
        std::atomic<uint64_t> value{0};
    };

    Cell cells_[Capacity] = {};
    std::atomic<uint64_t> nextAdd_{0};
    std::atomic<uint64_t> nextTake_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace Quellora

#endif
