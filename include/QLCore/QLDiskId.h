// Interned identifier of a block device of a machine, by its name as listed in /sys/block.
#ifndef QLCORE_QLDISKID_H
#define QLCORE_QLDISKID_H

#include "QLCore/QLCoreExport.h"

#include <ostream>
#include <string>

#include "QLCore/QLNamedResourceId.h"
#include "QLCore/QLSystemId.h"

namespace Quellora {

class QLCORE_EXPORT QLDiskId : public QLNamedResourceId<QLDiskId> {
public:
    // The invalid value: the invalid system id, empty name.
    QLDiskId();
    // Interns the system id it is given.
    QLDiskId(const QLSystemId& system, const std::string& name);
    ~QLDiskId() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Valid when the name is not empty and the system id is valid.
    virtual bool isValid() const;
    virtual std::ostream& getDescription(std::ostream& os) const;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    static const QLDiskId& uniqueDiskId(const QLDiskId& disk);
    static const QLDiskId& uniqueDiskId(const QLSystemId& system, const std::string& name);
    static const QLDiskId& invalidDiskId();
};

}  // namespace Quellora

#endif
