// A live process of this machine, or one a task-exit record describes: its
// facts come from /proc when it is made, its debugger is the ptrace one, and
// it keeps where each module starts in its address space. The static
// refreshes register the processes /proc shows.
//
// The module address map is shared copy-on-write as the section map is:
// processes handed one shared map hold it until one of them changes its own
// (mutableModuleAddrMap, setModuleStartAddress, setModuleAddrMap, or a start
// address moduleStartAddress learns from the debugger), which copies it
// first. A reference from moduleAddrMap() follows the process's later
// changes once the map is its own; before that it keeps showing the shared
// map.
//
// The icon is looked up from the name and executable path the process was
// made with, when it is first asked for (or archived, merged, or the name or
// path changed): most processes never show theirs, and the tables it is
// looked up in read every desktop entry of the machine.
#ifndef QLPROFILE_QLPROCESSLINUX_H
#define QLPROFILE_QLPROCESSLINUX_H

#include "QLProfile/QLProfileExport.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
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
    // A module address map that processes hold together; once handed to a
    // process it must not change (held only through shared pointers).
    typedef boost::shared_ptr<const ModuleAddrMap> SharedModuleAddrMap;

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
    // The same, holding both maps with whoever else holds them (an empty
    // pointer: no entries).
    QLProcessLinux(const QLProcessId& id, const std::string& name, const std::string& executablePath,
                   const boost::posix_time::ptime& startTime, const boost::posix_time::ptime& exitTime,
                   const SharedModuleAddrMap& moduleAddrMap, const SharedSectionMap& sectionMap);
    ~QLProcessLinux() override;

    // The reader of the task's /proc files; callers may make it read again.
    QLTaskInfoLinux& taskInfo() const { return taskInfo_; }
    const ModuleAddrMap& moduleAddrMap() const { return moduleAddrMap_ ? *moduleAddrMap_ : emptyModuleAddrMap(); }
    ModuleAddrMap& mutableModuleAddrMap() { return ownModuleAddrMap(); }

    // The ptrace debugger, made on first call and kept.
    boost::shared_ptr<QLDebugger> debugger() const override;

    // Each of these first adds the icon the process was made to look up.
    const std::vector<boost::shared_ptr<QLData>>& iconImageData() const override;
    void setName(const std::string& name) override;
    void setExecutablePath(const std::string& path) override;
    void encodeWithArchiver(QLArchiver* archiver) const override;
    void _merge(const boost::shared_ptr<QLProcess>& other) override;
    // The archive's icons replace the one not looked up yet.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    virtual void setModuleAddrMap(const ModuleAddrMap& moduleAddrMap);
    // Replaces the module address map by the given one, held with whoever
    // else holds it (an empty pointer: no entries), as setModuleAddrMap does
    // without copying.
    void shareModuleAddrMap(const SharedModuleAddrMap& moduleAddrMap);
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
    void addIcon() const;
    // Marks the icon to be looked up when first needed (addDeferredIcon).
    void deferIcon() { iconDeferred_ = true; }
    // Looks the deferred icon up, once; safe from several threads.
    void addDeferredIcon() const;
    // Runs _init once; false (logged) when it failed, so that this process
    // goes without an icon and the next process's look-up tries again.
    static bool _initIconTablesOnce();
    static const ModuleAddrMap& emptyModuleAddrMap();
    // The map to change: this process's own, copied first from a shared one
    // and made when none is held.
    ModuleAddrMap& ownModuleAddrMap() const;

    mutable QLTaskInfoLinux taskInfo_;
    // Null while no entry was ever set; shared with other processes until
    // the first change (ownModuleAddrMap).
    mutable boost::shared_ptr<ModuleAddrMap> moduleAddrMap_;
    // The bucket count a map made here starts with: a live process's map
    // starts sized for the modules it will learn of.
    std::size_t moduleAddrBuckets_;
    // Whether the icon waits to be looked up, and the guard of that look-up.
    bool iconDeferred_ = false;
    mutable std::once_flag iconOnce_;
};

}  // namespace Quellora

#endif
