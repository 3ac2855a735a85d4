// The profiling driver over the system's own sampling kernel driver
// (qlprofile, control directory /dev/qlprofile): its identity, buffer
// defaults and per-processor entry size, the refusals ahead of the shared
// availability probe (a switch in the environment, a Xen kernel), and the
// native event list, read at init from the event-list document of the
// processor type under the install's share directory.
//
// One object per process (defaultDriver, safe against concurrent first
// calls). No lock of its own otherwise; the event loading holds the root
// identity, and with it the process-wide identity lock, while it lasts.
#ifndef QLPROFILE_QLPROFILEDRIVERLINUXQLPROFILE_H
#define QLPROFILE_QLPROFILEDRIVERLINUXQLPROFILE_H

#include "QLProfile/QLProfileExport.h"

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "QLCore/QLProcessor.h"
#include "QLProfile/QLProfileDriverLinux.h"

namespace Quellora {

class QLPROFILE_EXPORT QLProfileDriverLinuxQLProfile : public QLProfileDriverLinux {
public:
    // The process-wide driver over /dev/qlprofile, made on the first call.
    static const boost::shared_ptr<QLProfileDriverLinuxQLProfile>& defaultDriver();

    QLProfileDriverLinuxQLProfile(const std::string& identifier, const std::string& root);
    // Unloads nothing.
    ~QLProfileDriverLinuxQLProfile() override;

    // 1 MiB, 256 KiB and 192 KiB.
    void getDefaultBufferConfig(uint64_t& size, uint64_t& watershed, uint64_t& cpuSize) const override;
    // Not when switched off by the environment or on a Xen kernel; otherwise
    // the module and its init script are installed.
    bool isAvailable() const override;
    // The shared initialisation, then the event list while none is loaded.
    bool init() override;

    // Finds and reads the event list of the first candidate processor type
    // that has one; an unreadable document's QLException passes.
    bool _loadEvents();
    // The candidate processor types for the local and the driver's type, in
    // the order they were found (the search takes them from the last), with
    // the log entries of that step.
    static std::vector<QLProcessor> _eventListCandidates(QLProcessor local, QLProcessor driver);
    // The event-list file name of a processor type ("x86_64-nehalem.xml").
    static std::string _eventListFileName(QLProcessor processor);
    // A kernel release of a Xen kernel: it ends in "xen".
    static bool _isXenKernelRelease(const std::string& release);
    // QL_DISABLE_QLPROFILE_DRIVER was set when the library loaded.
    static bool disabledByEnvironment();

    // The list read by init (empty before, and after a failed search).
    const boost::shared_ptr<QLPerfMonEventListLinux>& nativeEventList() const { return eventList; }
};

}  // namespace Quellora

#endif
