// Interned identifier of a symbol: its offset from the start of its section.
#ifndef QLCORE_QLSYMBOLID_H
#define QLCORE_QLSYMBOLID_H

#include "QLCore/QLCoreExport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>

#include <boost/operators.hpp>

#include "QLCore/QLSectionId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLSymbolId : public QLUniqueArchivable,
                   public QLUnarchivable,
                   boost::equality_comparable<QLSymbolId>,
                   boost::less_than_comparable<QLSymbolId> {
public:
    // The invalid value: the invalid section id, offset 0.
    QLSymbolId();
    // Interns the section id it is given.
    QLSymbolId(const QLSectionId& section, const int& offset);
    QLSymbolId(const QLSymbolId& other);
    QLSymbolId& operator=(const QLSymbolId& other);
    ~QLSymbolId() override;

    const QLSectionId& asSectionId() const { return *section_; }
    const QLModuleId& asModuleId() const { return section_->asModuleId(); }
    const QLSystemId& asSystemId() const { return section_->asSystemId(); }
    const int& sectionOffset() const { return offset_; }

    // Valid when the section id is; the offset is not looked at.
    bool isValid() const { return section_->isValid(); }
    std::ostream& getDescription(std::ostream& os) const;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    static const QLSymbolId& uniqueSymbolId(const QLSymbolId& symbol);
    static const QLSymbolId& uniqueSymbolId(const QLSectionId& section, const int& offset);
    static const QLSymbolId& invalidSymbolId();

private:
    friend bool operator==(const QLSymbolId& a, const QLSymbolId& b);
    friend bool operator<(const QLSymbolId& a, const QLSymbolId& b);
    friend std::size_t hash_value(const QLSymbolId& symbol);

    const QLSectionId* section_;
    int32_t offset_;
    mutable std::atomic<uint64_t> hash_;
};

QLCORE_EXPORT bool operator==(const QLSymbolId& a, const QLSymbolId& b);
QLCORE_EXPORT bool operator<(const QLSymbolId& a, const QLSymbolId& b);
QLCORE_EXPORT std::size_t hash_value(const QLSymbolId& symbol);
QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLSymbolId& symbol);

}  // namespace Quellora

#endif
