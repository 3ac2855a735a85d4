// Which source line a piece of code comes from: per source file, a line table
// (a range map from code offsets or addresses to line numbers) and a property
// map of facts about the file's compilation. Every file it learns of is
// registered with the source-file registry so that its text can be shown.
// A plain value without a lock of its own; its owner serialises changes.
#ifndef QLSYMBOL_QLSOURCELOCATIONMAP_H
#define QLSYMBOL_QLSOURCELOCATIONMAP_H

#include "QLSymbol/QLSymbolExport.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLFormat.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLRange.h"
#include "QLCore/QLRangeMap2.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUnarchiver.h"
#include "QLSymbol/QLSourceFile.h"

namespace Quellora {

// T is the offset type: int for a symbol's map over byte offsets from its
// first byte, unsigned long for address maps; unsigned int and long serve the
// front end.
template <class T>
class QLSYMBOL_EXPORT QLSourceLocationMap : public QLArchivable, public QLUnarchivable {
public:
    typedef QLRange<T> Range;
    typedef QLRangeMap<T, int> LineMap;
    typedef std::map<QLFileId, LineMap> LineMaps;
    typedef std::map<QLFileId, QLPropertyMap> PropertyMaps;

    // Property keys of a source file's compilation.
    static constexpr const char* PROPERTY_LANGUAGE = "language";
    static constexpr const char* PROPERTY_COMPILER = "compiler";
    static constexpr const char* PROPERTY_COMPILATION_DIRECTORY = "compilation_dir";

    // Archive keys.
    static constexpr const char* KeySourceFileLineMaps = "FileLineMaps";
    static constexpr const char* KeyFileId = "FileId";
    static constexpr const char* KeySourceLineMap = "LineMap";
    static constexpr const char* KeyRanges = "Ranges";
    static constexpr const char* KeyRange = "Range";
    static constexpr const char* KeyValues = "Values";
    static constexpr const char* KeyValue = "Value";
    static constexpr const char* KeySourceFilePropertyMaps = "FilePropMaps";
    static constexpr const char* KeyPropertyMap = "PropMap";

    QLSourceLocationMap();
    QLSourceLocationMap(const QLSourceLocationMap& other);
    QLSourceLocationMap& operator=(const QLSourceLocationMap& other);
    ~QLSourceLocationMap() override;

    // "FileLineMaps" (per line table: "FileId", then "LineMap" with its
    // "Ranges" and "Values"), then "FilePropMaps" (per property map: "FileId"
    // and "PropMap"), all under the element the caller opened.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Per line table: a banner with the file's path, then the table.
    virtual void getDescription(std::ostream& os) const;
    // Reads into the map as it is: read ranges cut existing ones, a read
    // property map replaces the file's old one.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    // Sets the line over the range in the file's line table (made when
    // missing; a range of non-positive length changes nothing in it), then
    // registers the file's source text when no record of it is registered.
    void setSourceLocationForOffsetRange(const QLFileId& fileId, int line, const Range& range);
    // The same for each (range, line) pair in turn, the file registered once
    // after them; pairs in location order that overlap nothing go into the
    // table after its last entry, in one block of nodes.
    void setSourceLocationsForOffsetRanges(const QLFileId& fileId, const std::vector<std::pair<Range, int>>& pairs);

    // The file's line table, or a shared empty one.
    const LineMap& sourceLineMapForFile(const QLFileId& fileId) const;
    // The files that have a line table, in file-id order.
    void getSourceFileIds(std::vector<QLFileId>& ids) const;

    // Look-ups by offset; where several files' tables could answer, the first
    // in file-id order does.
    bool containsValueForLocation(const T& offset) const;
    bool containsValueForRange(const Range& range) const;
    // The invalid file id when no table contains the offset.
    const QLFileId& sourceFileAtOffset(const T& offset) const;
    // -1 when no table contains the offset.
    int sourceLineAtOffset(const T& offset) const;
    // A shared (0, 0) when no table contains the offset.
    const Range& sourceOffsetRangeAtOffset(const T& offset) const;

    // The file's property map; an empty one is added when it has none.
    const QLPropertyMap& propertiesForSourceFile(const QLFileId& fileId);
    QLPropertyMap& mutablePropertiesForSourceFile(const QLFileId& fileId);

    // Copies the parts of all line tables within the range into target, and
    // adds this map's non-empty property maps of the files that target has
    // tables for (keys target already has keep their values). Without append
    // target is emptied first.
    void getSubMapInRange(const Range& range, QLSourceLocationMap& target, bool append) const;

    // Shift every line table; property maps are untouched.
    void addOffset(const T& offset);
    void subtractOffset(const T& offset);

    void clear();
    // True when there is no line table (property maps do not count).
    bool empty() const;

