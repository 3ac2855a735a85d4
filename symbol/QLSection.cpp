#include "QLSymbol/QLSection.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <mutex>
#include <unordered_map>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLModuleReader.h"
#include "QLSymbol/QLSymbolScavenger.h"

namespace Quellora {

const std::string QLSection::PROPERTY_SECTION_TYPE("section_type");
const unsigned int QLSection::ATTRIBUTE_ALLOCATED;
const unsigned int QLSection::ATTRIBUTE_READABLE;
const unsigned int QLSection::ATTRIBUTE_WRITABLE;
const unsigned int QLSection::ATTRIBUTE_EXECUTABLE;
const unsigned int QLSection::ATTRIBUTE_NO_FILE_CONTENTS;

namespace {

const std::string KeySectId("SectId");
const std::string KeyName("Name");
const std::string KeySegment("Segment");
const std::string KeyAttributes("Attributes");
const std::string KeyVirtAddrRange("VirtAddrRange");
const std::string KeyFileOffRange("FileOffRange");
const std::string KeySymbolRangeMap("SymbolRangeMap");
const std::string KeyRanges("Ranges");
const std::string KeyRange("Range");
const std::string KeyValues("Values");
const std::string KeyValue("Value");
const std::string KeyLabels("Labels");
const std::string KeyLabel("Label");
const std::string KeyProperties("Properties");

bool isArmFamily(QLArchitecture architecture) { return architecture >= 0x50 && architecture <= 0x5F; }

}  // namespace

// A scavenger's answer at an offset depends on the module's bytes and, of
// the section, on its place and on the cached ranges around the offset (the
// last ending below it bounds the start, the first starting above it the
// end). An offset where it found nothing is asked again by every process
// that maps the module and samples there, and the answer is the same while
// those are: it is kept with them and given again without decoding.
struct QLSection::ScavengeMisses {
    struct Inputs {
        QLRange<int> before;
        QLRange<int> after;
        QLRange<unsigned long> addresses;
        QLRange<long> fileOffsets;

