// Abstract base of the executable-format readers. One reader stands for one
// image (a whole file or one archive member): it holds the image's bytes and
// the facts the format reader finds in its headers, owns the image's
// sections, and answers, as their owner, the questions that sections and
// symbols ask on first use. It keeps the per-section symbol maps, labels and
// relocation maps that the format reader fills through the adding operations
// below, each category once, on the first question that needs it.
#ifndef QLSYMBOL_QLMODULEREADER_H
#define QLSYMBOL_QLMODULEREADER_H

#include "QLSymbol/QLSymbolExport.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <mutex>
#include <boost/unordered_map.hpp>

#include "QLCore/QLArchitecture.h"
#include "QLCore/QLData.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLRange.h"
#include "QLCore/QLRangeMap2.h"
#include "QLSymbol/QLDebugInfoFile.h"
#include "QLSymbol/QLLabel.h"
#include "QLSymbol/QLReloc.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSectionOwner.h"
#include "QLSymbol/QLSymbol.h"
#include "QLSymbol/QLSymbolOwner.h"

namespace Quellora {

class QLModule;
template <class V>
class QLSymbolPlacement;

class QLSYMBOL_EXPORT QLModuleReader : public QLSectionOwner, public QLSymbolOwner, private boost::noncopyable {
public:
    typedef std::vector<boost::shared_ptr<QLSection>> Sections;
    typedef QLRangeMap<int, boost::shared_ptr<QLSymbol>> SymbolMap;
    // Symbols with their ranges, in the order a table walk found them.
    typedef std::vector<std::pair<boost::shared_ptr<QLSymbol>, QLRange<int>>> FoundSymbols;
    typedef std::vector<boost::shared_ptr<QLLabel>> Labels;
    typedef QLRangeMap<int, QLReloc> RelocationMap;

    // Set when QL_MODULE_READER_DEBUG is present as the library loads: every
    // reader made afterwards logs the DEBUG details of its work.
    static bool moduleReaderDebug_;
    // Set when QL_DEBUG_FILE_DEBUG is present as the library loads: symbols
    // and labels of a debug file without an owner section are reported.
    static bool debugFileDebug_;

    // path: the file that holds the image; data and size: the image's bytes,
    // which the module keeps alive as long as the reader and every blob made
    // from them; ownerReader: the module's reader when this one reads a
    // separate debug file, else null; archiveOffset: offset of the image in
    // its file; archiveAddress: where the sections of a relocatable archive
    // member are laid out from; archiveSectionIndex: index within the module
    // of the image's first section.
    QLModuleReader(const std::string& path, const QLModuleId& moduleId, const void* data, unsigned long size,
                   const QLModuleReader* ownerReader, long archiveOffset, unsigned long archiveAddress,
                   int archiveSectionIndex, bool debug);
    ~QLModuleReader() override;

    const unsigned char* moduleData() const { return moduleData_; }
    unsigned long moduleDataSize() const { return moduleDataSize_; }
    const std::string& path() const { return path_; }
    const QLModuleId& moduleId() const { return *moduleId_; }
    QLArchitecture architecture() const { return architecture_; }
    bool needSwap() const { return needSwap_; }
    bool is64Bit() const { return is64Bit_; }
    bool isRelocatable() const { return isRelocatable_; }
    int type() const { return type_; }
    bool isDebugFile() const { return isDebugFile_; }
    bool debug() const { return debug_; }
    const unsigned long& baseAddress() const { return baseAddress_; }
    const long& baseFileOffset() const { return baseFileOffset_; }
    const long& baseArchiveOffset() const { return baseArchiveOffset_; }
    const unsigned long& baseArchiveAddress() const { return baseArchiveAddress_; }
    int baseArchiveSectionIndex() const { return baseArchiveSectionIndex_; }
    const QLModuleReader* ownerReader() const { return ownerReader_; }

    // The record of the separate debug file. A reader that does not read a
    // debug file itself looks for its debug file first, once.
    const QLDebugInfoFile& debugInfoFile() const;

    // What keeps the image bytes alive (the module's file mapping); every
    // blob this reader makes over the image holds it, so the bytes outlive
    // the module. Empty for images the caller keeps alive. Set before the
    // reader is shared.
    const boost::shared_ptr<const void>& moduleDataKeepAlive() const { return moduleDataKeepAlive_; }
    void setModuleDataKeepAlive(const boost::shared_ptr<const void>& keepAlive);
    // A blob over the image bytes of a range of file offsets (the base
    // archive offset included), not copied, holding the keep-alive; an empty
    // pointer when any part of the range lies outside the image.
    boost::shared_ptr<QLData> moduleDataForFileRange(const QLRange<long>& range) const;

