// Fills a lazily loaded member of an object that threads share, once, without
// a lock per object: one bit of the object's loading byte marks a fill in
// progress, the thread that sets it fills the member without holding any
// lock, and threads that find it set wait on a small process-wide set of
// condition variables until it clears. Internal to the library.
#ifndef QLSYMBOL_QLLOADONCE_H
#define QLSYMBOL_QLLOADONCE_H

#include <atomic>
#include <cstdint>

namespace Quellora {

class QLLoadOnce {
public:
    // Unless isLoaded() is true, runs load() on exactly one of the threads
    // that ask at once; the others wait and then find the member loaded.
    // load() publishes the member (with release order) before it returns.
    // When load() throws, the bit is cleared, the exception passes to its
    // caller, and whoever asks next, when isLoaded() is still false, loads.
    // A load() that asks for the same member of the same object again
    // would wait for itself.
    template <class IsLoaded, class Load>
    static void run(std::atomic<uint8_t>& loading, uint8_t bit, IsLoaded isLoaded, Load load) {
        while (!isLoaded()) {
            uint8_t state = loading.load(std::memory_order_acquire);
            if (state & bit) {
                wait(loading, bit);
                continue;
            }
            if (!loading.compare_exchange_weak(state, uint8_t(state | bit), std::memory_order_acq_rel,
                                               std::memory_order_acquire))
                continue;
            Claim claim(loading, bit);
            // Another thread may have loaded between the test and the claim.
            if (!isLoaded()) load();
            return;
        }
    }

private:
    struct Claim {
        Claim(std::atomic<uint8_t>& loading, uint8_t bit) : loading(loading), bit(bit) {}
        ~Claim() { release(loading, bit); }
        std::atomic<uint8_t>& loading;
        uint8_t bit;
    };

    // Blocks while the bit is set.
    static void wait(std::atomic<uint8_t>& loading, uint8_t bit);
    // Clears the bit and wakes the waiters.
    static void release(std::atomic<uint8_t>& loading, uint8_t bit);
};

}  // namespace Quellora

#endif
