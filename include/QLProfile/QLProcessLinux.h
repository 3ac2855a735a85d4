// A live process of this machine, or one a task-exit record describes: its
// facts come from /proc when it is made, its debugger is the ptrace one, and
// it keeps where each module starts in its address space. The static
// refreshes register the processes /proc shows.
#ifndef QLPROFILE_QLPROCESSLINUX_H
#define QLPROFILE_QLPROCESSLINUX_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/once.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/unordered_map.hpp>

#include "QLCore/QLData.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLTaskInfoLinux.h"
#include "QLProfile/QLProcess.h"

namespace Quellora {

class QLPROFILE_EXPORT QLProcessLinux : public QLProcess {
public:
    typedef boost::unordered_map<QLModuleId, uint64_t> ModuleAddrMap;

    // The process refresh lock: held for the whole of each refresh.
    static boost::recursive_mutex processIdMapLock_;

    // Filled from /proc; a name or path /proc gives replaces the argument.
    QLProcessLinux(const QLProcessId& id, const std::string& name, const std::string& executablePath);
    // Filled from the arguments and /proc: a given start time is kept, the
    // module address map copied.
    QLProcessLinux(const QLProcessId& id, const std::string& name, const std::string& executablePath,
                   const boost::posix_time::ptime& startTime, const boost::posix_time::ptime& exitTime,
                   const ModuleAddrMap& moduleAddrMap, const SectionMap& sectionMap);
    // The same, taking the maps' entries over instead of copying them.
    QLProcessLinux(const QLProcessId& id, const std::string& name, const std::string& executablePath,
                   const boost::posix_time::ptime& startTime, const boost::posix_time::ptime& exitTime,
                   ModuleAddrMap&& moduleAddrMap, SectionMap&& sectionMap);
    // The same, taking the module address map over and holding the section
    // map with whoever else holds it.
    QLProcessLinux(const QLProcessId& id, const std::string& name, const std::string& executablePath,
                   const boost::posix_time::ptime& startTime, const boost::posix_time::ptime& exitTime,
                   ModuleAddrMap&& moduleAddrMap, const SharedSectionMap& sectionMap);
    ~QLProcessLinux() override;

    // The reader of the task's /proc files; callers may make it read again.
    QLTaskInfoLinux& taskInfo() const { return taskInfo_; }
    const ModuleAddrMap& moduleAddrMap() const { return moduleAddrMap_; }
    ModuleAddrMap& mutableModuleAddrMap() { return moduleAddrMap_; }

    // The ptrace debugger, made on first call and kept.
    boost::shared_ptr<QLDebugger> debugger() const override;

    virtual void setModuleAddrMap(const ModuleAddrMap& moduleAddrMap);
    virtual void setModuleStartAddress(const QLModuleId& module, uint64_t address);
    // The map's entry, else the debugger's answer (kept when not 0), else 0.
    virtual uint64_t moduleStartAddress(const QLModuleId& module) const;

    // The process id of the pid, registered when new; the invalid id when
    // it cannot be made.
    static const QLProcessId& updateProcessList(int pid, bool loadSectionMap);
    // Registers every process /proc shows that is not registered yet.
    static void updateProcessList(bool loadSectionMaps);

    // Builds the icon tables below; run once per program, before the first
    // process looks up its icon. A table is replaced whole, never appended
    // to, so running it again after a failure repeats no entry.
    static void _init();
    static void _initExeToPixMap();
    static void _initIconSearchPaths();

    // A copy of the bytes of the icon file of the process's application
    // (from the large or the small icon directories), or null.
    boost::shared_ptr<QLData> _getIconData(bool large) const;

    // Icon tables. exeToPixMap_: first word of a desktop entry's Exec value
    // -> its Icon value. The search paths end in "/", in search order.
    static std::map<std::string, std::string> exeToPixMap_;
    static std::vector<std::string> iconSearchPaths_;
    static std::vector<std::string> icon16SearchPaths_;
    static boost::once_flag iconTablesOnce_;

protected:
    // Sets the exit time, to the second, once the task has gone or its pid
    // names a newer task.
    void _updateProcessTimeInfo() const override;

private:
    // The given facts, completed from /proc (or as fillAsEnded leaves them).
    void fillFromTaskOrRecord();
    void fillFromTask();
    // What fillFromTask leaves for a task without a /proc entry, read from
    // nowhere: the given name and path, no parent, an unknown user, the icon.
    void fillAsEnded();
    void addIcon();
    // Runs _init once; false (logged) when it failed, so that this process
    // goes without an icon and a later construction tries again.
    static bool _initIconTablesOnce();

    mutable QLTaskInfoLinux taskInfo_;
    mutable ModuleAddrMap moduleAddrMap_;
};

}  // namespace Quellora

#endif
