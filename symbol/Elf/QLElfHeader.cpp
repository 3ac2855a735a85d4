/*
 * Copies the 64 header bytes of an image, from memory or from a file, into header_ and answers
 * questions from that copy. Both constructors go through _initFromMemory, which stores the bytes
 * and reverses the multi-byte fields of an image that is not little-endian, so that later reads
 * need no swapping. header_ starts zeroed and stays so when too few bytes are available, which
 * makes isElf() false. The static name functions work on plain numbers and need no header.
 */
#include "QLSymbol/Elf/QLElfHeader.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "QLCore/Internal/QLMappedFile.h"
#include "QLCore/QLDataExtractor.h"

namespace Quellora {

namespace {

// The 52 bytes of a 32-bit header fit in the same buffer, so one size serves both classes.
static_assert(sizeof(Elf64_Ehdr) == QLElfHeader::HEADER_SIZE, "the header holds a 64-bit file header");

// A multi-byte field of a file header: where it is and how wide.
struct Field {
    std::size_t offset;
    std::size_t size;
};

#define QL_ELF_FIELD(type, member) \
    Field { offsetof(type, member), sizeof(type::member) }

// The multi-byte fields of each class, in header order.
constexpr Field kFields64[] = {
    QL_ELF_FIELD(Elf64_Ehdr, e_type),     QL_ELF_FIELD(Elf64_Ehdr, e_machine),   QL_ELF_FIELD(Elf64_Ehdr, e_version),
    QL_ELF_FIELD(Elf64_Ehdr, e_entry),    QL_ELF_FIELD(Elf64_Ehdr, e_phoff),     QL_ELF_FIELD(Elf64_Ehdr, e_shoff),
    QL_ELF_FIELD(Elf64_Ehdr, e_flags),    QL_ELF_FIELD(Elf64_Ehdr, e_ehsize),    QL_ELF_FIELD(Elf64_Ehdr, e_phentsize),
    QL_ELF_FIELD(Elf64_Ehdr, e_phnum),    QL_ELF_FIELD(Elf64_Ehdr, e_shentsize), QL_ELF_FIELD(Elf64_Ehdr, e_shnum),
    QL_ELF_FIELD(Elf64_Ehdr, e_shstrndx),
};
// A separate table is needed because e_entry, e_phoff and e_shoff are 4 bytes wide here against 8
// above, which moves the fields after them.
constexpr Field kFields32[] = {
    QL_ELF_FIELD(Elf32_Ehdr, e_type),     QL_ELF_FIELD(Elf32_Ehdr, e_machine),   QL_ELF_FIELD(Elf32_Ehdr, e_version),
    QL_ELF_FIELD(Elf32_Ehdr, e_entry),    QL_ELF_FIELD(Elf32_Ehdr, e_phoff),     QL_ELF_FIELD(Elf32_Ehdr, e_shoff),
    QL_ELF_FIELD(Elf32_Ehdr, e_flags),    QL_ELF_FIELD(Elf32_Ehdr, e_ehsize),    QL_ELF_FIELD(Elf32_Ehdr, e_phentsize),
    QL_ELF_FIELD(Elf32_Ehdr, e_phnum),    QL_ELF_FIELD(Elf32_Ehdr, e_shentsize), QL_ELF_FIELD(Elf32_Ehdr, e_shnum),
    QL_ELF_FIELD(Elf32_Ehdr, e_shstrndx),
};

#undef QL_ELF_FIELD

template <std::size_t N>
void reverseFields(unsigned char* header, const Field (&fields)[N]) {
    // A big-endian e_machine of 21 is stored as 00 15 and becomes 15 00, which a little-endian
    // read gives back as 21. A second pass would restore the file order, so this must run once per
    // header.
    for (const Field& field : fields) std::reverse(header + field.offset, header + field.offset + field.size);
}

// `format` holds one %x, given `value`.
std::string formatted(const char* format, unsigned int value) {
    // The longest text passed in, the operating-system file type, comes to 43 characters with
    // eight hex digits; snprintf would cut anything over 63.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

QLElfHeader::QLElfHeader(const void* data, unsigned long size, unsigned long offset) : header_() {
    _initFromMemory(data, size, offset);
}

// Only the header's bytes are read, straight from the file: no mapping for a
// probe that runs for every file a process maps.
QLElfHeader::QLElfHeader(const std::string& path, unsigned long offset) : header_() {
    uint64_t size = 0;
    const QLFileDescriptor file = QLMappedFile::openRegularFile(path, size);
    // The full 64 bytes must lie within the file, so a smaller file is left as non-ELF even if its
    // 32-bit header is complete.
    if (!file.isOpen() || !QLDataExtractor::validRange(offset, HEADER_SIZE, size)) return;
    unsigned char bytes[HEADER_SIZE];
    if (QLMappedFile::readAt(file.get(), bytes, sizeof bytes, offset) != sizeof bytes) return;
    // The bytes already begin at the header, hence offset 0 here and not the file offset.
    _initFromMemory(bytes, sizeof bytes, 0);
}

QLElfHeader::~QLElfHeader() = default;

bool QLElfHeader::isElf(const std::string& path, unsigned long offset) { return QLElfHeader(path, offset).isElf(); }

bool QLElfHeader::isElf(const void* data, unsigned long size, unsigned long offset) {
    return QLElfHeader(data, size, offset).isElf();
}

void QLElfHeader::_initFromMemory(const void* data, unsigned long size, unsigned long offset) {
    const std::string_view bytes = QLDataExtractor(data, size).subView(offset, HEADER_SIZE).view();
    if (bytes.size() != HEADER_SIZE) return;
    std::memcpy(header_, bytes.data(), HEADER_SIZE);
    if (!isElf()) return;
    // Any data byte other than little-endian counts as big-endian, and any class byte other than
    // 64-bit as 32-bit. e_ident is in neither table, so EI_DATA keeps its value and needSwap()
    // still tells the image's own order.
    if (header_[EI_DATA] != ELFDATA2LSB) {
        if (header_[EI_CLASS] == ELFCLASS64)
            reverseFields(header_, kFields64);
        else
            reverseFields(header_, kFields32);
    }
}

// Reads from the already converted copy. e_type (offset 16) and e_machine (offset 18) lie at the
// same places in both classes, so callers may use the Elf64_Ehdr offsets for either.
uint16_t QLElfHeader::hostU16(std::size_t at) const {
    QLDataExtractor fields(header_, sizeof header_);
    fields.seek(at);
    return fields.getU16();
}

bool QLElfHeader::isElf() const {
    return header_[EI_MAG0] == ELFMAG0 && header_[EI_MAG1] == ELFMAG1 && header_[EI_MAG2] == ELFMAG2 &&
           header_[EI_MAG3] == ELFMAG3;
}

bool QLElfHeader::is64Bit() const { return header_[EI_CLASS] == ELFCLASS64; }

// Compares against little-endian, so a header left zeroed also answers true; ask isElf() first.
bool QLElfHeader::needSwap() const { return header_[EI_DATA] != ELFDATA2LSB; }

QLOperatingSystem QLElfHeader::operatingSystem() const {
    if (!isElf()) return QLOperatingSystemUnknown;
    // An image marked System V (0) comes out as unknown, even if it is built for Linux.
    switch (header_[EI_OSABI]) {
        case ELFOSABI_LINUX: return QLOperatingSystemLinux;
        case ELFOSABI_FREEBSD: return QLOperatingSystemFreeBSD;
        default: return QLOperatingSystemUnknown;
    }
}

unsigned char QLElfHeader::elfAbi() const { return isElf() ? header_[EI_OSABI] : 0; }

unsigned char QLElfHeader::elfAbiVersion() const { return isElf() ? header_[EI_ABIVERSION] : 0; }

unsigned int QLElfHeader::elfFileType() const { return isElf() ? hostU16(offsetof(Elf64_Ehdr, e_type)) : 0; }

// There is no magic test here: a zeroed header has machine 0 and falls to unknown, but other
// non-ELF bytes are looked up as they stand.
QLArchitecture QLElfHeader::architecture() const {
    switch (hostU16(offsetof(Elf64_Ehdr, e_machine))) {
        case EM_386: return QLArchitectureI386;
        case EM_X86_64: return QLArchitectureX86_64;
        case EM_PPC: return QLArchitecturePPC;
        case EM_PPC64: return QLArchitecturePPC64;
        case EM_SPU: return QLArchitectureSPU;
        case EM_MIPS:
        case EM_MIPS_RS3_LE:
        case EM_MIPS_X: return QLArchitectureMIPS;
        case EM_ARM: return QLArchitectureARM;
        default: return QLArchitectureUnknown;
    }
}

// Null for numbers without a name here, such as 4 and 5; the ELF reader then sets no ABI
// properties.
const char* QLElfHeader::elfAbiName(unsigned char abi) {
    switch (abi) {
        case 0: return "UNIX - System V";
        case 1: return "UNIX - HP-UX";
        case 2: return "UNIX - NetBSD";
        case 3: return "UNIX - Linux";
        case 6: return "UNIX - Solaris";
        case 7: return "UNIX - AIX";
        case 8: return "UNIX - IRIX";
        case 9: return "UNIX - FreeBSD";
        case 10: return "UNIX - TRU64";
        case 11: return "Novell - Modesto";
        case 12: return "UNIX - OpenBSD";
        case 13: return "UNIX - OpenVMS";
        case 14: return "HP -  Non-Stop Kernel";
        case 15: return "Amiga Research OS";
        default: return nullptr;
    }
}

std::string QLElfHeader::elfFileTypeName(unsigned int type) {
    switch (type) {
        case ET_NONE: return "NONE - None";
        case ET_REL: return "REL - Relocatable file";
        case ET_EXEC: return "EXEC - Executable file";
        case ET_DYN: return "DYN - Shared object file";
        case ET_CORE: return "CORE - Core file";
        default: break;
    }
    // The whole value is shown, so 0xfe04 gives "OS [0xfe04] - Operating-system specific".
    if (type >= ET_LOOS && type <= ET_HIOS) return formatted("OS [0x%x] - Operating-system specific", type);
    if (type >= ET_LOPROC && type <= ET_HIPROC) return formatted("PROC [0x%x] - Processor-specific", type);
    return formatted("UNKNOWN [0x%x]", type);
}

std::string QLElfHeader::elfSectionTypeName(unsigned int type) {
    switch (type) {
        case SHT_NULL: return "NULL";
        case SHT_PROGBITS: return "PROGBITS";
        case SHT_SYMTAB: return "SYMTAB";
        case SHT_STRTAB: return "STRTAB";
        case SHT_RELA: return "RELA";
        case SHT_HASH: return "HASH";
        case SHT_DYNAMIC: return "DYNAMIC";
        case SHT_NOTE: return "NOTE";
        case SHT_NOBITS: return "NOBITS";
        case SHT_REL: return "REL";
        case SHT_SHLIB: return "SHLIB";
        case SHT_DYNSYM: return "DYNSYM";
        case SHT_INIT_ARRAY: return "INIT_ARRAY";
        case SHT_FINI_ARRAY: return "FINI_ARRAY";
        case SHT_PREINIT_ARRAY: return "PREINIT_ARRAY";
        case SHT_GROUP: return "GROUP";
        case SHT_SYMTAB_SHNDX: return "SYMTAB_SHNDX";
        default: break;
    }
    // Three ranges, each 0x10000000 wide, named by the distance from their start.
    if (type >= 0x60000000u && type < 0x70000000u) return formatted("OS [0x%x]", type - 0x60000000u);
    // Type 0x70000001 gives "PROC [0x1]", unlike a file type, which is shown whole.
    if (type >= 0x70000000u && type < 0x80000000u) return formatted("PROC [0x%x]", type - 0x70000000u);
    if (type >= 0x80000000u && type < 0x90000000u) return formatted("USER [0x%x]", type - 0x80000000u);
    return formatted("UNKNOWN [0x%x]", type);
}

}  // namespace Quellora