    // Gives every line table the flat look-up index of its range map, which
    // the look-ups by offset then search with the same answers; a later
    // change of a table drops its index. A change of the map, serialised by
    // its owner like any other.
    void buildLookupIndexes();

private:
    LineMaps lineMaps_;
    PropertyMaps propertyMaps_;
};

template <class T>
QLSourceLocationMap<T>::QLSourceLocationMap() = default;

template <class T>
QLSourceLocationMap<T>::QLSourceLocationMap(const QLSourceLocationMap& other)
    : QLArchivable(), QLUnarchivable(), lineMaps_(other.lineMaps_), propertyMaps_(other.propertyMaps_) {}

template <class T>
QLSourceLocationMap<T>& QLSourceLocationMap<T>::operator=(const QLSourceLocationMap& other) {
    if (&other != this) {
        lineMaps_ = other.lineMaps_;
        propertyMaps_ = other.propertyMaps_;
    }
    return *this;
}

template <class T>
QLSourceLocationMap<T>::~QLSourceLocationMap() = default;

template <class T>
void QLSourceLocationMap<T>::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->beginElementWithName(KeySourceFileLineMaps);
    for (const typename LineMaps::value_type& file : lineMaps_) {
        archiver->encodeObjectForKey(&file.first, KeyFileId);
        archiver->beginElementWithName(KeySourceLineMap);
        archiver->beginElementWithName(KeyRanges);
        for (typename LineMap::const_iterator it = file.second.begin(); it != file.second.end(); ++it)
            archiver->encodeObjectForKey(&it.range(), KeyRange);
        archiver->endElementWithName(KeyRanges);
        archiver->beginElementWithName(KeyValues);
        for (typename LineMap::const_iterator it = file.second.begin(); it != file.second.end(); ++it) {
            char text[256];
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(it.value()));
            archiver->encodeCStringForKey(text, KeyValue);
        }
        archiver->endElementWithName(KeyValues);
        archiver->endElementWithName(KeySourceLineMap);
    }
    archiver->endElementWithName(KeySourceFileLineMaps);

    archiver->beginElementWithName(KeySourceFilePropertyMaps);
    for (const typename PropertyMaps::value_type& file : propertyMaps_) {
        archiver->encodeObjectForKey(&file.first, KeyFileId);
        archiver->encodeObjectForKey(&file.second, KeyPropertyMap);
    }
    archiver->endElementWithName(KeySourceFilePropertyMaps);
}

template <class T>
void QLSourceLocationMap<T>::getDescription(std::ostream& os) const {
    for (const typename LineMaps::value_type& file : lineMaps_) {
        os << FormatHeader(file.first.path(), '-');
        file.second.getDescription(os);
    }
}

// File ids are read with the copyable form of the object decoding, which
// also follows a reference to an id that the document wrote in full earlier
// (a document written with object uniquing names a file in full once).
template <class T>
void QLSourceLocationMap<T>::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    unarchiver->enterElementWithName(KeySourceFileLineMaps);
    while (unarchiver->hasValueForKey(KeyFileId)) {
        QLFileId fileId;
        unarchiver->decodeObjectForKey(KeyFileId, &fileId);
        unarchiver->enterElementWithName(KeySourceLineMap);
        typename LineMap::QLRangeMapRangeVector ranges;
        unarchiver->enterElementWithName(KeyRanges);
        while (unarchiver->hasValueForKey(KeyRange)) {
            Range range;
            unarchiver->decodeObjectForKey(KeyRange, &range);
            ranges.push_back(range);
        }
        unarchiver->exitElementWithName(KeyRanges);
        typename LineMap::QLRangeMapValueVector lines;
        unarchiver->enterElementWithName(KeyValues);
        while (unarchiver->hasValueForKey(KeyValue)) {
            std::string text;
            unarchiver->decodeStringForKey(KeyValue, text);
            lines.push_back(static_cast<int>(std::strtoll(text.c_str(), nullptr, 0)));
        }
        unarchiver->exitElementWithName(KeyValues);
        lineMaps_[fileId].setRangesAndValues(ranges, lines, false, false);
        unarchiver->exitElementWithName(KeySourceLineMap);
    }
    unarchiver->exitElementWithName(KeySourceFileLineMaps);

    unarchiver->enterElementWithName(KeySourceFilePropertyMaps);
    while (unarchiver->hasValueForKey(KeyFileId)) {
        QLFileId fileId;
        unarchiver->decodeObjectForKey(KeyFileId, &fileId);
        QLPropertyMap properties;
        unarchiver->decodeObjectForKey(KeyPropertyMap, &properties);
        propertyMaps_[fileId] = properties;
    }
    unarchiver->exitElementWithName(KeySourceFilePropertyMaps);
}

// The record is made outside the registry's lock (reading the file takes the
// identity-switch lock, which comes first) and then registered unless another
// reader registered the same file meanwhile; either way the file has one
// record and no reader fails.
template <class T>
void QLSourceLocationMap<T>::setSourceLocationForOffsetRange(const QLFileId& fileId, int line, const Range& range) {
    lineMaps_[fileId].setValueForRange(line, range);
    if (QLSourceFile::sourceFileWithId(fileId)) return;
    QLSourceFile::registerOrGetSourceFile(boost::shared_ptr<QLSourceFile>(new QLSourceFile(fileId, std::string())));
}

