// The running Linux kernel as process 0 of this system, with one thread
// (tid 0). When asked at its making, it reads the loaded kernel modules from
// /proc/modules and the kernel's text symbols from /proc/kallsyms, makes one
// kernel module object for the image and one per loaded module, gives each
// the symbols that fall into it and enters their sections into its own
// address-range map, so that kernel frame addresses resolve like user ones.
// One exists per program run; it has no debugger.
#ifndef QLPROFILE_QLPROCESSLINUXKERNEL_H
#define QLPROFILE_QLPROCESSLINUXKERNEL_H

#include "QLProfile/QLProfileExport.h"

#include <memory>
#include <string>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>
#include <mutex>

#include "QLCore/QLRange.h"
#include "QLCore/QLRangeMap2.h"
#include "QLProfile/QLProcess.h"

namespace Quellora {

class QLKernelModuleLinux;
class QLProcFileReader;
class QLThread;

class QLPROFILE_EXPORT QLProcessLinuxKernel : public QLProcess {
public:
    typedef std::vector<boost::shared_ptr<QLKernelModuleLinux>> ModuleList;
    typedef QLRangeMap<unsigned long, boost::shared_ptr<QLKernelModuleLinux>> ModuleRangeMap;

    // The kernel process, made and registered with its thread by the first
    // call; `load` (read the kernel's modules and symbols) counts only then.
    // A call that fails leaves nothing made, and the next one tries again.
    static const boost::shared_ptr<QLProcess>& currentKernelProcess(bool load);

    // Only currentKernelProcess constructs it, acting as root.
    QLProcessLinuxKernel(const QLProcessId& id, const std::string& name, const std::string& executablePath, bool load);
    ~QLProcessLinuxKernel() override;

    // True for as long as the program runs on the process's system.
    bool isRunning() const override;
    // Always empty.
    boost::shared_ptr<QLDebugger> debugger() const override;

    const boost::shared_ptr<QLKernelModuleLinux>& imageModule() const { return imageModule_; }
    const ModuleList& moduleList() const { return moduleList_; }
    const ModuleRangeMap& moduleRangeMap() const { return moduleRangeMap_; }

protected:
    // The times are never refreshed.
    void _updateProcessTimeInfo() const override;
    // Steps of the constructor: each reads its file, opened before, and
    // closes it.
    void _loadKernelModules();
    void _loadKernelSymbols();

private:
    // Whether /proc/kallsyms shows its text symbols at address 0, as it does
    // to a reader the kernel-pointer restriction hides them from.
    static bool kernelAddressesHidden();
    void loadModulesAndSymbols();

    boost::shared_ptr<QLKernelModuleLinux> imageModule_;
    ModuleList moduleList_;
    ModuleRangeMap moduleRangeMap_;
    // /proc/modules and /proc/kallsyms while the constructor reads them.
    std::unique_ptr<QLProcFileReader> modulesFile_;
    std::unique_ptr<QLProcFileReader> kallsymsFile_;

    static boost::shared_ptr<QLProcess> kernelProcess_;
    static boost::shared_ptr<QLThread> kernelThread_;
};

}  // namespace Quellora

#endif
