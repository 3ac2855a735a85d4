// Interned identifier of a symbol: its offset from the start of its section.
#ifndef QLCORE_QLSYMBOLID_H
#define QLCORE_QLSYMBOLID_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <ostream>
#include <tuple>

#include "QLCore/QLChildIdentifier.h"
#include "QLCore/QLSectionId.h"

namespace Quellora {

class QLCORE_EXPORT QLSymbolId : public QLChildIdentifier<QLSymbolId, QLSectionId> {
public:
    // The invalid value: the invalid section id, offset 0.
    QLSymbolId();
    // Interns the section id it is given.
    QLSymbolId(const QLSectionId& section, const int& offset);
    ~QLSymbolId() override;

    const QLSectionId& asSectionId() const { return parent(); }
    const QLModuleId& asModuleId() const { return parent().asModuleId(); }
    const QLSystemId& asSystemId() const { return parent().asSystemId(); }
    const int& sectionOffset() const { return offset_; }

    // Valid when the section id is; the offset is not looked at.
    bool isValid() const { return asSectionId().isValid(); }
    std::ostream& getDescription(std::ostream& os) const;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    static const QLSymbolId& uniqueSymbolId(const QLSymbolId& symbol);
    static const QLSymbolId& uniqueSymbolId(const QLSectionId& section, const int& offset);
    static const QLSymbolId& invalidSymbolId();
    // Makes room for `count` more symbol ids, a batch about to be interned.
    static void reserveUniqueSymbolIds(std::size_t count);

private:
    friend class QLInternedIdentifier<QLSymbolId>;

    auto fields() const { return std::tie(offset_); }

    int32_t offset_;
};

}  // namespace Quellora

#endif
