/*
 * Answers questions about the sections, symbols, labels and relocations of one module image held
 * in memory, and gives the format readers the helpers that fill those tables. Tables are kept per
 * section position and loaded on the first question that needs them, each kind behind its own
 * atomic flag. A reader made with an owner reads a separate debug file: what it finds is moved
 * onto the owner's section of the same name and stored in the owner. Section indexes in ids start
 * at the archive base index, so they go through positionOfSection before a table is accessed.
 */
#include "QLSymbol/QLModuleReader.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ios>

#include <mutex>

#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLSymbolPlacement.h"

namespace Quellora {

// Both switches are read once, during static initialisation. Being set is enough, even to an empty
// value, and setting the variable later in the process changes nothing.
bool QLModuleReader::moduleReaderDebug_ = std::getenv("QL_MODULE_READER_DEBUG") != nullptr;
bool QLModuleReader::debugFileDebug_ = std::getenv("QL_DEBUG_FILE_DEBUG") != nullptr;

namespace {

// The start of a range of file offsets within an image that begins at file
// offset imageStart and holds imageSize bytes; false when any part of the
// range lies outside it. Safe for every value of the four numbers.
bool fileRangeInImage(long location, long length, long imageStart, unsigned long imageSize, unsigned long& start) {
    // With an image starting at 1000 and holding 500 bytes, location 1200 and length 300 give
    // start 200 and just fit; length 301 is refused.
    if (length < 0 || location < imageStart) return false;
    // location >= imageStart: the unsigned difference is the exact one.
    const unsigned long relative = static_cast<unsigned long>(location) - static_cast<unsigned long>(imageStart);
    // Comparing with the space left, instead of adding relative and length, cannot wrap around.
    if (relative > imageSize || static_cast<unsigned long>(length) > imageSize - relative) return false;
    start = relative;
    return true;
}

}  // namespace

// Keeps the data pointer as given, without copying the bytes, so they must stay valid for as long
// as the reader uses them. A non-null ownerReader is what marks this reader as one for a debug
// file. The sections and tables start empty and all loaded flags start false.
QLModuleReader::QLModuleReader(const std::string& path, const QLModuleId& moduleId, const void* data,
                               unsigned long size, const QLModuleReader* ownerReader, long archiveOffset,
                               unsigned long archiveAddress, int archiveSectionIndex, bool debug)
    : debug_(debug || moduleReaderDebug_),
      moduleData_(static_cast<const unsigned char*>(data)),
      moduleDataSize_(size),
      path_(path),
      moduleId_(&QLModuleId::uniqueModuleId(moduleId)),
      architecture_(QLArchitectureUnknown),
      needSwap_(false),
      is64Bit_(false),
      isRelocatable_(false),
      type_(0),
      baseAddress_(0),
      baseFileOffset_(0),
      baseArchiveOffset_(archiveOffset),
      baseArchiveAddress_(archiveAddress),
      baseArchiveSectionIndex_(archiveSectionIndex),
      debugFileData_(nullptr),
      debugFileSize_(0),
      ownerReader_(ownerReader),
      isDebugFile_(ownerReader != nullptr),
      undefinedSymbolsLoaded_(false),
      definedSymbolsLoaded_(false),
      labelsLoaded_(false),
      relocsLoaded_(false),
      debugFileLoaded_(false),
      nameIndexBuilt_(false) {}

QLModuleReader::~QLModuleReader() = default;

// ---- plain members ----

const QLPropertyMap& QLModuleReader::properties() const { return properties_; }

QLPropertyMap& QLModuleReader::mutableProperties() { return properties_; }

const QLModuleReader::Sections& QLModuleReader::sections() const { return sections_; }

// The pointer is passed along with every QLData made from now on by moduleDataForFileRange; pieces
// handed out earlier do not get it.
void QLModuleReader::setModuleDataKeepAlive(const boost::shared_ptr<const void>& keepAlive) {
    moduleDataKeepAlive_ = keepAlive;
}

// The range counts from the start of the containing file, not of the image, so the archive offset
// is taken off first. A range that is not wholly inside the image gives an empty pointer, never a
// shortened piece.
boost::shared_ptr<QLData> QLModuleReader::moduleDataForFileRange(const QLRange<long>& range) const {
    unsigned long start = 0;
    if (!fileRangeInImage(range.location(), range.length(), baseArchiveOffset_, moduleDataSize_, start))
        return boost::shared_ptr<QLData>();
    return boost::shared_ptr<QLData>(
        new QLData(moduleData_ + start, static_cast<uint64_t>(range.length()), moduleDataKeepAlive_));
}

// Turns the index of a section id into a position in this reader's tables. With a base index of
// 40, index 43 is position 3, while index 39 gives -1, which becomes a huge unsigned number and
// makes the callers' at() throw.
std::size_t QLModuleReader::positionOfSection(const QLSectionId& id) const {
    // A negative difference turns into a position that no container has.
    return static_cast<std::size_t>(static_cast<long>(id.index()) - static_cast<long>(baseArchiveSectionIndex_));
}

// Compares module ids by value. Without this check an id of another module could have an index
// that fits here and would silently read the wrong section's table.
void QLModuleReader::checkOwnSection(const QLSection& section) const {
    if (!(section.sectionId().asModuleId() == *moduleId_)) QL_THROW("alien section identifier");
}

// Hook for readers that can tell a symbol's range while the symbols are still unloaded. Answering
// false makes getDataForSymbol fall back to symbolRange.
bool QLModuleReader::_symbolRangeBeforeLoading(std::size_t, int, QLRange<int>&) const { return false; }

// Loads nothing itself, so callers that need the complete symbol map must load it first. A
// position without a table throws std::out_of_range.
void QLModuleReader::symbolRange(std::size_t position, int offset, QLRange<int>& range) const {
    range = symbolMaps_.at(position).rangeForLocation(offset, true);
}

// ---- section questions ----

void QLModuleReader::getSymbolAtSectionOffset(const QLSection& section, int offset, boost::shared_ptr<QLSymbol>& symbol,
                                              QLRange<int>& range) const {
    checkOwnSection(section);
    // The three arguments of _loadSymbols ask for defined symbols, undefined symbols and labels,
    // in that order; each question requests only the kind it needs.
    if (!definedSymbolsLoaded_.load(std::memory_order_acquire)) _loadSymbols(true, false, false);
    symbol = symbolMaps_.at(positionOfSection(section.sectionId())).valueAndRangeForLocation(offset, range, true);
}

void QLModuleReader::getSymbolMapForSection(const QLSection& section, QLRangeMap<int, boost::shared_ptr<QLSymbol>>& map,
                                            bool add) const {
    checkOwnSection(section);
    if (!definedSymbolsLoaded_.load(std::memory_order_acquire)) _loadSymbols(true, false, false);
    const SymbolMap& own = symbolMaps_.at(positionOfSection(section.sectionId()));
    // Adding merges into what the caller already has; otherwise the caller's map is replaced,
    // except when it is this very map and there is nothing to copy.
    if (add)
        map += own;
    else if (&map != &own)
        map = own;
}

// Never triggers loading, unlike the other section questions: false means the symbols are not
// loaded yet, while true with an empty list means there is nothing around the offset.
bool QLModuleReader::getSymbolsAroundSectionOffset(const QLSection& section, int offset, PlacedSymbols& symbols) const {
    checkOwnSection(section);
    symbols.clear();
    if (!definedSymbolsLoaded_.load(std::memory_order_acquire)) return false;
    symbolsAroundOffset(symbolMaps_.at(positionOfSection(section.sectionId())), offset, symbols);
    return true;
}

// Collects at most three entries, in this order: the symbol found before the offset, the one that
// ends exactly at it, and the one found after it.
void QLModuleReader::symbolsAroundOffset(const SymbolMap& map, int offset, PlacedSymbols& symbols) {
    symbols.clear();
    QLRange<int> range;
    boost::shared_ptr<QLSymbol> symbol = map.valueAndRangeBeforeLocation(offset, range);
    if (symbol) symbols.emplace_back(symbol, range);
    // Looks up the byte just before the offset. For a symbol at 0x10 of length 0x10 and offset
    // 0x20, the lookup at 0x1f finds it and its end equals the offset. Offset 0 has no byte before
    // it.
    if (offset > 0) {
        symbol = map.valueAndRangeForLocation(offset - 1, range, true);
        // The end is computed in 64 bits because location plus length may exceed an int. A symbol
        // that runs on past the offset is not added here.
        if (symbol && static_cast<int64_t>(range.location()) + range.length() == offset)
            symbols.emplace_back(symbol, range);
    }
    symbol = map.valueAndRangeAfterLocation(offset, range);
    if (symbol) symbols.emplace_back(symbol, range);
}

void QLModuleReader::getLabelsForSection(const QLSection& section, std::vector<boost::shared_ptr<QLLabel>>& labels,
                                         bool add) const {
    checkOwnSection(section);
    if (!labelsLoaded_.load(std::memory_order_acquire)) _loadSymbols(false, false, true);
    const Labels& own = labels_.at(positionOfSection(section.sectionId()));
    // Replacing a list with itself is skipped, since it already has the right contents.
    if (!add) {
        if (&labels != &own) labels = own;
        return;
    }
    // Appending a list to itself appends a copy.
    const Labels copy(own);
    labels.insert(labels.end(), copy.begin(), copy.end());
}

void QLModuleReader::getRelocationEntriesForSection(const QLSection& section, QLRangeMap<int, QLReloc>& relocations,
                                                    bool add) const {
    checkOwnSection(section);
    // Relocations have their own loader and flag, so asking for them does not load the symbols.
    if (!relocsLoaded_.load(std::memory_order_acquire)) _loadRelocs();
    const RelocationMap& own = relocationMaps_.at(positionOfSection(section.sectionId()));
    if (add)
        relocations += own;
    else if (&relocations != &own)
        relocations = own;
}

// Gives the position in sections_, without the archive base index, or -1. Empty slots are skipped,
// and where sections overlap the one listed first wins.
int QLModuleReader::indexOfSectionAtAddress(const unsigned long& address) const {
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        if (!sections_[i]) continue;
        const QLRange<unsigned long>& range = sections_[i]->addressRange();
        // Subtracting before comparing keeps a range that reaches the top of the address space
        // from wrapping. A section at 0x1000 of length 0x200 holds 0x11ff but not 0x1200, and one
        // of length 0 holds nothing.
        if (range.location() <= address && address - range.location() < range.length()) return int(i);
    }
    return -1;
}

