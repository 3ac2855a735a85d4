// Reads the DWARF debug information (version 2 and later) of one module image
// through libdwarf and answers, for the symbols of that image, the source-line
// and property questions of QLSymbolOwner. A module reader makes one the first
// time source lines are wanted and keeps it when it found line tables or
// unwind information.
#ifndef QLSYMBOL_QLDWARFREADER_H
#define QLSYMBOL_QLDWARFREADER_H

#include "QLSymbol/QLSymbolExport.h"

#include <atomic>
#include <map>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>
#include <mutex>

#include <libdwarf/libdwarf.h>

#include "QLCore/QLHugePageArenaAllocator.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLRange.h"
#include "QLCore/QLRangeMap2.h"
#include "QLSymbol/QLSourceLocationMap.h"
#include "QLSymbol/QLSymbolOwner.h"

namespace Quellora {

class QLDwarfLineSection;
class QLModuleReader;

class QLSYMBOL_EXPORT QLDwarfReader : public QLSymbolOwner, private boost::noncopyable {
public:
    // Set when QL_DWARF_READER_DEBUG is present as the library loads.
    static bool dwarfReaderDebug_;

    // Opens libdwarf through object-access callbacks over the owner's
    // sections (names with "__" in place of the leading dot are accepted).
    // A list-table section that libdwarf could not survive
    // (QLDwarfSectionCheck) is withheld from it, with a WARNING. Never
    // throws for a missing or broken image: the flags tell what is there.
    QLDwarfReader(const QLModuleReader* moduleReader, bool debug);
    // Opens libdwarf over the owner's libelf handle, which stays open as long
    // as the owner lives; the ELF readers use this one. Section names are
    // the image's own. Line addresses of a relocatable image are moved by
    // the owner's base file offset. libdwarf reads every section of the
    // handle, so an image with a list-table section it could not survive is
    // not given to it at all (a WARNING, and no DWARF information).
    QLDwarfReader(const QLModuleReader* moduleReader, dwarf_elf_handle elf, bool debug);
    ~QLDwarfReader() override;

    bool haveDwarfInfo() const { return haveDwarfInfo_; }
    bool haveSourceLocationInfo() const { return haveSourceLocationInfo_; }
    bool haveExceptionUnwindInfo() const { return haveExceptionUnwindInfo_; }
    bool haveFullUnwindInfo() const { return haveFullUnwindInfo_; }

    // Not answered here: false.
    bool getDataForSymbol(const QLSymbol& symbol, boost::shared_ptr<QLData>& data) const override;
    // Empties map, then fills it with the lines of a text symbol as offsets
    // from its first byte; true when it holds at least one file's lines.
    bool getSourceLocationsForSymbol(const QLSymbol& symbol, QLSourceLocationMap<int>& map) const override;
    // True when some unit's address range overlaps the text symbol's range.
    bool haveSourceLocationInfoForSymbol(const QLSymbol& symbol) const override;
    // Not answered here: false.
    bool getRelocationEntriesForSymbol(const QLSymbol& symbol, std::vector<QLReloc>& entries) const override;
    bool haveRelocationEntriesForSymbol(const QLSymbol& symbol) const override;
    // Adds the compiler, language and compilation directory of the symbol's
    // source files (the first file in id order that has a key wins); true
    // when the symbol has source lines.
    bool getPropertiesForSymbol(const QLSymbol& symbol, QLPropertyMap& properties) const override;

