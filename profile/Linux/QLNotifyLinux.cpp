/*
 * Runs sessions that collect task exit records from the kernel driver. Starting opens the buffer,
 * launches a read thread and then enables the driver; stopping disables it, flushes the buffer,
 * joins the thread and evaluates the records, while aborting drops them. The state lock guards the
 * session as a whole, and the thread lock serves just the handshake at thread start. Thread and
 * notifier share a ReadSession, so a thread that cannot be joined in time can be left behind with
 * its own buffer while the notifier goes on with a new one.
 */
#include "QLProfile/QLNotifyLinux.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include <boost/chrono/duration.hpp>

#include "Linux/QLTaskExitRecordsLinux.h"
#include "QLCore/Internal/QLCaughtException.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLProfile/QLProfileErrorIds.h"

namespace Quellora {

namespace {

const char* const ReadThreadBodyName = "void Quellora::QLNotifyLinux::_readBufferThreadBody()";
// Bounds how long stop and abort wait for the read thread, as they hold the state lock meanwhile.
constexpr int JoinSeconds = 10;

}  // namespace

// What one read thread works with: the buffer it copies (shared, so that a
// thread left running keeps it alive), whether its session still runs, and
// the latch the thread sets once it runs.
struct QLNotifyLinux::ReadSession {
    explicit ReadSession(const boost::shared_ptr<QLDriverBufferSimple>& buffer) : buffer(buffer) {}
    const boost::shared_ptr<QLDriverBufferSimple> buffer;
    // Atomic because the stopping thread clears it while the read loop tests it, with no lock in
    // common.
    std::atomic<bool> running{true};
    bool started = false;  // under the thread lock; set once, never cleared
};

boost::shared_ptr<QLNotify>& QLNotify::defaultNotify() {
    static boost::shared_ptr<QLNotify> notify;
    // A construction that throws leaves the flag unset: the next call tries again.
    static std::once_flag made;
    std::call_once(made, [] { notify.reset(new QLNotifyLinux()); });
    return notify;
}

// An early return leaves filesystem_ and buffer_ empty. The other methods take that as nothing to
// do, so start then reports success without a session.
QLNotifyLinux::QLNotifyLinux() : driver_(QLNotifyDriverLinux::defaultDriver()) {
    if (!driver_ || !driver_->isAvailable()) return;
    if (!driver_->isLoaded() && !driver_->load(std::vector<std::string>())) return;
    if (!driver_->init()) return;
    if (!driver_->filesystem()) return;
    filesystem_ = driver_->filesystem();
    buffer_.reset(new QLDriverBufferSimple(filesystem_));
}

QLNotifyLinux::~QLNotifyLinux() {
    // A read thread still running keeps its session and buffer; it must
    // not come back to this object.
    if (readThread_) readThread_->detach();
}

// The driver is asked first, then this class's own id, then the base.
bool QLNotifyLinux::getErrorMessage(std::ostream& out, const std::string& id) const {
    if (driver_ && driver_->getErrorMessage(out, id)) return true;
    if (id == QLNotifyLinuxErrorFailedToStop) {
        out << "Failed to stop monitoring of exit notifications.";
        return true;
    }
    return QLNotify::getErrorMessage(out, id);
}

bool QLNotifyLinux::getWarningMessage(std::ostream& out, const std::string& id) const {
    if (driver_ && driver_->getWarningMessage(out, id)) return true;
    return QLNotify::getWarningMessage(out, id);
}

const char* QLNotifyLinux::_getTagName(uint64_t tag) { return QLTaskExitRecordsLinux::tagName(tag); }

bool QLNotifyLinux::start() {
    boost::recursive_mutex::scoped_lock state(stateLock());
    // A second start during a running session changes nothing and reports success.
    if (isActive() || !filesystem_ || !buffer_) return true;
    clearSessionErrors();
    try {
        if (!buffer_->open()) {
            buffer_->close();
            QL_LOG_ERROR("failed to open buffer.");
            QL_LOG_ERROR("Please check that the kernel drivers are installed properly");
            return false;
        }
    } catch (...) {
        // The buffer is closed on both ways out, a refused open and a thrown one, so that a later
        // start finds it closed.
        buffer_->close();
        throw;
    }
    const boost::shared_ptr<ReadSession> session(new ReadSession(buffer_));
    session_ = session;
    // Set before the thread exists. Should the thread fail at once, its abort waits for the state
    // lock held here and so cannot be overwritten by this line.
    setActive(true);
    readThread_.reset(new boost::thread([this, session] { _readBufferThreadBody(session); }));
    {
        // The flag is tested under the lock and in a loop, so neither a notification sent before
        // the wait nor a spurious wakeup does harm.
        boost::mutex::scoped_lock latch(threadLock_);
        while (!session->started) threadCondition_.wait(latch);
    }
    // Enabled last, when the read thread is known to run, so that the first records already have a
    // reader.
    if (!filesystem_->writeInt<int32_t>("enable", 1)) {
        QL_LOG_ERROR("failed to enable monitoring of task exits");
        return false;
    }
    QL_LOG_DEBUG("start monitoring task exits");
    return true;
}

// Copies until a read returns 0 or less, or the session stops running. Reads of 4096, 512 and 0
// bytes make three rounds and a normal end, which returns from inside the try block.
void QLNotifyLinux::_readBufferThreadBody(const boost::shared_ptr<ReadSession>& session) {
    try {
        {
            boost::mutex::scoped_lock latch(threadLock_);
            session->started = true;
        }
        threadCondition_.notify_all();
        int n = 0;
        do {
            n = session->buffer->read();
            if (n < 0) {
                QL_LOG_WARNING("QLNotifyLinux failed to read task exit data (" << n << ")");
            } else {
                QL_LOG_DEBUG("QLNotifyLinux read " << n << " bytes of task exit data");
            }
        } while (n > 0 && session->running.load());
        return;
    } catch (const QLException& e) {
        QL_LOG_ERROR("Caught QLException in " << ReadThreadBodyName << ": " << e.what());
        QL_LOG_MESSAGE("   at " << e.file << ":" << e.line);
        if (!e.callstack.empty()) {
            QL_LOG_MESSAGE("Stack Trace: ");
            e.printStackTrace();
        }
    } catch (const std::exception& e) {
        QL_LOG_ERROR("Caught exception in " << ReadThreadBodyName << ": " << e.what());
    } catch (...) {
        QL_LOG_ERROR("Caught unknown exception in " << ReadThreadBodyName);
    }
    // Reached after a caught exception alone.
    _abortFromReadThread(session);
}

// Nothing may escape from here, since an exception leaving a thread's function ends the program.
// The session is compared under the state lock because a stop may have finished in the meantime,
// and a new start may have put another in its place.
void QLNotifyLinux::_abortFromReadThread(const boost::shared_ptr<ReadSession>& session) {
    try {
        boost::recursive_mutex::scoped_lock state(stateLock());
        // A session the notifier has let go of is no longer its to end.
        if (session_ != session) return;
        abort();
    } catch (...) {
        QL_LOG_ERROR("failed to end the notification session - " << QLCaughtExceptionText());
    }
}

// True means that the caller may close the buffer. False means that the thread was left running
// with the old buffer, and buffer_ is already a new one.
bool QLNotifyLinux::_finishReadThread() {
    if (session_) session_->running.store(false);
    if (!readThread_) return true;
    // Happens when the read thread itself aborts after an exception. A thread cannot join itself,
    // and its read loop is over by then, so detaching is enough.
    if (readThread_->get_id() == boost::this_thread::get_id()) {
        QL_LOG_WARNING("unable to join read buffer thread (current thread)");
        readThread_->detach();
        readThread_.reset();
        return true;
    }
    if (readThread_->try_join_for(boost::chrono::seconds(JoinSeconds))) {
        readThread_.reset();
        return true;
    }
    QL_LOG_WARNING("failed to join read buffer thread");
    readThread_->detach();
    readThread_.reset();
    // The thread may still be reading into its buffer: it keeps that buffer
    // and frees it when it ends; the next start gets a new one.
    session_.reset();
    buffer_.reset(new QLDriverBufferSimple(filesystem_));
    // Recorded as a session error; getErrorMessage supplies the text for it.
    setSessionErrorId(QLNotifyLinuxErrorFailedToStop);
    return false;
}

bool QLNotifyLinux::stop() {
    boost::recursive_mutex::scoped_lock state(stateLock());
    if (!isActive() || !filesystem_ || !buffer_) return true;
    setActive(false);
    if (session_) session_->running.store(false);
    // A driver that cannot be disabled is noted and the stop goes on, so that the records read so
    // far are still evaluated.
    if (filesystem_->writeInt<int32_t>("enable", 0)) {
        QL_LOG_DEBUG("stopped monitoring task exits");
    } else {
        QL_LOG_ERROR("failed to disable monitoring of task exits");
        setSessionErrorId(QLNotifyLinuxErrorFailedToStop);
    }
    // Wakes a read that is waiting for data; without it the join below could run into its time
    // limit.
    buffer_->dump();
    // After a timeout buffer_ is a new, unused one, so there is nothing to evaluate or close.
    if (!_finishReadThread()) return true;
    session_.reset();
    try {
        // Runs after the join, when the thread adds nothing more, and before the close, while the
        // buffer's file is still in use.
        _processTaskExits();
    } catch (...) {
        buffer_->close();
        throw;
    }
    buffer_->close();
    return true;
}

// Takes the same way down as stop but evaluates no records. The notifier is marked inactive even
// when it has no driver to work with.
bool QLNotifyLinux::abort() {
    boost::recursive_mutex::scoped_lock state(stateLock());
    setActive(false);
    if (!filesystem_ || !buffer_) return true;
    // Before the flush: the read it wakes must be the thread's last.
    if (session_) session_->running.store(false);
    if (!filesystem_->writeInt<int32_t>("enable", 0)) QL_THROW("failed to disable notification.");
    buffer_->dump();
    if (_finishReadThread()) {
        session_.reset();
        buffer_->close();
    }
    return true;
}

void QLNotifyLinux::_processTaskExits() {
    // Tested before the count, so that an overflow is reported even if no record was copied.
    if (buffer_->bufferOverflowed()) setSessionWarningId(QLNotifyWarningBufferOverflow);
    const std::string path = buffer_->getFile();
    const uint64_t count = buffer_->recordCount;
    if (count == 0) return;
    // Collects the warnings apart from the session, to be copied over on both ways out, after a
    // normal end and before an exception goes on to stop.
    QLErrorManager found;
    try {
        // The last but two argument is the pointer width in bytes of the recorded data, 8 for a
        // 64-bit buffer and 4 otherwise.
        QLTaskExitRecordsLinux::process(path, count, buffer_->is64Bit ? 8 : 4, *filesystem_, found);
    } catch (...) {
        for (const std::string& id : found.warningIds()) setSessionWarningId(id);
        throw;
    }
    for (const std::string& id : found.warningIds()) setSessionWarningId(id);
}

}  // namespace Quellora
