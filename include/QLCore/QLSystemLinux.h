// The record of the local Linux machine, filled by QLSystem::currentSystem.
#ifndef QLCORE_QLSYSTEMLINUX_H
#define QLCORE_QLSYSTEMLINUX_H

#include "QLCore/QLCoreExport.h"

#include "QLCore/QLSystem.h"

namespace Quellora {

class QLCORE_EXPORT QLSystemLinux : public QLSystem {
public:
    QLSystemLinux(const QLSystemId& systemId, const QLArchitecture& architecture);
    ~QLSystemLinux() override;

    // The machine's icon image (large or small); Linux has none.
    boost::shared_ptr<QLData> _getIconData(bool large);
};

}  // namespace Quellora

#endif
