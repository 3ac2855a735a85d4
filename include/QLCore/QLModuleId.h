// Interned identifier of a file read as an executable module for one
// processor architecture.
#ifndef QLCORE_QLMODULEID_H
#define QLCORE_QLMODULEID_H

#include "QLCore/QLCoreExport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>

#include <boost/operators.hpp>

#include "QLCore/QLArchitecture.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLModuleId : public QLUniqueArchivable,
                   public QLUnarchivable,
                   boost::equality_comparable<QLModuleId>,
                   boost::less_than_comparable<QLModuleId> {
public:
    // The invalid value: the invalid file id, architecture unknown.
    QLModuleId();
    // Interns the file id it is given.
    QLModuleId(const QLFileId& file, const QLArchitecture& architecture);
    QLModuleId(const QLModuleId& other);
    QLModuleId& operator=(const QLModuleId& other);
    ~QLModuleId() override;

    const QLFileId& asFileId() const { return *file_; }
    const QLSystemId& asSystemId() const { return file_->asSystemId(); }
    const QLArchitecture& architecture() const { return architecture_; }

    // The file id's keys are written inline, without an element of their own.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Valid when the file id is; the architecture is not looked at.
    virtual bool isValid() const;
    virtual std::ostream& getDescription(std::ostream& os) const;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    static const QLModuleId& uniqueModuleId(const QLModuleId& module);
    static const QLModuleId& uniqueModuleId(const QLFileId& file, const QLArchitecture& architecture);
    static const QLModuleId& invalidModuleId();

private:
    friend bool operator==(const QLModuleId& a, const QLModuleId& b);
    friend bool operator<(const QLModuleId& a, const QLModuleId& b);
    friend std::size_t hash_value(const QLModuleId& module);

    const QLFileId* file_;
    QLArchitecture architecture_;
    mutable std::atomic<uint64_t> hash_;
};

QLCORE_EXPORT bool operator==(const QLModuleId& a, const QLModuleId& b);
QLCORE_EXPORT bool operator<(const QLModuleId& a, const QLModuleId& b);
QLCORE_EXPORT std::size_t hash_value(const QLModuleId& module);
QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLModuleId& module);

}  // namespace Quellora

#endif