    // Names of DWARF codes as the DWARF 3 tables give them; "unknown" for
    // any other code.
    static const char* _getLanguageName(Dwarf_Unsigned code);
    static const char* _getTagName(Dwarf_Half code);
    static const char* _getAttributeName(Dwarf_Half code);

private:
    // One line row kept from the unit-map pass: enough to build the unit's
    // line map later without decoding its line program again. The address
    // is moved as the unit map's ranges are; the file is the file register
    // (kUnknownFile when it cannot be told).
    struct LineRow {
        Dwarf_Addr address;
        uint32_t file;
        uint32_t line;
    };
    static constexpr uint32_t kUnknownFile = UINT32_MAX;
    // The rows of a unit's sequences that entered the unit map (only these
    // give lines, so a sequence dropped for overlapping an earlier one gives
    // none), each sequence starting at one of `sequenceStarts`, the lowest
    // and highest address of each sequence's rows (every range its rows give
    // lies between them), whether a sequence's rows have been gone through
    // (its warnings are given once), and the version of the unit's line table.
    struct UnitRows {
        std::vector<LineRow, QLHugePageArenaAllocator<LineRow>> rows;
        std::vector<uint32_t> sequenceStarts;
        std::vector<std::pair<Dwarf_Addr, Dwarf_Addr>> sequenceSpans;
        std::vector<bool> sequenceRead;
        Dwarf_Unsigned version = 0;
    };
    // What a unit's rows need to name their files, read at the unit's first
    // question: its file table (entry i stands for file number base + i),
    // each entry's file id once a row names it, and the unit's facts that
    // go into the property map of each of its files.
    struct UnitFiles {
        std::vector<std::string> listed;
        std::vector<const QLFileId*> ids;
        std::string producer;
        std::string compilationDir;
        std::string unitName;
        std::string language;
        // The producer, language and compilation directory that each file's
        // lines carry as their properties (shared by the units that have
        // the same), as a copy of the map they are set in passes them on.
        const QLPropertyMap* facts = nullptr;
    };
    // One piece of a unit's lines within a symbol's range: the file (entry
    // `index` of the unit's file table), its addresses and its line.
    struct LinePiece {
        const QLFileId* file;
        std::size_t index;
        unsigned long start;
        unsigned long end;
        int line;
    };

    // What libdwarf is to do with the relocations of the image's debug
    // sections (see RelocationScope): nothing to do (no relocation, or the
    // callbacks, which relocate nothing), apply them (a relocatable image),
    // or leave them (a linked image that kept them).
    enum class Relocations { None, Apply, Ignore };
    // Holds libdwarf's process-wide relocation setting as the image needs
    // it while libdwarf may load sections of it.
    class RelocationScope : private boost::noncopyable {
    public:
        explicit RelocationScope(Relocations relocations);
        ~RelocationScope();

    private:
        const Relocations relocations_;
    };

    void init(dwarf_elf_handle elf);
    // Loads libdwarf (once per process) before the image's DWARF is first
    // read; false, with a warning, when it cannot be loaded.
    bool loadLibrary() const;
    // The first section of the libelf image that libdwarf must not read
    // (QLDwarfSectionCheck), with the reason; false when there is none.
    static bool damagedElfSection(dwarf_elf_handle elf, std::string& name, std::string& why);
    // Under mutex_: each unit's accepted sequences into the unit map, once,
    // keeping their rows.
    void _loadCompilationUnitDieMap() const;
    // Under mutex_: the parts within range of the lines of one unit's kept
    // rows, as the unit's whole line map would give them, added to target
    // as offsets from the range's start, each file with the unit's facts as
    // its properties. Only the sequences whose rows reach into range are
    // gone through, so no unit's whole map is ever made.
    void _addUnitLinesInRange(Dwarf_Die unit, const QLRange<unsigned long>& range,
                              QLSourceLocationMap<int>& target) const;
    // Under mutex_: the unit's file table and facts, read once.
    UnitFiles& _unitFiles(Dwarf_Die unit) const;
    // Under mutex_: the id of entry i of the unit's file table, made when a
    // row first names it (most entries of a table are headers no row of the
    // unit refers to).
    const QLFileId& _unitFile(UnitFiles& files, std::size_t i) const;
    // Under mutex_: whether a path from the image names something, asked as
    // the real user once per path.
    bool _pathExists(const std::string& path) const;
    // The offset of the unit's line table in .debug_line (DW_AT_stmt_list);
    // false when it has none.
    bool lineTableOffset(Dwarf_Die unit, Dwarf_Unsigned& offset) const;
    // Reads the image's .debug_line as libdwarf sees it into `section`;
    // false (with a WARNING when it is there but unreadable) when no unit's
    // line table can be checked.
    bool loadLineSection(QLDwarfLineSection& section) const;
    void _convertSourceLocationMap(QLSourceLocationMap<unsigned long>& source, QLSourceLocationMap<int>& target) const;
    const char* _getStringAttribute(Dwarf_Attribute attribute) const;
    std::string attributeText(Dwarf_Die unit, Dwarf_Half code) const;
    // The text symbol's range in the address space of the unit map; false
    // (with the WARNING) when its section is unknown.
    bool symbolRange(const QLSymbol& symbol, QLRange<unsigned long>& range) const;
    // How far line addresses move: the base file offset of a relocatable
    // image read over libelf, else 0.
    unsigned long shift() const;
    // The line rows of a unit and the version of its line table; on success
    // the caller releases `context` with dwarf_srclines_dealloc_b.
    bool _unitLines(Dwarf_Die unit, Dwarf_Unsigned& version, Dwarf_Line_Context& context, Dwarf_Line*& lines,
                    Dwarf_Signed& count) const;
    std::string errorMessage() const;

