// A message queue of records of type T in POSIX shared memory, laid out by
// Boost.Interprocess: owner and library must use the same Boost version. The
// creating side owns the shared-memory object "/" + name and removes it; the
// other side only opens an existing one.
//
// The creator makes its object afresh, create-only and readable and writable
// by its own user alone. An opener takes only an object owned by its own
// user or by root, so another user can neither drive the library nor feed it
// a queue laid out by hand.
#ifndef QLVESKPROCESS_QLMESSAGEQUEUEBOOST_H
#define QLVESKPROCESS_QLMESSAGEQUEUEBOOST_H

#include <pthread.h>

#include <cstdint>
#include <cxxabi.h>
#include <exception>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/Internal/QLTrustedPeerFile.h"
#include "QLCore/QLLogging.h"
#include "QLMessageQueue.h"
#include "QLVeskProcess/QLVeskProcessProtocol.h"

namespace Quellora {

template <typename T>
class QLMessageQueueBoost : public QLMessageQueue<T> {
public:
    QLMessageQueueBoost(const std::string& name, uint64_t maxMessages, bool creator)
        : QLMessageQueue<T>(name), maxMessages_(maxMessages), creator_(creator), stray_(false) {}
    ~QLMessageQueueBoost() override { close(); }

    bool open() override {
        if (handle_) return true;
        namespace bi = boost::interprocess;
        try {
            if (creator_) {
                bi::message_queue::remove(this->name_.c_str());
                handle_.reset(new bi::message_queue(bi::create_only, this->name_.c_str(), maxMessages_, sizeof(T),
                                                    bi::permissions(0600)));
            } else {
                std::string refusal;
                if (!peerIsTrusted(refusal)) {
                    QL_LOG_DEBUG("failed to open message queue - " << refusal);
                    return false;
                }
                handle_.reset(new bi::message_queue(bi::open_only, this->name_.c_str()));
            }
            return true;
        } catch (const bi::interprocess_exception& e) {
            QL_LOG_DEBUG("failed to open message queue - " << e.what());
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
        }
        handle_.reset();
        return false;
    }

    bool isOpen() const override { return static_cast<bool>(handle_); }

    // Waits without limit while the queue is full.
    bool send(const T& message) override { return timedSend(message, 0); }

    // Gives up once `seconds` have passed while the queue stays full; 0 or
    // less waits without limit.
    bool timedSend(const T& message, int seconds) {
        if (!open()) return false;
        try {
            if (seconds <= 0) {
                handle_->send(&message, sizeof(T), 0);
                return true;
            }
            const boost::posix_time::ptime deadline =
                boost::posix_time::microsec_clock::universal_time() + boost::posix_time::seconds(seconds);
            return handle_->timed_send(&message, sizeof(T), 0, deadline);
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
            return false;
        }
    }

    bool receive(T& message, int seconds) override {
        stray_ = false;
        if (!open()) return false;
        namespace bi = boost::interprocess;
        unsigned char buffer[sizeof(T)];
        bi::message_queue::size_type received = 0;
        unsigned int priority = 0;
        try {
            bool got = true;
            {
                // The wait for a record is where a stop request may end the
                // thread; everywhere else it is deferred.
                CancelWindow window;
                if (seconds <= 0) {
                    handle_->receive(buffer, sizeof(buffer), received, priority);
                } else {
                    using namespace boost::posix_time;
                    const ptime now = second_clock::universal_time();
                    got = handle_->timed_receive(buffer, sizeof(buffer), received, priority,
                                                 now + boost::posix_time::seconds(seconds));
                }
            }
            if (!got) return false;
            if (!decodeVeskProcessRecord(buffer, static_cast<std::size_t>(received), message)) {
                stray_ = true;
                return false;
            }
            return true;
        } catch (const bi::interprocess_exception& e) {
            QL_LOG_DEBUG("failed to receive from message queue - " << e.what());
            return false;
        }
    }

    void close() override {
        if (handle_) {
            try {
                handle_.reset();
            } catch (const boost::interprocess::interprocess_exception& e) {
                QL_LOG_DEBUG("failed to close message queue - " << e.what());
                return;
            } catch (const abi::__forced_unwind&) {
                throw;
            } catch (...) {
            }
        }
        if (!creator_) return;
        try {
            boost::interprocess::message_queue::remove(this->name_.c_str());
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
        }
    }

    // The last receive failed on a message of the wrong length, which is
    // someone else's fault, not the queue's.
    bool lastReceiveWasStray() const { return stray_; }

private:
    // Lets a stop request through while the thread waits in the queue.
    class CancelWindow {
    public:
        CancelWindow() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous_); }
        ~CancelWindow() {
            int ignored = 0;
            pthread_setcancelstate(previous_, &ignored);
        }
        CancelWindow(const CancelWindow&) = delete;
        CancelWindow& operator=(const CancelWindow&) = delete;

    private:
        int previous_ = PTHREAD_CANCEL_ENABLE;
    };

    // The shared-memory object of a peer's queue must belong to this user or
    // to root before the queue is mapped.
    bool peerIsTrusted(std::string& refusal) const {
        const std::string& name = this->name_;
        refusal = trustedPeerFileRefusal("/dev/shm/" + (name.empty() || name[0] != '/' ? name : name.substr(1)));
        return refusal.empty();
    }

    uint64_t maxMessages_;
    bool creator_;
    bool stray_;
    boost::shared_ptr<boost::interprocess::message_queue> handle_;
};

}  // namespace Quellora

#endif
