// Interned identifier of a file read as an executable module for one
// processor architecture.
#ifndef QLCORE_QLMODULEID_H
#define QLCORE_QLMODULEID_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <ostream>
#include <tuple>

#include "QLCore/QLArchitecture.h"
#include "QLCore/QLChildIdentifier.h"
#include "QLCore/QLFileId.h"

namespace Quellora {

class QLCORE_EXPORT QLModuleId : public QLChildIdentifier<QLModuleId, QLFileId> {
public:
    // The invalid value: the invalid file id, architecture unknown.
    QLModuleId();
    // Interns the file id it is given.
    QLModuleId(const QLFileId& file, const QLArchitecture& architecture);
    ~QLModuleId() override;

    const QLFileId& asFileId() const { return parent(); }
    const QLSystemId& asSystemId() const { return parent().asSystemId(); }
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
    friend class QLInternedIdentifier<QLModuleId>;

    // The architecture code as a signed number, for ordering and hashing.
    auto fields() const { return std::make_tuple(static_cast<int8_t>(architecture_)); }

    QLArchitecture architecture_;
};

}  // namespace Quellora

#endif
