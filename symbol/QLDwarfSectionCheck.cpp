/*
 * Validates the DWARF 5 range-list and location-list tables of an image and reports the first
 * problem as text, an empty string meaning there is none. problem() matches the section name, has
 * contents() turn compressed forms into plain bytes, and walks those unit by unit in
 * listTablesProblem(). The walk can record where the unit headers lie; relocationsProblem() then
 * needs that same list to tell whether a relocation would overwrite a header already checked.
 * Nothing is kept between calls, so the caller holds the list.
 */
#include "QLDwarfSectionCheck.h"

#include <algorithm>
#include <vector>

#include <zlib.h>

namespace Quellora {

namespace {

const char kZdebugPrefix[] = ".zdebug_";
const char kDebugPrefix[] = ".debug_";
const char kDwoSuffix[] = ".dwo";
// ELFCOMPRESS_ZLIB
const uint32_t kCompressZlib = 1;
// ELF machine codes (EM_386, EM_X86_64).
const uint16_t kMachine386 = 3;
const uint16_t kMachineX86_64 = 62;
// Version, address size, segment selector size and offset entry count.
const uint64_t kListTableHeaderSize = 2 + 1 + 1 + 4;

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Inflates a zlib stream of `size` bytes after it into `out`; false when the
// stream is damaged or gives another size.
bool inflateTo(QLDataExtractor stream, uint64_t size, std::vector<unsigned char>& out, std::string& why) {
    // Tested before out is resized, so a damaged header cannot ask for a huge allocation. The
    // limit of 1 << 30 also fits a 32-bit uLong, so the casts of size below lose nothing.
    if (size > QLDwarfSectionCheck::kMaximumInflatedSize) {
        why = "compressed section inflates beyond the size read";
        return false;
    }
    out.resize(std::size_t(size));
    uLongf length = uLongf(size);
    const std::string_view rest = stream.view().substr(stream.offset());
    const int result = uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(rest.data()), uLong(rest.size()));
    // uncompress sets length to the bytes it produced, so a stream that ends early gives Z_OK with
    // a smaller length and is caught by the second test.
    if (result != Z_OK || length != size) {
        why = "compressed section does not inflate to its stated size";
        return false;
    }
    return true;
}

}  // namespace

bool QLDwarfSectionCheck::needsCheck(const std::string& name) {
    std::string base = name;
    // .zdebug_rnglists.dwo becomes .debug_rnglists.dwo here and .debug_rnglists once the suffix is
    // cut, so two names cover the forms.
    if (startsWith(base, kZdebugPrefix)) base = kDebugPrefix + base.substr(sizeof kZdebugPrefix - 1);
    const std::size_t suffix = sizeof kDwoSuffix - 1;
    if (base.size() > suffix && base.compare(base.size() - suffix, suffix, kDwoSuffix) == 0)
        base.erase(base.size() - suffix);
    return base == ".debug_rnglists" || base == ".debug_loclists";
}

std::string QLDwarfSectionCheck::contents(const unsigned char* data, std::size_t size, QLDataExtractor::ByteOrder order,
                                          bool compressed, bool is64Bit, std::vector<unsigned char>& inflated,
                                          QLDataExtractor& bytes) {
    QLDataExtractor raw(data, size, order);
    std::string why;
    // The ZLIB mark is tested first and wins over the compressed flag.
    if (raw.view().substr(0, 4) == "ZLIB") {
        raw.seek(4);
        raw.setByteOrder(QLDataExtractor::BigEndian);
        const uint64_t inflatedSize = raw.getU64();
        if (!raw.ok()) return "truncated compression header";
        if (!inflateTo(raw, inflatedSize, inflated, why)) return why;
        bytes = QLDataExtractor(inflated, order);
        return std::string();
    }
    if (compressed) {
        const uint32_t type = raw.getU32();
        uint64_t inflatedSize = 0;
        if (is64Bit) {
            raw.getU32();  // reserved
            inflatedSize = raw.getU64();
            raw.getU64();  // alignment
        } else {
            inflatedSize = raw.getU32();
            raw.getU32();  // alignment
        }
        if (!raw.ok()) return "truncated compression header";
        if (type != kCompressZlib) return "unknown compression type";
        if (!inflateTo(raw, inflatedSize, inflated, why)) return why;
        bytes = QLDataExtractor(inflated, order);
        return std::string();
    }
    bytes = raw;
    return std::string();
}

std::string QLDwarfSectionCheck::problem(const std::string& name, const unsigned char* data, std::size_t size,
                                         QLDataExtractor::ByteOrder order, bool compressed, bool is64Bit,
                                         std::vector<std::pair<uint64_t, uint64_t>>* headers) {
    if (!needsCheck(name)) return std::string();
    // Declared before bytes and so destroyed after it: bytes is built from this buffer, which has
    // to last until the walk below is done.
    std::vector<unsigned char> inflated;
    QLDataExtractor bytes;
    const std::string why = contents(data, size, order, compressed, is64Bit, inflated, bytes);
    if (!why.empty()) return why;
    return listTablesProblem(bytes, headers);
}

