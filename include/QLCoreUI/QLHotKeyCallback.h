// One entry of a hotkey manager's callback lists: the call made when the
// hotkey is pressed, the object it is bound to, by which entries are found
// again for removal, and optionally what keeps that object alive for as long
// as the entry (or a call of it in progress) lasts.
#ifndef QLCOREUI_QLHOTKEYCALLBACK_H
#define QLCOREUI_QLHOTKEYCALLBACK_H

#include <functional>
#include <memory>
#include <string>

namespace Quellora {

class QLHotKeyManager;

struct QLHotKeyCallback {
    using Function = std::function<void(const QLHotKeyManager&, const std::string&)>;

    QLHotKeyCallback(const void* boundObject, Function function, std::shared_ptr<const void> keepAlive = nullptr)
        : boundObject(boundObject), function(std::move(function)), keepAlive(std::move(keepAlive)) {}

    void operator()(const QLHotKeyManager& manager, const std::string& id) const { function(manager, id); }
    // Entries bound to one object compare equal, whatever they call.
    bool operator==(const QLHotKeyCallback& other) const { return boundObject == other.boundObject; }

    const void* boundObject;
    Function function;
    std::shared_ptr<const void> keepAlive;
};

}  // namespace Quellora

#endif
