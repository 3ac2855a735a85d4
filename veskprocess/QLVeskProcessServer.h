// The library's request server: owns the queue named after the library's
// process, and a listener thread that receives each record and hands it to
// the handlers in the order they were added.
//
// The listener is never cancelled: a thread ended inside the queue's receive
// can leave the queue's lock (in shared memory) held for ever, and with it
// every peer that sends. A stop request sets a flag and wakes the listener
// with an empty message; the listener waits for records in short slices, so
// it sees the flag within one slice even when the wake-up is lost. Handlers
// always run to their end. Errors of the queue itself make it back off and,
// after kMaxQueueErrors in a row, give up; a message of the wrong length is
// someone else's fault and is only logged.
#ifndef QLVESKPROCESS_QLVESKPROCESSSERVER_H
#define QLVESKPROCESS_QLVESKPROCESSSERVER_H

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cxxabi.h>
#include <functional>
#include <list>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/Internal/QLCaughtException.h"
#include "QLCore/DynamicClassName.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLThreadProperties.h"
#include "QLMessageQueueBoost.h"

namespace Quellora {

template <typename T>
class QLVeskProcessServer {
public:
    typedef std::function<void(const T&)> Handler;
    static constexpr uint64_t kMaxMessages = 7;
    // Queue errors in a row after which the listener gives up.
    static constexpr int kMaxQueueErrors = 10;

    explicit QLVeskProcessServer(const std::string& name) : name_(name), stopRequested_(false) {}
    virtual ~QLVeskProcessServer() {
        stopListener();
        close();
    }
    QLVeskProcessServer(const QLVeskProcessServer&) = delete;
    QLVeskProcessServer& operator=(const QLVeskProcessServer&) = delete;

    bool open() {
        if (!queue_) {
            queue_.reset(new QLMessageQueueBoost<T>(name_, kMaxMessages, true));
            QL_LOG_DEBUG("[" << name_ << "] created message queue");
        }
        return queue_->open();
    }

    bool receive(T& message, int seconds) {
        if (!open()) return false;
        if (seconds < 1) {
            const bool received = queue_->receive(message, 0);
            if (!received) QL_LOG_DEBUG("[" << name_ << "] message not received");
            return received;
        }
        const bool received = queue_->receive(message, seconds);
        if (!received)
            QL_LOG_DEBUG("[" << name_ << "] message not received before " << seconds << " second timeout expired");
        return received;
    }

    void addHandler(const Handler& handler) { handlers_.push_back(handler); }
    // Run by the listener before each wait for a record: at least once a
    // wait slice.
    void setIdleHandler(const std::function<void()>& idle) { idle_ = idle; }

    // Starts the listener; false, with no thread, when the queue cannot be
    // opened or the thread cannot be started.
    bool run() {
        if (!open()) return false;
        stopRequested_ = false;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &QLVeskProcessServer::_threadEntry, this) != 0) {
            QL_LOG_ERROR("[" << name_ << "] failed to start listener thread");
            return false;
        }
        // A previous listener is let go, not stopped.
        if (listener_) pthread_detach(*listener_);
        listener_.reset(new pthread_t(thread));
        // Logged here rather than by the listener, which touches nothing
        // shared until a request comes.
        QL_LOG_DEBUG("[" << name_ << "] started listener thread");
        return true;
    }

    // Asks the listener to stop and waits for it to end; from the listener
    // itself only lets go of the handle.
    void stopListener() {
        if (!listener_) return;
        if (!pthread_equal(*listener_, pthread_self())) {
            stopRequested_ = true;
            if (queue_) queue_->wake();
            pthread_join(*listener_, nullptr);
        } else {
            pthread_detach(*listener_);
        }
        listener_.reset();
    }

    // Why the queue could not be opened; empty when it could.
    std::string openError() const { return queue_ && !queue_->isOpen() ? queue_->openError() : std::string(); }

    void close() {
        if (!queue_) return;
        queue_->close();
        queue_.reset();
        QL_LOG_DEBUG("[" << name_ << "] destroyed message queue");
    }

    const std::string& name() const { return name_; }

protected:
    void _receiveThread() {
        // Neither setter replaces a value that is already there; samplers made
        // on other threads read the map meanwhile.
        const std::string owner = DynamicClassName(*this, true);
        UpdateCurrentThreadProperties([&owner](QLPropertyMap& properties) {
            properties.setBooleanForKey(true, KeyThreadExcludeFromProfile);
            properties.setStringForKey(owner, KeyThreadOwnerClass);
        });

        T message;
        int queueErrors = 0;
        for (;;) {
            if (stopRequested_.load()) {
                QL_LOG_DEBUG("[" << name_ << "] exiting listener thread");
                return;
            }
            if (idle_) {
                try {
                    idle_();
                } catch (...) {
                    QL_LOG_ERROR("[" << name_ << "] idle handler failed - " << QLCaughtExceptionText());
                }
            }
            if (!_waitForRecord(message)) {
                if (stopRequested_.load() || (queue_ && queue_->timedOut())) continue;
                QL_LOG_DEBUG("[" << name_ << "] message not received");
                QL_LOG_WARNING("failed to receive message");
                if (queue_ && queue_->lastReceiveWasStray()) continue;
                if (++queueErrors >= kMaxQueueErrors) {
                    QL_LOG_ERROR("[" << name_ << "] stopping listener thread after " << queueErrors
                                     << " message queue errors in a row");
                    return;
                }
                _backOff(queueErrors);
                continue;
            }
            queueErrors = 0;
            for (const Handler& handler : handlers_) {
                try {
                    if (handler) handler(message);
                } catch (const abi::__forced_unwind&) {
                    throw;
                } catch (...) {
                    // The listener serves the next request.
                    QL_LOG_ERROR("[" << name_ << "] request handler failed - " << QLCaughtExceptionText());
                }
            }
        }
    }

private:
    // How long the listener waits for a record before it looks at the stop
    // flag again.
    static constexpr long kWaitSliceMillis = 250;

    static void* _threadEntry(void* self) {
        // Nothing cancels the listener; a stray cancellation must not end it
        // inside a lock either.
        int ignored = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
        static_cast<QLVeskProcessServer*>(self)->_receiveThread();
        return nullptr;
    }

    // One slice of the wait for a record.
    bool _waitForRecord(T& message) {
        if (!open()) return false;
        const boost::posix_time::ptime deadline =
            boost::posix_time::microsec_clock::universal_time() + boost::posix_time::milliseconds(kWaitSliceMillis);
        return queue_->receiveUntil(message, deadline);
    }

    // 10 ms after the first error in a row, doubling up to one second; a stop
    // request ends the wait.
    void _backOff(int errors) {
        long millis = 10L << (errors - 1 < 7 ? errors - 1 : 7);
        if (millis > 1000) millis = 1000;
        for (long waited = 0; waited < millis && !stopRequested_.load(); waited += 10) {
            const timespec pause = {0, 10 * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }

    boost::shared_ptr<pthread_t> listener_;
    boost::shared_ptr<QLMessageQueueBoost<T>> queue_;
    std::string name_;
    std::list<Handler> handlers_;
    std::function<void()> idle_;
    std::atomic<bool> stopRequested_;
};

}  // namespace Quellora

#endif
