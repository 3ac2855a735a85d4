/*
 * Reads one ELF image through libelf into sections, symbols, labels and relocations, for either
 * word size. The constructor copies the headers and builds the sections; symbols are read later,
 * under lock_, when they are asked for. Before that load, an address look-up is answered from an
 * index of one section's table entries, and the symbols made for it are kept so that the load
 * enters the same objects. When a separate debug file has a symbol table, defined symbols and
 * labels come from there, while undefined symbols are read from the image itself.
 */
#include "Elf/QLElfClassReader.h"

#include <climits>
#include <sstream>
#include <cstring>
#include <ios>

#include <mutex>
#include <string_view>
#include <utility>

#include <boost/make_shared.hpp>

#include "QLCore/QLDataExtractor.h"
#include "QLCore/QLException.h"
#include "QLCore/QLHugePageArenaAllocator.h"
#include "QLCore/QLLogging.h"
#include "QLSymbol/QLModule.h"

namespace Quellora {

namespace {

const uint32_t SECTION_TYPE_MIPS_OR_ARCH_RELA = 0x700000A4;

// A libelf header copied out of the image, wherever it stood in memory.
template <class T>
T copyOf(const T* from) {
    T to;
    // The bytes are copied because the source may not be aligned for T: an archive member is only
    // sure to start on an even offset, while these structures hold 4-byte and 8-byte fields.
    std::memcpy(&to, from, sizeof(T));
    return to;
}

// Rounds up to the alignment; a value that would pass the top of the address
// space stays at the top.
unsigned long alignUp(unsigned long value, unsigned long alignment) {
    // Alignments 0 and 1 both mean no constraint in ELF. Returning here also keeps the modulo
    // below from dividing by zero.
    if (alignment <= 1) return value;
    const unsigned long rest = value % alignment;
    if (rest == 0) return value;
    const unsigned long step = alignment - rest;
    // For a value of 0x1003 and an alignment of 16 the rest is 3 and the step 13, which gives
    // 0x1010.
    return step > ~0UL - value ? ~0UL : value + step;
}

// An address range cut back so that its end does not pass the top of the
// address space (headers of a damaged file can say anything).
QLRange<unsigned long> boundedRange(unsigned long start, unsigned long length) {
    // A start four bytes below the top of the address space with a length of 100 is cut to a
    // length of 4, so start plus length cannot wrap in later range tests.
    return QLRange<unsigned long>(start, length > ~0UL - start ? ~0UL - start : length);
}

// Whether a symbol of `size` bytes at offset `relative` lies wholly inside a
// section of `sectionSize` bytes, with a range a section's map can hold.
bool insideSection(uint64_t relative, uint64_t size, uint64_t sectionSize) {
    // The order of the tests keeps each subtraction from wrapping. A symbol of 8 bytes at 0x38
    // fits a section of 0x40 bytes, and one at 0x39 does not. The INT_MAX tests make both the
    // offset and the end representable in the int ranges of the symbol maps, so callers may cast
    // after a true result.
    return size <= sectionSize && relative <= sectionSize - size && size <= static_cast<uint64_t>(INT_MAX) &&
           relative <= static_cast<uint64_t>(INT_MAX) - size;
}

}  // namespace

template <class Class>
QLElfClassReader<Class>::QLElfClassReader(const std::string& path, const QLModuleId& moduleId, const void* data,
                                          unsigned long size, const QLModuleReader* ownerReader, long archiveOffset,
                                          unsigned long archiveAddress, int archiveSectionIndex, bool debug,
                                          const std::string& fileFormat)
    : QLElfReader(path, moduleId, data, size, ownerReader, archiveOffset, archiveAddress, archiveSectionIndex, debug),
      opdSymbolsLoaded_(false),
      pltSymbolsLoaded_(false) {
    std::memset(&fileHeader_, 0, sizeof(fileHeader_));
    // Without a libelf handle construction ends here, with the file header zeroed and no section
    // built.
    if (!elf_) return;
    const Ehdr* header = Class::getehdr(elf_);
    if (!header) QL_THROW("illegal ELF file header");
    fileHeader_ = copyOf(header);
    architecture_ = elfHeader_.architecture();
    needSwap_ = elfHeader_.needSwap();
    is64Bit_ = elfHeader_.is64Bit();

    properties_.setStringForKey(fileFormat, QLModule::PROPERTY_FILE_FORMAT);
    properties_.setStringForKey(QLElfHeader::elfFileTypeName(fileHeader_.e_type), QLModule::PROPERTY_FILE_TYPE);
    properties_.setIntegerForKey<unsigned int>(fileHeader_.e_ehsize, QLModule::ELF_PROPERTY_ELF_HEADER_SIZE);
    properties_.setIntegerForKey<unsigned int>(
        static_cast<unsigned int>(fileHeader_.e_phentsize) * static_cast<unsigned int>(fileHeader_.e_phnum),
        QLModule::ELF_PROPERTY_PROGRAM_HEADER_SIZE);
    properties_.setIntegerForKey<unsigned int>(
        static_cast<unsigned int>(fileHeader_.e_shentsize) * static_cast<unsigned int>(fileHeader_.e_shnum),
        QLModule::ELF_PROPERTY_SECTION_HEADER_SIZE);

    // The lack of program headers, not e_type, is what marks an image as relocatable. This has to
    // be settled before _loadElf runs, which then lays out section addresses itself; later code
    // also reads the symbol values of such an image as offsets into their sections instead of
    // addresses.
    if (fileHeader_.e_phnum == 0) {
        isRelocatable_ = true;
        type_ = 1;
    }
    _loadElf();
    if (ownerReader_) _initDebugFile();
}

template <class Class>
QLElfClassReader<Class>::~QLElfClassReader() = default;

// A true answer makes the symbol and relocation code treat bit 0 of a symbol value as the Thumb
// marker and clear it: the value 0x8001 stands for Thumb code at 0x8000.
template <class Class>
bool QLElfClassReader<Class>::isArm() const {
    return architecture_ >= 0x50 && architecture_ <= 0x5F;
}

// The separator also selects the form of the name: with ":" the section name is printed in quotes,
// otherwise the raw sh_name offset. _loadElf uses the first form and _computeBaseAddress the
// second.
template <class Class>
void QLElfClassReader<Class>::dumpSectionHeader(std::size_t index, const std::string& name,
                                                const char* separator) const {
    const Shdr* h = sectionHeader(index);
    if (!h) return;
    std::ostringstream text;
    text << path_ << " - "
         << " Section Header #" << std::dec << index << std::hex << " sh_name" << separator;
    if (*separator == ':')
        text << "\"" << name << "\"";
    else
        text << "0x" << h->sh_name;
    text << " sh_type" << separator << "0x" << h->sh_type << " sh_flags" << separator << "0x" << h->sh_flags
         << " sh_addr" << separator << "0x" << h->sh_addr << " sh_offset" << separator << "0x" << h->sh_offset
         << " sh_size" << separator << "0x" << h->sh_size << " sh_link" << separator << "0x" << h->sh_link << " sh_info"
         << separator << "0x" << h->sh_info << " sh_addralign" << separator << "0x" << h->sh_addralign << " sh_entsize"
         << separator << "0x" << h->sh_entsize;
    QL_LOG_DEBUG(text.str());
}

// Builds the sections in file order, then picks out the special ones and computes the base
// address. The tables filled here run in parallel, and a section's position in each of them is its
// ELF section index, with the null section at 0. Whatever adds an entry to one table must add one
// to the others.
template <class Class>
void QLElfClassReader<Class>::_loadElf() {
    // Program headers.
    std::size_t programHeaderCount = 0;
    // The count is asked of libelf rather than taken from e_phnum, whose 16 bits cannot hold a
    // very large number of headers. A failure leaves programHeaders_ empty, and
    // _computeBaseAddress then goes by the sections.
    if (fileHeader_.e_phnum != 0 && elf_getphdrnum(elf_, &programHeaderCount) == 0) {
        if (const Phdr* table = Class::getphdr(elf_))
            for (std::size_t i = 0; i < programHeaderCount; ++i) programHeaders_.push_back(copyOf(table + i));
    }

    // Section names, from the section-header string table when it is one.
    std::size_t namesIndex = 0;
    // From here on a namesIndex of 0 means that there is no usable name table. Sections then get
    // empty names, and the rules below that go by name, such as the one for ".plt", match nothing.
    if (elf_getshdrstrndx(elf_, &namesIndex) != 0) namesIndex = 0;
    if (namesIndex != 0) {
        Elf_Scn* names = elf_getscn(elf_, namesIndex);
        const Shdr* header = names ? Class::getshdr(names) : nullptr;
        if (!header || copyOf(header).sh_type != SHT_STRTAB) namesIndex = 0;
    }

    // Every table below takes one entry a section: room for all of them at
    // once, rather than copies of each as it grows.
    std::size_t sectionCount = 0;
    // The count comes from the file and can be absurd in a damaged one. It is used only while
    // about that many headers could fit in the image, so it cannot ask for a huge reservation; the
    // loop over the sections does not depend on it.
    if (elf_getshdrnum(elf_, &sectionCount) == 0 && sectionCount != 0 &&
        sectionCount <= moduleDataSize_ / sizeof(Shdr) + 1) {
        elfSections_.reserve(sectionCount);
        elfSectionTypes_.reserve(sectionCount);
        sectionHeaders_.reserve(sectionCount);
        sectionHeaderPresent_.reserve(sectionCount);
        sections_.reserve(sectionCount);
    }

    // The null section.
    elfSections_.push_back(nullptr);
    elfSectionTypes_.push_back(0);
    sectionHeaders_.push_back(Shdr());
    std::memset(&sectionHeaders_.back(), 0, sizeof(Shdr));
    sectionHeaderPresent_.push_back(0);
    sections_.push_back(boost::shared_ptr<QLSection>(
        new QLSection(this, QLSectionId::uniqueSectionId(*moduleId_, baseArchiveSectionIndex_), std::string(), 0,
                      QLRange<unsigned long>::EMPTY_RANGE, QLRange<long>::EMPTY_RANGE)));

    // The running end of the addresses given to the sections of a relocatable object, whose own
    // sh_addr fields are normally zero. The layout starts at the base address of the archive
    // member.
    endArchiveAddress_ = baseArchiveAddress_;
    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(elf_, scn)) != nullptr) {
        // elf_nextscn starts after the null section, which has been entered above, so the present
        // size of the table is the ELF index of the section at hand.
        const std::size_t index = elfSections_.size();
        const Shdr* given = Class::getshdr(scn);
        Shdr header;
        std::memset(&header, 0, sizeof(header));
        if (given) header = copyOf(given);
        elfSections_.push_back(scn);
        elfSectionTypes_.push_back(header.sh_type);
        sectionHeaders_.push_back(header);
        // A section whose header libelf cannot give still takes its place, with a zeroed header
        // marked as absent. Leaving it out would shift each later section by one and break the
        // links that name sections by index.
        sectionHeaderPresent_.push_back(given ? 1 : 0);

        std::string name;
        if (given && namesIndex != 0) {
            const char* text = elf_strptr(elf_, namesIndex, header.sh_name);
            if (text) name = text;
        }
        const bool noBits = header.sh_type == SHT_NOBITS;
        unsigned int attributes = 0;
        QLRange<unsigned long> addressRange;
        QLRange<long> fileRange;
        if (given) {
            attributes = QLSection::ATTRIBUTE_READABLE;
            if (header.sh_flags & SHF_ALLOC) attributes |= QLSection::ATTRIBUTE_ALLOCATED;
            if (header.sh_flags & SHF_WRITE) attributes |= QLSection::ATTRIBUTE_WRITABLE;
            if (header.sh_flags & SHF_EXECINSTR) attributes |= QLSection::ATTRIBUTE_EXECUTABLE;
            if (noBits) attributes |= QLSection::ATTRIBUTE_NO_FILE_CONTENTS;

            if (isRelocatable_) {
                // The sections are laid one after another. With the end at 0x1005 and an alignment
                // of 16, a section of 0x20 bytes gets 0x1010 up to 0x1030, and the next one starts
                // from there. A section without file contents gets an address but a length of 0.
                const unsigned long start = alignUp(endArchiveAddress_, header.sh_addralign);
                addressRange = boundedRange(start, noBits ? 0 : header.sh_size);
                endArchiveAddress_ = start + addressRange.length();
            } else {
                addressRange =
                    boundedRange(static_cast<unsigned long>(baseArchiveOffset_) + header.sh_addr, header.sh_size);
            }

            // A NOBITS section such as .bss has a size in memory but no bytes in the file. Its
            // file length is therefore 0, so a large sh_size alone does not put it outside the
            // image in the test below.
            const uint64_t fileLength = noBits ? 0 : header.sh_size;
            if (QLDataExtractor::validRange(header.sh_offset, fileLength, moduleDataSize_)) {
                fileRange = QLRange<long>(baseArchiveOffset_ + static_cast<long>(header.sh_offset),
                                          static_cast<long>(fileLength));
            } else {
                // A range that leaves the image is kept empty, at the image's
                // end, so that nothing reads past the bytes.
                QL_LOG_WARNING("section "
                               << name << " of " << path_ << " has file range "
                               << QLRange<unsigned long>(
                                      static_cast<unsigned long>(baseArchiveOffset_) + header.sh_offset, fileLength)
                               << " outside the module data range "
                               << QLRange<long>(baseArchiveOffset_, static_cast<long>(moduleDataSize_))
                               << "; using an empty range");
                fileRange = QLRange<long>(baseArchiveOffset_ + static_cast<long>(moduleDataSize_), 0);
            }

            if (header.sh_type == SHT_REL) {
                // Keyed by the section that the relocations apply to, with the relocation section
                // as the value. A second REL section for the same target replaces the first.
                // Sections with explicit addends go into a map of their own, so one target can
                // have both kinds.
                relSectionMap_[static_cast<int32_t>(header.sh_info)] = static_cast<int32_t>(index);
                if (debug_)
                    QL_LOG_DEBUG(path_ << " - relocation section #" << index << " -> section #" << header.sh_info);
            } else if (header.sh_type == SHT_RELA || header.sh_type == SECTION_TYPE_MIPS_OR_ARCH_RELA) {
                relaSectionMap_[static_cast<int32_t>(header.sh_info)] = static_cast<int32_t>(index);
                if (debug_)
                    QL_LOG_DEBUG(path_ << " - explicit addend relocation section #" << index << " -> section #"
                                       << header.sh_info);
            }
        }
        // The id carries the ELF index plus baseArchiveSectionIndex_. Code that holds only an id
        // must subtract that base to get back to a position in the tables of this reader, as
        // indexDefinedSymbols does for the sections of an owner.
        boost::shared_ptr<QLSection> section(new QLSection(
            this, QLSectionId::uniqueSectionId(*moduleId_, baseArchiveSectionIndex_ + static_cast<int>(index)), name,
            attributes, addressRange, fileRange));
        if (given)
            section->mutableProperties().setStringForKey(QLElfHeader::elfSectionTypeName(header.sh_type),
                                                         QLSection::PROPERTY_SECTION_TYPE);
        sections_.push_back(section);
    }

    const std::size_t count = sections_.size();
    // These tables are indexed by section position like sections_ and get their full size here,
    // because later code takes references to their elements by section index without growing them.
    symbolMaps_.resize(count);
    labels_.resize(count);
    relocationMaps_.resize(count);
    zeroLengthOffsets_.resize(count);

    // The special sections; of several that match one rule, the last wins.
    if (debug_) QL_LOG_DEBUG("Finding section indexes: " << path_);
    for (std::size_t i = 1; i < count; ++i) {
        if (!sectionHeaderPresent_[i]) continue;
        const Shdr& h = sectionHeaders_[i];
        const std::string& name = sections_[i]->name();
        if (debug_) dumpSectionHeader(i, name, ":");
        const int32_t index = static_cast<int32_t>(i);
        // The section type is tested along with the name. A separate debug file keeps the header
        // of a code or data section but marks it NOBITS: its .plt is still recognised by the rule
        // below, while its .opd is not, since descriptors can be followed only where the contents
        // are present.
        if (h.sh_type == SHT_SYMTAB)
            symbolSectionIndex = index;
        else if (h.sh_type == SHT_DYNSYM)
            dynamicSymbolSectionIndex = index;
        else if (h.sh_type == SHT_PROGBITS && name == ".opd")
            opdSectionIndex = index;
        else if ((h.sh_type == SHT_PROGBITS || h.sh_type == SHT_NOBITS) && name == ".plt")
            pltSectionIndex = index;
        else if (h.sh_type == SHT_REL && name == ".rel.plt")
            pltRelocSectionIndex = index;
        else if (h.sh_type == SHT_RELA && name == ".rela.plt")
            pltRelocSectionIndex = index;
        else if (h.sh_type == SHT_PROGBITS && name == ".gnu_debuglink")
            debugLinkSectionIdx = index;
        else if (h.sh_type == SHT_NOTE && name == ".note.gnu.build-id")
            noteBuildIdSectionIdx = index;
    }
    if (debug_)
        QL_LOG_DEBUG(path_ << " - symbolSectionIndex:" << symbolSectionIndex
                           << " dynamicSymbolSectionIndex:" << dynamicSymbolSectionIndex
                           << " opdSectionIndex:" << opdSectionIndex << "debugLinkSectionIdx:" << debugLinkSectionIdx
                           << " noteBuildIdSectionIdx:" << noteBuildIdSectionIdx << "pltSectionIndex:"
                           << pltSectionIndex << " pltRelocSectionIndex: " << pltRelocSectionIndex);
    _computeBaseAddress();
}

