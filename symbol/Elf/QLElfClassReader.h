// The ELF reader of one ELF class, written once over the class's libelf
// types: it reads the file, program and section headers of an image, makes
// one section per ELF section with its name, attributes and ranges, finds
// the relocation and special sections and the image's base address, and
// later loads the symbol tables, the PLT and .opd symbols and the relocation
// entries. QLElf64Reader and QLElf32Reader are its two instances.
#ifndef QLSYMBOL_ELF_QLELFCLASSREADER_H
#define QLSYMBOL_ELF_QLELFCLASSREADER_H

#include <gelf.h>
#include <libelf.h>

#include <string>
#include <string_view>
#include <vector>

#include "Elf/QLElfReader.h"
#include "QLCore/QLDataExtractor.h"

namespace Quellora {

// The libelf types and calls of the 64-bit class.
struct QLElf64Class {
    typedef Elf64_Ehdr Ehdr;
    typedef Elf64_Phdr Phdr;
    typedef Elf64_Shdr Shdr;
    typedef Elf64_Sym Sym;
    static const unsigned int WORD_SIZE = 8;
    static Ehdr* getehdr(Elf* elf) { return elf64_getehdr(elf); }
    static Phdr* getphdr(Elf* elf) { return elf64_getphdr(elf); }
    static Shdr* getshdr(Elf_Scn* scn) { return elf64_getshdr(scn); }
    static unsigned long symbolIndex(uint64_t info) { return info >> 32; }
};

// The libelf types and calls of the 32-bit class.
struct QLElf32Class {
    typedef Elf32_Ehdr Ehdr;
    typedef Elf32_Phdr Phdr;
    typedef Elf32_Shdr Shdr;
    typedef Elf32_Sym Sym;
    static const unsigned int WORD_SIZE = 4;
    static Ehdr* getehdr(Elf* elf) { return elf32_getehdr(elf); }
    static Phdr* getphdr(Elf* elf) { return elf32_getphdr(elf); }
    static Shdr* getshdr(Elf_Scn* scn) { return elf32_getshdr(scn); }
    static unsigned long symbolIndex(uint64_t info) { return static_cast<unsigned long>(info >> 8); }
};

template <class Class>
class QLElfClassReader : public QLElfReader {
public:
    typedef typename Class::Ehdr Ehdr;
    typedef typename Class::Phdr Phdr;
    typedef typename Class::Shdr Shdr;
    typedef typename Class::Sym Sym;

    ~QLElfClassReader() override;

    // The header and the libelf data of the static (or dynamic) symbol
    // table; false and both null when the image has none.
    bool _getSymbolSection(const Shdr** header, Elf_Data** data) const;
    bool _getDynamicSymbolSection(const Shdr** header, Elf_Data** data) const;

    // The headers as read (copies, in host byte order); a section header is
    // null for the null section and where libelf gave none.
    const Ehdr& fileHeader() const { return fileHeader_; }
    const std::vector<Phdr>& programHeaders() const { return programHeaders_; }
    const Shdr* sectionHeader(std::size_t index) const {
        return index < sectionHeaders_.size() && sectionHeaderPresent_[index] ? &sectionHeaders_[index] : nullptr;
    }

protected:
    // Throws QLException "illegal ELF file header" when libelf cannot give
    // the file header of an image it opened.
    QLElfClassReader(const std::string& path, const QLModuleId& moduleId, const void* data, unsigned long size,
                     const QLModuleReader* ownerReader, long archiveOffset, unsigned long archiveAddress,
                     int archiveSectionIndex, bool debug, const std::string& fileFormat);

    void _loadSymbols(bool definedSymbols, bool undefinedSymbols, bool labels) const override;
    // Fills the debug-info file record from the build-id note and the debug
    // link and looks for the debug file (_searchDebugFile).
    void _findDebugFile() const override;
    void _loadSectionRelocs(unsigned int targetSectionIndex, unsigned int relocSectionIndex) const override;
    // Reads the entries of a relocation section into the map, the list, or
    // both, whichever is not null.
    void _loadSectionRelocsInternal(unsigned int targetSectionIndex, unsigned int relocSectionIndex, RelocationMap* map,
                                    std::vector<QLReloc>* list) const;
    void _loadPltSymbols() const;
    void _loadOpdSymbols() const;

private:
    void _loadElf();
    void _computeBaseAddress();
    void dumpSectionHeader(std::size_t index, const std::string& name, const char* separator) const;
    // The static symbol table, else for a shared object the dynamic one.
    bool chooseSymbolTable(const Shdr** header, Elf_Data** data) const;
    // The bytes of string table `index` when they can be read in place (an
    // uncompressed string-table section wholly inside the image), else an
    // empty view; their start in *start when asked (null for the empty view).
    QLDataExtractor stringTable(std::size_t index, const unsigned char** start = nullptr) const;
    // The NUL-terminated string at an offset of string table `index`: from
    // `strings` (stringTable's view) when it holds one there, else through
    // libelf, whose error elf_errmsg then tells; false when there is none.
    bool stringAt(const QLDataExtractor& strings, std::size_t index, uint64_t offset, std::string_view& text) const;
    // The entry at an index of a symbol table's data; false outside it.
    static bool symbolAt(const Elf_Data* data, unsigned long index, Sym& symbol);
    bool isArm() const;

    Ehdr fileHeader_;
    std::vector<Phdr> programHeaders_;
    std::vector<Shdr> sectionHeaders_;
    std::vector<char> sectionHeaderPresent_;
    mutable bool opdSymbolsLoaded_;
    mutable bool pltSymbolsLoaded_;
};

extern template class QLElfClassReader<QLElf64Class>;
extern template class QLElfClassReader<QLElf32Class>;

}  // namespace Quellora

#endif
