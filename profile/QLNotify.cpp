/*
 * Keeps a notifier's active flag and the errors and warnings of its session, and turns known
 * warning ids into text. The session errors are used under sessionErrorsLock_, so one thread may
 * report while another reads.
 */
#include "QLProfile/QLNotify.h"

#include <cstdlib>

#include "QLCore/QLLogging.h"
#include "QLProfile/QLProfileErrorIds.h"

namespace Quellora {

// The presence of the variable is what counts; an empty value also turns it on. Read once at
// start-up.
bool QLNotify::notifyDebug_ = std::getenv("QL_NOTIFY_DEBUG") != nullptr;

QLNotify::QLNotify() : active_(false) {}

QLNotify::~QLNotify() = default;

// Knows no error text itself, so the result is false whatever the id; an id without "Error" in it
// is also logged.
bool QLNotify::getErrorMessage(std::ostream&, const std::string& id) const {
    if (id.find("Error") == std::string::npos) QL_LOG_ERROR_STACK("invalid error id: " << id);
    return false;
}

// True means text was written; for other ids out stays untouched. An id without "Warning" is
// logged but still looked up.
bool QLNotify::getWarningMessage(std::ostream& out, const std::string& id) const {
    if (id.find("Warning") == std::string::npos) QL_LOG_ERROR_STACK("invalid warning id: " << id);
    if (id == QLNotifyWarningBufferOverflow) {
        out << "Process exit notification driver buffer overflow detected - symbol \n"
               "information may be incomplete. Please try sampling again or increase \n"
               "the size of the notify driver task exit buffer.";
    } else if (id == QLNotifyWarningBufferCorrupt) {
        out << "Process exit notification driver buffer corruption detected - symbol \n"
               "information may be incomplete. Please submit a bug report or email \n"
            << SupportContactAddress() << ".";
    } else {
        return false;
    }
    return true;
}

bool QLNotify::isActive() const { return active_.load(); }

void QLNotify::getSessionErrors(QLErrorManager& errors, bool append) const {
    // A copy first: `errors` may be anyone's, and no other lock is taken
    // while the session errors are held.
    QLErrorManager session;
    {
        std::lock_guard<std::mutex> guard(sessionErrorsLock_);
        session += sessionErrors_;
    }
    // With append false the old contents go, so the caller gets the session's entries alone.
    if (!append) errors.clear();
    errors += session;
}

void QLNotify::clearSessionErrors() {
    std::lock_guard<std::mutex> guard(sessionErrorsLock_);
    sessionErrors_.clear();
}

void QLNotify::setSessionErrorId(const std::string& id) {
    std::lock_guard<std::mutex> guard(sessionErrorsLock_);
    sessionErrors_.setErrorId(id);
}

void QLNotify::setSessionWarningId(const std::string& id) {
    std::lock_guard<std::mutex> guard(sessionErrorsLock_);
    sessionErrors_.setWarningId(id);
}

}  // namespace Quellora