// Finds the address and the file offset of the image's lowest code. With program headers it is the
// executable PT_LOAD segment with the lowest p_vaddr. Without them it is the executable PROGBITS
// section with the lowest sh_offset, whose place in the file then serves as the address too. When
// there is no such segment or section, both results are 0.
template <class Class>
void QLElfClassReader<Class>::_computeBaseAddress() {
    // The largest value stands for "nothing found" in both branches and is turned into 0 at the
    // end.
    unsigned long address = ~0UL;
    long fileOffset = 0x7FFFFFFFFFFFFFFFL;
    if (programHeaders_.empty()) {
        uint64_t lowest = ~uint64_t(0);
        for (std::size_t i = 1; i < sectionHeaders_.size(); ++i) {
            if (!sectionHeaderPresent_[i]) continue;
            if (debug_) dumpSectionHeader(i, sections_[i]->name(), "=");
            const Shdr& h = sectionHeaders_[i];
            if (h.sh_type != SHT_PROGBITS || !(h.sh_flags & SHF_EXECINSTR)) continue;
            if (address == ~0UL || h.sh_offset < lowest) {
                lowest = h.sh_offset;
                address = static_cast<unsigned long>(baseArchiveOffset_) + h.sh_offset;
                fileOffset = baseArchiveOffset_ + static_cast<long>(h.sh_offset);
            }
        }
    } else {
        bool found = false;
        for (std::size_t i = 0; i < programHeaders_.size(); ++i) {
            const Phdr& p = programHeaders_[i];
            if (debug_)
                QL_LOG_DEBUG(path_ << " - "
                                   << " Program Header #" << i << std::hex << " p_type=0x" << p.p_type << " p_offset=0x"
                                   << p.p_offset << " p_vaddr=0x" << p.p_vaddr << " p_paddr=0x" << p.p_paddr
                                   << " p_filesz=0x" << p.p_filesz << " p_memsz=0x" << p.p_memsz << " p_flags=0x"
                                   << p.p_flags << " p_align=0x" << p.p_align);
            if (p.p_type != PT_LOAD || !(p.p_flags & PF_X)) continue;
            // Executable segments at 0x401000 with file offset 0x1000 and at 0x600000 give the
            // base address 0x401000 and the base file offset 0x1000, whichever comes first in the
            // table. Of two at one address the earlier is kept.
            if (!found || p.p_vaddr < address) {
                found = true;
                address = p.p_vaddr;
                fileOffset = static_cast<long>(p.p_offset);
            }
        }
        if (!found) address = ~0UL;
    }
    if (address == ~0UL) {
        address = 0;
        fileOffset = 0;
        if (debug_) QL_LOG_DEBUG(path_ << " has no program or section headers");
    }
    baseAddress_ = address;
    baseFileOffset_ = fileOffset;
    if (debug_)
        QL_LOG_DEBUG(path_ << std::hex << " - baseAddress:0x" << baseAddress_ << " baseFileOffset:0x" << baseFileOffset_
                           << " baseArchiveOffset:0x" << baseArchiveOffset_);
}