int QLModuleReader::indexOfSectionAtFileOffset(const long& offset) const {
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        if (!sections_[i]) continue;
        const QLRange<long>& range = sections_[i]->fileOffsetRange();
        // The length is tested first because a negative one would turn into a huge unsigned number
        // below and match nearly every offset.
        if (range.length() > 0 && range.location() <= offset &&
            static_cast<unsigned long>(offset) - static_cast<unsigned long>(range.location()) <
                static_cast<unsigned long>(range.length()))
            return int(i);
    }
    return -1;
}

// Exact comparison; of several sections with the same name the first is answered, and -1 means
// there is none.
int QLModuleReader::indexOfSectionWithName(const std::string& name) const {
    for (std::size_t i = 0; i < sections_.size(); ++i)
        if (sections_[i] && sections_[i]->name() == name) return int(i);
    return -1;
}

// Takes a position in sections_, whose slot must not be empty, and answers a pointer into the
// module data, valid only as long as those bytes are. On failure the pointer is null and size is
// 0.
const unsigned char* QLModuleReader::sectionData(int index, unsigned long& size) const {
    const QLSection& section = *sections_.at(static_cast<std::size_t>(index));
    size = 0;
    // Checked ahead of the range, so that a section without bytes in the file is not reported as
    // lying outside the image.
    if (section.attributes() & QLSection::ATTRIBUTE_NO_FILE_CONTENTS) return nullptr;
    const QLRange<long>& range = section.fileOffsetRange();
    unsigned long start = 0;
    if (!fileRangeInImage(range.location(), range.length(), baseArchiveOffset_, moduleDataSize_, start)) {
        QL_LOG_WARNING("section " << section.name() << " of " << path_ << " has file range " << range
                                  << " outside the module data range "
                                  << QLRange<long>(baseArchiveOffset_, static_cast<long>(moduleDataSize_)));
        return nullptr;
    }
    size = static_cast<unsigned long>(range.length());
    return moduleData_ + start;
}

