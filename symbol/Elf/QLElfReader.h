// The part of the ELF readers that does not depend on the image's class: it
// owns the libelf handle over the image bytes, the image's identification
// header and the per-section tables the 32- and 64-bit readers fill, answers
// which information the image offers, finds sections by name, loads the
// relocation sections one target at a time and passes per-symbol source
// questions on to the best reader of source information.
#ifndef QLSYMBOL_ELF_QLELFREADER_H
#define QLSYMBOL_ELF_QLELFREADER_H

#include <libelf.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "QLSymbol/Elf/QLElfHeader.h"
#include "QLSymbol/QLModuleReader.h"

namespace Quellora {

class QLDwarf1Reader;
class QLDwarfReader;

class QLElfReader : public QLModuleReader {
public:
    // The global directory of separate debug files: "/usr/lib/debug".
    static std::string DEBUG_DIR;

    ~QLElfReader() override;

    const QLElfHeader& elfHeader() const { return elfHeader_; }
    // The next free default address after the sections a relocatable image
    // lays out; where the module places its next archive member.
    unsigned long endArchiveAddress() const { return endArchiveAddress_; }

    bool haveSymbolInfo() const override;
    bool haveDynamicSymbolInfo() const override;
    bool haveSourceLocationInfo() const override;
    bool haveFullUnwindInfo() const override;
    bool haveExceptionUnwindInfo() const override;
    // The base answer, except that a section without file contents (type
    // NULL or NOBITS) is never found by name: -1.
    int indexOfSectionWithName(const std::string& name) const override;

    bool getSourceLocationsForSymbol(const QLSymbol& symbol, QLSourceLocationMap<int>& map) const override;
    bool haveSourceLocationInfoForSymbol(const QLSymbol& symbol) const override;
    bool getPropertiesForSymbol(const QLSymbol& symbol, QLPropertyMap& properties) const override;

    // The libelf handle over the image; null when the image bytes were
    // missing or too short to open one.
    virtual Elf* elf() const;
    // The libelf section descriptor and the section type (sh_type) of an ELF
    // section index; entry 0 stands for the null section. Throw
    // std::out_of_range for an index outside the section table.
    virtual Elf_Scn* elfSectionAtIndex(int index) const;
    virtual unsigned int elfSectionTypeAtIndex(int index) const;

protected:
    // Arguments as QLModuleReader's; called by the class-specific readers.
    // Opens the libelf handle over the bytes and sets the relocatable flag
    // and image type from the header's file type.
    QLElfReader(const std::string& path, const QLModuleId& moduleId, const void* data, unsigned long size,
                const QLModuleReader* ownerReader, long archiveOffset, unsigned long archiveAddress,
                int archiveSectionIndex, bool debug);

    // Relocations of every (target, relocation section) pair of the REL map
    // and then the RELA map, once.
    void _loadRelocs() const override;
    // Looks for the separate debug file once (_findDebugFile), maps the
    // accepted file and makes its reader with this reader as owner. An
    // accepted file that cannot be mapped, or that libelf cannot read, keeps
    // its path in the record with problem 3 and no reader: the image's own
    // tables answer, and the search is not repeated. A debug-file reader
    // never searches.
    void _loadDebugFile() const override;
    // Checks the candidate at the record's path against this image and sets
    // the record's problem code: 1 the image's own path, 2 missing, 4 not a
    // regular file, not ELF, or another class or architecture, 5 (with
    // checkCrc) a CRC-32 other than the expected one. Only a regular file is
    // opened, without waiting, and its header and CRC are read from that one
    // open. True when accepted, with the calculated CRC set to the expected
    // one.
    bool _checkDebugFile(QLDebugInfoFile& record, bool checkCrc) const;
    // The class-independent search behind _findDebugFile: reads the build
    // id and the debug link, fills the record and tries the candidates in
    // order until one is accepted.
    void _searchDebugFile() const;
    // Once, under the reader's lock: makes the DWARF reader over the libelf
    // handle and keeps it when it found line tables or unwind information;
    // without its line tables, makes the DWARF 1 reader and keeps it when the
    // image has DWARF 1 line tables.
    virtual void _loadSourceInfo() const;
    // Reads the entries of one relocation section into the target section's
    // relocation map.
    virtual void _loadSectionRelocs(unsigned int targetSectionIndex, unsigned int relocSectionIndex) const = 0;

    // Store one PLT or .opd symbol in its section's symbol map. A PLT symbol
    // replaces whatever it overlaps; an .opd symbol is dropped when it
    // overlaps a symbol already there. A debug-file reader hands them to its
    // owner, on the owner's section of the same name.
    void _addPltSymbol(const boost::shared_ptr<QLSymbol>& symbol, QLRange<int>& range) const;
    void _addOpdSymbol(const boost::shared_ptr<QLSymbol>& symbol, QLRange<int>& range) const;

    // Number of ELF sections (the null section included); an index is valid
    // when, taken as unsigned, it is below it.
    std::size_t sectionCount() const { return elfSections_.size(); }
    bool validSectionIndex(long index) const {
        return index >= 0 && static_cast<unsigned long>(index) < elfSections_.size();
    }

    QLElfHeader elfHeader_;
    Elf* elf_;
    std::vector<Elf_Scn*> elfSections_;
    std::vector<uint32_t> elfSectionTypes_;
    int32_t symbolSectionIndex;
    int32_t dynamicSymbolSectionIndex;
    int32_t opdSectionIndex;
    int32_t pltSectionIndex;
    int32_t pltRelocSectionIndex;
    int32_t debugLinkSectionIdx;
    int32_t noteBuildIdSectionIdx;
    unsigned long endArchiveAddress_;
    // Target section index (sh_info) to the relocation section applying to
    // it, for sections of type REL and for RELA (and 0x700000A4).
    std::map<int32_t, int32_t> relSectionMap_;
    std::map<int32_t, int32_t> relaSectionMap_;
    // Made by _loadSourceInfo; empty until then and when the image has
    // neither line tables nor unwind information.
    mutable boost::shared_ptr<QLDwarfReader> dwarfReader_;
    // Made by _loadSourceInfo when the DWARF reader has no line tables; kept
    // only when the image has DWARF 1 line tables.
    mutable boost::shared_ptr<QLDwarf1Reader> dwarf1Reader_;
    mutable std::atomic<bool> sourceInfoLoaded_;

    // Lets a reader drive the symbol loading of its debug-file reader.
    static void loadSymbolsOf(const QLModuleReader& reader, bool defined, bool undefined, bool labels);

private:
    // Maps the accepted debug file and makes its reader; on failure sets
    // problem 3 and leaves no reader.
    void openDebugFile() const;
    void addExtraSymbol(const boost::shared_ptr<QLSymbol>& symbol, QLRange<int>& range, bool opd) const;
};

}  // namespace Quellora

#endif
