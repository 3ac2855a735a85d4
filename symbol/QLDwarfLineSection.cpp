/*
 * Loads a .debug_line section and records where relocations write into it. loadElf finds the
 * section in an ELF image, has QLDwarfSectionCheck::contents produce its bytes and, for a
 * relocatable image, gathers the writes through readRelocations. loadBytes takes the bytes
 * directly and records no writes. Both replace the writes of an earlier load, and loadElf sorts
 * them by offset at the end, which the binary searches in writesInto and sectionOfRelocationAt
 * depend on.
 */
#include "QLDwarfLineSection.h"

#include <gelf.h>

#include <algorithm>
#include <cstring>

#include "QLDwarfSectionCheck.h"

namespace Quellora {

std::string QLDwarfLineSection::loadElf(Elf* elf) {
    present_ = false;
    writes_.clear();
    GElf_Ehdr header;
    std::size_t names = 0;
    // An image that cannot be read this way gives an empty string, as does one without a line
    // section. An empty result therefore does not prove that there is a section; present_ tells
    // that.
    if (!elf || !gelf_getehdr(elf, &header) || elf_getshdrstrndx(elf, &names) != 0) return std::string();
    const QLDataExtractor::ByteOrder order =
        header.e_ident[EI_DATA] == ELFDATA2MSB ? QLDataExtractor::BigEndian : QLDataExtractor::LittleEndian;
    const bool is64Bit = gelf_getclass(elf) == ELFCLASS64;
    Elf_Scn* line = nullptr;
    GElf_Shdr lineHeader;
    // The loop stops as soon as `line` is set, before lineHeader is read again, so lineHeader
    // still describes the section found.
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn && !line; scn = elf_nextscn(elf, scn)) {
        if (!gelf_getshdr(scn, &lineHeader) || lineHeader.sh_type == SHT_NOBITS) continue;
        const char* name = elf_strptr(elf, names, lineHeader.sh_name);
        if (name && (std::strcmp(name, ".debug_line") == 0 || std::strcmp(name, ".zdebug_line") == 0)) line = scn;
    }
    if (!line) return std::string();
    // Set before the contents are checked, so a section that fails the check still counts as
    // present.
    present_ = true;
    // The bytes as the image holds them; libelf keeps them inside it.
    Elf_Data* data = elf_rawdata(line, nullptr);
    const unsigned char* bytes = data ? static_cast<const unsigned char*>(data->d_buf) : nullptr;
    const std::string why =
        QLDwarfSectionCheck::contents(bytes, bytes ? data->d_size : 0, order,
                                      (lineHeader.sh_flags & SHF_COMPRESSED) != 0, is64Bit, inflated_, bytes_);
    if (!why.empty()) return why;

    // libdwarf applies the relocation sections that name this one, and only
    // to a relocatable image.
    if (header.e_type != ET_REL) return std::string();
    const std::size_t index = elf_ndxscn(line);
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr relocations;
        if (!gelf_getshdr(scn, &relocations) || (relocations.sh_type != SHT_REL && relocations.sh_type != SHT_RELA))
            continue;
        const char* name = elf_strptr(elf, names, relocations.sh_name);
        // A section applies if its sh_info names the line section or if its own name does; several
        // may, and their writes are put together.
        if (relocations.sh_info != index &&
            !(name && (std::strcmp(name, ".rel.debug_line") == 0 || std::strcmp(name, ".rela.debug_line") == 0)))
            continue;
        readRelocations(elf, scn, is64Bit, header.e_machine, order);
    }
    std::sort(writes_.begin(), writes_.end(), [](const Write& a, const Write& b) { return a.offset < b.offset; });
    return std::string();
}

void QLDwarfLineSection::readRelocations(Elf* elf, Elf_Scn* scn, bool is64Bit, uint16_t machine,
                                         QLDataExtractor::ByteOrder order) {
    GElf_Shdr relocations;
    if (!gelf_getshdr(scn, &relocations)) return;
    Elf_Data* entries = elf_rawdata(scn, nullptr);
    if (!entries || !entries->d_buf) return;
    // The symbol table the entries index, for the sections of their symbols.
    Elf_Scn* symbolScn = elf_getscn(elf, relocations.sh_link);
    Elf_Data* symbols = symbolScn ? elf_getdata(symbolScn, nullptr) : nullptr;
    // An entry has two words, or three with an addend: 16 or 24 bytes in a 64-bit image, 8 or 12
    // in a 32-bit one.
    const std::size_t entrySize = relocations.sh_type == SHT_RELA ? (is64Bit ? 24 : 12) : (is64Bit ? 16 : 8);
    QLDataExtractor reader(entries->d_buf, entries->d_size, order);
    QLDwarfSectionCheck::Relocation entry;
    while (QLDwarfSectionCheck::nextRelocation(reader, entrySize, is64Bit, entry)) {
        const unsigned width = QLDwarfSectionCheck::relocationWidth(machine, entry.type);
        if (width == 0) continue;
        // -1 stands for no section: symbol 0, an undefined symbol, or one of the reserved indices
        // such as SHN_ABS.
        int32_t section = -1;
        GElf_Sym symbol;
        if (symbols && entry.symbol != 0 && gelf_getsym(symbols, static_cast<int>(entry.symbol), &symbol) &&
            symbol.st_shndx != SHN_UNDEF && symbol.st_shndx < SHN_LORESERVE)
            section = static_cast<int32_t>(symbol.st_shndx);
        writes_.push_back(Write{entry.offset, width, section});
    }
}

std::string QLDwarfLineSection::loadBytes(const unsigned char* data, std::size_t size,
                                          QLDataExtractor::ByteOrder order) {
    present_ = true;
    writes_.clear();
    return QLDwarfSectionCheck::contents(data, size, order, false, false, inflated_, bytes_);
}

bool QLDwarfLineSection::writesInto(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) const {
    for (const std::pair<uint64_t, uint64_t>& range : ranges) {
        // No relocation writes more than 8 bytes.
        const uint64_t from = range.first > 8 ? range.first - 8 : 0;
        std::vector<Write>::const_iterator it = std::lower_bound(
            writes_.begin(), writes_.end(), from, [](const Write& w, uint64_t at) { return w.offset < at; });
        for (; it != writes_.end() && it->offset < range.first + range.second; ++it)
            if (it->offset + it->width > range.first) return true;
    }
    return false;
}

long QLDwarfLineSection::sectionOfRelocationAt(uint64_t offset) const {
    std::vector<Write>::const_iterator it = std::lower_bound(writes_.begin(), writes_.end(), offset,
                                                             [](const Write& w, uint64_t at) { return w.offset < at; });
    // Only a write that starts exactly at the offset counts; one that merely covers it gives -1.
    return it != writes_.end() && it->offset == offset ? it->section : -1;
}

}  // namespace Quellora
