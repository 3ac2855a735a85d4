// Package manager of the SUSE family (openSUSE, SLES): zypper for
// repositories, availability searches and changes, rpm for descriptions,
// file owners and installed state, "-debuginfo" debug packages.
#ifndef QLCORE_QLPACKAGEMANAGERSUSELINUX_H
#define QLCORE_QLPACKAGEMANAGERSUSELINUX_H

#include "QLCore/QLCoreExport.h"

#include "QLCore/QLPackageManagerLinux.h"

namespace Quellora {

class QLCORE_EXPORT QLPackageManagerSUSELinux : public QLPackageManagerLinux {
public:
    // Finds zypper and rpm on PATH (a missing one is logged).
    QLPackageManagerSUSELinux();
    ~QLPackageManagerSUSELinux() override;

    bool getRepositoryNames(std::vector<std::string>& names) const override;
    bool isRepositoryEnabled(const std::string& name) const override;
    // The first search of a manager lets zypper refresh its repositories.
    bool isPackageAvailable(const QLPackageLinux& package) const override;
    bool isPackageInstalled(const QLPackageLinux& package) const override;
    bool getPackageWithName(const std::string& name, QLPackageLinux& package) const override;
    bool getPackageContainingFile(const std::string& path, QLPackageLinux& package) const override;
    bool getDebugPackageForPackage(const QLPackageLinux& package, QLPackageLinux& debugPackage, bool& installed,
                                   bool& available) const override;
    bool installPackages(const std::vector<QLPackageLinux>& packages) override;
    bool installDebugInfoForPackages(const std::vector<QLPackageLinux>& packages) override;
    bool removePackages(const std::vector<QLPackageLinux>& packages) override;

private:
    // The zypper argument: name, then "=" version, then "-" release.
    static std::string zypperSpec(const QLPackageLinux& package);
    bool changePackages(const char* action, const std::vector<QLPackageLinux>& packages) const;

    std::string zypperPath;
    std::string rpmPath;
    mutable bool refreshed = false;
};

}  // namespace Quellora

#endif
