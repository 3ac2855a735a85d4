#include "QLCoreUI/QLHotKeyManagerClient.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "QLCore/QLException.h"
#include "QLCore/QLInstallLayout.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLHotKeyProtocol.h"

namespace Quellora {

namespace {

constexpr int CONNECT_ATTEMPTS = 10;
constexpr auto CONNECT_PAUSE = std::chrono::milliseconds(30);
// A daemon that still runs but has not made its queue yet (a loaded
// machine) is waited for beyond the attempts, up to this long in all: a
// client that gives up never gets hotkeys for the rest of its process.
constexpr auto CONNECT_LIMIT = std::chrono::seconds(10);

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// Reads one errno value written by a child whose exec failed; false at end of
// file (the exec succeeded and closed the pipe).
bool readExecError(int fd, int& error) {
    for (;;) {
        const ssize_t n = ::read(fd, &error, sizeof error);
        if (n == static_cast<ssize_t>(sizeof error)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

void reap(int pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

QLHotKeyManagerClient::QLHotKeyManagerClient() : daemonPath_(GetBinaryDirectory() + "qlhotkeyd") {
    if (!FileExists(daemonPath_)) {
        QL_LOG_ERROR("Unable to launch qlhotkeyd - binary not found at " << daemonPath_);
        return;
    }
    std::lock_guard<std::mutex> starting(startLock_);
    _start();
}

void QLHotKeyManagerClient::_start() {
    // A queue of this user that a daemon still serves belongs to another
    // front end (this client has no daemon now): say so and leave it alone.
    // One that nobody serves was left by a daemon that has ended.
    const int existing = _openQueue();
    if (existing != -1) {
        const int serving = pingHotKeyQueue(existing, HOTKEY_PING_LIMIT);
        if (serving > 0) {
            QL_LOG_ERROR("hotkeys are held by another process: qlhotkeyd PID "
                         << serving << " serves the hotkey queue - no hotkeys in this process");
            return;
        }
        ::msgctl(existing, IPC_RMID, nullptr);
    }
    int lifeline[2];
    int execReport[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0) QL_THROW("pipe() failed (" << errno << ")");
    if (::pipe2(execReport, O_CLOEXEC) != 0) {
        const int error = errno;
        closeQuietly(lifeline[0]);
        closeQuietly(lifeline[1]);
        QL_THROW("pipe() failed (" << error << ")");
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        for (int fd : {lifeline[0], lifeline[1], execReport[0], execReport[1]}) closeQuietly(fd);
        QL_THROW("fork() failed (" << error << ")");
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on: the parent may have other
        // threads. The daemon's standard input is the read end of the
        // lifeline, which this process alone holds the write end of.
        if (::dup2(lifeline[0], STDIN_FILENO) >= 0) {
            char* const argv[] = {const_cast<char*>(daemonPath_.c_str()), nullptr};
            ::execv(daemonPath_.c_str(), argv);
        }
        const int error = errno;
        ssize_t ignored = ::write(execReport[1], &error, sizeof error);
        (void)ignored;
        ::_exit(255);
    }
    closeQuietly(lifeline[0]);
    closeQuietly(execReport[1]);
    lifelineFd_ = lifeline[1];
    int execError = 0;
    const bool execFailed = readExecError(execReport[0], execError);
    closeQuietly(execReport[0]);
    if (execFailed) {
        QL_LOG_ERROR("execvp() failed (" << execError << ")");
        reap(pid);
        closeQuietly(lifelineFd_);
        lifelineFd_ = -1;
        return;
    }
    daemonPid_ = pid;

    bool connected = false;
    const auto giveUp = std::chrono::steady_clock::now() + CONNECT_LIMIT;
    for (int attempt = 1;; ++attempt) {
        const int queue = _openQueue();
        queueId_ = queue;
        if (queue == -1) {
            QL_LOG_DEBUG("unable to access message queue (" << errno << ")");
        } else {
            hotkey_request_t ping;
            const size_t size = encodeHotKeyRequest(HOTKEY_PING, 0, std::string(), std::string(), ping);
            const int result = _sendMessage(HOTKEY_PING, &ping, size);
            if (result > 0 && result == pid) {
                QL_LOG_DEBUG("successfully connected to qlhotkeyd - PID " << pid);
                connected = true;
                break;
            }
            QL_LOG_DEBUG("incorrect daemon PID (" << result << ")");
        }
        if (daemonPid_ == -1) break;  // the daemon has ended: nobody will answer
        QL_LOG_DEBUG("failed to connect to qlhotkeyd - retry " << attempt << " of " << CONNECT_ATTEMPTS);
        if (attempt >= CONNECT_ATTEMPTS &&
            (queue != -1 || _daemonEnded() || std::chrono::steady_clock::now() >= giveUp))
            break;
        std::this_thread::sleep_for(CONNECT_PAUSE);
    }
    if (connected) {
        listenerQueue_ = queueId_.load();
        listener_ = std::make_unique<std::thread>([this] { _listen(); });
    } else {
        // A queue whose daemon is not our child is never used.
        queueId_ = -1;
        QL_LOG_ERROR("failed to connect to qlhotkeyd");
    }
}

QLHotKeyManagerClient::~QLHotKeyManagerClient() {
    const int pid = daemonPid_.exchange(-1);
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        reap(pid);
        // Nobody serves its queue any more: gone, it does not hold up the
        // next client, which would first wait for an answer on it.
        if (listenerQueue_.load() != -1) ::msgctl(listenerQueue_.load(), IPC_RMID, nullptr);
    }
    closeQuietly(lifelineFd_);
    lifelineFd_ = -1;
    queueId_ = -1;
    _stopListener();
}

void QLHotKeyManagerClient::_stopListener() {
    if (!listener_) return;
    // The listener waits for an event on a queue nobody serves any more: an
    // empty event wakes it, and it finds the queue id cleared. When the queue
    // is gone or full, its receive returns by itself.
    hotkey_event_t wake;
    encodeHotKeyEvent(std::string(), wake);
    ::msgsnd(listenerQueue_.load(), &wake, HOTKEY_EVENT_BODY, IPC_NOWAIT);
    if (listener_->get_id() == std::this_thread::get_id()) {
        // A callback that uses the client restarts it from the listener
        // itself, which ends once the callback returns.
        listener_->detach();
    } else {
        listener_->join();
    }
    listener_.reset();
    listenerQueue_ = -1;
}

void QLHotKeyManagerClient::_ensureDaemon() const {
    if (daemonPid_.load() != -1 && !_daemonEnded()) return;
    if (!FileExists(daemonPath_)) return;
    std::lock_guard<std::mutex> starting(startLock_);
    if (daemonPid_.load() != -1) return;  // started again by another thread
    // The connection's state belongs to the client whatever the caller's
    // view of it: even a query starts the daemon again.
    auto* self = const_cast<QLHotKeyManagerClient*>(this);
    closeQuietly(self->lifelineFd_);
    self->lifelineFd_ = -1;
    queueId_ = -1;
    self->_stopListener();
    self->_start();
}

int QLHotKeyManagerClient::_openQueue() const {
    const key_t key = ::ftok(daemonPath_.c_str(), HOTKEY_QUEUE_PROJECT);
    if (key == -1) return -1;
    const int queue = ::msgget(key, 0);
    if (queue == -1) return -1;
    // Key presses and requests travel on this queue: only one that this user
    // made and owns is trusted with them.
    struct msqid_ds state;
    if (::msgctl(queue, IPC_STAT, &state) != 0) return -1;
    const uid_t self = ::geteuid();
    if (state.msg_perm.uid != self || state.msg_perm.cuid != self) {
        QL_LOG_DEBUG("message queue " << queue << " belongs to user " << state.msg_perm.uid << " - not used");
        errno = EACCES;
        return -1;
    }
    return queue;
}

bool QLHotKeyManagerClient::_daemonEnded() const {
    const int pid = daemonPid_.load();
    if (pid == -1) return true;
    int status = -1;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    if (result == 0) return false;
    if (result == pid) {
        QL_LOG_ERROR("hotkey daemon exited with status " << status);
        // Its queue is left behind: gone, it wakes the listener and leaves
        // the key free for the next daemon.
        if (listenerQueue_.load() != -1) ::msgctl(listenerQueue_.load(), IPC_RMID, nullptr);
    } else {
        const int error = errno;
        QL_LOG_ERROR("unable to get hotkey daemon status - " << std::strerror(error));
    }
    daemonPid_ = -1;
    queueId_ = -1;
    return true;
}

int QLHotKeyManagerClient::_sendMessage(long type, const void* message, size_t bodySize) const {
    if (daemonPid_.load() == -1) {
        QL_LOG_WARNING("no hotkey daemon - unable to send message " << type);
        return -1;
    }
    if (_daemonEnded()) return -1;
    const int queue = queueId_.load();
    while (::msgsnd(queue, message, bodySize, 0) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        QL_LOG_WARNING("unable to send message " << type << " - " << std::strerror(error));
        return -2;
    }
    // The reply is polled for, so that a daemon that ends before it answers
    // (or a stale queue nobody serves) does not hold the caller for ever. A
    // daemon answers within microseconds; the pause grows from there.
    hotkey_reply_t reply;
    auto pause = std::chrono::microseconds(20);
    for (;;) {
        const ssize_t n = ::msgrcv(queue, &reply, HOTKEY_REPLY_BODY, type | HOTKEY_REPLY_BIT, IPC_NOWAIT);
        if (n == static_cast<ssize_t>(HOTKEY_REPLY_BODY)) return reply.result;
        const int error = n < 0 ? errno : EBADMSG;
        if (error == ENOMSG || error == EINTR) {
            if (_daemonEnded()) return -1;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(2000));
            continue;
        }
        // The queue was removed while waiting (a newer daemon replaced it).
        if (error == EIDRM || error == EINVAL) return -3;
        QL_LOG_WARNING("msgrcv failure - " << std::strerror(error));
        return -3;
    }
}

void QLHotKeyManagerClient::_listen() {
    QL_LOG_DEBUG("hotkey daemon listener thread started");
    const int queue = listenerQueue_;
    hotkey_event_t event;
    while (queueId_.load() != -1) {
        const ssize_t n = ::msgrcv(queue, &event, HOTKEY_EVENT_BODY, HOTKEY_EVENT_TYPE, 0);
        if (n == static_cast<ssize_t>(HOTKEY_EVENT_BODY)) {
            if (queueId_.load() == -1) break;
            // Called without the lock (a callback may wait for a thread that
            // registers a hotkey); a removal still waits for a call of what
            // it removed.
            _fire(hotKeyFieldText(event.id, sizeof event.id));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int error = n < 0 ? errno : EBADMSG;
        QL_LOG_WARNING("hotkey daemon callback msgrcv failure - " << std::strerror(error));
        break;
    }
    QL_LOG_DEBUG("hotkey daemon listener thread exited");
}

bool QLHotKeyManagerClient::addHotKey(const std::string& keyName, bool shift, bool ctrl, bool alt, bool meta,
                                      const std::string& id) {
    _ensureDaemon();
    hotkey_request_t request;
    const size_t size = encodeHotKeyRequest(HOTKEY_ADD, hotKeyFlags(shift, ctrl, alt, meta), keyName, id, request);
    return _sendMessage(HOTKEY_ADD, &request, size) == 1;
}

bool QLHotKeyManagerClient::isHotKeyValid(const std::string& keyName, bool shift, bool ctrl, bool alt,
                                          bool meta) const {
    _ensureDaemon();
    hotkey_request_t request;
    const size_t size =
        encodeHotKeyRequest(HOTKEY_IS_VALID, hotKeyFlags(shift, ctrl, alt, meta), keyName, std::string(), request);
    return _sendMessage(HOTKEY_IS_VALID, &request, size) > 0;
}

bool QLHotKeyManagerClient::removeHotKey(const std::string& id) {
    _ensureDaemon();
    hotkey_request_t request;
    const size_t size = encodeHotKeyRequest(HOTKEY_REMOVE, 0, std::string(), id, request);
    return _sendMessage(HOTKEY_REMOVE, &request, size) > 0;
}

void QLHotKeyManagerClient::removeAllHotKeys() {
    _ensureDaemon();
    hotkey_request_t request;
    const size_t size = encodeHotKeyRequest(HOTKEY_REMOVE_ALL, 0, std::string(), std::string(), request);
    _sendMessage(HOTKEY_REMOVE_ALL, &request, size);
}

bool QLHotKeyManagerClient::isActive() const {
    _ensureDaemon();
    const int pid = daemonPid_.load();
    if (pid == -1) return false;
    int status = -1;
    // A daemon that has ended is reaped here and forgotten, so its process id
    // (which another process may take) is never signalled.
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped != pid && IsProcessRunning(pid)) {
        hotkey_request_t request;
        const size_t size = encodeHotKeyRequest(HOTKEY_IS_ACTIVE, 0, std::string(), std::string(), request);
        if (_sendMessage(HOTKEY_IS_ACTIVE, &request, size) > 0) return true;
        QL_LOG_WARNING("failed to send message to qlhotkeyd PID=" << pid);
        return false;
    }
    QL_LOG_WARNING("qlhotkeyd PID=" << pid << " but process does not appear to exist");
    if (reaped == pid) {
        daemonPid_ = -1;
        queueId_ = -1;
    }
    return false;
}

}  // namespace Quellora
