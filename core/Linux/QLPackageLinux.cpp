/*
 * Holds the four texts that identify a package and compares packages by them. Equality and order
 * use the same fields in the same sequence, so packages are equal exactly when neither sorts
 * before the other, as ordered containers expect.
 */
#include "QLCore/QLPackageLinux.h"

#include <tuple>

namespace Quellora {

QLPackageLinux::QLPackageLinux(const std::string& name_, const std::string& version_, const std::string& release_,
                               const std::string& arch_)
    : name(name_), version(version_), release(release_), arch(arch_) {}

QLPackageLinux::~QLPackageLinux() = default;

void QLPackageLinux::reset() {
    name.clear();
    version.clear();
    release.clear();
    arch.clear();
}

bool QLPackageLinux::operator==(const QLPackageLinux& other) const {
    return std::tie(name, version, release, arch) == std::tie(other.name, other.version, other.release, other.arch);
}

bool QLPackageLinux::operator<(const QLPackageLinux& other) const {
    // Versions compare as plain text, so "10" sorts before "9".
    return std::tie(name, version, release, arch) < std::tie(other.name, other.version, other.release, other.arch);
}

}  // namespace Quellora