        bool operator==(const Inputs& other) const {
            return before == other.before && after == other.after && addresses == other.addresses &&
                   fileOffsets == other.fileOffsets;
        }
    };
    std::unordered_map<int, Inputs> byOffset;
};

QLSection::QLSection()
    : owner_(nullptr),
      sectionId_(&QLSectionId::invalidSectionId()),
      attributes_(0),
      symbolsLoaded_(false),
      labelsLoaded_(false),
      unindexedLookups_(0) {}

QLSection::QLSection(const QLSectionId& id, const std::string& name, const unsigned int& attributes,
                     const QLRange<unsigned long>& addressRange, const QLRange<long>& fileOffsetRange)
    : QLSection(nullptr, id, name, attributes, addressRange, fileOffsetRange) {}

QLSection::QLSection(const QLModuleReader* owner, const QLSectionId& id, const std::string& name,
                     const unsigned int& attributes, const QLRange<unsigned long>& addressRange,
                     const QLRange<long>& fileOffsetRange)
    : owner_(owner),
      sectionId_(&QLSectionId::uniqueSectionId(id)),
      name_(name),
      attributes_(attributes),
      addressRange_(addressRange),
      fileOffsetRange_(fileOffsetRange),
      symbolsLoaded_(false),
      labelsLoaded_(false),
      unindexedLookups_(0) {}

QLSection::~QLSection() = default;

void QLSection::setSectionId(const QLSectionId& id) { sectionId_ = &QLSectionId::uniqueSectionId(id); }

void QLSection::setName(const std::string& name) { name_ = name; }

void QLSection::setSegment(const std::string& segment) { segment_ = segment; }

void QLSection::setaddressRange(const QLRange<unsigned long>& range) { addressRange_ = range; }

void QLSection::setFileOffsetRange(const QLRange<long>& range) { fileOffsetRange_ = range; }

void QLSection::setAttributes(const unsigned int& attributes) { attributes_ = attributes; }

// ---- symbols ----

boost::shared_ptr<QLSymbol> QLSection::symbolAtSectionOffset(int offset, QLRange<int>& range, bool scavenge) const {
    // Hits, the common case, share the map with each other.
    boost::shared_ptr<QLSymbol> cached = cachedSymbolAtSectionOffset(offset, range);
    if (range.length() > 0) return cached;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Another thread may have cached the symbol meanwhile.
    cached = cachedSymbolAtSectionOffset(offset, range);
    if (range.length() > 0) return cached;
    if (owner_) {
        boost::shared_ptr<QLSymbol> candidate;
        QLRange<int> candidateRange;
        owner_->getSymbolAtSectionOffset(*this, offset, candidate, candidateRange);
        // Whatever its length: the same symbol is in the section once all
        // are loaded, and an answer must not depend on that (only its bytes
        // are capped).
        if (candidate) {
            cacheFoundSymbol(candidate, candidateRange);
            return cachedSymbolAtSectionOffset(offset, range);
        }
        if ((attributes_ & ATTRIBUTE_EXECUTABLE) && scavenge) {
            const boost::shared_ptr<QLSymbolScavenger>& scavenger =
                QLSymbolScavenger::symbolScavengerForArchitecture(owner_->architecture());
            if (scavenger) {
                // The scavenger is bounded by the symbols around the offset,
                // as the whole map holds them, so that a scavenged range
                // never covers one that has not been asked for yet: the two
                // next to it, else all of them.
                if (!_cacheSymbolsAround(offset)) _loadDefinedSymbols();
                cached = cachedSymbolAtSectionOffset(offset, range);
                if (range.length() > 0) return cached;
                QLRange<int> scavenged;
                if (_scavengeSymbol(*scavenger, offset, scavenged)) return cachedSymbolAtSectionOffset(offset, range);
            }
        }
    }
    range.setValue(0, 0);
    return boost::shared_ptr<QLSymbol>();
}

boost::shared_ptr<QLSymbol> QLSection::cachedSymbolAtSectionOffset(int offset, QLRange<int>& range) const {
    boost::shared_ptr<QLSymbol> found;
    int64_t unindexedEntries = -1;
    {
        std::shared_lock<std::shared_mutex> read(mapLock_);
        found = symbolMap_.valueAndRangeForLocation(offset, range, true);
        if (!symbolMap_.hasLookupIndex()) unindexedEntries = symbolMap_.size();
    }
    if (unindexedEntries >= 0) noteUnindexedLookup(unindexedEntries);
    return found;
}

void QLSection::cacheFoundSymbol(const boost::shared_ptr<QLSymbol>& symbol, const QLRange<int>& range) const {
    QLSymbol::registerSymbol(symbol);
    std::unique_lock<std::shared_mutex> write(mapLock_);
    symbolMap_.setValueForRange(symbol, range);
}

void QLSection::noteUnindexedLookup(int64_t entries) const {
    // A rebuild walks every entry: it waits for as many look-ups, and for a
    // few more on a small map, so that its cost spreads over them.
    const int64_t kFewestLookups = 64;
    const int64_t lookups = unindexedLookups_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (lookups < entries || lookups < kFewestLookups) return;
    std::unique_lock<std::shared_mutex> write(mapLock_, std::try_to_lock);
    if (!write.owns_lock()) return;
    if (!symbolMap_.hasLookupIndex()) symbolMap_.buildLookupIndex();
    unindexedLookups_.store(0, std::memory_order_relaxed);
}

bool QLSection::_scavengeSymbol(const QLSymbolScavenger& scavenger, int offset, QLRange<int>& range) const {
    range.setValue(0, 0);
    if (!owner_) return false;
    // Read as the scavenger reads them; the map changes only under the lock.
    const ScavengeMisses::Inputs inputs{symbolMap().rangeBeforeLocation(offset), symbolMap().rangeAfterLocation(offset),
                                        addressRange_, fileOffsetRange_};
    if (scavengeMisses_) {
        const auto missed = scavengeMisses_->byOffset.find(offset);
        if (missed != scavengeMisses_->byOffset.end() && missed->second == inputs) return false;
    }
    QLRange<int> found;
    if (!scavenger.scavengeSymbolOffsetRange(*this, offset, found, false) || found.length() <= 0) {
        // Only a search that found nothing is kept: an offset or bytes out
        // of place are warned of at every look-up.
        int count = 0;
        if (offset >= 0 && static_cast<long>(offset) <= fileOffsetRange_.length() &&
            QLSymbolScavenger::sectionBytes(*this, count)) {
            if (!scavengeMisses_) scavengeMisses_.reset(new ScavengeMisses);
            scavengeMisses_->byOffset.insert_or_assign(offset, inputs);
        }
        return false;
    }
    bool overlaps;
    {
        std::shared_lock<std::shared_mutex> read(mapLock_);
        overlaps = symbolMap_.containsValueForRange(found);
    }
    if (overlaps) {
        QL_LOG_DEBUG("failed to add scavenged symbol range " << found << " in section " << name_ << " in "
                                                             << owner_->path()
                                                             << " due to overlap with existing ranges");
        return false;
    }

    const boost::shared_ptr<QLSymbol> symbol(
        new QLSymbol(QLSymbolId::uniqueSymbolId(sectionId(), found.location()), "", QLSymbol::QLSymbolTypeText,
                     QLSymbol::QLSymbolVisibilityScavenged, owner_->architecture()));
    QLSymbol::registerSymbol(symbol);

    // The bytes stay in the module's mapping; the blob only refers to them
    // and keeps the mapping alive.
    long start = 0;
    const bool representable =
        !__builtin_add_overflow(fileOffsetRange_.location(), static_cast<long>(found.location()), &start);
    const long length = found.length();
    const QLRange<long> fileRange(start, length);
    if (length <= static_cast<long>(QLSymbol::maxDataSize())) {
        const boost::shared_ptr<QLData> bytes =
            representable ? owner_->moduleDataForFileRange(fileRange) : boost::shared_ptr<QLData>();
        if (bytes) {
            symbol->setData(bytes);
        } else {
            QL_LOG_ERROR("not caching contents of \""
                         << *symbol << "\" as symbol range " << fileRange << " exceeds module data range: "
                         << QLRange<long>(owner_->baseArchiveOffset(), static_cast<long>(owner_->moduleDataSize())));
        }
    } else {
        QL_LOG_WARNING("not caching contents of \"" << *symbol << "\" as symbol range " << fileRange
                                                    << " exceeds maximum scavengedSymbol length "
                                                    << QLSymbol::maxDataSize());
    }

    {
        std::unique_lock<std::shared_mutex> write(mapLock_);
        symbolMap_.setValueForRange(symbol, found);
    }
    range = found;
    return true;
}

bool QLSection::_cacheSymbolsAround(int offset) const {
    if (symbolsLoaded_.load(std::memory_order_acquire)) return true;
    QLModuleReader::PlacedSymbols around;
    if (!owner_->getSymbolsAroundSectionOffset(*this, offset, around)) return false;
    // Each is cached as a look-up inside it would cache it; the scavenged
    // ranges already cached lie between the owner's symbols.
    for (const auto& [symbol, range] : around) {
        {
            std::shared_lock<std::shared_mutex> read(mapLock_);
            QLRange<int> cachedRange;
            if (symbolMap_.valueAndRangeForLocation(range.location(), cachedRange, true) == symbol &&
                cachedRange == range)
                continue;
        }
        cacheFoundSymbol(symbol, range);
    }
    return true;
}

void QLSection::loadAllSymbols() {
    if (!owner_) return;
    _loadDefinedSymbols();
    _loadLabels();
}

void QLSection::_loadDefinedSymbols() const {
    if (!owner_ || symbolsLoaded_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (symbolsLoaded_.load(std::memory_order_relaxed)) return;
    // The owner fills a map of its own, which is then set over the cache as
    // the owner would have set it: its symbols cut back the cached ranges
    // they overlap, scavenged ones included.
    SymbolMap loaded;
    owner_->getSymbolMapForSection(*this, loaded, true);
    std::vector<boost::shared_ptr<QLSymbol>> cached;
    {
        std::unique_lock<std::shared_mutex> write(mapLock_);
        // Nothing cached yet (the usual case): the loaded map becomes the
        // section's as it is.
        if (symbolMap_.isEmpty())
            symbolMap_.swap(loaded);
        else
            symbolMap_ += loaded;
        // The map is complete: look-ups search the index from now on, until
        // a miss or a scavenged symbol changes the map.
        symbolMap_.buildLookupIndex();
        unindexedLookups_.store(0, std::memory_order_relaxed);
        cached.reserve(std::size_t(symbolMap_.size()));
        for (SymbolMap::const_iterator it = symbolMap_.begin(); it != symbolMap_.end(); ++it)
            cached.push_back(it.value());
    }
    QLSymbol::registerAbsentSymbols(std::move(cached));
    symbolsLoaded_.store(true, std::memory_order_release);
}

void QLSection::_loadLabels() const {
    if (!owner_ || labelsLoaded_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (labelsLoaded_.load(std::memory_order_relaxed)) return;
    owner_->getLabelsForSection(*this, labels_, true);
    labelsLoaded_.store(true, std::memory_order_release);
}

const QLSection::SymbolMap& QLSection::symbolMap() const { return symbolMap_; }

QLSection::SymbolMap& QLSection::mutableSymbolMap() { return symbolMap_; }

void QLSection::setSymbolMap(const SymbolMap& map) {
    if (&map == &symbolMap_) return;
    std::unique_lock<std::shared_mutex> write(mapLock_);
    symbolMap_ = map;
    symbolMap_.buildLookupIndex();
    unindexedLookups_.store(0, std::memory_order_relaxed);
}

const QLSection::Labels& QLSection::labels() const {
    if (owner_ && !labelsLoaded_.load(std::memory_order_acquire)) _loadLabels();
    return labels_;
}

QLSection::Labels& QLSection::mutableLabels() {
    if (owner_ && !labelsLoaded_.load(std::memory_order_acquire)) _loadLabels();
    return labels_;
}

void QLSection::setLabels(const Labels& labels) { labels_ = labels; }

// ---- lookup and text ----

boost::shared_ptr<QLSection> QLSection::sectionWithId(const QLSectionId& id) {
    const boost::shared_ptr<QLModule> module = QLModule::moduleWithId(id.asModuleId());
    if (!module) return boost::shared_ptr<QLSection>();
    const QLModule::Sections& sections = module->sections();
    const int index = id.index();
    if (index < 0 || static_cast<std::size_t>(index) >= sections.size()) return boost::shared_ptr<QLSection>();
    return sections[static_cast<std::size_t>(index)];
}

void QLSection::getDescription(std::ostream& os) const {
    const boost::shared_ptr<QLModule> module = QLModule::moduleWithId(sectionId().asModuleId());
    if (module)
        os << module->name() << ":";
    else
        os << "<Unknown Module>:";
    if (name_.empty())
        os << "Section #" << sectionId().index();
    else
        os << name_;
}

std::ostream& operator<<(std::ostream& os, const QLSection& section) {
    section.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSection>& section) {
    if (section) section->getDescription(os);
    return os;
}

// ---- archive ----

void QLSection::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(&sectionId(), KeySectId);
    archiver->encodeStringForKey(name_, KeyName);
    archiver->encodeStringForKey(segment_, KeySegment);
    char text[256];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(attributes_));
    archiver->encodeCStringForKey(text, KeyAttributes);
    archiver->encodeObjectForKey(&addressRange_, KeyVirtAddrRange);
    archiver->encodeObjectForKey(&fileOffsetRange_, KeyFileOffRange);

    // Look-ups on other threads add to the cache: one state of it is taken
    // and written.
    std::vector<QLRange<int>> ranges;
    std::vector<const QLSymbolId*> ids;
    {
        std::shared_lock<std::shared_mutex> read(mapLock_);
        ranges.reserve(std::size_t(symbolMap_.size()));
        ids.reserve(std::size_t(symbolMap_.size()));
        for (SymbolMap::const_iterator it = symbolMap_.begin(); it != symbolMap_.end(); ++it) {
            ranges.push_back(it.range());
            // An empty value keeps the counts equal as the invalid id.
            ids.push_back(it.value() ? &it.value()->symbolId() : &QLSymbolId::invalidSymbolId());
        }
    }
    archiver->beginElementWithName(KeySymbolRangeMap);
    archiver->beginElementWithName(KeyRanges);
    for (const QLRange<int>& range : ranges) archiver->encodeObjectForKey(&range, KeyRange);
    archiver->endElementWithName(KeyRanges);
    archiver->beginElementWithName(KeyValues);
    for (const QLSymbolId* id : ids) archiver->encodeObjectForKey(id, KeyValue);
    archiver->endElementWithName(KeyValues);
    archiver->endElementWithName(KeySymbolRangeMap);

    archiver->beginElementWithName(KeyLabels);
    const QLModuleId& moduleId = sectionId().asModuleId();
    if (!QLModule::moduleWithId(moduleId) || isArmFamily(moduleId.architecture())) {
        for (const boost::shared_ptr<QLLabel>& label : labels())
            if (label) archiver->encodeObjectForKey(label.get(), KeyLabel);
    }
    archiver->endElementWithName(KeyLabels);
    archiver->encodeObjectForKey(&properties_, KeyProperties);
}

void QLSection::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // The identity-aware form: a section id written earlier in the document
    // (by a symbol's or a label's id, for one) is referred to here.
    QLSectionId id;
    unarchiver->decodeObjectForKey(KeySectId, &id);
    sectionId_ = &QLSectionId::uniqueSectionId(id);
    unarchiver->decodeStringForKey(KeyName, name_);
    if (unarchiver->hasValueForKey(KeySegment)) unarchiver->decodeStringForKey(KeySegment, segment_);
    std::string text;
    unarchiver->decodeStringForKey(KeyAttributes, text);
    attributes_ = static_cast<unsigned int>(std::strtoull(text.c_str(), nullptr, 0));
    unarchiver->decodeObjectForKey(KeyVirtAddrRange, static_cast<QLUnarchivable*>(&addressRange_));
    unarchiver->decodeObjectForKey(KeyFileOffRange, static_cast<QLUnarchivable*>(&fileOffsetRange_));