template <class T>
void QLSourceLocationMap<T>::setSourceLocationsForOffsetRanges(const QLFileId& fileId,
                                                               const std::vector<std::pair<Range, int>>& pairs) {
    lineMaps_[fileId].setValuesForRangesInOrder(pairs);
    if (QLSourceFile::sourceFileWithId(fileId)) return;
    QLSourceFile::registerOrGetSourceFile(boost::shared_ptr<QLSourceFile>(new QLSourceFile(fileId, std::string())));
}

template <class T>
const typename QLSourceLocationMap<T>::LineMap& QLSourceLocationMap<T>::sourceLineMapForFile(
    const QLFileId& fileId) const {
    const typename LineMaps::const_iterator found = lineMaps_.find(fileId);
    if (found != lineMaps_.end()) return found->second;
    static const LineMap none;
    return none;
}

template <class T>
void QLSourceLocationMap<T>::getSourceFileIds(std::vector<QLFileId>& ids) const {
    ids.clear();
    ids.reserve(lineMaps_.size());
    for (const typename LineMaps::value_type& file : lineMaps_) ids.push_back(file.first);
}

template <class T>
bool QLSourceLocationMap<T>::containsValueForLocation(const T& offset) const {
    for (const typename LineMaps::value_type& file : lineMaps_)
        if (file.second.containsValueForLocation(offset)) return true;
    return false;
}

template <class T>
bool QLSourceLocationMap<T>::containsValueForRange(const Range& range) const {
    for (const typename LineMaps::value_type& file : lineMaps_)
        if (file.second.containsValueForRange(range)) return true;
    return false;
}

template <class T>
const QLFileId& QLSourceLocationMap<T>::sourceFileAtOffset(const T& offset) const {
    for (const typename LineMaps::value_type& file : lineMaps_)
        if (file.second.containsValueForLocation(offset)) return file.first;
    return QLFileId::invalidFileId();
}

template <class T>
int QLSourceLocationMap<T>::sourceLineAtOffset(const T& offset) const {
    for (const typename LineMaps::value_type& file : lineMaps_) {
        // Entries have positive lengths: a found entry never reads (0, 0).
        Range range;
        const int& line = file.second.valueAndRangeForLocation(offset, range, true);
        if (range.length() != 0) return line;
    }
    return -1;
}

template <class T>
const typename QLSourceLocationMap<T>::Range& QLSourceLocationMap<T>::sourceOffsetRangeAtOffset(const T& offset) const {
    for (const typename LineMaps::value_type& file : lineMaps_)
        if (file.second.containsValueForLocation(offset)) return file.second.rangeForLocation(offset, true);
    static const Range none;
    return none;
}

template <class T>
const QLPropertyMap& QLSourceLocationMap<T>::propertiesForSourceFile(const QLFileId& fileId) {
    return propertyMaps_[fileId];
}

template <class T>
QLPropertyMap& QLSourceLocationMap<T>::mutablePropertiesForSourceFile(const QLFileId& fileId) {
    return propertyMaps_[fileId];
}

// Only reads this map: a file without a property map gets none added here.
template <class T>
void QLSourceLocationMap<T>::getSubMapInRange(const Range& range, QLSourceLocationMap& target, bool append) const {
    if (&target == this) {
        const QLSourceLocationMap copy(*this);
        copy.getSubMapInRange(range, target, append);
        return;
    }
    if (!append) target.clear();
    for (const typename LineMaps::value_type& file : lineMaps_)
        if (file.second.containsValueForRange(range))
            file.second.getSubMapInRange(range, target.lineMaps_[file.first], true);
    for (const typename LineMaps::value_type& file : target.lineMaps_) {
        const typename PropertyMaps::const_iterator found = propertyMaps_.find(file.first);
        if (found != propertyMaps_.end() && !found->second.isEmpty()) target.propertyMaps_[file.first] += found->second;
    }
}

template <class T>
void QLSourceLocationMap<T>::addOffset(const T& offset) {
    for (typename LineMaps::value_type& file : lineMaps_) file.second.addOffset(offset);
}

template <class T>
void QLSourceLocationMap<T>::subtractOffset(const T& offset) {
    for (typename LineMaps::value_type& file : lineMaps_) file.second.subtractOffset(offset);
}

template <class T>
void QLSourceLocationMap<T>::clear() {
    lineMaps_.clear();
    propertyMaps_.clear();
}

template <class T>
void QLSourceLocationMap<T>::buildLookupIndexes() {
    for (typename LineMaps::value_type& file : lineMaps_) file.second.buildLookupIndex();
}

template <class T>
bool QLSourceLocationMap<T>::empty() const {
    return lineMaps_.empty();
}

// The instances, compiled once into libQLSymbol.
extern template class QLSourceLocationMap<int>;
extern template class QLSourceLocationMap<unsigned int>;
extern template class QLSourceLocationMap<long>;
extern template class QLSourceLocationMap<unsigned long>;

}  // namespace Quellora

#endif
