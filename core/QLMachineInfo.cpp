#include "QLCore/QLMachineInfo.h"

#include <mutex>

#include "QLCore/QLMachineInfoLinux.h"

namespace Quellora {

QLMachineInfo::QLMachineInfo() : name_("Unknown"), memorySize_(0), pageSize_(0), swapSize_(0) {}

QLMachineInfo::~QLMachineInfo() = default;

std::shared_ptr<QLMachineInfo> QLMachineInfo::currentMachineInfo() {
    // Built once: the identification program runs at most once per process.
    static std::shared_ptr<QLMachineInfo> current;
    static std::once_flag once;
    std::call_once(once, [] { current = std::make_shared<QLMachineInfoLinux>(); });
    return current;
}

}  // namespace Quellora
