// Interned identifier of one section of a module, by its index.
#ifndef QLCORE_QLSECTIONID_H
#define QLCORE_QLSECTIONID_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <ostream>
#include <tuple>

#include "QLCore/QLChildIdentifier.h"
#include "QLCore/QLModuleId.h"

namespace Quellora {

class QLCORE_EXPORT QLSectionId : public QLChildIdentifier<QLSectionId, QLModuleId> {
public:
    // The invalid value: the invalid module id, index -1.
    QLSectionId();
    // Interns the module id it is given.
    QLSectionId(const QLModuleId& module, int index);
    ~QLSectionId() override;

    const QLModuleId& asModuleId() const { return parent(); }
    const QLFileId& asFileId() const { return parent().asFileId(); }
    const QLSystemId& asSystemId() const { return parent().asSystemId(); }
    int index() const { return index_; }

    bool isValid() const { return index_ >= 0 && asModuleId().isValid(); }
    std::ostream& getDescription(std::ostream& os) const;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    static const QLSectionId& uniqueSectionId(const QLSectionId& section);
    static const QLSectionId& uniqueSectionId(const QLModuleId& module, int index);
    static const QLSectionId& invalidSectionId();

private:
    friend class QLInternedIdentifier<QLSectionId>;

    auto fields() const { return std::tie(index_); }

    int32_t index_;
};

}  // namespace Quellora

#endif
