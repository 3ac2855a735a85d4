#include "QLCore/QLSignalManager.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>

#include <boost/bind/bind.hpp>
#include <boost/chrono/duration.hpp>

#include "QLCore/QLLogging.h"
#include "QLCore/Internal/QLFileDescriptor.h"

namespace Quellora {

static_assert(sizeof(siginfo_t) == 128, "one pipe record is one siginfo_t of 128 bytes");

bool QLSignalManager::debug_ = std::getenv("QL_DEBUG_SIGNAL_MANAGER") != nullptr;

namespace {

const size_t RECORD_SIZE = sizeof(siginfo_t);
// A full pipe is retried this often (yielding in between) before the handler
// drops the record: the handler must never spin, and it may run on the very
// thread that drains the pipe.
const int HANDLER_WRITE_ATTEMPTS = 8;

// Read by the signal handler: the write end of the default manager's pipe.
std::atomic<int> handlerWriteFd{-1};
std::atomic<uint64_t> droppedCount{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

}  // namespace

QLSignalManager::QLSignalManagerState::QLSignalManagerState(int signal) : signal_(signal) {
    std::memset(&savedAction_, 0, sizeof savedAction_);
}

QLSignalManager::QLSignalManagerState::~QLSignalManagerState() {}

QLSignalManager& QLSignalManager::defaultManager() {
    static QLSignalManager manager;
    static const bool published = [] {
        handlerWriteFd.store(manager.pipe_[1]);
        return true;
    }();
    (void)published;
    return manager;
}

QLSignalManager::QLSignalManager() {
    pipe_[0] = pipe_[1] = -1;
    if (::pipe(pipe_) != 0) {
        QL_LOG_ERROR("failed to create pipe - " << std::strerror(errno));
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    for (int i = 0; i < 2; ++i) {
        const int fd = pipe_[i];
        const int status = ::fcntl(fd, F_GETFL);
        if (status == -1) {
            QL_LOG_ERROR("failed to get pipe[" << i << "] status flags - " << std::strerror(errno));
        } else if (::fcntl(fd, F_SETFL, status | O_NONBLOCK) == -1) {
            QL_LOG_ERROR("failed to set pipe[" << i << "] status flags - " << std::strerror(errno));
        } else {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags == -1) {
                QL_LOG_ERROR("failed to get pipe[" << i << "] file descriptor flags - " << std::strerror(errno));
            } else if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1) {
                QL_LOG_ERROR("failed to set pipe[" << i << "] file descriptor flags - " << std::strerror(errno));
            } else {
                continue;
            }
        }
        ::close(pipe_[0]);
        ::close(pipe_[1]);
        pipe_[0] = pipe_[1] = -1;
        return;
    }
}

QLSignalManager::~QLSignalManager() { stop(); }

uint64_t QLSignalManager::droppedRecords() { return droppedCount.load(); }

void QLSignalManager::_addListener(int signal, const Listener& listener) {
    bool restart = false;
    {
        boost::lock_guard<boost::recursive_timed_mutex> guard(registryLock_);
        auto it = registry_.find(signal);
        if (it == registry_.end()) {
            QLSignalManagerState state(signal);
            ::sigaction(signal, nullptr, &state.savedAction_);
            it = registry_.emplace(signal, state).first;
        }
        restart = it->second.listeners_.empty() && running_.load();
        it->second.listeners_.push_back(listener);
    }
    // The restart runs without the registry lock, so the dispatch thread that
    // stop waits for can always finish copying a listener list.
    if (!restart) return;
    if (dispatchTid_.load() == ::gettid()) {
        // A listener registering on the dispatch thread: that thread cannot
        // be stopped from itself, so only the new signal's handler is added.
        boost::lock_guard<boost::mutex> guard(startStopLock_);
        _installSigActions();
    } else {
        stop();
        start();
    }
}

void QLSignalManager::start() {
    boost::unique_lock<boost::mutex> lock(startStopLock_);
    if (thread_) return;
    if (pipe_[0] < 0) {
        QL_LOG_ERROR("cannot dispatch signals without the signal pipe");
        return;
    }
    _installSigActions();
    stopRequested_.store(false);
    threadAnnounced_ = false;
    try {
        thread_.reset(new boost::thread(boost::bind(&QLSignalManager::_handleSignalThread, this)));
    } catch (...) {
        _restoreSigActions();
        throw;
    }
    ownerPid_ = ::getpid();
    running_.store(true);
    while (!threadAnnounced_) started_.wait(lock);
}

void QLSignalManager::stop() {
    boost::unique_lock<boost::mutex> lock(startStopLock_);
    if (!thread_) return;
    if (::getpid() != ownerPid_) {
        // A forked copy of the process: the dispatch thread lives only in the
        // parent. Forget it without touching its handle.
        new boost::shared_ptr<boost::thread>(thread_);
        thread_.reset();
        running_.store(false);
    } else if (thread_->get_id() != boost::this_thread::get_id()) {
        stopRequested_.store(true);
        _wakeDispatchThread();
        thread_->join();
        thread_.reset();
        running_.store(false);
    }
    _restoreSigActions();
}

// A record of zeros (no signal has number 0) makes the dispatch thread look
// at the stop request. When the pipe is full the thread has records to read
// and sees the request after the current one.
void QLSignalManager::_wakeDispatchThread() {
    siginfo_t wake;
    std::memset(&wake, 0, sizeof wake);
    writeFully(pipe_[1], &wake, RECORD_SIZE);
}

void QLSignalManager::_installSigActions() {
    boost::lock_guard<boost::recursive_timed_mutex> guard(registryLock_);
    for (auto& entry : registry_) {
        QLSignalManagerState& state = entry.second;
        if (!state.listeners_.empty()) {
            if (debug_)
                QL_LOG_DEBUG("installing handler for signal #" << state.signal_ << " - " << ::strsignal(state.signal_));
            struct sigaction action;
            std::memset(&action, 0, sizeof action);
            action.sa_sigaction = &QLSignalManager::_handleSignal;
            action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
            sigemptyset(&action.sa_mask);
            ::sigaction(state.signal_, &action, nullptr);
        } else {
            ::sigaction(state.signal_, nullptr, &state.savedAction_);
        }
    }
}

void QLSignalManager::_restoreSigActions() {
    boost::lock_guard<boost::recursive_timed_mutex> guard(registryLock_);
    for (auto& entry : registry_) {
        QLSignalManagerState& state = entry.second;
        if (state.listeners_.empty()) continue;
        if (debug_)
            QL_LOG_DEBUG("restoring handler for signal #" << state.signal_ << " - " << ::strsignal(state.signal_));
        ::sigaction(state.signal_, &state.savedAction_, nullptr);
    }
}

void QLSignalManager::_handleSignal(int, siginfo_t* info, void*) {
    const int savedErrno = errno;
    const int fd = handlerWriteFd.load(std::memory_order_relaxed);
    bool written = false;
    if (fd >= 0) {
        // A record is no larger than PIPE_BUF, so the pipe takes it whole
        // or not at all. writeFully only calls write: async-signal-safe.
        for (int attempt = 0; attempt < HANDLER_WRITE_ATTEMPTS; ++attempt) {
            if (writeFully(fd, info, RECORD_SIZE)) {
                written = true;
                break;
            }
            if (errno != EAGAIN) break;
            ::sched_yield();
        }
    }
    if (!written) droppedCount.fetch_add(1, std::memory_order_relaxed);
    errno = savedErrno;
}

// Copies the listeners of a signal. Gives up (answering false) when a stop is
// requested while the registry lock is taken elsewhere.
bool QLSignalManager::_copyListeners(int signal, std::vector<Listener>& listeners) {
    boost::unique_lock<boost::recursive_timed_mutex> lock(registryLock_, boost::defer_lock);
    while (!lock.try_lock_for(boost::chrono::milliseconds(10)))
        if (stopRequested_.load()) return false;
    const auto it = registry_.find(signal);
    if (it != registry_.end()) listeners = it->second.listeners_;
    return true;
}

void QLSignalManager::_handleSignalThread() {
    if (debug_) QL_LOG_DEBUG("started signal handler thread " << ::gettid());
    {
        boost::lock_guard<boost::mutex> guard(startStopLock_);
        threadAnnounced_ = true;
        dispatchTid_.store(::gettid());
        started_.notify_all();
    }
    const int fd = pipe_[0];
    uint64_t droppedSeen = droppedCount.load();
    siginfo_t record;
    unsigned char* const bytes = reinterpret_cast<unsigned char*>(&record);
    while (!stopRequested_.load()) {
        size_t have = 0;
        while (have < RECORD_SIZE) {
            struct pollfd readable = {fd, POLLIN, 0};
            ::poll(&readable, 1, -1);
            if (have == 0 && stopRequested_.load()) break;
            const ssize_t n = ::read(fd, bytes + have, RECORD_SIZE - have);
            if (n > 0) {
                have += static_cast<size_t>(n);
            } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            } else {
                if (debug_) QL_LOG_ERROR("read() of pipe failed - " << (n == 0 ? "end of file" : std::strerror(errno)));
                have = 0;
                if (n == 0) stopRequested_.store(true);  // nobody can write any more
            }
        }
        if (have < RECORD_SIZE) break;

        const uint64_t dropped = droppedCount.load();
        if (dropped != droppedSeen) {
            QL_LOG_WARNING("dropped " << (dropped - droppedSeen) << " signal records while the signal pipe was full");
            droppedSeen = dropped;
        }
        const int signal = record.si_signo;
        if (signal == 0) continue;  // a wake-up record
        if (debug_) QL_LOG_DEBUG("received signal #" << signal << " - " << ::strsignal(signal));

        std::vector<Listener> listeners;
        if (!_copyListeners(signal, listeners)) break;
        for (const Listener& listener : listeners) {
            try {
                listener(record);
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                // Dropped without a log entry, as callers of the manager
                // expect; the other listeners still hear of the signal.
            }
        }
    }
    dispatchTid_.store(0);
    _onThreadCancel(this);
}

void QLSignalManager::_onThreadCancel(void*) {
    if (debug_) QL_LOG_DEBUG("exiting signal handler thread " << ::gettid());
}

void QLSignalManager::_onThreadSignal(int) {}

}  // namespace Quellora