// A true result promises the header only. The data can still be null when libelf cannot deliver
// it, so callers test the table before they count or read entries.
template <class Class>
bool QLElfClassReader<Class>::_getSymbolSection(const Shdr** header, Elf_Data** data) const {
    *header = nullptr;
    *data = nullptr;
    if (!haveSymbolInfo()) return false;
    *header = sectionHeader(static_cast<std::size_t>(symbolSectionIndex));
    *data = elf_getdata(elfSections_[static_cast<std::size_t>(symbolSectionIndex)], nullptr);
    return *header != nullptr;
}

template <class Class>
bool QLElfClassReader<Class>::_getDynamicSymbolSection(const Shdr** header, Elf_Data** data) const {
    *header = nullptr;
    *data = nullptr;
    if (!haveDynamicSymbolInfo()) return false;
    *header = sectionHeader(static_cast<std::size_t>(dynamicSymbolSectionIndex));
    *data = elf_getdata(elfSections_[static_cast<std::size_t>(dynamicSymbolSectionIndex)], nullptr);
    return *header != nullptr;
}

// The full table comes first because it also holds local symbols. A stripped image usually has
// only the dynamic one left, which names what it exports and imports.
template <class Class>
bool QLElfClassReader<Class>::chooseSymbolTable(const Shdr** header, Elf_Data** data) const {
    if (_getSymbolSection(header, data)) return true;
    return _getDynamicSymbolSection(header, data);
}

// Gives the order in which a walk visits the table: exported names first, compatibility versions
// next, the rest last. An empty result means plain table order, and callers have to test for it;
// it is returned when the table is already in that order, is empty, or has too many entries for
// 32-bit positions. The order is computed once, so each call must pass the table that
// chooseSymbolTable gives.
template <class Class>
const std::vector<uint32_t>& QLElfClassReader<Class>::walkOrder(const Shdr* tableHeader, const Elf_Data* table) const {
    std::call_once(walkOrderOnce_, [&] {
        const std::size_t count = table && table->d_buf ? table->d_size / sizeof(Sym) : 0;
        if (count == 0 || count >= UINT32_MAX) return;
        const QLDataExtractor names = stringTable(tableHeader->sh_link);
        // 0: exported under its default version (or none), 1: exported
        // under a compatibility version ("name@VERSION"), 2: the rest.
        std::vector<unsigned char> ranks(count, 2);
        bool ordered = true;
        for (std::size_t i = 0; i < count; ++i) {
            Sym entry;
            symbolAt(table, i, entry);
            ranks[i] = walkRank(entry, names, tableHeader->sh_link);
            // A single entry ranked below the one before it calls for a separate order. Ranks 0,
            // 0, 1, 2 need none, and the vector then stays empty.
            if (i > 0 && ranks[i] < ranks[i - 1]) ordered = false;
        }
        if (ordered) return;
        walkOrder_.reserve(count);
        // One pass for each rank keeps table order inside the rank: the ranks 2, 0, 1, 0 give the
        // positions 1, 3, 2, 0.
        for (unsigned char rank = 0; rank <= 2; ++rank)
            for (std::size_t i = 0; i < count; ++i)
                if (ranks[i] == rank) walkOrder_.push_back(static_cast<uint32_t>(i));
    });
    return walkOrder_;
}

// Only a defined global or weak symbol of default or protected visibility can rank above the rest.
// Its name then decides: "f" and "f@@V2" rank 0, "f@V1" ranks 1. Both walkOrder and the address
// index use this ranking, so that the two put entries in the same order.
template <class Class>
unsigned char QLElfClassReader<Class>::walkRank(const Sym& entry, const QLDataExtractor& names,
                                                std::size_t link) const {
    const unsigned int binding = ELF64_ST_BIND(entry.st_info);
    const unsigned int visibility = ELF64_ST_VISIBILITY(entry.st_other);
    if (entry.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
        (visibility != STV_DEFAULT && visibility != STV_PROTECTED))
        return 2;
    std::string_view name;
    // Calling elf_errno discards the error that the failed look-up left in libelf, so that a later
    // message does not report it as its own.
    if (!stringAt(names, link, entry.st_name, name)) elf_errno();
    const std::size_t at = name.find('@');
    return at != std::string_view::npos && name.compare(at, 2, "@@") != 0 ? 1 : 0;
}

// Copies the entry out, as the table need not be aligned for a Sym. Only whole entries count: 50
// bytes of 24-byte entries hold two. On a false result the symbol is left untouched, so a caller
// that ignores the result must have bounded the index by the same count beforehand.
template <class Class>
bool QLElfClassReader<Class>::symbolAt(const Elf_Data* data, unsigned long index, Sym& symbol) {
    if (!data || !data->d_buf) return false;
    const std::size_t count = data->d_size / sizeof(Sym);
    if (index >= count) return false;
    std::memcpy(&symbol, static_cast<const char*>(data->d_buf) + index * sizeof(Sym), sizeof(Sym));
    return true;
}

// Gives a view straight into the image's bytes, or an empty one when the section is not a plain
// string table that is wholly present. A compressed table is refused because its raw bytes are not
// names. An empty view is no error: stringAt then asks libelf for each name.
template <class Class>
QLDataExtractor QLElfClassReader<Class>::stringTable(std::size_t index, const unsigned char** start) const {
    if (start) *start = nullptr;
    const Shdr* header = sectionHeader(index);
    if (!header || header->sh_type != SHT_STRTAB || (header->sh_flags & SHF_COMPRESSED)) return QLDataExtractor();
    unsigned long size = 0;
    const unsigned char* bytes = sectionData(static_cast<int>(index), size);
    // A table whose bytes are not all in the image is left to libelf.
    if (!bytes || size != header->sh_size) return QLDataExtractor();
    if (start) *start = bytes;
    return QLDataExtractor(bytes, size);
}

// Looks in the view first, which spares a libelf call for most names, and falls back on libelf
// when the offset lies outside the view or the string has no end within it. The text is not a copy
// but points into the table. After a false result libelf holds an error that the caller has to
// clear.
template <class Class>
bool QLElfClassReader<Class>::stringAt(const QLDataExtractor& strings, std::size_t index, uint64_t offset,
                                       std::string_view& text) const {
    QLDataExtractor at(strings);
    if (at.skip(offset)) {
        text = at.getCString();
        if (at.ok()) return true;
    }
    const char* found = elf_strptr(elf_, index, offset);
    if (!found) return false;
    text = found;
    return true;
}

template <class Class>
void QLElfClassReader<Class>::_findDebugFile() const {
    _searchDebugFile();
}

