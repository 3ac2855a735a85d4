// The set of processes running on this machine, for a client that shows
// them: refreshed on demand or on a timer of its own, it tells its observers
// each time the set has changed.
#ifndef QLPROFILE_QLPROCESSLIST_H
#define QLPROFILE_QLPROCESSLIST_H

#include "QLProfile/QLProfileExport.h"

#include <mutex>

#include "QLCore/QLDelegate.h"
#include "QLCore/QLTimer.h"
#include "QLProfile/QLProcess.h"

namespace Quellora {

class QLPROFILE_EXPORT QLProcessList {
public:
    typedef QLProcess::ProcessIdSet ProcessIdSet;

    // Empty and stopped: nothing happens until update or
    // setAutoUpdateInterval.
    QLProcessList();
    // Stops the timer and waits for an update its thread is running. Not to
    // be called from an observer on the timer's thread.
    virtual ~QLProcessList();
    QLProcessList(const QLProcessList&) = delete;
    QLProcessList& operator=(const QLProcessList&) = delete;

    // Refreshes the processes of this machine and takes the running ones;
    // when the set has changed, notifies updateDelegate (after releasing the
    // list's lock) and answers true. An exception leaves the set as it was.
    virtual bool update();
    // Updates every `seconds` on the timer's thread (a tick that meets an
    // update running on another thread leaves the work to it); 0 or less
    // stops that.
    virtual void setAutoUpdateInterval(double seconds);
    // The timer's interval, also while it is stopped (1.0 at first).
    virtual double autoUpdateInterval() const;
    // Replaces the contents of `ids` with the list's ids.
    virtual void getProcessIds(ProcessIdSet& ids) const;

    // Observers of a change, called with this list.
    QLDelegate1<const QLProcessList&> updateDelegate;

private:
    bool _handleUpdateTimerExpire(QLTimer& timer);
    // The update under the guard's lock, which it releases before notifying.
    bool updateAndNotify(std::unique_lock<std::recursive_mutex>& guard);

    mutable std::recursive_mutex lock_;
    ProcessIdSet processIds_;
    QLTimer updateTimer_;
};

}  // namespace Quellora

#endif
