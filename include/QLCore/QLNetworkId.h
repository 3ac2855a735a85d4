// Interned identifier of a network interface of a machine, by its name as listed in /proc/net/dev.
#ifndef QLCORE_QLNETWORKID_H
#define QLCORE_QLNETWORKID_H

#include "QLCore/QLCoreExport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include <boost/operators.hpp>

#include "QLCore/QLSystemId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLNetworkId : public QLUniqueArchivable,
                    public QLUnarchivable,
                    boost::equality_comparable<QLNetworkId>,
                    boost::less_than_comparable<QLNetworkId> {
public:
    // The invalid value: the invalid system id, empty name.
    QLNetworkId();
    // Interns the system id it is given.
    QLNetworkId(const QLSystemId& system, const std::string& name);
    QLNetworkId(const QLNetworkId& other);
    QLNetworkId& operator=(const QLNetworkId& other);
    ~QLNetworkId() override;

    const QLSystemId& asSystemId() const { return *system_; }
    const std::string& name() const { return name_; }

    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Valid when the name is not empty and the system id is valid.
    virtual bool isValid() const;
    virtual std::ostream& getDescription(std::ostream& os) const;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    static const QLNetworkId& uniqueNetworkId(const QLNetworkId& network);
    static const QLNetworkId& uniqueNetworkId(const QLSystemId& system, const std::string& name);
    static const QLNetworkId& invalidNetworkId();

private:
    friend bool operator==(const QLNetworkId& a, const QLNetworkId& b);
    friend bool operator<(const QLNetworkId& a, const QLNetworkId& b);
    friend std::size_t hash_value(const QLNetworkId& network);

    const QLSystemId* system_;
    std::string name_;
    mutable std::atomic<uint64_t> hash_;
};

QLCORE_EXPORT bool operator==(const QLNetworkId& a, const QLNetworkId& b);
QLCORE_EXPORT bool operator<(const QLNetworkId& a, const QLNetworkId& b);
QLCORE_EXPORT std::size_t hash_value(const QLNetworkId& network);
QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLNetworkId& network);

}  // namespace Quellora

#endif
