// Checks, before libdwarf sees them, the DWARF sections whose damage libdwarf
// 20210528 does not survive: when a header of a .debug_rnglists or
// .debug_loclists contribution cannot be read, it frees the contexts read so
// far twice. Internal to the library.
#ifndef QLSYMBOL_QLDWARFSECTIONCHECK_H
#define QLSYMBOL_QLDWARFSECTIONCHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "QLCore/QLDataExtractor.h"

namespace Quellora {

class QLDwarfSectionCheck {
public:
    // True for the names of the sections that need checking (.debug_rnglists
    // and .debug_loclists, their .zdebug_ and .dwo forms).
    static bool needsCheck(const std::string& name);

    // Why libdwarf must not read the section `name` with these bytes (as the
    // image holds them: `compressed` when its header says SHF_COMPRESSED,
    // `is64Bit` for the size of that compression header); empty when it may.
    // A section whose name needs no check is always fine.
    // headers, when given, receives the byte ranges (offset, length) of the
    // contributions' headers in the (decompressed) section, in order.
    static std::string problem(const std::string& name, const unsigned char* data, std::size_t size,
                               QLDataExtractor::ByteOrder order, bool compressed, bool is64Bit,
                               std::vector<std::pair<uint64_t, uint64_t>>* headers = nullptr);

    // Why the list-table contributions of a (decompressed) .debug_rnglists or
    // .debug_loclists cannot be read one after another to the end of the
    // section; empty when every header is whole and consistent.
    static std::string listTablesProblem(QLDataExtractor data,
                                         std::vector<std::pair<uint64_t, uint64_t>>* headers = nullptr);

    // The bytes of a section as libdwarf reads them: inflated when they
    // start with "ZLIB" and a big-endian 64-bit size (the .zdebug_ form) or
    // when `compressed` (SHF_COMPRESSED: an ELF compression header first,
    // sized by `is64Bit`), into `inflated`; else the bytes themselves. Empty
    // when `bytes` is set, else why the section cannot be read.
    static std::string contents(const unsigned char* data, std::size_t size, QLDataExtractor::ByteOrder order,
                                bool compressed, bool is64Bit, std::vector<unsigned char>& inflated,
                                QLDataExtractor& bytes);

    // One entry of a REL or RELA section.
    struct Relocation {
        uint64_t offset;
        uint32_t symbol;
        uint32_t type;
    };
    // Reads the next entry of `entrySize` bytes (r_offset, then r_info);
    // false when no whole entry is left.
    static bool nextRelocation(QLDataExtractor& relocations, std::size_t entrySize, bool is64Bit, Relocation& entry);
    // How many bytes from its offset a relocation of `type` writes on the
    // machine `machine` (the ELF e_machine code): the width its type gives
    // on x86-64 and i386, and 8 (the widest libdwarf writes) for any other.
    static unsigned relocationWidth(uint16_t machine, uint32_t type);

    // Why the relocation entries of a REL or RELA section (entries of
    // `entrySize` bytes, r_offset first) of a `machine` image must not be
    // applied to a section with these header ranges: libdwarf applies them
    // after reading the bytes checked here, so one that writes into a header
    // would change it. Empty when none does.
    static std::string relocationsProblem(QLDataExtractor relocations, std::size_t entrySize, bool is64Bit,
                                          uint16_t machine, const std::vector<std::pair<uint64_t, uint64_t>>& headers);

    // Compressed sections are inflated for the check up to this size.
    static const std::size_t kMaximumInflatedSize = std::size_t(1) << 30;
};

}  // namespace Quellora

#endif
