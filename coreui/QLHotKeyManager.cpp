#include "QLCoreUI/QLHotKeyManager.h"

#include <algorithm>

#include "QLCoreUI/QLHotKeyManagerClient.h"

namespace Quellora {

namespace {

// The front end's manager; released when the process exits, which stops the
// daemon of a client.
std::shared_ptr<QLHotKeyManager>& storedDefaultManager() {
    static std::shared_ptr<QLHotKeyManager> manager;
    return manager;
}

}  // namespace

QLHotKeyManager::QLHotKeyManager() = default;

QLHotKeyManager::~QLHotKeyManager() = default;

std::shared_ptr<QLHotKeyManager> QLHotKeyManager::defaultManager() {
    std::shared_ptr<QLHotKeyManager>& manager = storedDefaultManager();
    if (!manager) manager = std::make_shared<QLHotKeyManagerClient>();
    return manager;
}

const QLHotKeyManager::CallbackList& QLHotKeyManager::callbacksFor(const std::string& id) const {
    static const CallbackList empty;
    const auto found = callbacks_.find(id);
    return found == callbacks_.end() ? empty : found->second;
}

size_t QLHotKeyManager::removeCallbacks(const void* boundObject, const std::string* id) {
    return removeCallbacksIf([boundObject](const QLHotKeyCallback& c) { return c.boundObject == boundObject; }, id);
}

size_t QLHotKeyManager::removeCallbacksIf(const std::function<bool(const QLHotKeyCallback&)>& matches,
                                          const std::string* id) {
    std::vector<const void*> removed;
    // The removed entries go only after the wait: what keeps their objects
    // alive is released on this thread.
    CallbackList dropped;
    {
        boost::lock_guard<boost::recursive_mutex> guard(lock_);
        auto strip = [&](CallbackList& list) {
            const auto end =
                std::stable_partition(list.begin(), list.end(), [&](const QLHotKeyCallback& c) { return !matches(c); });
            for (auto entry = end; entry != list.end(); ++entry) {
                removed.push_back(entry->boundObject);
                dropped.push_back(std::move(*entry));
            }
            list.erase(end, list.end());
        };
        if (id) {
            const auto found = callbacks_.find(*id);
            if (found != callbacks_.end()) strip(found->second);
        } else {
            for (auto& entry : callbacks_) strip(entry.second);
        }
    }
    _waitForCalls(removed);
    return removed.size();
}

void QLHotKeyManager::removeAllCallbacks() {
    removeCallbacksIf([](const QLHotKeyCallback&) { return true; });
}

void QLHotKeyManager::_waitForCalls(const std::vector<const void*>& removed) const {
    if (removed.empty()) return;
    std::unique_lock<std::mutex> guard(callLock_);
    // A callback that removes itself (or another entry) on the listener
    // thread does not wait for its own call.
    callEnded_.wait(guard, [&] {
        return calling_ == nullptr || callingThread_ == std::this_thread::get_id() ||
               std::find(removed.begin(), removed.end(), calling_) == removed.end();
    });
}

void QLHotKeyManager::_fire(const std::string& id) const {
    CallbackList calls;
    {
        boost::lock_guard<boost::recursive_mutex> guard(lock_);
        calls = callbacksFor(id);
    }
    for (QLHotKeyCallback& call : calls) {
        {
            // An entry removed since the copy (by an earlier callback or by
            // another thread) is not called any more; one still listed is
            // marked as being called before the lock goes, so its removal
            // waits for the call.
            boost::lock_guard<boost::recursive_mutex> guard(lock_);
            const CallbackList& current = callbacksFor(id);
            if (std::find(current.begin(), current.end(), call) == current.end()) continue;
            std::lock_guard<std::mutex> calling(callLock_);
            calling_ = call.boundObject;
            callingThread_ = std::this_thread::get_id();
        }
        call(*this, id);
        // Released before the removal that waits for this call returns.
        call = QLHotKeyCallback(nullptr, nullptr);
        {
            std::lock_guard<std::mutex> calling(callLock_);
            calling_ = nullptr;
        }
        callEnded_.notify_all();
    }
}

}  // namespace Quellora