// Names keep the order in which they were added, repeats included. The reference is to the
// reader's own list, not to a copy.
const std::vector<std::string>& QLModuleReader::undefinedSymbols() const {
    if (!undefinedSymbolsLoaded_.load(std::memory_order_acquire)) _loadSymbols(false, true, false);
    return undefinedSymbols_;
}

// Searches the sections by position, so a name defined in several of them gives the symbol of the
// first. An unknown name gives an empty pointer. The index over all sections is built once, on the
// first call.
boost::shared_ptr<QLSymbol> QLModuleReader::symbolWithName(const std::string& name) const {
    if (!definedSymbolsLoaded_.load(std::memory_order_acquire)) _loadSymbols(true, false, false);
    if (!nameIndexBuilt_.load(std::memory_order_acquire)) {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // Tested again under the lock, because another thread may have built the index while this
        // one waited. The lock already orders the accesses, so a relaxed load is enough here.
        if (!nameIndexBuilt_.load(std::memory_order_relaxed)) {
            // Built aside and swapped in complete: threads that see the flag set read nameIndex_
            // without the lock, so it must not change after that.
            std::vector<NameIndex> index;
            index.reserve(symbolMaps_.size());
            for (const SymbolMap& map : symbolMaps_) {
                index.push_back(NameIndex(11));
                // In offset order, so that the higher offset of one name stays.
                for (SymbolMap::const_iterator it = map.begin(); it != map.end(); ++it)
                    if (it.value()) index.back()[it.value()->mangledName()] = it.value();
                // Names of symbols that share a start with a kept one
                // (environ beside __environ) are found too.
                const std::size_t position = index.size() - 1;
                // There may be fewer alias lists than symbol maps. The emplace leaves a name that
                // is already present alone, so a symbol of the map takes precedence over an alias
                // with the same name.
                if (position < aliases_.size())
                    for (const boost::shared_ptr<QLSymbol>& alias : aliases_[position])
                        index.back().emplace(alias->mangledName(), alias);
            }
            // The swap must come before the flag. The release store pairs with the acquire load
            // above, so a thread that skips the lock sees the whole index.
            nameIndex_.swap(index);
            nameIndexBuilt_.store(true, std::memory_order_release);
        }
    }
    for (const NameIndex& names : nameIndex_) {
        const NameIndex::const_iterator found = names.find(name);
        if (found != names.end()) return found->second;
    }
    return boost::shared_ptr<QLSymbol>();
}

