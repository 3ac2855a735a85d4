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

#include "QLCore/Internal/QLCaughtException.h"
#include "QLCore/Internal/QLTrustedPeerFile.h"
#include "QLCore/QLLogging.h"
#include "QLMessageQueue.h"
#include "QLVeskProcess/QLVeskProcessProtocol.h"

namespace Quellora {

template <typename T>
class QLMessageQueueBoost : public QLMessageQueue<T> {
public:
    QLMessageQueueBoost(const std::string& name, uint64_t maxMessages, bool creator)
        : QLMessageQueue<T>(name), maxMessages_(maxMessages), creator_(creator), stray_(false), timedOut_(false) {}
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
                    openError_ = refusal;
                    QL_LOG_DEBUG("failed to open message queue - " << refusal);
                    return false;
                }
                handle_.reset(new bi::message_queue(bi::open_only, this->name_.c_str()));
            }
            return true;
        } catch (const bi::interprocess_exception& e) {
            openError_ = e.what();
            QL_LOG_DEBUG("failed to open message queue - " << e.what());
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
            openError_ = QLCaughtExceptionText();
            QL_LOG_DEBUG("failed to open message queue - " << openError_);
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
        if (seconds <= 0) return _receive(message, nullptr);
        using namespace boost::posix_time;
        const ptime deadline = second_clock::universal_time() + boost::posix_time::seconds(seconds);
        return _receive(message, &deadline);
    }

    // Waits for the next record until `deadline` (UTC); false when none came
    // in time, with timedOut() true.
    bool receiveUntil(T& message, const boost::posix_time::ptime& deadline) { return _receive(message, &deadline); }

    // Wakes a receiver with an empty message, without waiting: a full queue
    // wakes it anyway.
    void wake() {
        if (!handle_) return;
        try {
            const char nothing = 0;
            handle_->try_send(&nothing, 0, 0);
        } catch (...) {
            QL_LOG_DEBUG("failed to wake the receiver - " << QLCaughtExceptionText());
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
                QL_LOG_DEBUG("failed to close message queue - " << QLCaughtExceptionText());
                return;
            }
        }
        if (!creator_) return;
        try {
            boost::interprocess::message_queue::remove(this->name_.c_str());
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
            QL_LOG_DEBUG("failed to remove message queue - " << QLCaughtExceptionText());
        }
    }

    // The last receive failed on a message of the wrong length, which is
    // someone else's fault, not the queue's.
    bool lastReceiveWasStray() const { return stray_; }
    // Why the last open failed.
    const std::string& openError() const { return openError_; }
    // The last receive found no message before its deadline.
    bool timedOut() const { return timedOut_; }

private:
    bool _receive(T& message, const boost::posix_time::ptime* deadline) {
        stray_ = false;
        timedOut_ = false;
        if (!open()) return false;
        namespace bi = boost::interprocess;
        unsigned char buffer[sizeof(T)];
        bi::message_queue::size_type received = 0;
        unsigned int priority = 0;
        try {
            if (!deadline) {
                handle_->receive(buffer, sizeof(buffer), received, priority);
            } else if (!handle_->timed_receive(buffer, sizeof(buffer), received, priority, *deadline)) {
                timedOut_ = true;
                return false;
            }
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
    bool timedOut_;
    std::string openError_;
    boost::shared_ptr<boost::interprocess::message_queue> handle_;
};

}  // namespace Quellora

#endif
