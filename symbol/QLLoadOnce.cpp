#include "QLLoadOnce.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace Quellora {

namespace {

// Waiters are rare (two threads asking for the same member at the same
// moment), so a few stripes keyed by the loading byte's address suffice.
struct Stripe {
    std::mutex mutex;
    std::condition_variable changed;
};

constexpr std::size_t kStripes = 16;

// Never destroyed: members may still load while the process exits.
Stripe* stripes() {
    static Stripe* const all = new Stripe[kStripes];
    return all;
}

Stripe& stripeFor(const std::atomic<uint8_t>& loading) {
    const std::size_t key = std::hash<const void*>()(&loading);
    return stripes()[(key >> 4) % kStripes];
}

const bool kStripesMade = (stripes(), true);

}  // namespace

void QLLoadOnce::wait(std::atomic<uint8_t>& loading, uint8_t bit) {
    Stripe& stripe = stripeFor(loading);
    std::unique_lock<std::mutex> lock(stripe.mutex);
    stripe.changed.wait(lock, [&] { return (loading.load(std::memory_order_acquire) & bit) == 0; });
}

void QLLoadOnce::release(std::atomic<uint8_t>& loading, uint8_t bit) {
    Stripe& stripe = stripeFor(loading);
    {
        // Cleared under the stripe's mutex, so a waiter cannot test the bit
        // and then miss the wake-up.
        std::lock_guard<std::mutex> lock(stripe.mutex);
        loading.fetch_and(uint8_t(~bit), std::memory_order_release);
    }
    stripe.changed.notify_all();
}

}  // namespace Quellora
