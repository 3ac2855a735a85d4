// One named region of a module image: its identifier, its place in the module
// file and in memory, attribute bits and properties. It turns a section
// offset into the symbol that contains it, keeping the symbols found so far
// in a cache, asking its module reader on a miss and, for code without a
// symbol, letting the scavenger of the module's architecture find the
// function around the offset. Its labels are fetched from the reader once.
// The cache keeps a flat look-up index once its symbols are loaded, and
// rebuilds it after changes once enough look-ups have gone without it.
#ifndef QLSYMBOL_QLSECTION_H
#define QLSYMBOL_QLSECTION_H

#include "QLSymbol/QLSymbolExport.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <mutex>

#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLRange.h"
#include "QLCore/QLRangeMap2.h"
#include "QLCore/QLSectionId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"
#include "QLSymbol/QLLabel.h"
#include "QLSymbol/QLSymbol.h"

namespace Quellora {

class QLModuleReader;
class QLSymbolScavenger;

class QLSYMBOL_EXPORT QLSection : public QLUniqueArchivable, public QLUnarchivable, private boost::noncopyable {
public:
    typedef QLRangeMap<int, boost::shared_ptr<QLSymbol>> SymbolMap;
    typedef std::vector<boost::shared_ptr<QLLabel>> Labels;

    // Attribute bits.
    static const unsigned int ATTRIBUTE_ALLOCATED = 1;
    static const unsigned int ATTRIBUTE_READABLE = 2;
    static const unsigned int ATTRIBUTE_WRITABLE = 4;
    // Holds code; only such sections are scavenged.
    static const unsigned int ATTRIBUTE_EXECUTABLE = 8;
    static const unsigned int ATTRIBUTE_NO_FILE_CONTENTS = 16;

    // Property key of the format's name of the section type: "section_type".
    static const std::string PROPERTY_SECTION_TYPE;

    // The invalid id, no name, attributes 0, empty ranges, no owner; the
    // form that decodeWithUnarchiver fills.
    QLSection();
    QLSection(const QLSectionId& id, const std::string& name, const unsigned int& attributes,
              const QLRange<unsigned long>& addressRange, const QLRange<long>& fileOffsetRange);
    // A section made by a module reader, which must outlive it.
    QLSection(const QLModuleReader* owner, const QLSectionId& id, const std::string& name,
              const unsigned int& attributes, const QLRange<unsigned long>& addressRange,
              const QLRange<long>& fileOffsetRange);
    ~QLSection() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    virtual void setSectionId(const QLSectionId& id);
    virtual void setName(const std::string& name);
    virtual void setSegment(const std::string& segment);
    virtual void setaddressRange(const QLRange<unsigned long>& range);
    virtual void setFileOffsetRange(const QLRange<long>& range);
    virtual void setAttributes(const unsigned int& attributes);
    // The symbol containing offset, with its range of section offsets; an
    // empty pointer and (0, 0) when there is none. With scavenge, code
    // without a symbol is given a scavenged one where the scavenger finds a
    // function.
    virtual boost::shared_ptr<QLSymbol> symbolAtSectionOffset(int offset, QLRange<int>& range,
                                                              bool scavenge = false) const;
    // Every symbol and label of the owner into the cache (nothing without
    // an owner).
    virtual void loadAllSymbols();
    // The cache as it stands; nothing is loaded.
    virtual const SymbolMap& symbolMap() const;
    virtual SymbolMap& mutableSymbolMap();
    virtual void setSymbolMap(const SymbolMap& map);
    // The labels, fetched from the owner first when it has not been asked.
    virtual const Labels& labels() const;
    virtual Labels& mutableLabels();
    virtual void setLabels(const Labels& labels);
    // "<module name>:" (or "<Unknown Module>:") and the name, or
    // "Section #<index>" for an unnamed section.
    virtual void getDescription(std::ostream& os) const;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    const QLModuleReader* moduleReader() const { return owner_; }
    const QLSectionId& sectionId() const { return *sectionId_; }
    const std::string& name() const { return name_; }
    const std::string& segment() const { return segment_; }
    const QLRange<unsigned long>& addressRange() const { return addressRange_; }
    const QLRange<long>& fileOffsetRange() const { return fileOffsetRange_; }
    const unsigned int& attributes() const { return attributes_; }
    const QLPropertyMap& properties() const { return properties_; }
    QLPropertyMap& mutableProperties() { return properties_; }

    // The section at the id's index in its registered module's list; an
    // empty pointer when the module is not registered or has no such index.
    static boost::shared_ptr<QLSection> sectionWithId(const QLSectionId& id);

protected:
    // Both run once under the section's lock; they need an owner.
    virtual void _loadDefinedSymbols() const;
    virtual void _loadLabels() const;

    // Asks the scavenger for the function around offset and, unless its
    // range overlaps a cached one, caches a registered scavenged symbol for
    // it, with the module bytes attached when they can be. True when a symbol
    // was cached; range is then its range. Called under the lock.
    bool _scavengeSymbol(const QLSymbolScavenger& scavenger, int offset, QLRange<int>& range) const;
    // Caches the symbols next to offset that the whole symbol map would
    // hold (all a scavenger bounds itself by), as the owner tells them
    // without loading every symbol; false when it cannot. Under the lock.
    bool _cacheSymbolsAround(int offset) const;

    mutable SymbolMap symbolMap_;
    mutable Labels labels_;
    // Serialises the loaders and the misses of the look-up, across the
    // owner's and the scavenger's work; always the outer lock.
    mutable std::recursive_mutex lock_;
    // Guards the symbol map alone: shared for reading it without lock_ (the
    // hits of the look-up, encoding), exclusive for changing it, which
    // happens only under lock_. Never held while anything else is called.
    mutable std::shared_mutex mapLock_;

private:
    // The cached symbol containing offset, under the map's shared lock.
    boost::shared_ptr<QLSymbol> cachedSymbolAtSectionOffset(int offset, QLRange<int>& range) const;
    // Registers a symbol the owner found and sets it over range in the map,
    // under the map's exclusive lock.
    void cacheFoundSymbol(const boost::shared_ptr<QLSymbol>& symbol, const QLRange<int>& range) const;
    // The offsets the scavenger found no function at, each with what it was
    // told then (see _scavengeSymbol); under the lock.
    struct ScavengeMisses;
    // Counts a look-up that went without the map's index; once they
    // outnumber the map's entries, builds the index if the map's exclusive
    // lock is free at once (never waits for it).
    void noteUnindexedLookup(int64_t entries) const;

    const QLModuleReader* owner_;
    const QLSectionId* sectionId_;
    std::string name_;
    std::string segment_;
    unsigned int attributes_;
    QLRange<unsigned long> addressRange_;
    QLRange<long> fileOffsetRange_;
    QLPropertyMap properties_;
    mutable std::atomic<bool> symbolsLoaded_;
    mutable std::atomic<bool> labelsLoaded_;
    // Look-ups made without the index since it was last built.
    mutable std::atomic<int64_t> unindexedLookups_;
    mutable std::unique_ptr<ScavengeMisses> scavengeMisses_;
};

QLSYMBOL_EXPORT std::ostream& operator<<(std::ostream& os, const QLSection& section);
// Nothing for an empty pointer.
QLSYMBOL_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSection>& section);

}  // namespace Quellora

#endif