std::string QLDwarfSectionCheck::listTablesProblem(QLDataExtractor data,
                                                   std::vector<std::pair<uint64_t, uint64_t>>* headers) {
    while (!data.atEnd()) {
        const uint64_t start = data.offset();
        uint64_t length = data.getU32();
        uint64_t offsetSize = 4;
        // 0xffffffff announces the 64-bit DWARF format, whose real length follows in eight bytes;
        // 0xfffffff0 to 0xfffffffe are reserved.
        if (length == 0xffffffffu) {
            length = data.getU64();
            offsetSize = 8;
        } else if (length >= 0xfffffff0u) {
            return "reserved unit length";
        }
        if (!data.ok()) return "truncated unit length";
        if (length < kListTableHeaderSize) return "unit too short for its header";
        if (!data.validRange(data.offset(), length)) return "unit runs past the end of the section";
        // The range spans the length field and the fixed header: 4 + 8 = 12 bytes in the 32-bit
        // format, 12 + 8 = 20 in the 64-bit one. The offset table and the lists stay outside it,
        // so relocations may write there. The fields are checked afterwards, so rely on the list
        // when the result is empty.
        if (headers) headers->push_back(std::make_pair(start, data.offset() - start + kListTableHeaderSize));
        QLDataExtractor unit = data.getSubView(length);
        const uint16_t version = unit.getU16();
        const uint8_t addressSize = unit.getU8();
        unit.getU8();  // segment selector size
        const uint64_t offsetCount = unit.getU32();
        if (!unit.ok()) return "truncated unit header";
        if (version != 5) return "unit version is not 5";
        if (addressSize != 2 && addressSize != 4 && addressSize != 8) return "unsupported address size";
        const uint64_t entrySize = addressSize > offsetSize ? addressSize : offsetSize;
        // Counted in entries of the larger of the two sizes: a 20-byte unit has 12 bytes left
        // after its header, which admits one entry with 8-byte addresses and three when addresses
        // and offsets both take 4.
        if (offsetCount > unit.remaining() / entrySize) return "offset table runs past the end of its unit";
    }
    return data.ok() ? std::string() : std::string("truncated unit");
}

bool QLDwarfSectionCheck::nextRelocation(QLDataExtractor& relocations, std::size_t entrySize, bool is64Bit,
                                         Relocation& entry) {
    const std::size_t offsetSize = is64Bit ? 8 : 4;
    // Refusing entries too small for both fields also stops a size of 0, with which a caller's
    // loop would run without advancing.
    if (entrySize < 2 * offsetSize || relocations.remaining() < entrySize) return false;
    QLDataExtractor bytes = relocations.getSubView(entrySize);
    entry.offset = bytes.getUnsigned(offsetSize);
    const uint64_t info = bytes.getUnsigned(offsetSize);
    // The symbol is the high half of r_info in 64-bit entries and all but the low byte in 32-bit
    // ones, where 0x0502 is symbol 5, type 2. A RELA addend stays unread in bytes.
    entry.symbol = static_cast<uint32_t>(is64Bit ? info >> 32 : info >> 8);
    entry.type = static_cast<uint32_t>(is64Bit ? info & 0xffffffffu : info & 0xffu);
    return true;
}

// Too large a width can at worst refuse a harmless relocation, while too small a one would miss an
// overlap, so types not listed get the large value.
unsigned QLDwarfSectionCheck::relocationWidth(uint16_t machine, uint32_t type) {
    if (machine == kMachineX86_64) {
        switch (type) {
            case 0: return 0;  // R_X86_64_NONE
            case 2:            // R_X86_64_PC32
            case 10:           // R_X86_64_32
            case 11:           // R_X86_64_32S
            case 21:           // R_X86_64_DTPOFF32
            case 23:           // R_X86_64_TPOFF32
            case 26:           // R_X86_64_GOTPC32
            case 32:           // R_X86_64_SIZE32
                return 4;
            case 12:  // R_X86_64_16
            case 13:  // R_X86_64_PC16
                return 2;
            case 14:  // R_X86_64_8
            case 15:  // R_X86_64_PC8
                return 1;
            default: return 8;
        }
    }
    if (machine == kMachine386) {
        switch (type) {
            case 0: return 0;  // R_386_NONE
            case 1:            // R_386_32
            case 2:            // R_386_PC32
            case 36:           // R_386_TLS_LDO_32
                return 4;
            case 20:  // R_386_16
            case 21:  // R_386_PC16
                return 2;
            case 22:  // R_386_8
            case 23:  // R_386_PC8
                return 1;
            default: return 8;
        }
    }
    return 8;
}

std::string QLDwarfSectionCheck::relocationsProblem(QLDataExtractor relocations, std::size_t entrySize, bool is64Bit,
                                                    uint16_t machine,
                                                    const std::vector<std::pair<uint64_t, uint64_t>>& headers) {
    // Needs its own message: nextRelocation() returns false for such entries, and the loop would
    // end as if there were no problem.
    if (entrySize < (is64Bit ? 16u : 8u)) return "relocation entries too small";
    Relocation entry;
    while (nextRelocation(relocations, entrySize, is64Bit, entry)) {
        const unsigned width = relocationWidth(machine, entry.type);
        if (width == 0) continue;
        // The first header that ends past the relocation's first byte.
        const auto after = std::upper_bound(
            headers.begin(), headers.end(), entry.offset,
            [](uint64_t at, const std::pair<uint64_t, uint64_t>& header) { return at < header.first + header.second; });
        // Either the first byte lies in the header or the write runs into it from before. With a
        // header at 40, a write at 36 is refused when 8 bytes wide and passes when 4 wide. The
        // search needs the headers sorted and disjoint, as listTablesProblem() records them.
        if (after != headers.end() && (entry.offset >= after->first || after->first - entry.offset < width))
            return "a relocation reaches into a unit header";
    }
    return std::string();
}

}  // namespace Quellora