// Makes in one go those of the defined symbols, undefined symbols and labels that are wanted and
// not there yet. The lock is recursive because the PLT and .opd loaders called from here take it
// again. Each loaded flag is stored with release order after the maps are filled, so a thread that
// sees it set with acquire order also sees the finished maps.
template <class Class>
void QLElfClassReader<Class>::_loadSymbols(bool definedSymbols, bool undefinedSymbols, bool labels) const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // A walk made for the symbols makes the labels too, which would
    // otherwise take a walk of their own.
    if (definedSymbols && !definedSymbolsLoaded_.load(std::memory_order_relaxed)) labels = true;
    bool symbolsWanted = definedSymbols && !definedSymbolsLoaded_.load(std::memory_order_relaxed);
    bool labelsWanted = labels && !labelsLoaded_.load(std::memory_order_relaxed);
    const bool undefinedWanted = undefinedSymbols && !undefinedSymbolsLoaded_.load(std::memory_order_relaxed);
    if (!symbolsWanted && !labelsWanted && !undefinedWanted) return;

    bool readTable = true;
    if (!isDebugFile_) {
        // The debug file has to be looked for before anything is read, since one with a symbol
        // table replaces this image's own table as the source of defined symbols and labels.
        if (!debugFileLoaded_.load(std::memory_order_acquire)) _loadDebugFile();
        if (debugFileReader_ && debugFileReader_->haveSymbolInfo()) {
            // The false keeps undefined symbols out of this call. They are read from the image's
            // own table below, which is then walked only if they are wanted.
            if (symbolsWanted || labelsWanted) loadSymbolsOf(*debugFileReader_, symbolsWanted, false, labelsWanted);
            // PLT and .opd entries are made from the image's own sections,
            // which a debug file holds without contents.
            if (symbolsWanted) {
                if (!opdSymbolsLoaded_ && validSectionIndex(opdSectionIndex)) _loadOpdSymbols();
                if (!pltSymbolsLoaded_ && validSectionIndex(pltSectionIndex) && validSectionIndex(pltRelocSectionIndex))
                    _loadPltSymbols();
            }
            symbolsWanted = false;
            labelsWanted = false;
            readTable = undefinedWanted;
        }
    }

    if (readTable) {
        const Shdr* tableHeader = nullptr;
        Elf_Data* table = nullptr;
        if (!chooseSymbolTable(&tableHeader, &table)) return;
        const bool haveOpd = validSectionIndex(opdSectionIndex);
        const unsigned char* nameBytes = nullptr;
        const QLDataExtractor names = stringTable(tableHeader->sh_link, &nameBytes);
        // The names lie in the string table in another order than their
        // entries: the name of an entry a few ahead is brought into the
        // cache while this one is handled.
        const std::size_t kAhead = 16;
        FoundSymbols found;
        const std::size_t count = table && table->d_buf ? table->d_size / sizeof(Sym) : 0;
        if (symbolsWanted) {
            found.reserve(count);
            // Each symbol interns an id of its own: the set grows once.
            QLSymbolId::reserveUniqueSymbolIds(count);
        }
        const std::vector<uint32_t>& order = walkOrder(tableHeader, table);
        for (std::size_t k = 0; k < count; ++k) {
            // Here k is the step in the walk and i the position in the table. The two differ once
            // walkOrder has reordered the entries, and it is the table position that madeAhead_ is
            // keyed by.
            const std::size_t i = order.empty() ? k : order[k];
            Sym entry;
            // The variable entry serves as scratch space for this look ahead and is filled again
            // just below. The test on st_name keeps the hinted address inside the string table.
            if (nameBytes && k + kAhead < count &&
                symbolAt(table, order.empty() ? k + kAhead : order[k + kAhead], entry) && entry.st_name < names.size())
                __builtin_prefetch(nameBytes + entry.st_name);
            symbolAt(table, i, entry);
            TableEntry read;
            // When only undefined symbols are wanted the placing argument is false, and
            // readTableEntry leaves out the section tests for entries that are of no use to this
            // walk.
            const EntryKind kind =
                readTableEntry(entry, names, tableHeader->sh_link, haveOpd, symbolsWanted || labelsWanted, false, read);
            if (kind == ENTRY_UNDEFINED) {
                if (undefinedWanted) _addUndefSymbol(std::string(read.name));
                continue;
            }
            if (kind == ENTRY_SKIPPED) continue;
            const QLSectionId& sectionId = sections_[static_cast<std::size_t>(read.sectionIndex)]->sectionId();
            if (kind == ENTRY_LABEL) {
                if (labelsWanted)
                    _addLabel(boost::shared_ptr<QLLabel>(
                        new QLLabel(sectionId, read.offset, std::string(read.name), read.type, read.visibility)));
                continue;
            }
            if (!symbolsWanted) continue;
            // A debug file's symbol is made on its owner's section at once.
            const bool forOwner = isDebugFile_ && ownerReader_;
            // Users of the owner know only its section ids, so a debug file's symbol is given the
            // id of the matching section there. Without such a section the symbol has no place and
            // is dropped with a warning.
            const QLSectionId& symbolSection =
                forOwner ? ownerSectionOf(static_cast<std::size_t>(read.sectionIndex)) : sectionId;
            if (forOwner && !symbolSection.isValid()) {
                warnWithoutOwnerSection("symbol", read.name, sectionId);
                continue;
            }
            // A symbol a look-up made ahead is taken as it is.
            boost::shared_ptr<QLSymbol> symbol;
            if (!madeAhead_.empty()) {
                // A caller may already hold the symbol that symbolOfTableEntry made for this
                // entry, and the maps must hold that same object rather than a twin. In a debug
                // file's reader the entries in madeAhead_ come from look-ups on the owner.
                const auto made = madeAhead_.find(static_cast<uint32_t>(i));
                if (made != madeAhead_.end() && i <= UINT32_MAX) symbol = made->second;
            }
            if (!symbol) {
                // The symbol shares one allocation with its count, cut
                // from huge pages with the rest of the table's symbols.
                symbol =
                    boost::allocate_shared<QLSymbol>(QLHugePageArenaAllocator<QLSymbol>(), QLSymbol::InternedId(),
                                                     QLSymbolId::uniqueSymbolId(symbolSection, read.offset),
                                                     std::string(read.name), read.type, read.visibility, architecture_);
                if (read.thumb)
                    symbol->mutableProperties().setBooleanForKey(true, QLSymbol::PROPERTY_CONTAINS_THUMB_INSTRUCTIONS);
            }
            // The cast keeps the value, because readTableEntry has let through only sizes and ends
            // that fit an int.
            found.emplace_back(std::move(symbol), QLRange<int>(read.offset, static_cast<int>(read.size)));
        }
        // A debug file's symbols, whose ids name the owner's sections, go to
        // the owner.
        if (!found.empty()) _addDefSymbols(found);
        if (symbolsWanted) {
            // The order counts here. PLT symbols replace what they overlap, so the symbols of the
            // table must already be in the maps, and the zero-length symbols may be finalized only
            // after both, once their neighbours are known.
            if (!opdSymbolsLoaded_ && haveOpd) _loadOpdSymbols();
            if (!pltSymbolsLoaded_ && validSectionIndex(pltSectionIndex) && validSectionIndex(pltRelocSectionIndex))
                _loadPltSymbols();
        }
    }

    if (definedSymbols) {
        _finalizeZeroLengthSymbols();
        // A look-up such as getSymbolAtSectionOffset tests this flag again under lock_, so it
        // cannot be using the index tables while they are cleared below.
        definedSymbolsLoaded_.store(true, std::memory_order_release);
        // The maps hold every symbol now, those made ahead among them.
        addressIndexes_.clear();
        addressIndexTried_.clear();
        madeAhead_.clear();
        pltMadeAhead_.reset();
        pltSymbolsAhead_.clear();
    }
    if (undefinedSymbols) undefinedSymbolsLoaded_.store(true, std::memory_order_release);
    if (labels) labelsLoaded_.store(true, std::memory_order_release);
}

// Judges one entry and fills read with what is to be made of it; after ENTRY_SKIPPED its fields
// may be filled only in part and must not be used. With placing false it stops once undefined
// entries have been told apart. With quiet true it logs nothing, which suits look-ups over entries
// that the load will judge again.
template <class Class>
typename QLElfClassReader<Class>::EntryKind QLElfClassReader<Class>::readTableEntry(
    const Sym& entry, const QLDataExtractor& strings, std::size_t namesIndex, bool haveOpd, bool placing, bool quiet,
    TableEntry& read) const {
    uint64_t value = entry.st_value;
    read.thumb = false;
    if (isArm() && (value & 1)) {
        value &= ~uint64_t(1);
        read.thumb = true;
    }
    // An entry in .opd marks a function descriptor and not code. _loadOpdSymbols follows the
    // descriptor and makes the symbol where the code lies.
    if (haveOpd && entry.st_shndx == static_cast<unsigned int>(opdSectionIndex)) return ENTRY_SKIPPED;
    // An indirect function's entry names the code that picks its
    // implementation: a function of its own.
    const unsigned int elfType =
        ELF64_ST_TYPE(entry.st_info) == STT_GNU_IFUNC ? unsigned(STT_FUNC) : ELF64_ST_TYPE(entry.st_info);
    if (elfType == STT_FUNC)
        read.type = QLSymbol::QLSymbolTypeText;
    else if (elfType == STT_OBJECT)
        read.type = QLSymbol::QLSymbolTypeData;
    else if (elfType == STT_NOTYPE)
        read.type = QLSymbol::QLSymbolTypeOther;
    else
        return ENTRY_SKIPPED;
    read.visibility = ELF64_ST_BIND(entry.st_info) == STB_LOCAL ? QLSymbol::QLSymbolVisibilityLocal
                                                                : QLSymbol::QLSymbolVisibilityGlobal;
    // The name stays a view into the string table until something is made
    // of it: most entries of a pass are passed over.
    std::string_view name;
    if (!stringAt(strings, namesIndex, entry.st_name, name)) {
        // Read either way, so that no error is left for a later message.
        const int error = elf_errno();
        if (!quiet) QL_LOG_WARNING("ELF error: " << elf_errmsg(error) << " in " << path_);
        return ENTRY_SKIPPED;
    }
    // In an image with function descriptors the code of f is named ".f" while f itself names the
    // descriptor. Dropping the dot lets both go by the one name.
    if (!name.empty() && name[0] == '.' && haveOpd) name.remove_prefix(1);
    if (name.empty()) return ENTRY_SKIPPED;
    if (name.size() > 2 && name[0] == '_' && name[1] == 'Z' && name.back() == '.') return ENTRY_SKIPPED;
    // The name a symbol of a default version ("name@@VERSION") is exported
    // and called by; a compatibility version's keeps its version.
    const std::size_t versioned = name.find("@@");
    // "f@@V2" becomes "f", while "f@V1" stays whole. The test for a position above 0 keeps a name
    // that begins with "@@" from becoming empty.
    if (versioned != std::string_view::npos && versioned > 0) name = name.substr(0, versioned);
    read.name = name;

    // This comes after the tests of type and name, so an undefined entry is reported only when it
    // has a known type and a name that is not empty.
    if (entry.st_shndx == SHN_UNDEF) return ENTRY_UNDEFINED;
    long sectionIndex = entry.st_shndx;
    if (entry.st_shndx == SHN_ABS) {
        if (isRelocatable_) return ENTRY_SKIPPED;
        // An absolute symbol names no section, so the section that covers its address is looked
        // up. In a relocatable object the section addresses are the layout made by _loadElf and
        // say nothing about such a value, which is why it was passed over above.
        sectionIndex = indexOfSectionAtAddress(value);
        if (sectionIndex == 0 || !validSectionIndex(sectionIndex)) return ENTRY_SKIPPED;
    } else if (!validSectionIndex(sectionIndex) || entry.st_shndx >= SHN_LORESERVE) {
        return ENTRY_SKIPPED;
    }
    if (!placing) return ENTRY_SKIPPED;
    const Shdr* section = sectionHeader(static_cast<std::size_t>(sectionIndex));
    if (!section || !(section->sh_flags & SHF_ALLOC)) return ENTRY_SKIPPED;
    // The section decides over the entry's own type: a function outside executable sections
    // becomes Other, and an untyped symbol inside one becomes Text. The size rules further down
    // still go by elfType, so an untyped entry without a size is a label even in code.
    if (!(section->sh_flags & SHF_EXECINSTR)) {
        if (read.type == QLSymbol::QLSymbolTypeText) read.type = QLSymbol::QLSymbolTypeOther;
    } else if (read.type == QLSymbol::QLSymbolTypeOther) {
        read.type = QLSymbol::QLSymbolTypeText;
    }
    // Outside relocatable objects the value is an address: 0x401130 in a section at 0x401000 gives
    // the offset 0x130. A value just below the section's start wraps to a huge number, which
    // insideSection then rejects.
    const uint64_t relative = isRelocatable_ ? value : value - section->sh_addr;
    const uint64_t size = entry.st_size;
    const uint64_t sectionSize = section->sh_size;
    const bool inside = insideSection(relative, size, sectionSize);
    // A zero-length symbol right at the section's end marks no byte of it
    // (and would be entered one byte past it).
    if (inside && size == 0 && relative == sectionSize && elfType != STT_NOTYPE) return ENTRY_SKIPPED;
    // An entry with a size is worth a warning here, as a symbol is lost. One without a size is
    // dropped silently.
    if (!inside) {
        if (size != 0 && !quiet)
            QL_LOG_WARNING("skipping symbol " << name << " with offset "
                                              << QLRange<unsigned long>(static_cast<unsigned long>(relative),
                                                                        static_cast<unsigned long>(size))
                                              << " outside of valid section offset range "
                                              << QLRange<unsigned long>(0, static_cast<unsigned long>(sectionSize))
                                              << " in " << path_);
        return ENTRY_SKIPPED;
    }
    read.sectionIndex = sectionIndex;
    read.offset = static_cast<int>(relative);
    read.size = size;
    // Without a size an object covers nothing and is dropped, an untyped entry becomes a label,
    // and a function is kept with length 0, to be given its extent once all symbols are placed.
    if (size == 0) {
        if (elfType == STT_OBJECT) return ENTRY_SKIPPED;
        if (elfType == STT_NOTYPE) return ENTRY_LABEL;
    }
    return ENTRY_DEFINED;
}

