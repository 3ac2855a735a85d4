// The machine description of the running Linux system: name from the
// firmware's system identification (root only), sizes from /proc/meminfo.
#ifndef QLCORE_QLMACHINEINFOLINUX_H
#define QLCORE_QLMACHINEINFOLINUX_H

#include "QLCore/QLCoreExport.h"

#include <string>

#include "QLCore/QLMachineInfo.h"

namespace Quellora {

class QLCORE_EXPORT QLMachineInfoLinux : public QLMachineInfo {
public:
    QLMachineInfoLinux();
    ~QLMachineInfoLinux() override;

    // Runs the system-identification program (as root, only when the process
    // has effective user id 0) and answers its manufacturer, product name and
    // version; "Unknown" for a missing manufacturer or product name.
    void _systemInfo(std::string& manufacturer, std::string& productName, std::string& version) const;
};

}  // namespace Quellora

#endif
