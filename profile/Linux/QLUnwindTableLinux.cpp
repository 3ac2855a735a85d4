/*
 * Reads the program headers and .eh_frame_hdr of a little-endian x86-64 ELF file, then describes
 * its unwind table to libunwind as it lies in a target process. parseDescriptor maps a file and
 * hands it to parse, which keeps the load segments, the header's address, the table's offset and
 * the entry count. dynamicInfo combines these with one mapping of the file to give target
 * addresses, so a parse that returned true must come first. The table's entries themselves are not
 * read here.
 */
#include "QLUnwindTableLinux.h"

#include <elf.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <limits>

#include "QLCore/QLDataExtractor.h"

namespace Quellora {

namespace {

// Pointer encodings of .eh_frame_hdr.
const uint8_t kOmit = 0xff;
const uint8_t kDataRelSData4 = 0x3b;

// Reads one encoded value; only the fixed-size and LEB128 formats occur in a
// header, and the application part (pc- or data-relative) is not needed for
// the count or for skipping.
bool readEncoded(QLDataExtractor& in, uint8_t encoding, uint64_t& value) {
    // The low four bits choose the format, so 0x1b and 0x3b both read a signed four-byte value.
    // Format 0 takes eight bytes, since parse accepts only ELFCLASS64.
    switch (encoding & 0x0f) {
        case 0x00: value = in.getU64(); break;
        case 0x01: value = in.getULEB128(); break;
        case 0x02: value = in.getU16(); break;
        case 0x03: value = in.getU32(); break;
        case 0x04: value = in.getU64(); break;
        case 0x09: value = static_cast<uint64_t>(in.getSLEB128()); break;
        case 0x0a: value = static_cast<uint64_t>(static_cast<int64_t>(in.getS16())); break;
        case 0x0b: value = static_cast<uint64_t>(static_cast<int64_t>(in.getS32())); break;
        case 0x0c: value = in.getU64(); break;
        default: return false;
    }
    return in.ok();
}

}  // namespace

bool QLUnwindTableLinux::parse(const void* data, std::size_t size) {
    loads_.clear();
    fdeCount_ = 0;
    QLDataExtractor in(data, size, QLDataExtractor::LittleEndian);
    const std::string_view ident = in.getBytes(EI_NIDENT);
    if (!in.ok() || std::memcmp(ident.data(), ELFMAG, SELFMAG) != 0 || ident[EI_CLASS] != ELFCLASS64 ||
        ident[EI_DATA] != ELFDATA2LSB)
        return false;
    in.skip(2);  // e_type
    if (in.getU16() != EM_X86_64) return false;
    in.skip(4 + 8);  // e_version, e_entry
    const uint64_t phoff = in.getU64();
    in.skip(8 + 4 + 2);  // e_shoff, e_flags, e_ehsize
    const uint16_t phentsize = in.getU16();
    const uint16_t phnum = in.getU16();
    // The stride is the file's own phentsize, which may exceed Elf64_Phdr. Two 16-bit factors
    // cannot overflow the 64-bit product.
    if (!in.ok() || phentsize < sizeof(Elf64_Phdr) || !in.validRange(phoff, uint64_t(phentsize) * phnum)) return false;
    bool haveHeader = false;
    uint64_t headerOffset = 0;
    uint64_t headerSize = 0;
    for (uint16_t i = 0; i < phnum; ++i) {
        QLDataExtractor ph = in.subView(phoff + uint64_t(i) * phentsize, phentsize);
        const uint32_t type = ph.getU32();
        ph.skip(4);  // p_flags
        const uint64_t offset = ph.getU64();
        const uint64_t address = ph.getU64();
        ph.skip(8);  // p_paddr
        const uint64_t fileSize = ph.getU64();
        const uint64_t memorySize = ph.getU64();
        if (!ph.ok()) return false;
        if (type == PT_LOAD) {
            loads_.push_back(Load{offset, address, fileSize, memorySize});
        } else if (type == PT_GNU_EH_FRAME) {
            haveHeader = true;
            headerOffset = offset;
            headerAddress_ = address;
            headerSize = fileSize;
        }
    }
    if (!haveHeader || loads_.empty()) return false;
    QLDataExtractor header = in.subView(headerOffset, headerSize);
    const uint8_t version = header.getU8();
    const uint8_t framePointerEncoding = header.getU8();
    const uint8_t countEncoding = header.getU8();
    const uint8_t tableEncoding = header.getU8();
    // Entries in this encoding are pairs of signed four-byte offsets from the header's address;
    // the division by 8 below and segbase in dynamicInfo rely on that.
    if (!header.ok() || version != 1 || countEncoding == kOmit || tableEncoding != kDataRelSData4) return false;
    uint64_t ignored = 0;
    if (framePointerEncoding != kOmit && !readEncoded(header, framePointerEncoding, ignored)) return false;
    uint64_t count = 0;
    if (!readEncoded(header, countEncoding, count)) return false;
    // Counted from the header's start: four single bytes, a four-byte frame pointer and a
    // four-byte count put the table at 12.
    tableOffset_ = header.offset();
    // Eight bytes per entry, all inside the header's segment.
    if (count == 0 || count > header.remaining() / 8) return false;
    fdeCount_ = count;
    return true;
}

bool QLUnwindTableLinux::parseDescriptor(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<uint64_t>(info.st_size) > std::numeric_limits<std::size_t>::max())
        return false;
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    void* const data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return false;
    const bool parsed = parse(data, size);
    // parse keeps numbers only, no pointers into the mapping, so it can go now.
    munmap(data, size);
    return parsed;
}

bool QLUnwindTableLinux::dynamicInfo(uint64_t segmentBase, uint64_t mapOffset, unw_dyn_info_t& info) const {
    for (const Load& load : loads_) {
        // Mappings start on page boundaries, so the segment's range is widened down to one: offset
        // 0x1234 with fileSize 0x500 accepts mapOffset 0x1000 up to 0x1733. The first test below
        // keeps the subtraction from wrapping.
        const uint64_t pageStart = load.offset & ~uint64_t(0xfff);
        if (mapOffset < pageStart || mapOffset - pageStart >= load.fileSize + (load.offset - pageStart)) continue;
        // The address the mapping's first byte has in the file's own layout.
        const uint64_t mappedAddress = load.address - load.offset + mapOffset;
        // What the target adds to the file's addresses: offset 0x2000, address 0x3000, mapOffset
        // 0x2000 and segmentBase 0x7f0000003000 give 0x7f0000000000. Unsigned wrap-around in
        // between cancels out.
        const uint64_t bias = segmentBase - mappedAddress;
        std::memset(&info, 0, sizeof info);
        info.start_ip = bias + load.address;
        info.end_ip = bias + load.address + load.memorySize;
        info.format = UNW_INFO_FORMAT_REMOTE_TABLE;
        info.u.rti.name_ptr = 0;
        info.u.rti.segbase = bias + headerAddress_;
        info.u.rti.table_data = bias + headerAddress_ + tableOffset_;
        // libunwind takes this length in words, not in bytes.
        info.u.rti.table_len = fdeCount_ * 8 / sizeof(unw_word_t);
        return true;
    }
    return false;
}

}  // namespace Quellora