// Answers from the address index while the symbols are not loaded, which spares making every
// symbol of a large table for one address. The flag is tested without the lock first and again
// under it, because another thread may finish the load in between. When the index cannot answer,
// the lock is released and the base method takes over.
template <class Class>
void QLElfClassReader<Class>::getSymbolAtSectionOffset(const QLSection& section, int offset,
                                                       boost::shared_ptr<QLSymbol>& symbol, QLRange<int>& range) const {
    // A section of another module goes to the base, which refuses it.
    if (!definedSymbolsLoaded_.load(std::memory_order_acquire) && section.sectionId().asModuleId() == *moduleId_) {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (!definedSymbolsLoaded_.load(std::memory_order_relaxed) &&
            symbolBeforeLoading(positionOfSection(section.sectionId()), offset, symbol, range))
            return;
    }
    QLModuleReader::getSymbolAtSectionOffset(section, offset, symbol, range);
}

// Before the load this collects up to three neighbours of the offset: the symbol before it, one
// that ends exactly there and the one after it. It then returns false, with an empty list, when
// neither an index nor a PLT map can give the answer.
template <class Class>
bool QLElfClassReader<Class>::getSymbolsAroundSectionOffset(const QLSection& section, int offset,
                                                            PlacedSymbols& symbols) const {
    if (!definedSymbolsLoaded_.load(std::memory_order_acquire) && section.sectionId().asModuleId() == *moduleId_) {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (!definedSymbolsLoaded_.load(std::memory_order_relaxed)) {
            symbols.clear();
            const std::size_t position = positionOfSection(section.sectionId());
            const QLSymbolAddressIndex* index = addressIndexBeforeLoading(position);
            if (!index) {
                const SymbolMap* plt = pltMapBeforeLoading(position);
                if (!plt) return false;
                symbolsAroundOffset(*plt, offset, symbols);
                return true;
            }
            // The symbol over the byte before the offset counts only if it ends right at the
            // offset: one at 0x10 of length 0x20 is taken for the offset 0x30, but not for 0x28.
            // The sum is made in 64 bits so that it cannot overflow.
            const QLSymbolAddressIndex::Entry* ending = offset > 0 ? index->find(offset - 1) : nullptr;
            if (ending && int64_t(ending->location) + ending->length != offset) ending = nullptr;
            for (const QLSymbolAddressIndex::Entry* entry : {index->before(offset), ending, index->after(offset)}) {
                if (!entry) continue;
                symbols.emplace_back();
                if (!symbolOfIndexEntry(*entry, symbols.back().first, symbols.back().second)) {
                    // One symbol that cannot be made voids the whole answer, since a shorter list
                    // would look as if that neighbour did not exist.
                    symbols.clear();
                    return false;
                }
            }
            return true;
        }
    }
    return QLModuleReader::getSymbolsAroundSectionOffset(section, offset, symbols);
}

// Returns the index of one section, built at the first request, and expects the caller to hold
// lock_. Null means that the section has no index; the PLT section may still have a map of its
// own, so callers ask pltMapBeforeLoading before they give up.
template <class Class>
const QLSymbolAddressIndex* QLElfClassReader<Class>::addressIndexBeforeLoading(std::size_t position) const {
    if (addressIndexTried_.size() < symbolMaps_.size()) {
        addressIndexTried_.resize(symbolMaps_.size(), 0);
        addressIndexes_.resize(symbolMaps_.size());
    }
    if (position >= addressIndexTried_.size()) return nullptr;
    if (!addressIndexTried_[position]) {
        // Tried once: an index that cannot be made leaves the section's
        // look-ups to the load.
        addressIndexTried_[position] = 1;
        buildAddressIndex(position);
    }
    return addressIndexes_[position].get();
}

template <class Class>
const QLModuleReader::SymbolMap* QLElfClassReader<Class>::pltMapBeforeLoading(std::size_t position) const {
    // Made by the index's first try for the section.
    if (!addressIndexBeforeLoading(position) && validSectionIndex(pltSectionIndex) &&
        position == static_cast<std::size_t>(pltSectionIndex))
        return pltMadeAhead_.get();
    return nullptr;
}

// The entry holds a position in the table the index was built from, which can be the debug file's
// table. That is why the symbol is asked of addressIndexTable_ and not of this reader, while the
// owner is set to this reader.
template <class Class>
bool QLElfClassReader<Class>::symbolOfIndexEntry(const QLSymbolAddressIndex::Entry& entry,
                                                 boost::shared_ptr<QLSymbol>& symbol, QLRange<int>& range) const {
    const boost::shared_ptr<QLSymbol> made = addressIndexTable_->symbolOfTableEntry(entry.tableEntry);
    if (!made) return false;
    // The load makes this reader the owner of the symbols in its maps.
    made->setSymbolOwner(this);
    symbol = made;
    range = QLRange<int>(entry.location, entry.length);
    return true;
}

// True means that the question is settled, even when nothing covers the offset: the symbol is then
// null and the range empty. False leaves the answer to the full load.
template <class Class>
bool QLElfClassReader<Class>::symbolBeforeLoading(std::size_t position, int offset, boost::shared_ptr<QLSymbol>& symbol,
                                                  QLRange<int>& range) const {
    const QLSymbolAddressIndex* index = addressIndexBeforeLoading(position);
    if (!index) {
        const SymbolMap* plt = pltMapBeforeLoading(position);
        if (!plt) return false;
        symbol = plt->valueAndRangeForLocation(offset, range, true);
        return true;
    }
    const QLSymbolAddressIndex::Entry* entry = index->find(offset);
    if (!entry) {
        symbol.reset();
        range.setValue(0, 0);
        return true;
    }
    return symbolOfIndexEntry(*entry, symbol, range);
}

// Unlike symbolBeforeLoading this uses only an index or a PLT map that is already there. It builds
// nothing and makes no symbol, and a false result says only that no answer is at hand yet.
template <class Class>
bool QLElfClassReader<Class>::_symbolRangeBeforeLoading(std::size_t position, int offset, QLRange<int>& range) const {
    const QLSymbolAddressIndex* index = position < addressIndexes_.size() ? addressIndexes_[position].get() : nullptr;
    if (!index) {
        const bool plt = pltMadeAhead_ && validSectionIndex(pltSectionIndex) &&
                         position == static_cast<std::size_t>(pltSectionIndex);
        if (!plt) return false;
        range = pltMadeAhead_->rangeForLocation(offset, true);
        return true;
    }
    const QLSymbolAddressIndex::Entry* entry = index->find(offset);
    if (entry)
        range = QLRange<int>(entry->location, entry->length);
    else
        range.setValue(0, 0);
    return true;
}

