// The profiler's record of one thread: its id (which carries its process and
// system), name, start and exit time, architecture and properties, and
// whether it still runs, asked through its process's debugger. All known
// threads stand in one process-wide registry keyed by thread id.
#ifndef QLPROFILE_QLTHREAD_H
#define QLPROFILE_QLTHREAD_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <ostream>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_set.hpp>

#include "QLCore/QLArchitecture.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLThreadId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"

namespace Quellora {

class QLDebugger;

class QLPROFILE_EXPORT QLThread : public QLUniqueArchivable, public QLUnarchivable, private boost::noncopyable {
public:
    typedef boost::unordered_set<QLThreadId> ThreadIdSet;

    // Property key of the kind of thread ("thread_type") and its values.
    static const std::string PROPERTY_THREAD_TYPE;
    static const std::string VAL_THREAD_KERNEL;
    static const std::string VAL_THREAD_KERNEL_IDLE;
    static const std::string VAL_THREAD_USER;
    static const std::string VAL_THREAD_USER_MAIN;
    // Further property keys ("thread_group_name", "thread_group_id",
    // "thread_exe_path").
    static const std::string PROPERTY_THREAD_GROUP_NAME;
    static const std::string PROPERTY_THREAD_GROUP_ID;
    static const std::string PROPERTY_THREAD_EXECUTABLE_PATH;

    // The invalid id and the property "thread_type" "user": the form a
    // session reader fills.
    QLThread();
    explicit QLThread(const QLThreadId& threadId);
    QLThread(const QLThreadId& threadId, const boost::posix_time::ptime& startTime,
             const boost::posix_time::ptime& exitTime);
    ~QLThread() override;

    // "ThreadId", "Name", "StartTime", "ExitTime", "Properties", "Arch".
    void encodeWithArchiver(QLArchiver* archiver) const override;
    virtual const QLThreadId& threadId() const;
    virtual const std::string& name() const;
    virtual void setName(const std::string& name);
    // Both getters bring the times up to date first (_updateThreadTimeInfo).
    virtual const boost::posix_time::ptime& startTime() const;
    virtual void setStartTime(const boost::posix_time::ptime& time);
    virtual const boost::posix_time::ptime& exitTime() const;
    virtual void setExitTime(const boost::posix_time::ptime& time);
    // False once an exit time is known or without a debugger; otherwise the
    // debugger's answer for this thread.
    virtual bool isRunning() const;
    virtual QLArchitecture architecture() const;
    virtual void setArchitecture(const QLArchitecture& architecture);
    // "0x", the native id in hexadecimal, " (", the id in decimal, ")".
    virtual void getDescription(std::ostream& os) const;
    // The archived properties win over those the thread has (such as the
    // default constructor's "thread_type"); keys the archive lacks stay.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    const QLPropertyMap& properties() const { return properties_; }
    QLPropertyMap& mutableProperties() { return properties_; }
    // The debugger of the thread's registered process, kept once found. A
    // thread whose process is not registered logs a WARNING and answers an
    // empty pointer.
    boost::shared_ptr<QLDebugger> debugger() const;

    // Registry. Look-ups answer a copy of the registered pointer (empty on a
    // miss). With update the live threads of this machine are refreshed
    // first when needed; threads of another system are never refreshed.
    //
    // Throws QLException "invalid thread id" or "duplicate thread id: "
    // plus the id; registering the same object again does nothing.
    static void registerThread(const boost::shared_ptr<QLThread>& thread);
    // Registers the thread unless another thread holds an equal id, in one
    // step, and answers the registered thread. Throws like registerThread for
    // an invalid id.
    static boost::shared_ptr<QLThread> registerOrGetThread(const boost::shared_ptr<QLThread>& thread);
    static boost::shared_ptr<QLThread> threadWithId(const QLThreadId& id, bool update = false,
                                                    bool loadSectionMaps = false);
    // Of the registered threads with that native thread id (and, unless pid
    // is -1, of a process with that native id): the latest started (an
    // unknown start time counts as the latest, the first met wins a tie).
    // With update every thread of this machine is refreshed first.
    static boost::shared_ptr<QLThread> threadWithNativeIdentifier(int pid, int64_t tid, bool update = false,
                                                                  bool loadSectionMaps = false);
    static void flushRegisteredThreads();
    // The platform refreshes: every thread of this machine, or of one
    // process (registering the owning processes as well).
    static void updateThreadList(bool loadSectionMaps);
    static void updateThreadListForProcess(const QLProcessId& process, bool loadSectionMaps);
    // The ids of the registered threads of the process (an invalid process:
    // of all processes).
    static void getThreadIdsForProcess(ThreadIdSet& ids, const QLProcessId& process, bool onlyRunning, bool update,
                                       bool loadSectionMaps);

protected:
    // Nothing here; a live thread notes there that it has ended.
    virtual void _updateThreadTimeInfo() const;

    const QLThreadId* threadId_;
    std::string name_;
    mutable boost::posix_time::ptime startTime_;
    mutable boost::posix_time::ptime exitTime_;
    QLPropertyMap properties_;
    QLArchitecture architecture_;
    mutable boost::shared_ptr<QLDebugger> debugger_;
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLThread& thread);
// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLThread>& thread);

}  // namespace Quellora

#endif
