// The profiler's record of one process, live on this machine or read from a
// session of another: identity, parent, name, executable, user, icons, start
// and exit time, architecture, properties, its debugger and the map from its
// address ranges to the loaded sections there, through which it resolves
// call frames to sections and symbols. All known processes stand in one
// process-wide registry keyed by process id.
//
// Section maps are shared copy-on-write. Processes handed one shared map
// (shareSectionMap, the constructor taking one) hold the same tree until one
// of them changes its map, which first copies it: mutableSectionMap,
// setSectionAtAddressRange, setSectionMap, _merge, the reader, a section
// that sectionForCallFrame caches and pending sections resolved all change
// only the process's own map. A shared map is never written, so processes
// that share one are as independent of each other, from any thread, as
// processes that do not; one process's map is changed, as ever, by one
// thread at a time while no other thread uses that process. Look-ups read
// the held map in place, without a lock or an allocation. A reference from
// sectionMap() follows the process's later changes once the map is its own
// (after mutableSectionMap, for instance); before that it keeps showing the
// shared map.
#ifndef QLPROFILE_QLPROCESS_H
#define QLPROFILE_QLPROCESS_H

#include "QLProfile/QLProfileExport.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_set.hpp>

#include "QLCore/QLArchitecture.h"
#include "QLCore/QLData.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLRange.h"
#include "QLCore/QLRangeMap2.h"
#include "QLCore/QLSectionId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"
#include "QLProfile/QLSymbolSource.h"
// The section maps print their values through the section's stream form.
#include "QLSymbol/QLSection.h"