    // Section questions. Each throws QLException "alien section identifier"
    // for a section of another module, before anything is loaded, and
    // std::out_of_range for a section id outside this reader's sections.
    void getSymbolAtSectionOffset(const QLSection& section, int offset, boost::shared_ptr<QLSymbol>& symbol,
                                  QLRange<int>& range) const override;
    void getSymbolMapForSection(const QLSection& section, QLRangeMap<int, boost::shared_ptr<QLSymbol>>& map,
                                bool add) const override;
    // The symbols around a section offset that no symbol holds, as the
    // section's whole symbol map holds them: the last whose range ends below
    // offset, the one that ends at it and the first that starts above it,
    // those there are, in location order. True when answered without loading
    // every symbol of the image (once they are loaded, from them); false,
    // with nothing loaded, when only a load would tell.
    typedef std::vector<std::pair<boost::shared_ptr<QLSymbol>, QLRange<int>>> PlacedSymbols;
    virtual bool getSymbolsAroundSectionOffset(const QLSection& section, int offset, PlacedSymbols& symbols) const;
    // With add, the labels are appended (twice when asked twice).
    void getLabelsForSection(const QLSection& section, std::vector<boost::shared_ptr<QLLabel>>& labels,
                             bool add) const override;
    void getRelocationEntriesForSection(const QLSection& section, QLRangeMap<int, QLReloc>& relocations,
                                        bool add) const override;

    virtual const QLPropertyMap& properties() const;
    virtual QLPropertyMap& mutableProperties();
    virtual bool haveSymbolInfo() const = 0;
    virtual bool haveDynamicSymbolInfo() const = 0;
    virtual bool haveSourceLocationInfo() const = 0;
    virtual bool haveFullUnwindInfo() const = 0;
    virtual bool haveExceptionUnwindInfo() const = 0;
    // The image's sections in section order.
    virtual const Sections& sections() const;
    // Position of the first section whose address range, file-offset range
    // or name holds the value; -1 when none does.
    virtual int indexOfSectionAtAddress(const unsigned long& address) const;
    virtual int indexOfSectionAtFileOffset(const long& offset) const;
    virtual int indexOfSectionWithName(const std::string& name) const;
    // The section's bytes in the image and, in size, their number. A section
    // without file contents, or whose file range leaves the image (logged
    // once per call as a WARNING), gives null and size 0. Throws
    // std::out_of_range for a position outside the section list.
    virtual const unsigned char* sectionData(int index, unsigned long& size) const;
    // Names of the symbols the image uses and does not define, in the order
    // read.
    virtual const std::vector<std::string>& undefinedSymbols() const;
    // The defined symbol of that mangled name in the first section that
    // holds one (of two in one section, the one at the higher offset); an
    // empty pointer when there is none.
    virtual boost::shared_ptr<QLSymbol> symbolWithName(const std::string& name) const;

    // Symbol questions. A symbol of another module is answered false with a
    // WARNING.
    //
    // The symbol's bytes as a view into the image: false for a section
    // without file contents or a text symbol longer than
    // QLSymbol::maxDataSize(); the shared empty blob and true (with an ERROR)
    // when the symbol's range leaves the image.
    bool getDataForSymbol(const QLSymbol& symbol, boost::shared_ptr<QLData>& data) const override;
    // The relocation entries that overlap a text symbol's range, cut back to
    // it; false for other types (nothing is loaded) and when there are none.
    bool getRelocationEntriesForSymbol(const QLSymbol& symbol, std::vector<QLReloc>& entries) const override;
    bool haveRelocationEntriesForSymbol(const QLSymbol& symbol) const override;

protected:
    friend class QLModule;

    // The symbols of a map around offset, as getSymbolsAroundSectionOffset
    // gives them (symbols cleared first).
    static void symbolsAroundOffset(const SymbolMap& map, int offset, PlacedSymbols& symbols);

    // Loaders of the format reader. Each takes the reader's lock for its
    // whole run, tests its flags again under it, fills the containers (the
    // symbols and labels through the adding operations below) and sets the
    // flags of what it loaded last; a loader that throws leaves its flags
    // unset and runs again on the next question.
    virtual void _loadSymbols(bool defined, bool undefined, bool labels) const = 0;
    virtual void _loadRelocs() const = 0;
    // Under the lock, before the defined symbols are loaded: the range of
    // the symbol at offset in section `position` when the format reader
    // knows it without loading (for a symbol it made ahead); false otherwise.
    virtual bool _symbolRangeBeforeLoading(std::size_t position, int offset, QLRange<int>& range) const;
    // Finds the debug file (_findDebugFile), maps it and makes its reader.
    virtual void _loadDebugFile() const = 0;
    virtual void _findDebugFile() const = 0;
    // The reader of the separate debug file when that one has source-
    // location information, after the one search for it: the reader that
    // source-location and per-symbol property questions go to before the
    // image's own line-table readers. Null on a debug-file reader and when
    // no usable debug file was found.
    const QLModuleReader* _debugFileSourceReader() const;
    // On a debug-file reader, maps each of its sections to the owner's
    // section of the same name (the invalid id when there is none), and
    // hands the map to the owner; does nothing once the map is made.
    virtual void _initDebugFile() const;
    // A debug-file reader hands what it reads to its owner, on the owner's
    // section of the same name; symbols and labels of sections without one
    // are dropped.
    virtual void _addUndefSymbol(const std::string& name) const;
    // A symbol of length 0 enters with length 1 (range is changed) and is
    // kept for _finalizeZeroLengthSymbols. A symbol overlapping one already
    // added is dropped, except that a sized symbol replaces the zero-length
    // ones it overlaps; a dropped symbol that starts where a kept one does
    // stays findable by name. The reader becomes the kept symbol's owner.
    virtual void _addDefSymbol(const boost::shared_ptr<QLSymbol>& symbol, QLRange<int>& range) const;
    // On a debug-file reader: the owner's section that the symbols of its
    // section `position` belong on (the invalid id when there is none), so
    // that a format reader makes each such id once.
    const QLSectionId& ownerSectionOf(std::size_t position) const;
    // With debug-file logging on: the warning for a symbol or label (`kind`)
    // of a debug file's section that has no owner section.
    void warnWithoutOwnerSection(const char* kind, std::string_view name, const QLSectionId& section) const;
    // What _addDefSymbol does with each symbol in turn, for symbols whose ids
    // name this reader's sections (on a debug-file reader, the owner's, to
    // which they are handed). Of those bound for a section without symbols
    // yet, the ones that overlap no other of the batch go in together, in
    // location order, without a search of the section's map for each; their
    // pointers are moved out of the batch.
    void _addDefSymbols(FoundSymbols& symbols) const;
    virtual void _addLabel(const boost::shared_ptr<QLLabel>& label) const;
    // Stretches each zero-length symbol added since the last call up to the
    // next symbol of its section, or to the end of the section's contents;
    // sized symbols keep their own ranges.
    virtual void _finalizeZeroLengthSymbols() const;

