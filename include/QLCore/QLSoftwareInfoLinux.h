// The software description of the running Linux system: the distribution
// from /etc/lsb-release or a distribution release file, the kernel from
// uname, and tests of the distribution family by name.
#ifndef QLCORE_QLSOFTWAREINFOLINUX_H
#define QLCORE_QLSOFTWAREINFOLINUX_H

#include "QLCore/QLCoreExport.h"

#include "QLCore/QLSoftwareInfo.h"

namespace Quellora {

class QLCORE_EXPORT QLSoftwareInfoLinux : public QLSoftwareInfo {
public:
    // Detects the distribution and the kernel now; nothing is read later.
    QLSoftwareInfoLinux();
    ~QLSoftwareInfoLinux() override;

    // Tests of the distribution name's beginning, case-sensitive.
    bool isAndroid() const;
    bool isUbuntu() const;
    bool isSLES() const;
    bool isOpenSUSE() const;
    bool isRHEL() const;
    bool isRHEL6() const;
    bool isMandrake() const;
    bool isFedora() const;
    bool isDebian() const;
};

}  // namespace Quellora

#endif