namespace Quellora {

class QLDebugger;
class QLThread;

class QLPROFILE_EXPORT QLProcess : public QLSymbolSource,
                                   public QLUniqueArchivable,
                                   public QLUnarchivable,
                                   private boost::noncopyable {
public:
    typedef QLRangeMap<unsigned long, boost::shared_ptr<QLSection>> SectionMap;
    // A section map that processes hold together; once handed to a process it
    // must not change (held only through shared pointers).
    typedef boost::shared_ptr<const SectionMap> SharedSectionMap;
    typedef boost::unordered_set<QLProcessId> ProcessIdSet;

    // Property key of the kind of process ("process_type") and its values
    // ("kernel", "user"); the base class sets none.
    static const std::string PROPERTY_PROCESS_TYPE;
    static const std::string VAL_PROCESS_KERNEL;
    static const std::string VAL_PROCESS_USER;

    // The invalid id, to be read from an archive.
    QLProcess();
    // Both times not-a-date-time, no sections.
    QLProcess(const QLProcessId& processId, const std::string& name, const std::string& executablePath);
    QLProcess(const QLProcessId& processId, const std::string& name, const std::string& executablePath,
              const boost::posix_time::ptime& startTime, const boost::posix_time::ptime& exitTime,
              const SectionMap& sectionMap);
    // The same, holding the given map with whoever else holds it (an empty
    // pointer: no sections).
    QLProcess(const QLProcessId& processId, const std::string& name, const std::string& executablePath,
              const boost::posix_time::ptime& startTime, const boost::posix_time::ptime& exitTime,
              const SharedSectionMap& sectionMap);
    ~QLProcess() override;

    // The section map's entry holding the frame's address, without loading
    // the map first; on a miss the debugger's answer, which is then cached
    // in the map with its range.
    boost::shared_ptr<QLSection> sectionForCallFrame(const QLAbstractCallFrame& frame,
                                                     QLRange<unsigned long>& range) const override;
    // The symbol of the frame's section at the frame's offset in it (an
    // executable section scavenges one where no symbol covers the offset).
    boost::shared_ptr<QLSymbol> symbolForCallFrame(const QLAbstractCallFrame& frame,
                                                   QLRange<unsigned long>& range) const override;
    virtual const QLProcessId& processId() const;
    // The invalid process id until known.
    virtual const QLProcessId& parentProcessId() const;
    virtual const std::string& name() const;
    virtual void setName(const std::string& name);
    virtual const std::string& executablePath() const;
    virtual void setExecutablePath(const std::string& path);
    // 0xFFFFFFFF while unknown.
    virtual uint32_t userIdentifier() const;
    virtual void setUserIdentifier(uint32_t userIdentifier);
    virtual const std::vector<boost::shared_ptr<QLData>>& iconImageData() const;
    // Both getters bring the times up to date first (_updateProcessTimeInfo);
    // not-a-date-time means unknown, or for the exit time not yet seen.
    virtual const boost::posix_time::ptime& startTime() const;
    virtual void setStartTime(const boost::posix_time::ptime& time);
    virtual const boost::posix_time::ptime& exitTime() const;
    virtual void setExitTime(const boost::posix_time::ptime& time);
    // False once an exit time is known or without a debugger; otherwise the
    // debugger's answer.
    virtual bool isRunning() const;
    // The registered threads of this process.
    virtual void getThreads(std::vector<boost::shared_ptr<QLThread>>& threads, bool onlyRunning, bool update) const;
    // Replaces the section map by a copy of the given one.
    virtual void setSectionMap(const SectionMap& sectionMap);
    // Replaces the section map by the given one, held with whoever else
    // holds it (an empty pointer: no sections), as setSectionMap does
    // without copying.
    void shareSectionMap(const SharedSectionMap& sectionMap);
    virtual void setSectionAtAddressRange(const boost::shared_ptr<QLSection>& section,
                                          const QLRange<unsigned long>& range);
    virtual boost::shared_ptr<QLDebugger> debugger() const;
    virtual void setDebugger(const boost::shared_ptr<QLDebugger>& debugger);
    virtual QLArchitecture architecture() const;
    virtual void setArchitecture(const QLArchitecture& architecture);
    // The name, " [", the native process id, "]".
    virtual void getDescription(std::ostream& os) const;
    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    // Folds what another object of the same process knows into this one:
    // parent, icons, unknown times and section map. Throws QLException
    // "inconsistent process ids" or "inconsistent parent process ids" (then
    // nothing has changed).
    virtual void _merge(const boost::shared_ptr<QLProcess>& other);

    // A kind whose adding was deferred (deferUserProcessType) is added to
    // the properties first.
    const QLPropertyMap& properties() const {
        if (userTypeDeferred_.load(std::memory_order_acquire)) addDeferredUserType();
        return properties_;
    }
    QLPropertyMap& mutableProperties() {
        if (userTypeDeferred_.load(std::memory_order_acquire)) addDeferredUserType();
        return properties_;
    }
    // The section map; while it holds no entry it is first copied from the
    // debugger's map (once it holds one it never is again).
    const SectionMap& sectionMap() const;
    SectionMap& mutableSectionMap();

    // Registry. Look-ups answer a copy of the registered pointer (empty on a
    // miss), which stays valid whatever a flush does meanwhile. With update
    // the live processes of this machine are refreshed first when needed;
    // processes of another system are never refreshed.
    //
    // Throws QLException "invalid process id" or "duplicate process id: "
    // plus the id; registering the same object again does nothing.
    static void registerProcess(const boost::shared_ptr<QLProcess>& process);
    // Registers the process unless another process holds an equal id, in
    // one step, and answers the registered process (this machine's kernel
    // process for its id). Throws like registerProcess for an invalid id.
    static boost::shared_ptr<QLProcess> registerOrGetProcess(const boost::shared_ptr<QLProcess>& process);
    static boost::shared_ptr<QLProcess> processWithId(const QLProcessId& id, bool update = false,
                                                      bool loadSectionMap = false);
    // Of the registered processes, of any system, with that native id: the
    // latest started (an unknown start time counts as the latest, the first
    // met wins a tie).
    static boost::shared_ptr<QLProcess> processWithNativeIdentifier(int pid, bool update = false,
                                                                    bool loadSectionMap = false);
    // This machine's kernel process, made and registered by the first call
    // (whose load flag decides whether the kernel's modules and symbols are
    // read); for another system its registered kernel process (pid 0,
    // ordered by the system's boot time), nothing made or refreshed.
    static boost::shared_ptr<QLProcess> kernelProcessForSystem(const QLSystemId& system, bool load = false);
    static void flushRegisteredProcesses();
    // The platform refresh of every live process of this machine.
    static void updateProcessList(bool loadSectionMaps);
    // The platform refresh of one pid: its process id, registered; the
    // invalid id when it cannot be made.
    static const QLProcessId& updateProcessList(int pid, bool loadSectionMap);
    // The ids of the registered processes of the system (an invalid system:
    // of all systems).
    static void getProcessIdsForSystem(const QLSystemId& system, ProcessIdSet& ids, bool onlyRunning, bool update,
                                       bool loadSectionMaps);
    // A name that is a whole number is first taken as a native pid;
    // otherwise the running processes of this machine whose name, or whose
    // executable's file name, equals it.
    static void getProcessesWithName(const std::string& name, std::vector<boost::shared_ptr<QLProcess>>& processes,
                                     bool update, bool loadSectionMaps);

protected:
    // Nothing here; a live process notes there that it has ended.
    virtual void _updateProcessTimeInfo() const;
    // Copies the debugger's section map (made first when it has none).
    virtual void _loadSectionMap() const;
    // Leaves the property "process_type" "user" to be added when the
    // properties are first asked for or archived: most processes made from
    // records by the thousand never are. Until then the member below lacks
    // it; the accessors add it first, from any thread.
    void deferUserProcessType() { userTypeDeferred_.store(true, std::memory_order_release); }

    // The section map as held, without loading it: an empty map while none is.
    const SectionMap& heldSectionMap() const { return sectionMap_ ? *sectionMap_ : emptySectionMap(); }
    // The map to change: this process's own, copied first from a shared one
    // and made when none is held.
    SectionMap& ownSectionMap() const;
    // Replaces the held map by a copy of the given one (no map for an empty one).
    void copySectionMap(const SectionMap& sectionMap) const;

    const QLProcessId* processId_;
    const QLProcessId* parentProcessId_;
    std::string name_;
    std::string executablePath_;
    uint32_t userIdentifier_;
    // Mutable for a kind that adds its icon when first asked for.
    mutable std::vector<boost::shared_ptr<QLData>> iconImageData_;
    mutable boost::posix_time::ptime startTime_;
    mutable boost::posix_time::ptime exitTime_;
    // Null while no entry was ever set; shared with other processes until
    // the first change (ownSectionMap).
    mutable boost::shared_ptr<SectionMap> sectionMap_;
    mutable QLPropertyMap properties_;
    QLArchitecture architecture_;
    mutable boost::shared_ptr<QLDebugger> debugger_;

private:
    typedef QLRangeMap<unsigned long, const QLSectionId*> PendingSectionMap;

    static const SectionMap& emptySectionMap();
    // Adds the deferred kind to the properties, once.
    void addDeferredUserType() const;
    // Whether any section waits for its module.
    bool hasPendingSections() const { return pendingSections_ && !pendingSections_->isEmpty(); }
    // The sections waiting for their module, made empty when there are none.
    PendingSectionMap& pendingSections() const;
    void removePendingRange(const QLRange<unsigned long>& range) const {
        if (pendingSections_) pendingSections_->removeRange(range);
    }
    // Removes the range from the held map, copying it only when it has
    // something there.
    void removeSectionRange(const QLRange<unsigned long>& range) const;

    // Sections read from an archive whose module was not registered then,
    // by their ids. The section map lies over them: an entry set there since
    // hides what it covers of them. Each is resolved, into what the section
    // map leaves uncovered of its range, once its module is registered.
    void resolvePendingSections() const;
    bool resolvePendingSectionAt(unsigned long address) const;
    void fillUncovered(const boost::shared_ptr<QLSection>& section, const QLRange<unsigned long>& range) const;

    // Null while none waits: most processes never read an archive.
    mutable std::unique_ptr<PendingSectionMap> pendingSections_;
    mutable std::atomic<bool> userTypeDeferred_{false};
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLProcess& process);
// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLProcess>& process);

}  // namespace Quellora

#endif
