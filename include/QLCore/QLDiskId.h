// Interned identifier of a block device of a machine, by its name as listed in /sys/block.
#ifndef QLCORE_QLDISKID_H
#define QLCORE_QLDISKID_H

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

class QLCORE_EXPORT QLDiskId : public QLUniqueArchivable,
                 public QLUnarchivable,
                 boost::equality_comparable<QLDiskId>,
                 boost::less_than_comparable<QLDiskId> {
public:
    // The invalid value: the invalid system id, empty name.
    QLDiskId();
    // Interns the system id it is given.
    QLDiskId(const QLSystemId& system, const std::string& name);
    QLDiskId(const QLDiskId& other);
    QLDiskId& operator=(const QLDiskId& other);
    ~QLDiskId() override;

    const QLSystemId& asSystemId() const { return *system_; }
    const std::string& name() const { return name_; }

    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Valid when the name is not empty and the system id is valid.
    virtual bool isValid() const;
    virtual std::ostream& getDescription(std::ostream& os) const;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    static const QLDiskId& uniqueDiskId(const QLDiskId& disk);
    static const QLDiskId& uniqueDiskId(const QLSystemId& system, const std::string& name);
    static const QLDiskId& invalidDiskId();

private:
    friend bool operator==(const QLDiskId& a, const QLDiskId& b);
    friend bool operator<(const QLDiskId& a, const QLDiskId& b);
    friend std::size_t hash_value(const QLDiskId& disk);

    const QLSystemId* system_;
    std::string name_;
    mutable std::atomic<uint64_t> hash_;
};

QLCORE_EXPORT bool operator==(const QLDiskId& a, const QLDiskId& b);
QLCORE_EXPORT bool operator<(const QLDiskId& a, const QLDiskId& b);
QLCORE_EXPORT std::size_t hash_value(const QLDiskId& disk);
QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLDiskId& disk);

}  // namespace Quellora

#endif
