// The hotkey daemon's side of the hotkey queue: creates the installation's
// queue, performs each request of the front end's client on the X11 hotkey
// manager it owns, and forwards every press of a registered hotkey to the
// client as an event.
#ifndef QLCOREUI_QLHOTKEYMANAGERSERVER_H
#define QLCOREUI_QLHOTKEYMANAGERSERVER_H

#include "QLCoreUI/QLCoreUIExport.h"

#include <atomic>
#include <memory>
#include <string>

namespace Quellora {

class QLHotKeyManager;
class QLHotKeyManagerLinux;

class QLCOREUI_EXPORT QLHotKeyManagerServer {
public:
    // Opens the X display through its manager; no queue yet.
    QLHotKeyManagerServer();
    // Removes the queue and ungrabs every key.
    virtual ~QLHotKeyManagerServer();
    QLHotKeyManagerServer(const QLHotKeyManagerServer&) = delete;
    QLHotKeyManagerServer& operator=(const QLHotKeyManagerServer&) = delete;

    // Creates the queue and serves it until it fails for good. A queue left
    // by a daemon that has ended is replaced; one that a running daemon
    // still serves (another process's hotkeys) is left alone. False when no
    // queue could be made.
    bool run();

    // Sends the event of a press of `id`; never waits.
    void _hotkeyCallback(const QLHotKeyManager& manager, const std::string& id) const;

    int queueId() const { return queueId_.load(); }
    const std::string& daemonPath() const { return daemonPath_; }
    std::shared_ptr<QLHotKeyManager> manager() const;

private:
    // The reply to one request (type and body as received).
    int _serve(long type, const void* body, size_t size);

    std::shared_ptr<QLHotKeyManagerLinux> manager_;
    std::atomic<int> queueId_{-1};
    std::string daemonPath_;
};

}  // namespace Quellora

#endif
