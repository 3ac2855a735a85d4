// A named position inside a section that is not a symbol with an extent (a
// zero-size, untyped symbol-table entry): its section, offset, mangled name,
// type and visibility. Computes its address and demangled name on request.
#ifndef QLSYMBOL_QLLABEL_H
#define QLSYMBOL_QLLABEL_H

#include "QLSymbol/QLSymbolExport.h"

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLSectionId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"
#include "QLSymbol/QLSymbol.h"

namespace Quellora {

class QLSYMBOL_EXPORT QLLabel : public QLUniqueArchivable, public QLUnarchivable, private boost::noncopyable {
public:
    // The invalid section id, offset 0, no name, type and visibility -1.
    QLLabel();
    QLLabel(const QLSectionId& sectionId, int sectionOffset, const std::string& mangledName,
            QLSymbol::QLSymbolType type, QLSymbol::QLSymbolVisibility visibility);
    ~QLLabel() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    virtual void setSectionId(const QLSectionId& id);
    virtual const QLSectionId& sectionId() const;
    virtual const int& sectionOffset() const;
    virtual const std::string& mangledName() const;
    // Demangled on the first call, once even when threads ask together, and
    // kept; the mangled name when it cannot be demangled.
    virtual const std::string& demangledName() const;
    virtual QLSymbol::QLSymbolType type() const;
    virtual QLSymbol::QLSymbolVisibility visibility() const;
    // The section's start address plus the offset; 0 when the section is
    // not registered.
    virtual unsigned long address() const;
    // The demangled name, " [", the visibility word, ", ", the type word, "]".
    virtual void getDescription(std::ostream& os) const;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

private:
    std::atomic<const QLSectionId*> sectionId_;
    int32_t sectionOffset_;
    std::string mangledName_;
    int32_t type_;
    int32_t visibility_;
    mutable std::string demangledName_;
    mutable std::atomic<bool> demangled_;
    mutable std::atomic<uint8_t> loading_;
};

QLSYMBOL_EXPORT std::ostream& operator<<(std::ostream& os, const QLLabel& label);
// Nothing for an empty pointer.
QLSYMBOL_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLLabel>& label);

}  // namespace Quellora

#endif
