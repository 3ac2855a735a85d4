/*
 * Sets up the local machine's system object and collects its icons, the large one asked for first.
 */
#include "QLCore/QLSystemLinux.h"

#include "QLCore/QLPlatform.h"

namespace Quellora {

QLSystemLinux::QLSystemLinux(const QLSystemId& systemId, const QLArchitecture& architecture)
    : QLSystem(systemId, LocalMachineOperatingSystem(), architecture) {
    for (const bool large : {true, false}) {
        boost::shared_ptr<QLData> icon = _getIconData(large);
        if (icon) iconImageData_.push_back(icon);
    }
}

QLSystemLinux::~QLSystemLinux() = default;

// Answers an empty pointer for either size, which the constructor leaves out of its list.
boost::shared_ptr<QLData> QLSystemLinux::_getIconData(bool) { return boost::shared_ptr<QLData>(); }

}  // namespace Quellora