const QLDebugInfoFile& QLModuleReader::debugInfoFile() const {
    // A reader for a debug file answers with its own value and does not go looking for a further
    // debug file.
    if (!isDebugFile_ && !debugFileLoaded_.load(std::memory_order_acquire)) _loadDebugFile();
    return debugInfoFile_;
}

const QLModuleReader* QLModuleReader::_debugFileSourceReader() const {
    // A null answer covers three cases: this reader is itself for a debug file, no debug file
    // reader was made, or the one made has no source locations. The returned reader stays owned by
    // this one.
    if (isDebugFile_) return nullptr;
    if (!debugFileLoaded_.load(std::memory_order_acquire)) _loadDebugFile();
    // Written before the flag is set, and never again.
    const QLModuleReader* reader = debugFileReader_.get();
    return reader && reader->haveSourceLocationInfo() ? reader : nullptr;
}

// ---- symbol questions ----

bool QLModuleReader::getDataForSymbol(const QLSymbol& symbol, boost::shared_ptr<QLData>& data) const {
    // The result tells whether data was set. It is false, with data empty, for a symbol of another
    // module, a section without file contents or a text symbol that is too long; it is true for a
    // range outside the image, with the shared empty data as the answer.
    data.reset();
    const QLSymbolId& id = symbol.symbolId();
    if (!(id.asModuleId() == *moduleId_)) {
        QL_LOG_WARNING("unable to cache contents of alien symbol \"" << symbol << "\"");
        return false;
    }
    const std::size_t position = positionOfSection(id.asSectionId());
    const QLSection& section = *sections_.at(position);
    if (section.attributes() & QLSection::ATTRIBUTE_NO_FILE_CONTENTS) {
        QL_LOG_DEBUG("unable to cache contents of symbol for section " << section.name() << " with no bits in " << path_
                                                                       << " [" << moduleId_->asFileId().path() << "]");
        return false;
    }
    // Nothing is loaded here; while the symbols are still being loaded the
    // maps are read under the loaders' lock.
    QLRange<int> range;
    if (definedSymbolsLoaded_.load(std::memory_order_acquire)) {
        symbolRange(position, id.sectionOffset(), range);
    } else {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // The format reader's quick answer is tried first; the map, perhaps only partly filled at
        // this point, is the fallback.
        if (!_symbolRangeBeforeLoading(position, id.sectionOffset(), range))
            symbolRange(position, id.sectionOffset(), range);
    }
    long location = 0;
    // The symbol's range counts from its section, so a section at file offset 0x400 and a symbol
    // at 0x20 give 0x420. When the sum does not fit a long, location holds a wrapped value, which
    // must not be used to fetch bytes.
    const bool representable =
        !__builtin_add_overflow(section.fileOffsetRange().location(), static_cast<long>(range.location()), &location);
    const QLRange<long> fileRange(location, range.length());
    // Only text symbols are subject to the size limit; symbols of other types are taken at any
    // length.
    if (symbol.type() == QLSymbol::QLSymbolTypeText &&
        static_cast<long>(range.length()) > static_cast<long>(QLSymbol::maxDataSize())) {
        QL_LOG_DEBUG("not caching contents of \"" << symbol << "\" as symbol range " << fileRange
                                                  << " exceeds maximum symbol length " << QLSymbol::maxDataSize());
        return false;
    }
    // A sum that overflowed leaves data empty and so ends in the same branch as a range outside
    // the image.
    if (representable) data = moduleDataForFileRange(fileRange);
    if (!data) {
        QL_LOG_ERROR("not caching contents of \""
                     << symbol << "\" as symbol range " << fileRange << " exceeds module data range: "
                     << QLRange<long>(baseArchiveOffset_, static_cast<long>(moduleDataSize_)));
        // Setting the empty data and still returning true lets the caller tell this from the
        // refusals above, which leave the pointer null.
        data = QLData::EMPTY_DATA_PTR;
    }
    return true;
}