// Makes the index of one section or, for the PLT of an x86 image, a map of its symbols. It returns
// with neither wherever the index could answer differently from the load; the section's look-ups
// then go to the load, so each doubtful case must end in a return.
template <class Class>
void QLElfClassReader<Class>::buildAddressIndex(std::size_t position) const {
    // Symbols made from .opd land in code sections by way of the descriptors, which the index does
    // not follow. An image that has such a section is therefore left to the load.
    if (isDebugFile_ || debug_ || validSectionIndex(opdSectionIndex)) return;
    // The table the load reads: the debug file's when it has one.
    if (!debugFileLoaded_.load(std::memory_order_acquire)) _loadDebugFile();
    const QLElfClassReader* table = this;
    if (debugFileReader_ && debugFileReader_->haveSymbolInfo()) {
        // The cast gives null for a reader of the other word size, whose entries this class could
        // not read.
        table = dynamic_cast<const QLElfClassReader*>(debugFileReader_.get());
        if (!table || table->debug_ || table->validSectionIndex(table->opdSectionIndex)) return;
    }
    // The PLT symbols, of this image and of a debug file, replace what they
    // overlap before the zero-length ones are stretched: their section is
    // left to the load, unless it is this image's x86 PLT and no symbol of
    // the table lands in it, where the load sets the PLT symbols alone, one
    // after the other, into the section's empty map.
    if (validSectionIndex(pltSectionIndex) && validSectionIndex(pltRelocSectionIndex) &&
        position == static_cast<std::size_t>(pltSectionIndex)) {
        std::vector<QLSymbolAddressIndex::Entry> entries;
        const bool x86 = architecture_ == QLArchitectureI386 || architecture_ == QLArchitectureX86_64;
        // indexDefinedSymbols is asked here only whether a symbol of the table lands in the PLT.
        // Any entry found, or a table that cannot be read, leaves the section to the load, because
        // the map made below holds PLT symbols alone.
        if (table != this || !x86 || isRelocatable_ || pltSymbolsLoaded_ || position >= symbolMaps_.size() ||
            !indexDefinedSymbols(entries, position) || !entries.empty())
            return;
        PlacedSymbols made;
        if (!makePltSymbols(made)) return;
        std::unique_ptr<SymbolMap> map(new SymbolMap);
        for (auto& [symbol, range] : made) {
            // As the load sets them: owned by this reader.
            symbol->setSymbolOwner(static_cast<const QLSymbolOwner*>(this));
            map->setValueForRange(symbol, range);
        }
        // The list is kept beside the map for _loadPltSymbols to take over, so that the load
        // enters the very symbols that look-ups have already handed out.
        pltSymbolsAhead_.swap(made);
        pltMadeAhead_ = std::move(map);
        return;
    }
    if (table != this && table->validSectionIndex(table->pltSectionIndex) &&
        table->validSectionIndex(table->pltRelocSectionIndex)) {
        // The PLT section of the debug file is translated to the owner's section first, as the
        // position asked for counts the sections of this image.
        const QLSectionId& owner = table->ownerSectionOf(static_cast<std::size_t>(table->pltSectionIndex));
        if (owner.isValid() && positionOfSection(owner) == position) return;
    }
    std::vector<QLSymbolAddressIndex::Entry> entries;
    if (position >= symbolMaps_.size() || !table->indexDefinedSymbols(entries, position)) return;
    const long length = sections_.at(position) ? sections_[position]->fileOffsetRange().length() : 0;
    // Index locations are ints, so the section's length is brought into the range from 0 to the
    // largest int before it is passed on as the end.
    const int sectionEnd = length > 0x7fffffffL ? 0x7fffffff : length < 0 ? 0 : int(length);
    addressIndexes_.at(position).reset(new QLSymbolAddressIndex(std::move(entries), sectionEnd));
    addressIndexTable_ = table;
}

// Collects the entries that the load would turn into symbols in one section, without making a
// symbol for any of them. True with an empty list means that nothing lands there; false means that
// the table is missing or has too many entries for 32-bit positions. In a debug file's reader the
// wanted position counts the owner's sections.
template <class Class>
bool QLElfClassReader<Class>::indexDefinedSymbols(std::vector<QLSymbolAddressIndex::Entry>& entries,
                                                  std::size_t wanted) const {
    const Shdr* tableHeader = nullptr;
    Elf_Data* table = nullptr;
    if (!chooseSymbolTable(&tableHeader, &table)) return false;
    const bool haveOpd = validSectionIndex(opdSectionIndex);
    const QLDataExtractor names = stringTable(tableHeader->sh_link);
    const std::size_t count = table && table->d_buf ? table->d_size / sizeof(Sym) : 0;
    if (count >= UINT32_MAX) return false;
    entries.reserve(count);
    const bool forOwner = isDebugFile_ && ownerReader_;
    // The owner's position of a section of this reader's.
    const auto positionOf = [&](std::size_t index) -> std::size_t {
        if (!forOwner) return index;
        const QLSectionId& owner = ownerSectionOf(index);
        // No section has this position, so an entry whose section the owner lacks matches nothing.
        if (!owner.isValid()) return SIZE_MAX;
        // Section ids carry the owner's base index: an owner's section with index 12 and a base of
        // 10 is at position 2 in the owner's tables.
        return static_cast<std::size_t>(static_cast<long>(owner.index()) -
                                        static_cast<long>(ownerReader_->baseArchiveSectionIndex()));
    };
    // The sections whose entries land in the wanted one: an entry of any
    // other, by its section index alone, places nothing there.
    std::vector<char> lands(sectionCount(), 0);
    for (std::size_t index = 0; index < lands.size(); ++index) lands[index] = positionOf(index) == wanted;
    // The header of each such section that is an ordinary one: an entry of
    // it is judged below by the same tests readTableEntry makes, with the
    // name looked at only as far as they need (most names are never read
    // whole). A name table whose last byte ends a name holds a whole name at
    // each of its offsets.
    const std::string_view nameBytes = names.view();
    // An image with .opd needs the dot removed from names, and a table that does not end in NUL
    // could let a name run past its end. In both cases the ordinary list stays empty and the
    // entries go through readTableEntry instead.
    const bool judgeHere = !haveOpd && !nameBytes.empty() && nameBytes.back() == '\0';
    std::vector<const Shdr*> ordinary(lands.size(), nullptr);
    for (std::size_t index = 1; judgeHere && index < lands.size() && index < SHN_LORESERVE; ++index)
        if (lands[index] && validSectionIndex(static_cast<long>(index))) ordinary[index] = sectionHeader(index);
    const bool arm = isArm();
    // Each entry's place in the walk, which the index only compares: its
    // rank above its table position, asked of the entries placed alone
    // rather than of the whole table (whose walk order is not made), while
    // the positions leave the ranks room.
    const unsigned kRankShift = 30;
    const bool rankedHere = count < (std::size_t(1) << kRankShift);
    const std::vector<uint32_t> tableOrder;
    // With ranks computed here the loop runs in plain table order, for which the empty vector
    // stands, and each entry carries its rank in its walk value. Only a table too large for that
    // pays for the full walk order.
    const std::vector<uint32_t>& order = rankedHere ? tableOrder : walkOrder(tableHeader, table);
    const auto walkOf = [&](const Sym& entry, std::size_t i, std::size_t k) {
        if (!rankedHere) return static_cast<uint32_t>(k);
        // The rank fills the two top bits and the table position the thirty below. Rank 1 at
        // position 5 gives 0x40000005, which sorts after each entry of rank 0 and before each of
        // rank 2, just as in the order made by walkOrder.
        return static_cast<uint32_t>(walkRank(entry, names, tableHeader->sh_link)) << kRankShift |
               static_cast<uint32_t>(i);
    };
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = order.empty() ? k : order[k];
        Sym entry;
        symbolAt(table, i, entry);
        // Absolute entries are let through because their section is known only from their address,
        // which readTableEntry looks up. An index beyond the section table goes there too and is
        // refused.
        if (entry.st_shndx != SHN_ABS && entry.st_shndx < lands.size() && !lands[entry.st_shndx]) continue;
        const Shdr* section = entry.st_shndx < ordinary.size() ? ordinary[entry.st_shndx] : nullptr;
        // This block must reach the same verdict as readTableEntry does when it returns
        // ENTRY_DEFINED. A rule changed in one place has to change in the other, or an address
        // would give one symbol before the load and another after it.
        if (section && entry.st_name < nameBytes.size()) {
            const unsigned int elfType =
                ELF64_ST_TYPE(entry.st_info) == STT_GNU_IFUNC ? unsigned(STT_FUNC) : ELF64_ST_TYPE(entry.st_info);
            if (elfType != STT_FUNC && elfType != STT_OBJECT && elfType != STT_NOTYPE) continue;
            const std::size_t at = entry.st_name;
            if (nameBytes[at] == '\0') continue;
            // Reading the byte after this one stays inside the table: the last byte is NUL, so a
            // byte that holds an underscore cannot be the last. For the same reason the search for
            // the end of the name finds a NUL.
            if (nameBytes[at] == '_' && nameBytes[at + 1] == 'Z') {
                const std::size_t end = nameBytes.find('\0', at);
                if (end - at > 2 && nameBytes[end - 1] == '.') continue;
            }
            if (!(section->sh_flags & SHF_ALLOC)) continue;
            uint64_t value = entry.st_value;
            if (arm) value &= ~uint64_t(1);
            const uint64_t relative = isRelocatable_ ? value : value - section->sh_addr;
            const uint64_t size = entry.st_size;
            const uint64_t sectionSize = section->sh_size;
            if (!insideSection(relative, size, sectionSize)) continue;
            // Without a size only a function entry is a symbol, and not one
            // at the section's very end.
            if (size == 0 && (elfType != STT_FUNC || relative == sectionSize)) continue;
            entries.push_back(
                {static_cast<int>(relative), static_cast<int>(size), static_cast<uint32_t>(i), walkOf(entry, i, k)});
            continue;
        }
        TableEntry read;
        // The quiet argument leaves warnings to the load, which would otherwise report the same
        // entry again. Labels are passed over here, as an address look-up gives symbols only.
        if (readTableEntry(entry, names, tableHeader->sh_link, haveOpd, true, true, read) != ENTRY_DEFINED) continue;
        const std::size_t position = positionOf(static_cast<std::size_t>(read.sectionIndex));
        if (position != wanted) continue;
        entries.push_back({read.offset, static_cast<int>(read.size), static_cast<uint32_t>(i), walkOf(entry, i, k)});
    }
    return true;
}

