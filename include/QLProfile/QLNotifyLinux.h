// The task-exit notifier over the qlnotify kernel driver: while active, a
// read thread copies every word the driver writes into a temporary file;
// stop disables the driver, lets the thread finish and registers the ended
// processes, threads and modules the copied records describe, abort drops
// them. Made by QLNotify::defaultNotify, once per process.
//
// Locks, in order: the state lock of QLNotify (held for the whole of start,
// stop and abort, record processing included), then the thread lock, which
// guards only the start-up latch of a read thread. A read thread takes the
// state lock only to abort after a failure, never holding the thread lock.
// Each read thread shares its buffer with the notifier: one that does not
// end when stopped keeps it and frees it itself, so its reads never touch a
// buffer the notifier has moved on from.
#ifndef QLPROFILE_QLNOTIFYLINUX_H
#define QLPROFILE_QLNOTIFYLINUX_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <memory>

#include "QLCore/QLBoostConfig.h"

#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "QLProfile/QLDriverBufferSimple.h"
#include "QLProfile/QLDriverFilesystem.h"
#include "QLProfile/QLNotify.h"
#include "QLProfile/QLNotifyDriverLinux.h"

namespace Quellora {

class QLPROFILE_EXPORT QLNotifyLinux : public QLNotify {
public:
    // Over the default notify driver, loaded and initialised here when it
    // can be; otherwise the notifier is unavailable for its whole life.
    QLNotifyLinux();
    // Stops nothing and writes nothing to the driver.
    ~QLNotifyLinux() override;

    // The driver's texts, then QLNotifyLinuxErrorFailedToStop, then the base's.
    bool getErrorMessage(std::ostream& out, const std::string& id) const override;
    bool getWarningMessage(std::ostream& out, const std::string& id) const override;
    // True when notification runs afterwards, or the notifier is
    // unavailable or already active; false when the buffer cannot be opened
    // or the driver not enabled.
    bool start() override;
    // Ends notification and registers what was recorded; always true.
    bool stop() override;
    // Ends notification and drops what was recorded. Throws QLException when
    // the driver cannot be disabled.
    bool abort() override;

    // The name of a task-exit record tag ("UNKNOWN (0x...)" for others, in a
    // buffer of the calling thread).
    static const char* _getTagName(uint64_t tag);

protected:
    struct ReadSession;

    // The read thread: copies the driver's words until a read brings
    // nothing or its session is stopped.
    void _readBufferThreadBody(const boost::shared_ptr<ReadSession>& session);
    // Parses the copied words and registers what they hold.
    void _processTaskExits();

private:
    // Ends the read thread of the current session: joined within 10 s, or
    // left with its buffer (a new one serves the next start). False when it
    // was left running.
    bool _finishReadThread();
    void _abortFromReadThread(const boost::shared_ptr<ReadSession>& session);

    boost::shared_ptr<QLDriverFilesystem> filesystem_;
    boost::shared_ptr<QLNotifyDriverLinux> driver_;
    boost::shared_ptr<QLDriverBufferSimple> buffer_;
    boost::shared_ptr<ReadSession> session_;
    std::unique_ptr<boost::thread> readThread_;
    boost::mutex threadLock_;
    boost::condition_variable threadCondition_;
};

}  // namespace Quellora

#endif
