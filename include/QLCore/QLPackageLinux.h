// A package of a Linux distribution's package tools, held by value: name,
// version, release and architecture (any of them may be empty).
#ifndef QLCORE_QLPACKAGELINUX_H
#define QLCORE_QLPACKAGELINUX_H

#include "QLCore/QLCoreExport.h"

#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/operators.hpp>

namespace Quellora {

class QLCORE_EXPORT QLPackageLinux : private boost::equality_comparable<QLPackageLinux>,
                                     private boost::less_than_comparable<QLPackageLinux> {
public:
    QLPackageLinux() = default;
    QLPackageLinux(const std::string& name, const std::string& version = std::string(),
                   const std::string& release = std::string(), const std::string& arch = std::string());
    virtual ~QLPackageLinux();

    // Empties all four fields.
    void reset();

    // All four fields compared; less-than orders by name, version, release,
    // then arch.
    bool operator==(const QLPackageLinux& other) const;
    bool operator<(const QLPackageLinux& other) const;

    std::string name;  // a record with a name counts as found
    std::string version;
    std::string release;
    std::string arch;
};

}  // namespace Quellora

#endif