bool QLModuleReader::getRelocationEntriesForSymbol(const QLSymbol& symbol, std::vector<QLReloc>& entries) const {
    // False means an empty list, whether the symbol is not text, belongs to another module or
    // simply has no relocations.
    entries.clear();
    if (symbol.type() != QLSymbol::QLSymbolTypeText) return false;
    if (!relocsLoaded_.load(std::memory_order_acquire)) _loadRelocs();
    // The symbols are needed as well as the relocations, because the symbol's extent comes from
    // the symbol map and selects the part of the relocation map to copy.
    if (!definedSymbolsLoaded_.load(std::memory_order_acquire)) _loadSymbols(true, false, false);
    const QLSymbolId& id = symbol.symbolId();
    if (!(id.asModuleId() == *moduleId_)) {
        QL_LOG_WARNING("unable to get relocation entries for alien symbol \"" << symbol << "\"");
        return false;
    }
    if (debug_) QL_LOG_DEBUG("adding relocation entries to \"" << symbol << "\"");
    const std::size_t position = positionOfSection(id.asSectionId());
    QLRange<int> range;
    symbolRange(position, id.sectionOffset(), range);
    RelocationMap subMap;
    relocationMaps_.at(position).getSubMapInRange(range, subMap, false);
    if (subMap.isEmpty()) return false;
    entries.reserve(std::size_t(subMap.size()));
    for (RelocationMap::const_iterator it = subMap.begin(); it != subMap.end(); ++it) entries.push_back(it.value());
    // The entries are copied before this point, so shifting the offsets of subMap affects only the
    // log: a relocation at 0x48 in a symbol at 0x40 is listed at 8.
    if (debug_ && (_QLLogDebug || _QLPrintDebug)) {
        // Offsets from the symbol's first byte.
        subMap.subtractOffset(range.location());
        std::ostringstream description;
        subMap.getDescription(description);
        QL_LOG_DEBUG("Relocation entries for " << symbol << ": \n" << description.str());
    }
    return true;
}

