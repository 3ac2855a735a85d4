// Observer delegates: an owner keeps a list of callables and calls all of them
// when something happens. The list is guarded by a recursive lock and the
// observers are called outside it, on a snapshot, on the notifying thread.
#ifndef QLCORE_QLDELEGATE_H
#define QLCORE_QLDELEGATE_H

#include <cxxabi.h>

#include <exception>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/function.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "QLCore/QLLogging.h"

namespace Quellora {

template <typename F>
class QLDelegateBase {
public:
    typedef F Function;

    QLDelegateBase() {}
    virtual ~QLDelegateBase() {}
    QLDelegateBase(const QLDelegateBase&) = delete;
    QLDelegateBase& operator=(const QLDelegateBase&) = delete;

    // Appends a copy of f; the same callable may be added more than once.
    void addObserver(const F& f) {
        boost::lock_guard<boost::recursive_mutex> guard(lock_);
        observers_.push_back(f);
    }

    // Erases every stored observer that holds a callable of exactly g's type
    // comparing equal to g (a bound member function: same member, same object,
    // same bound values).
    template <typename G>
    void removeObserver(const G& g) {
        boost::lock_guard<boost::recursive_mutex> guard(lock_);
        for (;;) {
            auto it = observers_.begin();
            while (it != observers_.end() && !(*it == g)) ++it;
            if (it == observers_.end()) break;
            observers_.erase(it);
        }
    }

protected:
    // A copy of the list, taken under the lock.
    std::vector<F> _snapshot() {
        boost::lock_guard<boost::recursive_mutex> guard(lock_);
        return observers_;
    }

private:
    boost::recursive_mutex lock_;
    std::vector<F> observers_;
};

template <typename A>
class QLDelegate1 : public QLDelegateBase<boost::function<void(A)>> {
public:
    QLDelegate1() {}
    ~QLDelegate1() override {}

    virtual void notifyObservers(A a) {
        const auto observers = this->_snapshot();
        for (const auto& f : observers) {
            try {
                f(a);
            } catch (const std::exception& e) {
                QL_LOG_ERROR("caught exception during delegate callback - " << e.what());
            } catch (abi::__forced_unwind&) {
                throw;  // thread cancellation must go on unwinding
            } catch (...) {
                QL_LOG_ERROR("caught exception during delegate callback");
            }
        }
    }
};

template <typename A, typename B>
class QLDelegate2 : public QLDelegateBase<boost::function<void(A, B)>> {
public:
    QLDelegate2() {}
    ~QLDelegate2() override {}

    virtual void notifyObservers(A a, B b) {
        const auto observers = this->_snapshot();
        for (const auto& f : observers) {
            try {
                f(a, b);
            } catch (const std::exception& e) {
                QL_LOG_ERROR("caught exception during delegate callback - " << e.what());
            } catch (abi::__forced_unwind&) {
                throw;  // thread cancellation must go on unwinding
            } catch (...) {
                QL_LOG_ERROR("caught exception during delegate callback");
            }
        }
    }
};

}  // namespace Quellora

#endif
