#include "QLProfile/QLProcessList.h"

#include <boost/bind/bind.hpp>
#include <mutex>

#include "QLCore/QLSystemId.h"

namespace Quellora {

QLProcessList::QLProcessList() : processIds_(11), updateTimer_(1.0, true) {
    updateTimer_.delegate().addObserver(
        boost::bind(&QLProcessList::_handleUpdateTimerExpire, this, boost::placeholders::_1));
}

QLProcessList::~QLProcessList() {
    // Ends the timer's thread first, after any update it is inside, so that
    // nothing reaches the fields once they start to go.
    updateTimer_.cancel();
}

bool QLProcessList::update() {
    std::unique_lock<std::recursive_mutex> guard(lock_);
    return updateAndNotify(guard);
}

bool QLProcessList::updateAndNotify(std::unique_lock<std::recursive_mutex>& guard) {
    ProcessIdSet ids(11);
    QLProcess::getProcessIdsForSystem(QLSystemId::currentSystemId(), ids, true, true, false);
    bool equal = ids.size() == processIds_.size();
    for (ProcessIdSet::const_iterator it = processIds_.begin(); equal && it != processIds_.end(); ++it)
        equal = ids.count(*it) != 0;
    if (equal) return false;
    processIds_.swap(ids);
    // Observers run without the list's lock: what they call may take the
    // locks of the process model, which an update takes under it.
    guard.unlock();
    updateDelegate.notifyObservers(*this);
    return true;
}

void QLProcessList::setAutoUpdateInterval(double seconds) {
    updateTimer_.cancel();
    updateTimer_.setInterval(seconds);
    if (seconds > 0.0) updateTimer_.start();
}

double QLProcessList::autoUpdateInterval() const { return updateTimer_.interval(); }

void QLProcessList::getProcessIds(ProcessIdSet& ids) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ids = processIds_;
}

bool QLProcessList::_handleUpdateTimerExpire(QLTimer& /*timer*/) {
    // An update running on another thread does this tick's work. Not
    // waiting for it keeps the timer's thread free to end when that
    // update's observers change the interval or destroy the list.
    std::unique_lock<std::recursive_mutex> guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) return false;
    return updateAndNotify(guard);
}

}  // namespace Quellora