// Same conditions and loading as getRelocationEntriesForSymbol, but it stops at whether the
// symbol's range contains an entry and copies nothing.
bool QLModuleReader::haveRelocationEntriesForSymbol(const QLSymbol& symbol) const {
    if (symbol.type() != QLSymbol::QLSymbolTypeText) return false;
    if (!relocsLoaded_.load(std::memory_order_acquire)) _loadRelocs();
    if (!definedSymbolsLoaded_.load(std::memory_order_acquire)) _loadSymbols(true, false, false);
    const QLSymbolId& id = symbol.symbolId();
    if (!(id.asModuleId() == *moduleId_)) {
        QL_LOG_WARNING("unable to check for relocation entries for alien symbol \"" << symbol << "\"");
        return false;
    }
    const std::size_t position = positionOfSection(id.asSectionId());
    QLRange<int> range;
    symbolRange(position, id.sectionOffset(), range);
    return relocationMaps_.at(position).containsValueForRange(range);
}

// ---- filling, for the format readers ----

void QLModuleReader::_initDebugFile() const {
    // Works only for a debug file with an owner, and only until a map exists. The section lists of
    // both readers must be complete by then, since sections added later would have no entry.
    if (!isDebugFile_ || !ownerReader_ || !debugSectionMap_.empty()) return;
    std::vector<const QLSectionId*> map;
    map.reserve(sections_.size());
    const Sections& ownerSections = ownerReader_->sections();
    for (const boost::shared_ptr<QLSection>& section : sections_) {
        const QLSectionId& id = section ? section->sectionId() : QLSectionId::invalidSectionId();
        // By name alone, whatever the owner's section holds in the file: the
        // debug file's symbols of .bss and the like belong on the image's
        // section of that name as much as those of .text do.
        const int found = section && !section->name().empty()
                              ? ownerReader_->QLModuleReader::indexOfSectionWithName(section->name())
                              : -1;
        // The position found indexes the owner's sections_ directly, with no archive base index to
        // take off.
        const QLSection* owner = found == -1 ? nullptr : ownerSections.at(static_cast<std::size_t>(found)).get();
        if (owner) {
            map.push_back(&owner->sectionId());
            if (debug_)
                QL_LOG_DEBUG("mapped debug file " << path_ << " section " << id << " to owner section "
                                                  << owner->sectionId() << " for " << moduleId_->asFileId().path());
        } else {
            // An invalid id is stored instead of leaving the entry out, so that entry i always
            // belongs to section i of the debug file.
            map.push_back(&QLSectionId::invalidSectionId());
            if (debug_)
                QL_LOG_DEBUG("no mapping for debug file " << path_ << " section " << id << " for "
                                                          << moduleId_->asFileId().path());
        }
    }
    // Both readers get the map, and in both it is indexed by the debug file's section position. It
    // stores pointers to the owner's section ids, which must therefore stay valid while the map is
    // in use.
    debugSectionMap_ = map;
    ownerReader_->debugSectionMap_ = map;
}

// Repeated names are not filtered out. Those found in a debug file land in the owner's list.
void QLModuleReader::_addUndefSymbol(const std::string& name) const {
    if (isDebugFile_ && ownerReader_) {
        ownerReader_->_addUndefSymbol(name);
        return;
    }
    undefinedSymbols_.push_back(name);
}

// Gives the owner's section for a section position of the debug file, or the invalid id when no
// name matched. The map is made on first use, so callers need not prepare it.
const QLSectionId& QLModuleReader::ownerSectionOf(std::size_t position) const {
    if (debugSectionMap_.empty()) _initDebugFile();
    return *debugSectionMap_.at(position);
}

void QLModuleReader::warnWithoutOwnerSection(const char* kind, std::string_view name,
                                             const QLSectionId& section) const {
    // Off unless its own environment switch is set; the reader's debug_ flag does not turn it on.
    if (debugFileDebug_)
        QL_LOG_WARNING("skipping " << kind << " " << name << " from debug file section " << section
                                   << " without corresponding owner section");
}

// Binds the shared placement rules to this reader's symbol maps, zero-length offsets and aliases,
// so that single adds, batches and the final pass all work on the same state.
QLSymbolPlacement<boost::shared_ptr<QLSymbol>> QLModuleReader::placement() const {
    return QLSymbolPlacement<boost::shared_ptr<QLSymbol>>(symbolMaps_, zeroLengthOffsets_, aliases_);
}

