// Interned identifier of a network interface of a machine, by its name as listed in /proc/net/dev.
#ifndef QLCORE_QLNETWORKID_H
#define QLCORE_QLNETWORKID_H

#include "QLCore/QLCoreExport.h"

#include <ostream>
#include <string>

#include "QLCore/QLNamedResourceId.h"
#include "QLCore/QLSystemId.h"

namespace Quellora {

class QLCORE_EXPORT QLNetworkId : public QLNamedResourceId<QLNetworkId> {
public:
    // The invalid value: the invalid system id, empty name.
    QLNetworkId();
    // Interns the system id it is given.
    QLNetworkId(const QLSystemId& system, const std::string& name);
    ~QLNetworkId() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Valid when the name is not empty and the system id is valid.
    virtual bool isValid() const;
    virtual std::ostream& getDescription(std::ostream& os) const;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    static const QLNetworkId& uniqueNetworkId(const QLNetworkId& network);
    static const QLNetworkId& uniqueNetworkId(const QLSystemId& system, const std::string& name);
    static const QLNetworkId& invalidNetworkId();
};

}  // namespace Quellora

#endif
