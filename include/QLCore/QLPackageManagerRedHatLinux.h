// Package manager of the Red Hat family (RHEL, CentOS, Fedora): rpm for
// descriptions and file owners, yum for installed state, availability,
// changes and its cache, debuginfo-install (when present) for the
// "-debuginfo" packages.
#ifndef QLCORE_QLPACKAGEMANAGERREDHATLINUX_H
#define QLCORE_QLPACKAGEMANAGERREDHATLINUX_H

#include "QLCore/QLCoreExport.h"

#include "QLCore/QLPackageManagerLinux.h"

namespace Quellora {

class QLCORE_EXPORT QLPackageManagerRedHatLinux : public QLPackageManagerLinux {
public:
    // Finds yum, rpm and debuginfo-install on PATH (a missing one is logged).
    QLPackageManagerRedHatLinux();
    ~QLPackageManagerRedHatLinux() override;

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

    // Refreshes yum's metadata cache as the real user; run once per process,
    // by the first installed or available query.
    void _initYumCache() const;

    // Package fields hold only the characters rpm allows: letters, digits
    // and "._+" everywhere, '-' in names only, "~^" in versions and releases.
    static bool isValidRpmName(const std::string& name);
    static bool isValidRpmPackage(const QLPackageLinux& package);
    // Name, then "-" version, "-" release and "." arch, each only when all
    // before it are present and it is not empty.
    static std::string rpmSpec(const QLPackageLinux& package);
    // The rpm description query (rpm -q --qf with name, version, release and
    // arch a line each) for `name`, run through `rpmPath`.
    static bool queryRpmPackage(const std::string& rpmPath, const std::string& name, QLPackageLinux& package);
    // rpm -qf: the owner's full text, then queryRpmPackage.
    static bool queryRpmFileOwner(const std::string& rpmPath, const std::string& path, QLPackageLinux& package);

private:
    bool yumQuery(const char* what, const QLPackageLinux& package) const;

    std::string yumPath;
    std::string rpmPath;
    std::string debuginfoInstallPath;
};

}  // namespace Quellora

#endif
