/*
 * Runs the daemon's side of the hotkey queue: takes one request at a time from a System V message
 * queue, carries it out on the X11 manager and replies on the same queue. Key presses take their
 * own path: an added hotkey has a callback that the manager's listener thread runs, and it queues
 * an event with the hotkey's id. Both threads share the queue id, which is -1 while there is no
 * queue to send on.
 */
#include "QLCoreUI/QLHotKeyManagerServer.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "Linux/QLHotKeyManagerLinux.h"
#include "QLCore/QLInstallLayout.h"
#include "QLCore/QLLogging.h"
#include "QLHotKeyProtocol.h"

namespace Quellora {

namespace {

constexpr int REMOVAL_RETRIES = 10;
constexpr auto REMOVAL_PAUSE = std::chrono::milliseconds(250);

// Laid out as msgrcv needs it, with the long type first; the sizes passed and returned count the
// body alone.
struct ServerMessage {
    long type;
    unsigned char body[HOTKEY_SERVER_BODY];
};

}  // namespace

QLHotKeyManagerServer::QLHotKeyManagerServer()
    : manager_(std::make_shared<QLHotKeyManagerLinux>()), daemonPath_(GetBinaryDirectory() + "qlhotkeyd") {}

QLHotKeyManagerServer::~QLHotKeyManagerServer() {
    // Cleared before the queue goes, so a press handled after this is dropped instead of sent to a
    // removed queue. The removal also wakes a client blocked in msgrcv.
    const int queue = queueId_.exchange(-1);
    if (queue != -1) ::msgctl(queue, IPC_RMID, nullptr);
    manager_->removeAllHotKeys();
}

std::shared_ptr<QLHotKeyManager> QLHotKeyManagerServer::manager() const { return manager_; }

// Blocks while serving. False means that no queue was set up; true means that serving began and a
// receive error later ended it.
bool QLHotKeyManagerServer::run() {
    const key_t key = ::ftok(daemonPath_.c_str(), HOTKEY_QUEUE_PROJECT);
    if (key == -1) {
        QL_LOG_ERROR("failed to create message queue (" << errno << ")");
        return false;
    }
    const int earlier = ::msgget(key, 0);
    if (earlier != -1) {
        // Replacing a queue that a daemon still serves would silently take
        // the hotkeys of the front end that started it.
        const int serving = pingHotKeyQueue(earlier, HOTKEY_PING_LIMIT);
        if (serving > 0) {
            QL_LOG_ERROR("hotkeys are held by another process: qlhotkeyd PID " << serving
                                                                               << " serves the hotkey queue");
            return false;
        }
        ::msgctl(earlier, IPC_RMID, nullptr);
    }
    // Only this user may use the queue: whoever can write to it can grab
    // keys on this user's display, and whoever can read it sees the presses.
    const int queue = ::msgget(key, IPC_CREAT | IPC_EXCL | 0600);
    if (queue == -1) {
        QL_LOG_ERROR("failed to create message queue (" << errno << ")");
        return false;
    }
    queueId_ = queue;

    int removals = 0;
    int failure = 0;
    ServerMessage request;
    for (;;) {
        // Lowest type first, requests only; an oversized request is cut to
        // the buffer and then answered as malformed.
        const ssize_t n = ::msgrcv(queue, &request, sizeof request.body, -HOTKEY_MAX_REQUEST_TYPE, MSG_NOERROR);
        if (n < 0) {
            failure = errno;
            if (failure == EINTR) continue;
            // Nine removals are retried, with pauses of 2.25 seconds in all, and the tenth ends
            // the loop. Messages received in between do not reset the count, and EINTR does not
            // add to it.
            if (failure == EIDRM && ++removals <= REMOVAL_RETRIES - 1) {
                QL_LOG_DEBUG("msgrcv failure - queue was removed, retrying (" << removals << " of " << REMOVAL_RETRIES
                                                                              << ")");
                std::this_thread::sleep_for(REMOVAL_PAUSE);
                continue;
            }
            break;
        }
        hotkey_reply_t reply;
        std::memset(&reply, 0, sizeof reply);
        // The client receives by its request's type with this bit set, so it takes neither events
        // nor answers to another kind of request.
        reply.type = request.type | HOTKEY_REPLY_BIT;
        reply.result = _serve(request.type, request.body, static_cast<size_t>(n));
        if (::msgsnd(queue, &reply, HOTKEY_REPLY_BODY, IPC_NOWAIT) != 0) {
            QL_LOG_ERROR("msgsnd failure (" << errno << ")");
        }
    }
    QL_LOG_ERROR("msgrcv failure - " << std::strerror(failure));
    return true;
}

int QLHotKeyManagerServer::_serve(long type, const void* body, size_t size) {
    QLHotKeyRequest request;
    if (!decodeHotKeyRequest(type, body, size, request)) {
        QL_LOG_WARNING("ignoring unknown message type: " << type << " (" << size << " bytes)");
        // Clients count only positive results as success, so this reads as a refusal.
        return -1;
    }
    QLHotKeyManagerLinux& manager = *manager_;
    const QLHotKeyCallback forward(this,
                                   [this](const QLHotKeyManager& m, const std::string& id) { _hotkeyCallback(m, id); });
    switch (request.type) {
        // A starting client accepts the queue only if this equals the process id of the child it
        // forked.
        case HOTKEY_PING: return static_cast<int>(::getpid());
        case HOTKEY_ADD: {
            boost::lock_guard<boost::recursive_mutex> guard(manager.lock());
            // Drops the entry of an earlier add with the same id; otherwise adding an id twice
            // would send two events per press. The removal waits for a running call while the lock
            // is held, so _hotkeyCallback must not take that lock.
            manager.removeCallbacks(this, &request.id);
            manager.callbacks()[request.id].push_back(forward);
            return manager.addHotKey(request.keyName, request.shift(), request.ctrl(), request.alt(), request.meta(),
                                     request.id)
                       ? 1
                       : 0;
        }
        case HOTKEY_IS_VALID:
            return manager.isHotKeyValid(request.keyName, request.shift(), request.ctrl(), request.alt(),
                                         request.meta())
                       ? 1
                       : 0;
        case HOTKEY_REMOVE: {
            boost::lock_guard<boost::recursive_mutex> guard(manager.lock());
            manager.removeCallbacks(this, &request.id);
            return manager.removeHotKey(request.id) ? 1 : 0;
        }
        case HOTKEY_REMOVE_ALL: {
            boost::lock_guard<boost::recursive_mutex> guard(manager.lock());
            manager.removeAllHotKeys();
            manager.removeCallbacks(this);
            return 1;
        }
        case HOTKEY_IS_ACTIVE: return manager.isActive() ? 1 : 0;
        default: return -1;
    }
}

void QLHotKeyManagerServer::_hotkeyCallback(const QLHotKeyManager&, const std::string& id) const {
    const int queue = queueId_.load();
    // Before run() has made the queue, or once destruction has begun, the press is dropped.
    if (queue == -1) return;
    hotkey_event_t event;
    encodeHotKeyEvent(id, event);
    // Never waits: a full queue must not stall the X listener.
    if (::msgsnd(queue, &event, HOTKEY_EVENT_BODY, IPC_NOWAIT) != 0) {
        QL_LOG_ERROR("msgsnd failure (" << errno << ")");
    }
}

}  // namespace Quellora
