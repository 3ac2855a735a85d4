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
// Version, address size, segment selector size and offset entry count.
const uint64_t kListTableHeaderSize = 2 + 1 + 1 + 4;

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Inflates a zlib stream of `size` bytes after it into `out`; false when the
// stream is damaged or gives another size.
bool inflateTo(QLDataExtractor stream, uint64_t size, std::vector<unsigned char>& out, std::string& why) {
    if (size > QLDwarfSectionCheck::kMaximumInflatedSize) {
        why = "compressed section inflates beyond the size read";
        return false;
    }
    out.resize(std::size_t(size));
    uLongf length = uLongf(size);
    const std::string_view rest = stream.view().substr(stream.offset());
    const int result = uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(rest.data()), uLong(rest.size()));
    if (result != Z_OK || length != size) {
        why = "compressed section does not inflate to its stated size";
        return false;
    }
    return true;
}

}  // namespace

bool QLDwarfSectionCheck::needsCheck(const std::string& name) {
    std::string base = name;
    if (startsWith(base, kZdebugPrefix)) base = kDebugPrefix + base.substr(sizeof kZdebugPrefix - 1);
    const std::size_t suffix = sizeof kDwoSuffix - 1;
    if (base.size() > suffix && base.compare(base.size() - suffix, suffix, kDwoSuffix) == 0)
        base.erase(base.size() - suffix);
    return base == ".debug_rnglists" || base == ".debug_loclists";
}

std::string QLDwarfSectionCheck::problem(const std::string& name, const unsigned char* data, std::size_t size,
                                         QLDataExtractor::ByteOrder order, bool compressed, bool is64Bit,
                                         std::vector<std::pair<uint64_t, uint64_t>>* headers) {
    if (!needsCheck(name)) return std::string();
    QLDataExtractor bytes(data, size, order);
    std::vector<unsigned char> inflated;
    std::string why;
    // libdwarf inflates a section that starts with "ZLIB" and a big-endian
    // 64-bit size (the .zdebug_ form) or whose header says SHF_COMPRESSED
    // (an ELF compression header first); the check reads what it would.
    if (bytes.view().substr(0, 4) == "ZLIB") {
        bytes.seek(4);
        bytes.setByteOrder(QLDataExtractor::BigEndian);
        const uint64_t inflatedSize = bytes.getU64();
        if (!bytes.ok()) return "truncated compression header";
        if (!inflateTo(bytes, inflatedSize, inflated, why)) return why;
        return listTablesProblem(QLDataExtractor(inflated, order), headers);
    }
    if (compressed) {
        const uint32_t type = bytes.getU32();
        uint64_t inflatedSize = 0;
        if (is64Bit) {
            bytes.getU32();  // reserved
            inflatedSize = bytes.getU64();
            bytes.getU64();  // alignment
        } else {
            inflatedSize = bytes.getU32();
            bytes.getU32();  // alignment
        }
        if (!bytes.ok()) return "truncated compression header";
        if (type != kCompressZlib) return "unknown compression type";
        if (!inflateTo(bytes, inflatedSize, inflated, why)) return why;
        return listTablesProblem(QLDataExtractor(inflated, order), headers);
    }
    return listTablesProblem(bytes, headers);
}

std::string QLDwarfSectionCheck::listTablesProblem(QLDataExtractor data,
                                                   std::vector<std::pair<uint64_t, uint64_t>>* headers) {
    while (!data.atEnd()) {
        const uint64_t start = data.offset();
        uint64_t length = data.getU32();
        uint64_t offsetSize = 4;
        if (length == 0xffffffffu) {
            length = data.getU64();
            offsetSize = 8;
        } else if (length >= 0xfffffff0u) {
            return "reserved unit length";
        }
        if (!data.ok()) return "truncated unit length";
        if (length < kListTableHeaderSize) return "unit too short for its header";
        if (!data.validRange(data.offset(), length)) return "unit runs past the end of the section";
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
        if (offsetCount > unit.remaining() / entrySize) return "offset table runs past the end of its unit";
    }
    return data.ok() ? std::string() : std::string("truncated unit");
}

std::string QLDwarfSectionCheck::relocationsProblem(QLDataExtractor relocations, std::size_t entrySize,
                                                    bool is64Bit,
                                                    const std::vector<std::pair<uint64_t, uint64_t>>& headers) {
    const std::size_t offsetSize = is64Bit ? 8 : 4;
    if (entrySize < offsetSize) return "relocation entries too small";
    // The widest relocation writes this many bytes from its offset.
    const uint64_t reach = 8;
    while (relocations.remaining() >= entrySize) {
        QLDataExtractor entry = relocations.getSubView(entrySize);
        const uint64_t offset = entry.getUnsigned(offsetSize);
        // The first header that ends past the relocation's first byte.
        const auto after = std::upper_bound(
            headers.begin(), headers.end(), offset,
            [](uint64_t at, const std::pair<uint64_t, uint64_t>& header) { return at < header.first + header.second; });
        if (after != headers.end() && (offset >= after->first || after->first - offset < reach))
            return "a relocation reaches into a unit header";
    }
    return std::string();
}

}  // namespace Quellora
