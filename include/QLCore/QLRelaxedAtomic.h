// A value that threads read and write without a lock and without ordering
// any other memory: loads and stores are relaxed atomic operations, and a copy
// takes the value its source holds at that moment. Serves caches and flags
// whose every possible value is valid on its own, such as an identifier's
// cached hash.
#ifndef QLCORE_QLRELAXEDATOMIC_H
#define QLCORE_QLRELAXEDATOMIC_H

#include <atomic>

namespace Quellora {

template <class T>
class QLRelaxedAtomic {
public:
    explicit QLRelaxedAtomic(T value) : value_(value) {}
    QLRelaxedAtomic(const QLRelaxedAtomic& other) : value_(other.load()) {}
    QLRelaxedAtomic& operator=(const QLRelaxedAtomic& other) {
        store(other.load());
        return *this;
    }

    T load() const { return value_.load(std::memory_order_relaxed); }
    void store(T value) { value_.store(value, std::memory_order_relaxed); }

private:
    std::atomic<T> value_;
};

}  // namespace Quellora

#endif