// Makes the symbol of one table entry and keeps it in madeAhead_, so that a repeated look-up and
// the later load get the same object. The result is null when the entry is not a defined symbol,
// or when it belongs to a debug file's section that the owner lacks. The caller must keep other
// threads out, as the map is changed without a lock of its own.
template <class Class>
boost::shared_ptr<QLSymbol> QLElfClassReader<Class>::symbolOfTableEntry(uint32_t index) const {
    const auto made = madeAhead_.find(index);
    if (made != madeAhead_.end()) return made->second;
    const Shdr* tableHeader = nullptr;
    Elf_Data* table = nullptr;
    if (!chooseSymbolTable(&tableHeader, &table)) return boost::shared_ptr<QLSymbol>();
    const QLDataExtractor names = stringTable(tableHeader->sh_link);
    Sym entry;
    TableEntry read;
    if (!symbolAt(table, index, entry) ||
        readTableEntry(entry, names, tableHeader->sh_link, validSectionIndex(opdSectionIndex), true, true, read) !=
            ENTRY_DEFINED)
        return boost::shared_ptr<QLSymbol>();
    // Made as the load makes it: a debug file's on its owner's section.
    const QLSectionId& sectionId = isDebugFile_ && ownerReader_
                                       ? ownerSectionOf(static_cast<std::size_t>(read.sectionIndex))
                                       : sections_[static_cast<std::size_t>(read.sectionIndex)]->sectionId();
    if (!sectionId.isValid()) return boost::shared_ptr<QLSymbol>();
    boost::shared_ptr<QLSymbol> symbol =
        boost::make_shared<QLSymbol>(QLSymbol::InternedId(), QLSymbolId::uniqueSymbolId(sectionId, read.offset),
                                     std::string(read.name), read.type, read.visibility, architecture_);
    if (read.thumb) symbol->mutableProperties().setBooleanForKey(true, QLSymbol::PROPERTY_CONTAINS_THUMB_INSTRUCTIONS);
    madeAhead_.emplace(index, symbol);
    return symbol;
}

// Enters the PLT symbols into the maps once. The flag is also set when there is nothing to place,
// so that later loads do not come back to it. A relocatable object is passed over, since its PLT
// is laid out only when it is linked.
template <class Class>
void QLElfClassReader<Class>::_loadPltSymbols() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (pltSymbolsLoaded_) return;
    if (!validSectionIndex(pltSectionIndex) || !validSectionIndex(pltRelocSectionIndex) || isRelocatable_) {
        pltSymbolsLoaded_ = true;
        return;
    }
    // Those made ahead of the load are the ones it takes.
    PlacedSymbols made;
    // The swap hands over the whole list and leaves the stored one empty. The map made ahead is
    // left alone until the load has finished.
    if (pltMadeAhead_)
        made.swap(pltSymbolsAhead_);
    else
        makePltSymbols(made);
    for (auto& [symbol, range] : made) _addPltSymbol(symbol, range);
    pltSymbolsLoaded_ = true;
}

// Makes a "name@plt" symbol for each PLT relocation whose entry can be placed, but enters none of
// them in a map of the reader: the load and the look-ups before it both start from this list.
// False means that the size of a PLT entry is not known for the architecture; a relocation that
// cannot be placed is only left out.
template <class Class>
bool QLElfClassReader<Class>::makePltSymbols(PlacedSymbols& made) const {
    int entrySize = 0;
    QLSymbol::QLSymbolType type = QLSymbol::QLSymbolTypeText;
    const bool x86 = architecture_ == QLArchitectureI386 || architecture_ == QLArchitectureX86_64;
    switch (architecture_) {
        case QLArchitectureI386:
        case QLArchitectureX86_64: entrySize = 16; break;
        case QLArchitecturePPC: entrySize = 8; break;
        case QLArchitecturePPC64: entrySize = 24; break;
        case QLArchitectureARM:
        case QLArchitectureARMv4:
        case QLArchitectureARMv4T:
        case QLArchitectureARMv5TE:
        case QLArchitectureARMv5TEJ:
        case QLArchitectureARMv6:
        case QLArchitectureARMv7:
            entrySize = 24;
            type = QLSymbol::QLSymbolTypeData;
            break;
        default:
            QL_LOG_WARNING("unsupported architecture " << ArchitectureToPrettyString(architecture_)
                                                       << " - unable to add .plt symbol entries in " << path_);
            return false;
    }
    std::vector<QLReloc> entries;
    // The relocations are taken as a list rather than into the section's relocation map, because
    // the x86 branch without a GOT section depends on their order.
    _loadSectionRelocsInternal(static_cast<unsigned int>(pltSectionIndex),
                               static_cast<unsigned int>(pltRelocSectionIndex), nullptr, &entries);
    const Shdr* plt = sectionHeader(static_cast<std::size_t>(pltSectionIndex));
    const Shdr* relocs = sectionHeader(static_cast<std::size_t>(pltRelocSectionIndex));
    // On x86 each relocation's GOT slot gives its PLT entry: the slots
    // after the three reserved ones follow the entries after the first, in
    // the same order, whatever order the relocations come in.
    const Shdr* got = relocs && validSectionIndex(relocs->sh_info) ? sectionHeader(relocs->sh_info) : nullptr;
    const unsigned long slotSize = Class::WORD_SIZE;
    const QLSectionId& pltId = sections_[static_cast<std::size_t>(pltSectionIndex)]->sectionId();
    for (std::size_t position = 0; plt && position < entries.size(); ++position) {
        const QLReloc& entry = entries[position];
        long offset;
        if (x86 && got && got->sh_addr != 0) {
            // The offsets in the list are relative to the PLT section, so adding its address gives
            // back the address of the GOT slot. The offset is widened with its sign, as the GOT
            // can lie below the PLT.
            const unsigned long place = plt->sh_addr + static_cast<unsigned long>(static_cast<long>(entry.getOffset()));
            if (place < got->sh_addr) continue;
            // With 8-byte slots and the GOT section at 0x4000, a relocation at 0x4018 is slot 3.
            // The code below turns it into (3 - 2) * 16 = 16, the first PLT entry after the
            // reserved one.
            const unsigned long slot = (place - got->sh_addr) / slotSize;
            if (slot < 2) continue;
            // A slot far past .got names no entry: skipped before its
            // offset could wrap.
            unsigned long entryOffset = 0;
            if (__builtin_mul_overflow(slot - 2, 16ul, &entryOffset) ||
                entryOffset > static_cast<unsigned long>(INT_MAX))
                continue;
            offset = static_cast<long>(entryOffset);
        } else if (x86) {
            // Without the address of a GOT section the order of the relocations decides: the first
            // gets offset 16, the second 32. Offset 0 is left out because the first PLT entry is
            // the common stub that calls the resolver.
            offset = static_cast<long>(position + 1) * 16;
        } else {
            // On the other architectures the relocation's own offset is taken as the place in the
            // PLT section.
            offset = entry.getOffset();
        }
        // An entry outside the PLT section is not placed.
        if (offset < 0 || offset > long(INT_MAX) - entrySize ||
            static_cast<uint64_t>(offset) + static_cast<uint64_t>(entrySize) > plt->sh_size)
            continue;
        boost::shared_ptr<QLSymbol> symbol(new QLSymbol(QLSymbolId::uniqueSymbolId(pltId, static_cast<int>(offset)),
                                                        entry.getSymbolName() + "@plt", type,
                                                        QLSymbol::QLSymbolVisibilityGlobal, architecture_));
        made.emplace_back(symbol, QLRange<int>(static_cast<int>(offset), entrySize));
    }
    return true;
}

