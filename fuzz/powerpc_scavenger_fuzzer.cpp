// Fuzz target: the PowerPC scavenger over words it has never seen. The first
// input byte picks the architecture (bit 0: ppc64, else ppc), whether a
// symbol already lies in the section (bit 1) and the byte order of the words
// (bit 2: host order, else swapped); the next two bytes give the offset asked
// (from the section's start, up to a few bytes past its end), the next two
// the symbol's start (its length is 1 plus the first byte's top five bits);
// the rest is the section's code. The
// image is an archive member: its bytes stand in a buffer of exactly their
// size at the member's offset in its file, so that a read before or past
// them is caught. A found range must lie inside the section, hold the
// offset or begin at it, and stay clear of a symbol that does not
// reach the offset.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "QLCore/QLFileId.h"
#include "QLCore/QLLogging.h"
#include "QLSymbolScavenger.h"
#include "SilentModuleReader.h"

using namespace Quellora;

namespace {

#define CHECK(condition, what)                                                 \
    do {                                                                       \
        if (!(condition)) {                                                    \
            std::fprintf(stderr, "PowerPC scavenger: %s (%s)\n", what, #condition); \
            std::abort();                                                      \
        }                                                                      \
    } while (0)

const long kMemberOffset = 0x2000;

// A reader of one executable section over the member's bytes.
class MemberReader : public qltest::SilentModuleReader {
public:
    MemberReader(const QLModuleId& id, const uint8_t* data, unsigned long size, bool swap)
        : SilentModuleReader("/fuzz/powerpc_scavenger.a", id, data, size, nullptr, kMemberOffset, 0, 0, false) {
        architecture_ = id.architecture();
        needSwap_ = swap;
        appendSection(QLSectionId::uniqueSectionId(id, 0), ".text",
                      QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_EXECUTABLE,
                      QLRange<unsigned long>(0x8048000, size), QLRange<long>(kMemberOffset, long(size)));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (_QLLogWarning = false, _QLPrintWarning = false, _QLLogDebug = false,
                               _QLPrintDebug = false, _QLPrintMessage = false, true);
    (void)quiet;
    if (size < 5) return 0;
    const bool is64Bit = data[0] & 1;
    const bool swap = !(data[0] & 4);
    const bool withSymbol = data[0] & 2;
    const int offset = int(data[1] | (data[2] << 8));
    const int symbolStart = int(data[3] | (data[4] << 8));
    const int symbolLength = 1 + int(data[0] >> 3);
    const size_t codeSize = size - 5;
    std::unique_ptr<uint8_t[]> code(new uint8_t[codeSize ? codeSize : 1]);
    if (codeSize) std::memcpy(code.get(), data + 5, codeSize);

    const QLModuleId& id = QLModuleId::uniqueModuleId(QLFileId::uniqueFileId("/fuzz/powerpc_scavenger.a"),
                                                      is64Bit ? QLArchitecturePPC64 : QLArchitecturePPC);
    MemberReader reader(id, codeSize ? code.get() : nullptr, codeSize, swap);
    QLSection& section = *reader.sections().front();
    const QLRange<int> symbolRange(symbolStart, symbolLength);
    if (withSymbol)
        section.mutableSymbolMap().setValueForRange(
            boost::shared_ptr<QLSymbol>(new QLSymbol(QLSymbolId::uniqueSymbolId(section.sectionId(), symbolStart),
                                                     "s", QLSymbol::QLSymbolTypeText,
                                                     QLSymbol::QLSymbolVisibilityGlobal, id.architecture())),
            symbolRange);

    const QLSymbolScavenger& scavenger = *QLSymbolScavenger::symbolScavengerForArchitecture(id.architecture());
    QLRange<int> range(1, 1);
    if (scavenger.scavengeSymbolOffsetRange(section, offset, range, false)) {
        CHECK(range.length() > 0 && range.location() >= 0 && size_t(range.location()) + range.length() <= codeSize,
              "range outside the section");
        CHECK(range.location() <= offset, "range starts after the offset");
        // An offset inside the symbol, or just at its end, is never asked
        // by a section.
        const bool clear = offset < symbolRange.location() || offset > symbolRange.location() + symbolRange.length();
        if (withSymbol && clear)
            CHECK(range.location() >= symbolRange.location() + symbolRange.length() ||
                      range.location() + range.length() <= symbolRange.location(),
                  "range overlaps the symbol");
    } else {
        CHECK(range.location() == 0 && range.length() == 0, "failed search leaves a range");
    }
    return 0;
}
