// The .debug_line section of one image as libdwarf reads it, for the
// reader's own checks and decoding of its line tables: its bytes (inflated
// when the image holds them compressed) and, over libelf, the relocations
// that libdwarf applies to it, each with how many bytes it writes and the
// section in which its symbol lies.
#ifndef QLSYMBOL_QLDWARFLINESECTION_H
#define QLSYMBOL_QLDWARFLINESECTION_H

#include <libelf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "QLCore/QLDataExtractor.h"

namespace Quellora {

class QLDwarfLineSection {
public:
    // The .debug_line (or .zdebug_line) of a libelf image with the
    // relocation sections that target it. Empty when read or when the image
    // has no such section (present() tells), else why it cannot be read.
    std::string loadElf(Elf* elf);
    // A section's bytes as the object-access callbacks hand them to libdwarf
    // (which relocates nothing on that path).
    std::string loadBytes(const unsigned char* data, std::size_t size, QLDataExtractor::ByteOrder order);

    bool present() const { return present_; }
    const QLDataExtractor& bytes() const { return bytes_; }
    bool relocated() const { return !writes_.empty(); }
    // True when some relocation writes into one of the byte ranges.
    bool writesInto(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) const;
    // The index of the section that holds the symbol of the relocation at
    // `offset`; -1 when no relocation starts there or its symbol lies in no
    // section.
    long sectionOfRelocationAt(uint64_t offset) const;

private:
    struct Write {
        uint64_t offset;
        uint32_t width;
        int32_t section;
    };

    void readRelocations(Elf* elf, Elf_Scn* relocations, bool is64Bit, uint16_t machine,
                         QLDataExtractor::ByteOrder order);

    std::vector<unsigned char> inflated_;
    QLDataExtractor bytes_;
    // Sorted by offset.
    std::vector<Write> writes_;
    bool present_ = false;
};

}  // namespace Quellora

#endif
