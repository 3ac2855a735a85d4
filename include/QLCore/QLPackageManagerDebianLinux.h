// Package manager of the Debian family (Debian, Ubuntu): dpkg for installed
// state and file owners, apt-cache for descriptions, availability and the
// "-dbgsym"/"-dbg" debug packages, apt-get for changes and cache refreshes.
#ifndef QLCORE_QLPACKAGEMANAGERDEBIANLINUX_H
#define QLCORE_QLPACKAGEMANAGERDEBIANLINUX_H

#include "QLCore/QLCoreExport.h"

#include "QLCore/QLPackageManagerLinux.h"

namespace Quellora {

class QLCORE_EXPORT QLPackageManagerDebianLinux : public QLPackageManagerLinux {
public:
    // Finds apt-get, dpkg and apt-cache on PATH (a missing one is logged).
    QLPackageManagerDebianLinux();
    ~QLPackageManagerDebianLinux() override;

    bool getRepositoryNames(std::vector<std::string>& names) const override;
    bool isRepositoryEnabled(const std::string& name) const override;
    bool isPackageAvailable(const QLPackageLinux& package) const override;
    bool isPackageInstalled(const QLPackageLinux& package) const override;
    bool getPackageWithName(const std::string& name, QLPackageLinux& package) const override;
    bool getPackageContainingFile(const std::string& path, QLPackageLinux& package) const override;
    bool getDebugPackageForPackage(const QLPackageLinux& package, QLPackageLinux& debugPackage, bool& installed,
                                   bool& available) const override;
    bool installPackages(const std::vector<QLPackageLinux>& packages) override;
    bool installDebugInfoForPackages(const std::vector<QLPackageLinux>& packages) override;
    bool removePackages(const std::vector<QLPackageLinux>& packages) override;

    // Refreshes and checks the package cache as the real user; run once per
    // process, by the first availability query.
    void _initAptCache() const;

private:
    // Names and versions hold only the characters Debian allows.
    static bool isValidName(const std::string& name);
    static bool isValidPackage(const QLPackageLinux& package);
    // The apt argument: the name, then "=" and the version when there is one.
    static std::string aptSpec(const QLPackageLinux& package);
    // dpkg's status of `name`: installed only when the status says so (not
    // with configuration files left); `version` gets the installed version.
    bool queryStatus(const std::string& name, std::string& version) const;
    bool changePackages(const char* action, const std::vector<QLPackageLinux>& packages) const;
    // The package that dpkg -S names for exactly `path` (never a diversion
    // line); false when there is none.
    bool queryOwner(const std::string& path, std::string& name) const;

    std::string aptGetPath;
    std::string dpkgPath;
    std::string aptCachePath;
};

}  // namespace Quellora

#endif
