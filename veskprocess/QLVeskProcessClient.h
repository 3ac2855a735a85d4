// A reply channel to a peer: opens the queue the peer made (never makes or
// removes it) and sends records on it. A send gives up after
// kSendTimeLimitSeconds while the peer's queue stays full, so a peer that
// never reads cannot hold up the sender.
#ifndef QLVESKPROCESS_QLVESKPROCESSCLIENT_H
#define QLVESKPROCESS_QLVESKPROCESSCLIENT_H

#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLCore/QLLogging.h"
#include "QLMessageQueueBoost.h"

namespace Quellora {

template <typename T>
class QLVeskProcessClient {
public:
    static constexpr uint64_t kMaxMessages = 7;
    static constexpr int kSendTimeLimitSeconds = 1;

    explicit QLVeskProcessClient(const std::string& name) : name_(name) {}
    virtual ~QLVeskProcessClient() {
        if (!queue_) return;
        queue_->close();
        queue_.reset();
        QL_LOG_DEBUG("[" << name_ << "] destroyed message queue");
    }
    QLVeskProcessClient(const QLVeskProcessClient&) = delete;
    QLVeskProcessClient& operator=(const QLVeskProcessClient&) = delete;

    bool open() {
        if (!queue_) {
            queue_.reset(new QLMessageQueueBoost<T>(name_, kMaxMessages, false));
            QL_LOG_DEBUG("[" << name_ << "] created message queue");
        }
        return queue_->open();
    }

    bool send(const T& message) {
        if (!queue_) return false;
        const bool sent = queue_->timedSend(message, kSendTimeLimitSeconds);
        if (!sent) QL_LOG_ERROR("[" << name_ << "] failed to send message");
        return sent;
    }

    const std::string& name() const { return name_; }

private:
    boost::shared_ptr<QLMessageQueueBoost<T>> queue_;
    std::string name_;
};

}  // namespace Quellora

#endif