    // Object-access callbacks; obj is the reader.
    static int _get_section_info(void* obj, Dwarf_Half index, Dwarf_Obj_Access_Section* section, int* error);
    static Dwarf_Endianness _get_byte_order(void* obj);
    static Dwarf_Small _get_length_size(void* obj);
    static Dwarf_Small _get_pointer_size(void* obj);
    static Dwarf_Unsigned _get_section_count(void* obj);
    static int _load_section(void* obj, Dwarf_Half index, Dwarf_Small** data, int* error);
    static int _relocate_a_section(void* obj, Dwarf_Half index, Dwarf_Debug dbg, int* error);

    const bool debug_;
    const QLModuleReader* const moduleReader_;
    const std::string path_;
    bool haveDwarfInfo_;
    bool haveSourceLocationInfo_;
    bool haveExceptionUnwindInfo_;
    bool haveFullUnwindInfo_;
    bool isElf_;
    // The libelf handle of the image (over libelf), open as long as the owner.
    dwarf_elf_handle elf_;
    Relocations relocations_;
    Dwarf_Obj_Access_Interface objectAccess_;
    Dwarf_Obj_Access_Methods objectAccessMethods_;
    std::vector<std::string> sectionNames_;
    // Through the callbacks: the sections kept from libdwarf because their
    // contents would break it.
    std::vector<bool> withheld_;
    Dwarf_Debug dbg_;
    mutable Dwarf_Error error_;
    mutable QLRangeMap<unsigned long, Dwarf_Die> compilationUnitDieMap_;
    // Each unit's accepted rows, from which its lines are given range by
    // range, and its file table once asked for.
    mutable std::map<Dwarf_Die, UnitRows> unitRows_;
    mutable std::map<Dwarf_Die, UnitFiles> unitFiles_;
    // Whether a relative source path joined to a compilation directory names
    // a file, asked once per path for the reader's life.
    mutable std::unordered_map<std::string, bool> resolvedPaths_;
    // The file id of each source path named so far (ids are interned for the
    // process's life).
    mutable std::unordered_map<std::string, const QLFileId*> fileIds_;
    // The units' facts as their files' properties, by producer, language
    // and compilation directory (each ended by a NUL).
    mutable std::map<std::string, QLPropertyMap> unitFacts_;
    mutable std::atomic<bool> compilationUnitDieMapLoaded_;
    mutable std::recursive_mutex mutex_;
};

}  // namespace Quellora

#endif
