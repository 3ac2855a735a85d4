// The front end's hotkey manager: starts the hotkey daemon as a child,
// forwards every operation to it over the installation's hotkey queue and
// calls the callbacks of each press the daemon reports, on a listener thread
// of its own. A daemon that has ended (killed, or gone with its X server) is
// started again on the next operation. The hotkeys of an installation belong
// to one process of a user at a time: while another process's daemon serves
// the queue, this client says so and stays without daemon.
#ifndef QLCOREUI_QLHOTKEYMANAGERCLIENT_H
#define QLCOREUI_QLHOTKEYMANAGERCLIENT_H

#include "QLCoreUI/QLCoreUIExport.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "QLCoreUI/QLHotKeyManager.h"

namespace Quellora {

class QLCOREUI_EXPORT QLHotKeyManagerClient : public QLHotKeyManager {
public:
    // Starts the daemon and connects; throws QLException when no child
    // process can be made. Without the daemon's file, when the daemon does
    // not answer, or when another process's daemon serves the queue, the
    // client is inactive.
    QLHotKeyManagerClient();
    // Kills and reaps the daemon, then ends the listener.
    ~QLHotKeyManagerClient() override;

    bool addHotKey(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta,
                   const std::string& id) override;
    bool isHotKeyValid(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta) const override;
    bool isActive() const override;
    bool removeHotKey(const std::string& id) override;
    void removeAllHotKeys() override;

    // The daemon's process id, or -1.
    int daemonProcessId() const { return daemonPid_.load(); }
    // The queue's identifier, or -1.
    int queueId() const { return queueId_.load(); }
    const std::string& daemonPath() const { return daemonPath_; }

    // Sends the request `message` (type and body of `bodySize` bytes) and
    // waits for its reply: the daemon's result, or -1 (no daemon, or it has
    // ended), -2 (not sent), -3 (no reply received).
    int _sendMessage(long type, const void* message, size_t bodySize) const;

private:
    // Starts the daemon, connects and starts the listener (or leaves the
    // client without daemon, saying why).
    void _start();
    // Before an operation: starts the daemon again when it has ended.
    void _ensureDaemon() const;
    // Ends the listener of the last connection.
    void _stopListener();
    void _listen();
    // The daemon has ended (or cannot be asked): reaps it, logs, forgets it.
    // Answers false when the daemon still runs.
    bool _daemonEnded() const;
    // A queue of this installation made by this user, or -1.
    int _openQueue() const;

    mutable std::atomic<int> queueId_{-1};
    mutable std::atomic<int> daemonPid_{-1};
    std::unique_ptr<std::thread> listener_;
    std::atomic<int> listenerQueue_{-1};  // the queue the listener reads
    std::string daemonPath_;
    // The daemon's standard input is the other end: it ends when this
    // process (or this client) goes away.
    int lifelineFd_ = -1;
    // Serialises starting the daemon (the constructor, restarts).
    mutable std::mutex startLock_;
};

}  // namespace Quellora

#endif
