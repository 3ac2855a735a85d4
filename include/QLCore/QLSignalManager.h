// Turns POSIX signals into ordinary calls on a dispatch thread of its own: the
// installed handler only copies the signal information into a self-pipe, and
// the dispatch thread calls the listeners registered for that signal.
#ifndef QLCORE_QLSIGNALMANAGER_H
#define QLCORE_QLSIGNALMANAGER_H

#include "QLCore/QLCoreExport.h"

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

namespace Quellora {

class QLCORE_EXPORT QLSignalManager : private boost::noncopyable {
public:
    typedef boost::function<void(const siginfo_t&)> Listener;

    // The listeners of one signal and the action to put back on stop.
    class QLSignalManagerState {
    public:
        explicit QLSignalManagerState(int signal);
        virtual ~QLSignalManagerState();

        int signal_;
        struct sigaction savedAction_;
        std::vector<Listener> listeners_;
    };

    // The process-wide manager, made on first use.
    static QLSignalManager& defaultManager();

    QLSignalManager();
    virtual ~QLSignalManager();

    // Registers a listener; the first listener of a signal on a running
    // manager restarts it so that the signal's handler is installed.
    template <typename F>
    void addListener(int signal, F listener) {
        _addListener(signal, Listener(listener));
    }

    // Installs the handlers of every signal with listeners and starts the
    // dispatch thread; returns once the thread runs.
    void start();
    // Ends the dispatch thread and puts back the saved actions.
    void stop();
    bool isRunning() const { return running_.load(); }

    // Records the handler could not write because the pipe stayed full.
    static uint64_t droppedRecords();

    static bool debug_;

    static void _handleSignal(int signal, siginfo_t* info, void* context);
    void _handleSignalThread();
    void _installSigActions();
    void _restoreSigActions();
    static void _onThreadCancel(void* manager);
    void _onThreadSignal(int signal);

private:
    void _addListener(int signal, const Listener& listener);
    bool _copyListeners(int signal, std::vector<Listener>& listeners);
    void _wakeDispatchThread();

    int pipe_[2];
    std::unordered_map<int, QLSignalManagerState> registry_;
    boost::recursive_timed_mutex registryLock_;
    boost::shared_ptr<boost::thread> thread_;
    boost::mutex startStopLock_;
    boost::condition_variable started_;
    bool threadAnnounced_ = false;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<pid_t> dispatchTid_{0};
    pid_t ownerPid_ = -1;
};

}  // namespace Quellora

#endif
