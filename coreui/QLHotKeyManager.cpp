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
    boost::lock_guard<boost::recursive_mutex> guard(lock_);
    size_t removed = 0;
    auto strip = [&](CallbackList& list) {
        const auto end = std::remove_if(list.begin(), list.end(),
                                        [&](const QLHotKeyCallback& c) { return c.boundObject == boundObject; });
        removed += static_cast<size_t>(list.end() - end);
        list.erase(end, list.end());
    };
    if (id) {
        const auto found = callbacks_.find(*id);
        if (found != callbacks_.end()) strip(found->second);
    } else {
        for (auto& entry : callbacks_) strip(entry.second);
    }
    return removed;
}

void QLHotKeyManager::_fire(const std::string& id) const {
    // A callback may change the lists on this thread (the lock is recursive):
    // look the list up again before each call, so an entry removed by an
    // earlier callback is not called.
    for (size_t i = 0;; ++i) {
        const CallbackList& list = callbacksFor(id);
        if (i >= list.size()) break;
        const QLHotKeyCallback callback = list[i];
        callback(*this, id);
    }
}

}  // namespace Quellora
