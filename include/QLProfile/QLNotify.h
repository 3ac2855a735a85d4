// The task-exit notifier: while it is active the notify kernel driver records
// every task that ends, so that samples of tasks that ended during a
// recording still resolve once it stops. This base holds the state every
// notifier shares (its state lock, the active flag, the ids of the current
// session's errors and warnings) and the texts of the notifier's warnings;
// the platform's notifier implements start, stop and abort.
//
// Locks: the state lock is the implementation's, held for the whole of its
// start, stop and abort. The active flag is atomic and the session errors
// have a lock of their own, taken only around each access and never while
// waiting for anything else, so isActive and getSessionErrors never wait for
// a stop in progress. Order: the state lock before the session-errors lock.
#ifndef QLPROFILE_QLNOTIFY_H
#define QLPROFILE_QLNOTIFY_H

#include "QLProfile/QLProfileExport.h"

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>

#include "QLCore/QLBoostConfig.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "QLCore/QLErrorManager.h"
#include "QLCore/QLErrorMessageProvider.h"

namespace Quellora {

class QLPROFILE_EXPORT QLNotify : public QLErrorMessageProvider, private boost::noncopyable {
public:
    // Set when the library loads from the presence of QL_NOTIFY_DEBUG (any
    // value, the empty one included); offered to clients, read by nothing.
    static bool notifyDebug_;

    // The process's one notifier, made by the platform's notifier on first
    // use and kept until the process exits.
    static boost::shared_ptr<QLNotify>& defaultNotify();

    // Destroys the session errors and the state lock only.
    ~QLNotify() override;

    // Knows no error id.
    bool getErrorMessage(std::ostream& out, const std::string& id) const override;
    // The texts of the buffer-overflow and buffer-corruption warnings, lines
    // separated by a newline, none after the last.
    bool getWarningMessage(std::ostream& out, const std::string& id) const override;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool abort() = 0;
    virtual bool isActive() const;
    // Clears `errors` unless append, then adds the session's ids to it.
    virtual void getSessionErrors(QLErrorManager& errors, bool append) const;

protected:
    // A recursive state lock (Boost.Thread's thread_resource_error when it
    // cannot be made), not active, no session errors.
    QLNotify();

    boost::recursive_mutex& stateLock() { return stateLock_; }
    void setActive(bool active) { active_.store(active); }
    // The implementation's access to the session errors.
    void clearSessionErrors();
    void setSessionErrorId(const std::string& id);
    void setSessionWarningId(const std::string& id);

private:
    boost::recursive_mutex stateLock_;
    std::atomic<bool> active_;
    mutable std::mutex sessionErrorsLock_;
    QLErrorManager sessionErrors_;
};

}  // namespace Quellora

#endif