    // Position in the section list of a section id of this module.
    std::size_t positionOfSection(const QLSectionId& id) const;
    // The placing rules over this reader's symbol maps, zero-length offsets
    // and aliases.
    QLSymbolPlacement<boost::shared_ptr<QLSymbol>> placement() const;
    void logAddedSymbol(std::size_t position, const QLSymbol& symbol, bool zeroLength, const QLRange<int>& range) const;

    const bool debug_;
    const unsigned char* const moduleData_;
    const unsigned long moduleDataSize_;
    const std::string path_;
    const QLModuleId* const moduleId_;
    // Written by the format reader while it is constructed.
    QLArchitecture architecture_;
    bool needSwap_;
    bool is64Bit_;
    bool isRelocatable_;
    int type_;
    unsigned long baseAddress_;
    long baseFileOffset_;
    const long baseArchiveOffset_;
    const unsigned long baseArchiveAddress_;
    const int baseArchiveSectionIndex_;
    QLPropertyMap properties_;
    Sections sections_;
    // One entry per section, made by the format reader's constructor and
    // filled by the loaders.
    mutable std::vector<SymbolMap> symbolMaps_;
    mutable std::vector<Labels> labels_;
    mutable std::vector<RelocationMap> relocationMaps_;
    mutable std::vector<std::string> undefinedSymbols_;
    // Offsets of the zero-length symbols in the maps, until finalization.
    mutable std::vector<std::vector<int>> zeroLengthOffsets_;
    // Per section: symbols dropped because a kept one starts at their offset;
    // the name index finds them under their own names.
    mutable std::vector<std::vector<boost::shared_ptr<QLSymbol>>> aliases_;
    // The separate debug file: its record, mapping, bytes and reader.
    mutable QLDebugInfoFile debugInfoFile_;
    // What keeps the debug file mapped.
    mutable boost::shared_ptr<const void> debugFileMapping_;
    mutable const unsigned char* debugFileData_;
    mutable unsigned long debugFileSize_;
    mutable boost::shared_ptr<QLModuleReader> debugFileReader_;
    const QLModuleReader* const ownerReader_;
    // On a debug-file reader (and, handed over, on its owner): for each of
    // the debug file's sections the owner's section of the same name.
    mutable std::vector<const QLSectionId*> debugSectionMap_;
    const bool isDebugFile_;
    // Taken by the format reader's loaders.
    mutable std::recursive_mutex lock_;
    // Set last by the loaders; a flag seen set means complete containers
    // that no longer change.
    mutable std::atomic<bool> undefinedSymbolsLoaded_;
    mutable std::atomic<bool> definedSymbolsLoaded_;
    mutable std::atomic<bool> labelsLoaded_;
    mutable std::atomic<bool> relocsLoaded_;
    mutable std::atomic<bool> debugFileLoaded_;

private:
    typedef boost::unordered_map<std::string, boost::shared_ptr<QLSymbol>> NameIndex;

    // Throws unless the section belongs to this reader's module.
    void checkOwnSection(const QLSection& section) const;
    // Writes the symbol's range of section offsets in position into range;
    // (0, 0) when no entry holds the offset.
    void symbolRange(std::size_t position, int offset, QLRange<int>& range) const;

    // Built once, by the first symbolWithName.
    mutable std::vector<NameIndex> nameIndex_;
    mutable std::atomic<bool> nameIndexBuilt_;
    boost::shared_ptr<const void> moduleDataKeepAlive_;
};

}  // namespace Quellora

#endif