// Follows each function descriptor in .opd to the code it describes and adds a text symbol there
// under the descriptor's name. An entry at 0x20030 in an .opd at 0x20000 reads the word at offset
// 0x30; if that holds 0x10400, the symbol goes into the section that covers 0x10400. Descriptors
// that lead to no known section are skipped.
template <class Class>
void QLElfClassReader<Class>::_loadOpdSymbols() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (opdSymbolsLoaded_) return;
    if (!validSectionIndex(opdSectionIndex) || isRelocatable_) {
        opdSymbolsLoaded_ = true;
        return;
    }
    const Shdr* tableHeader = nullptr;
    Elf_Data* table = nullptr;
    if (!chooseSymbolTable(&tableHeader, &table)) {
        opdSymbolsLoaded_ = true;
        return;
    }
    const Shdr* opd = sectionHeader(static_cast<std::size_t>(opdSectionIndex));
    Elf_Data* opdData = elf_getdata(elfSections_[static_cast<std::size_t>(opdSectionIndex)], nullptr);
    if (debug_) QL_LOG_DEBUG(path_ << " - loading .opd Elf symbols");
    if (!opd || !table || !table->d_buf || table->d_size == 0) {
        opdSymbolsLoaded_ = true;
        return;
    }
    // libelf converts symbol tables to the host's byte order but hands over the contents of a
    // PROGBITS section as they are in the file, so the words read here need the byte order named.
    const QLDataExtractor::ByteOrder order = needSwap_ ? QLDataExtractor::BigEndian : QLDataExtractor::LittleEndian;
    const QLDataExtractor descriptors(opdData ? opdData->d_buf : nullptr, opdData ? opdData->d_size : 0, order);
    const std::size_t count = table->d_size / sizeof(Sym);
    for (std::size_t i = 0; i < count; ++i) {
        Sym entry;
        symbolAt(table, i, entry);
        // The size of a descriptor's symbol is taken as the length of the code it leads to, so an
        // entry without a size would give a symbol that covers nothing.
        if (entry.st_shndx != static_cast<unsigned int>(opdSectionIndex) || entry.st_size == 0) continue;
        uint64_t value = entry.st_value;
        bool thumb = false;
        if (isArm() && (value & 1)) {
            value &= ~uint64_t(1);
            thumb = true;
        }
        const QLSymbol::QLSymbolVisibility visibility = ELF64_ST_BIND(entry.st_info) == STB_LOCAL
                                                            ? QLSymbol::QLSymbolVisibilityLocal
                                                            : QLSymbol::QLSymbolVisibilityGlobal;
        const char* text = elf_strptr(elf_, tableHeader->sh_link, entry.st_name);
        if (!text) {
            QL_LOG_WARNING("ELF error: " << elf_errmsg(elf_errno()) << " in " << path_);
            continue;
        }
        const std::string name(text);
        if (name.empty()) continue;
        const uint64_t descriptor = value - opd->sh_addr;
        // The whole word must lie inside the descriptors. This also catches a value below the
        // start of .opd, whose difference has wrapped to a huge offset, and an .opd without
        // contents.
        if (!descriptors.validRange(descriptor, Class::WORD_SIZE)) continue;
        QLDataExtractor word(descriptors);
        word.skip(descriptor);
        const unsigned long code = word.getUnsigned(Class::WORD_SIZE);
        const int index = indexOfSectionAtAddress(code);
        if (!validSectionIndex(index)) {
            QL_LOG_DEBUG(path_ << " - skipping opd symbol " << name << " with unknown section index @ address 0x"
                               << std::hex << code);
            continue;
        }
        const QLRange<unsigned long>& addresses = sections_[static_cast<std::size_t>(index)]->addressRange();
        const unsigned long relative = code - addresses.location();
        const uint64_t size = entry.st_size;
        // The first comparison must hold before relative means anything, since the subtraction
        // above wraps when the code lies below the section. The last two tests keep the offset and
        // the end inside an int.
        if (code >= addresses.location() && size <= addresses.length() && relative <= addresses.length() - size &&
            size <= static_cast<uint64_t>(INT_MAX) && relative <= static_cast<unsigned long>(INT_MAX) - size) {
            const QLSectionId& sectionId = sections_[static_cast<std::size_t>(index)]->sectionId();
            boost::shared_ptr<QLSymbol> symbol(
                new QLSymbol(QLSymbolId::uniqueSymbolId(sectionId, static_cast<int>(relative)), name,
                             QLSymbol::QLSymbolTypeText, visibility, architecture_));
            if (thumb)
                symbol->mutableProperties().setBooleanForKey(true, QLSymbol::PROPERTY_CONTAINS_THUMB_INSTRUCTIONS);
            QLRange<int> range(static_cast<int>(relative), static_cast<int>(size));
            _addOpdSymbol(symbol, range);
        } else {
            QL_LOG_WARNING(path_ << " - skipping opd symbol " << name << " with address range "
                                 << QLRange<unsigned long>(code, static_cast<unsigned long>(size))
                                 << " outside of valid section address range " << addresses);
        }
    }
    opdSymbolsLoaded_ = true;
}

// The indexes are tested here, although the internal method tests them again, because the address
// of the target's relocation map is taken first and a bad index would reach past the table.
template <class Class>
void QLElfClassReader<Class>::_loadSectionRelocs(unsigned int targetSectionIndex,
                                                 unsigned int relocSectionIndex) const {
    if (validSectionIndex(targetSectionIndex) && validSectionIndex(relocSectionIndex)) {
        _loadSectionRelocsInternal(targetSectionIndex, relocSectionIndex, &relocationMaps_[targetSectionIndex],
                                   nullptr);
    } else {
        QL_LOG_WARNING("attempt to load relocs for invalid section index: "
                       << targetSectionIndex << " reloc section index: " << relocSectionIndex << " in " << path_);
    }
}

// Decodes the relocation section entry by entry and hands each result to the map, the list or
// both; either may be null. Offsets are made relative to the target section. When a section or a
// symbol table is missing it logs a warning and returns with nothing added.
template <class Class>
void QLElfClassReader<Class>::_loadSectionRelocsInternal(unsigned int targetSectionIndex,
                                                         unsigned int relocSectionIndex, RelocationMap* map,
                                                         std::vector<QLReloc>* list) const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!validSectionIndex(targetSectionIndex) || !validSectionIndex(relocSectionIndex)) {
        QL_LOG_WARNING("attempt to load relocs for invalid section index: "
                       << targetSectionIndex << " reloc section index: " << relocSectionIndex << " in " << path_);
        return;
    }
    const Shdr* target = sectionHeader(targetSectionIndex);
    if (!target) {
        QL_LOG_WARNING("no section header for section index: " << targetSectionIndex << " in " << path_);
        return;
    }
    const Shdr* relocs = sectionHeader(relocSectionIndex);
    if (!relocs) {
        QL_LOG_WARNING("no section header for reloc section index: " << relocSectionIndex << " in " << path_);
        return;
    }
    const Shdr* tableHeader = nullptr;
    Elf_Data* table = nullptr;
    // The symbol table the relocation section links to names its entries
    // (.rela.plt of an unstripped library applies to .got.plt and names the
    // dynamic symbols); without such a link, the usual choice.
    const Shdr* linked = validSectionIndex(relocs->sh_link) ? sectionHeader(relocs->sh_link) : nullptr;
    // The link is followed only if it leads to a symbol table, since an index taken from a
    // relocation means nothing in a section of another kind.
    if (linked && (linked->sh_type == SHT_SYMTAB || linked->sh_type == SHT_DYNSYM)) {
        tableHeader = linked;
        table = elf_getdata(elfSections_[relocs->sh_link], nullptr);
    } else if (static_cast<int32_t>(targetSectionIndex) == pltSectionIndex &&
               static_cast<int32_t>(relocSectionIndex) == pltRelocSectionIndex) {
        if (!_getDynamicSymbolSection(&tableHeader, &table)) {
            QL_LOG_WARNING("unable to load plt relocs in " << path_ << " for reloc section #" << relocSectionIndex
                                                           << " - no symbol table found");
            return;
        }
    } else if (!chooseSymbolTable(&tableHeader, &table)) {
        QL_LOG_WARNING("unable to load relocs in " << path_ << " for reloc section #" << relocSectionIndex
                                                   << " - no symbol table found");
        return;
    }

    unsigned long size = 0;
    const unsigned char* bytes = sectionData(static_cast<int>(relocSectionIndex), size);
    const bool withAddend = relocs->sh_type == SHT_RELA;
    // An entry is an offset and an info word, with an addend for RELA: 24 or 16 bytes for the
    // 64-bit class, 12 or 8 for the 32-bit one. The file's own entry size may be larger, in which
    // case the surplus bytes are stepped over.
    const uint64_t layout = (withAddend ? 3 : 2) * Class::WORD_SIZE;
    const uint64_t step = relocs->sh_entsize;
    // An entry size below the layout would make entries overlap, and one of 0 would keep the loop
    // below from moving on. An empty section passes, as it has no entries to read.
    if (bytes && size != 0 && step < layout) {
        QL_LOG_WARNING("invalid relocation entry size 0x" << std::hex << step << " of reloc section #" << std::dec
                                                          << relocSectionIndex << " in " << path_);
        return;
    }
    // These are raw bytes of the image that libelf has not converted, so the extractor is given
    // the byte order. The loop ends at the last whole entry, and a shorter rest is ignored.
    const QLDataExtractor data(bytes, size, needSwap_ ? QLDataExtractor::BigEndian : QLDataExtractor::LittleEndian);
    unsigned int order = 0;
    for (uint64_t at = 0; bytes && data.validRange(at, layout); at += step) {
        QLDataExtractor entry(data);
        entry.skip(at);
        const uint64_t place = entry.getUnsigned(Class::WORD_SIZE);
        const uint64_t info = entry.getUnsigned(Class::WORD_SIZE);
        // A REL entry carries no addend, as REL relocations keep theirs in the bytes they patch,
        // and it is passed on as 0. A 32-bit addend is widened with its sign: 0xFFFFFFFC becomes
        // -4 and not a large positive number.
        uint64_t addend = 0;
        if (withAddend)
            addend =
                Class::WORD_SIZE == 8 ? entry.getU64() : static_cast<uint64_t>(static_cast<int64_t>(entry.getS32()));
        const uint64_t relative = isRelocatable_ ? place : place - target->sh_addr;
        Sym symbol;
        // A symbol index past the end of the table drops the relocation. The running order number
        // is not advanced for it, so the numbers count only the relocations that were kept.
        if (!symbolAt(table, Class::symbolIndex(info), symbol)) continue;
        uint64_t value = symbol.st_value;
        if (isArm()) value &= ~uint64_t(1);
        std::string name;
        // A section symbol usually has no name of its own, so the name of its section is used.
        if (ELF64_ST_TYPE(symbol.st_info) == STT_SECTION) {
            if (symbol.st_shndx < sections_.size()) name = sections_[symbol.st_shndx]->name();
        } else if (const char* text = elf_strptr(elf_, tableHeader->sh_link, symbol.st_name)) {
            name = text;
        }
        const int offset = static_cast<int>(relative);
        // An undefined symbol gets -1. Otherwise the section index is shifted by the archive base,
        // as in the section ids, so it must not be used directly as a position in this reader's
        // tables.
        const int symbolSection =
            symbol.st_shndx == SHN_UNDEF ? -1 : static_cast<int>(symbol.st_shndx) + baseArchiveSectionIndex_;
        if (debug_)
            QL_LOG_DEBUG(path_ << " - reloc @ section #" << targetSectionIndex << " offset=0x" << std::hex << offset
                               << " relative to " << name << " + 0x" << addend);
        const QLReloc reloc(offset, addend, info, order++, name, symbolSection, value, symbol.st_info);
        if (list) list->push_back(reloc);
        // Offsets outside the section's 32-bit offset space stay off the map.
        if (map && offset >= 0 && offset < INT_MAX) map->setValueForRange(reloc, QLRange<int>(offset, 1));
        if (step == 0) break;
    }
}

// The template's members are defined only in this source file, so both word sizes have to be
// instantiated here for the 32-bit and 64-bit readers to link.
template class QLElfClassReader<QLElf64Class>;
template class QLElfClassReader<QLElf32Class>;

}  // namespace Quellora