// Stores one defined symbol, or, in a debug file reader, passes it to the owner. A symbol whose
// section has no counterpart in the owner is dropped.
void QLModuleReader::_addDefSymbol(const boost::shared_ptr<QLSymbol>& symbol, QLRange<int>& range) const {
    const QLSymbolId& id = symbol->symbolId();
    const std::size_t position = positionOfSection(id.asSectionId());
    if (isDebugFile_ && ownerReader_) {
        const QLSectionId& owner = ownerSectionOf(position);
        if (owner.isValid()) {
            // Must happen before the owner is called, which takes the position from the symbol's
            // id. If .text has index 5 in the debug file and 14 in the owner, offset 0x40 of
            // section 5 becomes offset 0x40 of section 14.
            symbol->setSymbolId(QLSymbolId::uniqueSymbolId(owner, id.sectionOffset()));
            ownerReader_->_addDefSymbol(symbol, range);
        } else {
            warnWithoutOwnerSection("symbol", symbol->mangledName(), id.asSectionId());
        }
        return;
    }
    // The first callable runs for a symbol that is taken in, the second for one skipped because of
    // an overlap. Since debug file symbols were passed on above, their symbol owner becomes the
    // owning reader, not the debug file's.
    placement().add(
        position, symbol, range,
        [&](bool zeroLength) {
            if (debug_) logAddedSymbol(position, *symbol, zeroLength, range);
            symbol->setSymbolOwner(this);
        },
        [&] {
            if (debug_)
                QL_LOG_DEBUG("skipping symbol " << symbol->mangledName() << " with overlapping symbol offset range "
                                                << range << " in " << path_);
        });
}

void QLModuleReader::_addDefSymbols(FoundSymbols& symbols) const {
    if (isDebugFile_ && ownerReader_) {
        ownerReader_->_addDefSymbols(symbols);
        return;
    }
    // A debug log leaves the batch to be added symbol by symbol, as it would
    // have been.
    placement().addBatch(
        symbols, debug_, [&](std::size_t i) { return positionOfSection(symbols[i].first->symbolId().asSectionId()); },
        [&](std::size_t i) { _addDefSymbol(symbols[i].first, symbols[i].second); },
        [this](const boost::shared_ptr<QLSymbol>& symbol) { symbol->setSymbolOwner(this); });
}

void QLModuleReader::logAddedSymbol(std::size_t position, const QLSymbol& symbol, bool zeroLength,
                                    const QLRange<int>& range) const {
    // An empty section slot gives an empty name. The conditional produces a temporary string,
    // which the reference keeps alive to the end of the function.
    const std::string& sectionName = sections_.at(position) ? sections_[position]->name() : std::string();
    QL_LOG_DEBUG(path_ << " - adding " << (zeroLength ? "zero-length " : "")
                       << (symbol.visibility() == QLSymbol::QLSymbolVisibilityLocal ? "local " : "global ")
                       << sectionName << " symbol \"" << symbol.mangledName() << "\" at 0x" << std::hex
                       << range.location());
}

// Follows the same route as _addDefSymbol: a debug file's label is given the owner's section id
// first and then added there, or dropped when no section matches.
void QLModuleReader::_addLabel(const boost::shared_ptr<QLLabel>& label) const {
    const QLSectionId& id = label->sectionId();
    const std::size_t position = positionOfSection(id);
    if (isDebugFile_ && ownerReader_) {
        const QLSectionId& owner = ownerSectionOf(position);
        if (owner.isValid()) {
            label->setSectionId(owner);
            ownerReader_->_addLabel(label);
        } else {
            warnWithoutOwnerSection("label", label->mangledName(), id);
        }
        return;
    }
    // Labels are kept in the order they arrive, with no check for overlaps or repeats.
    labels_.at(position).push_back(label);
}

// Supplies the section lengths for the final pass over zero-length symbols, so it belongs after
// the symbols have been added.
void QLModuleReader::_finalizeZeroLengthSymbols() const {
    placement().finalize([this](std::size_t i) {
        const long length = sections_.at(i) ? sections_[i]->fileOffsetRange().length() : 0;
        // Symbol offsets are ints, so the length is clamped to that range: 0x90000000 becomes
        // 0x7fffffff, and a negative length or an empty section slot counts as 0.
        return length > 0x7fffffffL ? 0x7fffffff : length < 0 ? 0 : int(length);
    });
}

}  // namespace Quellora
