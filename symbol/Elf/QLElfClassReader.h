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

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered_map.hpp>

#include "Elf/QLElfReader.h"
#include "QLCore/QLDataExtractor.h"
#include "QLSymbolAddressIndex.h"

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

    // Before the symbols are loaded, a section that the address index
    // answers for gets the symbol at offset made alone (the same object the
    // load takes later); otherwise the base's answer, which loads them all.
    void getSymbolAtSectionOffset(const QLSection& section, int offset, boost::shared_ptr<QLSymbol>& symbol,
                                  QLRange<int>& range) const override;
    // The same for the symbols next to an offset: from the address index
    // while it answers for the section, else the base's answer.
    bool getSymbolsAroundSectionOffset(const QLSection& section, int offset, PlacedSymbols& symbols) const override;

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
    bool _symbolRangeBeforeLoading(std::size_t position, int offset, QLRange<int>& range) const override;

private:
    // What a table walk makes of one symbol-table entry.
    enum EntryKind { ENTRY_SKIPPED, ENTRY_UNDEFINED, ENTRY_LABEL, ENTRY_DEFINED };
    struct TableEntry {
        std::string_view name;
        QLSymbol::QLSymbolType type;
        QLSymbol::QLSymbolVisibility visibility;
        bool thumb;
        // Set for labels and defined symbols.
        long sectionIndex;
        int offset;
        uint64_t size;
    };
    // Reads one entry with the names of string table `namesIndex` (strings:
    // its view). Without placing, an entry that is neither skipped nor
    // undefined is skipped before its section is checked. Quiet: nothing
    // is logged.
    EntryKind readTableEntry(const Sym& entry, const QLDataExtractor& strings, std::size_t namesIndex, bool haveOpd,
                             bool placing, bool quiet, TableEntry& read) const;
    // Under the lock, on the reader whose sections are asked about: the
    // answer from the address index, made on first use; false when the
    // index does not answer for the section.
    bool symbolBeforeLoading(std::size_t position, int offset, boost::shared_ptr<QLSymbol>& symbol,
                             QLRange<int>& range) const;
    // Under the lock: the address index of section `position`, made on
    // first use; null when there is none.
    const QLSymbolAddressIndex* addressIndexBeforeLoading(std::size_t position) const;
    // Under the lock: the PLT section's map made ahead of the load when
    // position is that section's and the index's first try made it; null
    // otherwise.
    const SymbolMap* pltMapBeforeLoading(std::size_t position) const;
    // The PLT entries' symbols as the load sets them, in order; false for an
    // architecture without them (a WARNING).
    bool makePltSymbols(PlacedSymbols& made) const;
    // The symbol of an index entry (the same object the load takes later),
    // owned by this reader; false when it cannot be made.
    bool symbolOfIndexEntry(const QLSymbolAddressIndex::Entry& entry, boost::shared_ptr<QLSymbol>& symbol,
                            QLRange<int>& range) const;
    // Places the defined symbols of section `position` from the table the
    // load would read (the debug file's or this image's own) by the placing
    // rules, as entry numbers; leaves no index where the load does more than
    // the placing rules say (PLT entries, .opd descriptors, debug logging,
    // no table).
    void buildAddressIndex(std::size_t position) const;
    // On the reader whose table is read: the location, entry number and
    // length of each defined symbol that lands in section `position` of the
    // module reader, in walk order; false without a symbol table.
    bool indexDefinedSymbols(std::vector<QLSymbolAddressIndex::Entry>& entries, std::size_t position) const;
    // On the reader whose table is read: the symbol of a table entry, made
    // once and kept until the load takes it; empty for an entry that makes
    // no defined symbol.
    boost::shared_ptr<QLSymbol> symbolOfTableEntry(uint32_t index) const;
    void _loadElf();
    void _computeBaseAddress();
    void dumpSectionHeader(std::size_t index, const std::string& name, const char* separator) const;
    // The static symbol table, else the dynamic one: a stripped program or
    // library still names what it exports.
    bool chooseSymbolTable(const Shdr** header, Elf_Data** data) const;
    // The order the walks visit the chosen table's entries in, as entry
    // numbers; empty for table order. Entries that name one address
    // (aliases) are placed first come first served: the names a program
    // exports go ahead of the others (local and hidden ones, such as a C
    // library's internal __GI_ aliases), those of a compatibility version
    // after the default ones; table order otherwise.
    const std::vector<uint32_t>& walkOrder(const Shdr* tableHeader, const Elf_Data* table) const;
    // An entry's rank in that order, whose entries of one rank keep table
    // order: 0 for an exported name under its default version (or none), 1
    // under a compatibility version ("name@VERSION"), 2 for the rest. `names`
    // is the view of the table's string table `link`.
    unsigned char walkRank(const Sym& entry, const QLDataExtractor& names, std::size_t link) const;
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
    // Guarded by the module reader's lock: each section's index, made on
    // its first look-up before the load and dropped by it, with the reader
    // whose table they number.
    mutable std::vector<std::unique_ptr<QLSymbolAddressIndex>> addressIndexes_;
    mutable std::vector<char> addressIndexTried_;
    mutable const QLElfClassReader* addressIndexTable_ = nullptr;
    // On the reader whose table is read, under the module reader's lock: the
    // symbols made ahead of the load by entry number, which the load takes
    // instead of making them again.
    mutable boost::unordered_map<uint32_t, boost::shared_ptr<QLSymbol>> madeAhead_;
    // Under the module reader's lock: the PLT section's map made ahead of
    // the load, and its symbols in the order the load sets them.
    mutable std::unique_ptr<SymbolMap> pltMadeAhead_;
    mutable PlacedSymbols pltSymbolsAhead_;
    mutable std::once_flag walkOrderOnce_;
    mutable std::vector<uint32_t> walkOrder_;
};

extern template class QLElfClassReader<QLElf64Class>;
extern template class QLElfClassReader<QLElf32Class>;

}  // namespace Quellora

#endif
