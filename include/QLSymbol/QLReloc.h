// One entry of a section's relocation table, held as a value: where it applies,
// its addend, raw info word and reading order, and the symbol it refers to.
// Listed for display; never applied.
#ifndef QLSYMBOL_QLRELOC_H
#define QLSYMBOL_QLRELOC_H

#include "QLSymbol/QLSymbolExport.h"

#include <ostream>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/operators.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

class QLSYMBOL_EXPORT QLReloc : public QLArchivable,
                                public QLUnarchivable,
                                boost::equality_comparable<QLReloc, boost::less_than_comparable<QLReloc>> {
public:
    // Every number 0, symbol section index -1, empty symbol name.
    QLReloc();
    QLReloc(const int& offset, const unsigned long& addend, const unsigned long& info, const unsigned int& order,
            const std::string& symbolName, const int& symbolSectionIndex, const unsigned long& symbolValue,
            const unsigned long& symbolInfo);
    QLReloc(const QLReloc& other) = default;
    QLReloc& operator=(const QLReloc& other) = default;
    ~QLReloc() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    const int& getOffset() const { return offset_; }
    const unsigned long& getAddend() const { return addend_; }
    const unsigned long& getInfo() const { return info_; }
    const unsigned int& getOrder() const { return order_; }
    const std::string& getSymbolName() const { return symbolName_; }
    const int& getSymbolSectionIndex() const { return symbolSectionIndex_; }
    const unsigned long& getSymbolValue() const { return symbolValue_; }
    const unsigned long& getSymbolInfo() const { return symbolInfo_; }

    // Order, then offset, info and addend: sorting restores reading order.
    // The symbol fields take no part in comparisons.
    bool operator<(const QLReloc& other) const;
    bool operator==(const QLReloc& other) const;

private:
    int offset_;
    unsigned long addend_;
    unsigned long info_;
    unsigned int order_;
    std::string symbolName_;
    int symbolSectionIndex_;
    unsigned long symbolValue_;
    unsigned long symbolInfo_;
};

// "reloc @ section offset 0x<offset> addend=0x<addend> info=0x<info>
// order=<order>relative to "<symbol name>""; the stream is left in decimal.
QLSYMBOL_EXPORT std::ostream& operator<<(std::ostream& os, const QLReloc& reloc);

}  // namespace Quellora

#endif
