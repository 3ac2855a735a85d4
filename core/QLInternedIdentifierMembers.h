// The members of QLInternedIdentifier that reach a kind's interning set,
// defined here so that the sets are instantiated inside the library only: a
// kind's source file includes this header.
#ifndef QLCORE_QLINTERNEDIDENTIFIERMEMBERS_H
#define QLCORE_QLINTERNEDIDENTIFIERMEMBERS_H

#include <atomic>
#include <cstdint>

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include "QLCore/Internal/QLInternSet.h"
#include "QLCore/QLInternedIdentifier.h"

namespace Quellora {

template <class Derived>
const Derived& QLInternedIdentifier<Derived>::unique(const Derived& value) {
    // The canonical instance the calling thread interned last: a value made
    // and then handed on, interned again by each holder (a record and its
    // object, a child id and its parent), is known by its address alone.
    // Canonical instances are never destroyed, so no other object ever has
    // that address. Held as a number, so that the compiler does not take
    // the answer for the argument, which may be a caller's temporary.
    static thread_local std::uintptr_t last __attribute__((tls_model("initial-exec"))) = 0;
    if (reinterpret_cast<std::uintptr_t>(&value) != last)
        last = reinterpret_cast<std::uintptr_t>(&QLInternSet<Derived>::instance().intern(value));
    return *reinterpret_cast<const Derived*>(last);
}

template <class Derived>
void QLInternedIdentifier<Derived>::reserveUnique(std::size_t more) {
    QLInternSet<Derived>::instance().reserve(more);
}

template <class Derived>
const Derived& QLInternedIdentifier<Derived>::invalid() {
    static const Derived& invalidInstance = unique(Derived());
    return invalidInstance;
}

template <class Derived>
template <class Make>
const Derived& QLInternedIdentifier<Derived>::current(Make make) {
    // One-time initialisation that a failure leaves undone, so that the next
    // call tries again.
    static std::atomic<Derived*> made{nullptr};
    static boost::mutex& initLock = *new boost::mutex();
    Derived* instance = made.load(std::memory_order_acquire);
    if (!instance) {
        boost::unique_lock<boost::mutex> lock(initLock);
        instance = made.load(std::memory_order_relaxed);
        if (!instance) {
            instance = const_cast<Derived*>(&make());
            made.store(instance, std::memory_order_release);
        }
    }
    // The flag is not part of the set's hash or of value equality, so
    // setting it on the canonical instance leaves the set consistent.
    instance->current_.store(true);
    return *instance;
}

}  // namespace Quellora

#endif
