// What the symbol-scavenger fuzz targets share: the image is an archive
// member whose code bytes stand in a buffer of exactly their size at the
// member's offset in its file, so that a read before or past them is caught;
// one executable section, optionally a symbol already in its map; and the
// checks every answer must pass: a found range lies inside the section, holds
// the offset or begins at it, and stays clear of a symbol that does not reach
// the offset.
#ifndef QLFUZZ_SCAVENGERFUZZING_H
#define QLFUZZ_SCAVENGERFUZZING_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "QLCore/QLFileId.h"
#include "QLCore/QLLogging.h"
#include "QLSymbol/QLSymbolScavenger.h"
#include "SilentModuleReader.h"

namespace qlfuzz {

using namespace Quellora;

// A reader of one executable section over the member's bytes.
class ScavengedMemberReader : public qltest::SilentModuleReader {
public:
    static const long kMemberOffset = 0x2000;

    ScavengedMemberReader(const QLModuleId& id, const char* path, const uint8_t* data, unsigned long size, bool swap)
        : SilentModuleReader(path, id, data, size, nullptr, kMemberOffset, 0, 0, false) {
        architecture_ = id.architecture();
        needSwap_ = swap;
        appendSection(QLSectionId::uniqueSectionId(id, 0), ".text",
                      QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_EXECUTABLE,
                      QLRange<unsigned long>(0x8048000, size), QLRange<long>(kMemberOffset, long(size)));
    }
};

inline void check(bool condition, const char* target, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

// Asks the architecture's scavenger for the range at `offset` of a section
// holding `code`, with `symbol` in the section's map when `withSymbol`.
inline int fuzzScavenger(const char* target, const char* path, QLArchitecture architecture, bool swap,
                         const uint8_t* code, size_t codeSize, int offset, bool withSymbol,
                         const QLRange<int>& symbolRange) {
    static const bool quiet = (_QLLogWarning = false, _QLPrintWarning = false, _QLLogDebug = false,
                               _QLPrintDebug = false, _QLPrintMessage = false, true);
    (void)quiet;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[codeSize ? codeSize : 1]);
    if (codeSize) std::memcpy(bytes.get(), code, codeSize);

    const QLModuleId& id = QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(path), architecture);
    ScavengedMemberReader reader(id, path, codeSize ? bytes.get() : nullptr, codeSize, swap);
    QLSection& section = *reader.sections().front();
    if (withSymbol)
        section.mutableSymbolMap().setValueForRange(
            boost::shared_ptr<QLSymbol>(
                new QLSymbol(QLSymbolId::uniqueSymbolId(section.sectionId(), symbolRange.location()), "s",
                             QLSymbol::QLSymbolTypeText, QLSymbol::QLSymbolVisibilityGlobal, architecture)),
            symbolRange);

    const QLSymbolScavenger& scavenger = *QLSymbolScavenger::symbolScavengerForArchitecture(architecture);
    QLRange<int> range(1, 1);
    if (scavenger.scavengeSymbolOffsetRange(section, offset, range, false)) {
        check(range.length() > 0 && range.location() >= 0 && size_t(range.location()) + range.length() <= codeSize,
              target, "range outside the section");
        check(range.location() <= offset, target, "range starts after the offset");
        // An offset inside the symbol, or just at its end, is never asked
        // by a section.
        const bool clear = offset < symbolRange.location() || offset > symbolRange.location() + symbolRange.length();
        if (withSymbol && clear)
            check(range.location() >= symbolRange.location() + symbolRange.length() ||
                      range.location() + range.length() <= symbolRange.location(),
                  target, "range overlaps the symbol");
    } else {
        check(range.location() == 0 && range.length() == 0, target, "failed search leaves a range");
    }
    return 0;
}

}  // namespace qlfuzz

#endif
