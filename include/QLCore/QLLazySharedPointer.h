// A shared pointer whose value a function makes on the first read, so that a
// static one costs nothing at start-up; a value given before the first read
// takes its place and the function never runs. Reads and writes of the one
// object are serialised.
#ifndef QLCORE_QLLAZYSHAREDPOINTER_H
#define QLCORE_QLLAZYSHAREDPOINTER_H

#include <mutex>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

namespace Quellora {

template <class T>
class QLLazySharedPointer {
public:
    typedef boost::shared_ptr<T> (*Maker)();

    // Constant: a static one needs no initialisation at load.
    constexpr explicit QLLazySharedPointer(Maker maker) : maker_(maker) {}
    QLLazySharedPointer(const QLLazySharedPointer&) = delete;

    // The value, made now when nothing made or gave it before. Stays valid
    // until the next write.
    const boost::shared_ptr<T>& get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        // A maker that throws runs again on the next read.
        if (maker_) {
            value_ = maker_();
            maker_ = nullptr;
        }
        return value_;
    }
    operator const boost::shared_ptr<T>&() const { return get(); }
    explicit operator bool() const { return static_cast<bool>(get()); }
    T& operator*() const { return *get(); }
    T* operator->() const { return get().get(); }

    QLLazySharedPointer& operator=(const boost::shared_ptr<T>& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        maker_ = nullptr;
        value_ = value;
        return *this;
    }
    template <class Y>
    void reset(Y* value) {
        *this = boost::shared_ptr<T>(value);
    }
    void reset() { *this = boost::shared_ptr<T>(); }

private:
    mutable std::mutex mutex_;
    mutable Maker maker_;
    mutable boost::shared_ptr<T> value_;
};

}  // namespace Quellora

#endif