    unarchiver->enterElementWithName(KeySymbolRangeMap);
    SymbolMap::QLRangeMapRangeVector ranges;
    SymbolMap::QLRangeMapValueVector values;
    unarchiver->enterElementWithName(KeyRanges);
    while (unarchiver->hasValueForKey(KeyRange)) {
        QLRange<int> range;
        unarchiver->decodeObjectForKey(KeyRange, static_cast<QLUnarchivable*>(&range));
        ranges.push_back(range);
    }
    unarchiver->exitElementWithName(KeyRanges);
    unarchiver->enterElementWithName(KeyValues);
    while (unarchiver->hasValueForKey(KeyValue)) {
        // Each value is a symbol id: the registered symbol when there is one,
        // else a symbol that carries the id alone.
        QLSymbolId symbolId;
        unarchiver->decodeObjectForKey(KeyValue, &symbolId);
        const QLSymbolId& interned = QLSymbolId::uniqueSymbolId(symbolId);
        boost::shared_ptr<QLSymbol> symbol = QLSymbol::symbolWithId(interned);
        if (!symbol)
            symbol.reset(new QLSymbol(interned, "", QLSymbol::QLSymbolTypeUnknown, QLSymbol::QLSymbolVisibilityUnknown,
                                      interned.asModuleId().architecture()));
        values.push_back(symbol);
    }
    unarchiver->exitElementWithName(KeyValues);
    {
        std::unique_lock<std::shared_mutex> write(mapLock_);
        symbolMap_.setRangesAndValues(ranges, values, false);
        symbolMap_.buildLookupIndex();
        unindexedLookups_.store(0, std::memory_order_relaxed);
    }
    symbolsLoaded_.store(true, std::memory_order_release);
    unarchiver->exitElementWithName(KeySymbolRangeMap);

    unarchiver->enterElementWithName(KeyLabels);
    labels_.clear();
    while (unarchiver->hasValueForKey(KeyLabel)) {
        boost::shared_ptr<QLLabel> label;
        unarchiver->decodeObjectForKey(KeyLabel, label);
        labels_.push_back(label);
    }
    labelsLoaded_.store(true, std::memory_order_release);
    unarchiver->exitElementWithName(KeyLabels);
    unarchiver->decodeObjectForKey(KeyProperties, static_cast<QLUnarchivable*>(&properties_));
}

}  // namespace Quellora
