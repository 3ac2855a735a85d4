// Source lines of code: per source file, a range map from ranges of code
// offsets or addresses to line numbers, and a property map of facts about the
// file's compilation. A symbol keeps one over offsets from its first byte.
//
// This is the part of the map that the symbols use (value semantics, the
// line-table count and the archive form); setting a line does not register
// the source file yet. The complete map replaces this file.
#ifndef QLSYMBOL_QLSOURCELOCATIONMAP_H
#define QLSYMBOL_QLSOURCELOCATIONMAP_H

#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLFormat.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLRange.h"
#include "QLCore/QLRangeMap2.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

template <class T>
class QLSourceLocationMap : public QLArchivable, public QLUnarchivable {
public:
    typedef QLRangeMap<T, int> LineMap;
    typedef std::map<QLFileId, LineMap> LineMaps;
    typedef std::map<QLFileId, QLPropertyMap> PropertyMaps;

    QLSourceLocationMap() = default;
    QLSourceLocationMap(const QLSourceLocationMap& other) = default;
    QLSourceLocationMap& operator=(const QLSourceLocationMap& other) = default;
    ~QLSourceLocationMap() override = default;

    // Sets the line over the range in the file's line table, made when absent.
    void setSourceLocationForOffsetRange(const QLFileId& fileId, int line, const QLRange<T>& range) {
        lineMaps_[fileId].setValueForRange(line, range);
    }

    void getSourceFileIds(std::vector<QLFileId>& ids) const {
        ids.clear();
        for (const auto& entry : lineMaps_) ids.push_back(entry.first);
    }

    // No line table; property maps do not count.
    bool empty() const { return lineMaps_.empty(); }
    void clear() {
        lineMaps_.clear();
        propertyMaps_.clear();
    }

    // "FileLineMaps" (per file: "FileId", "LineMap" with "Ranges" and
    // "Values"), then "FilePropMaps" (per file: "FileId", "PropMap").
    void encodeWithArchiver(QLArchiver* archiver) const override {
        archiver->beginElementWithName("FileLineMaps");
        for (const auto& entry : lineMaps_) {
            archiver->encodeObjectForKey(&entry.first, "FileId");
            archiver->beginElementWithName("LineMap");
            archiver->beginElementWithName("Ranges");
            for (auto it = entry.second.begin(); it != entry.second.end(); ++it)
                archiver->encodeObjectForKey(&it.range(), "Range");
            archiver->endElementWithName("Ranges");
            archiver->beginElementWithName("Values");
            for (auto it = entry.second.begin(); it != entry.second.end(); ++it) {
                char text[256];
                std::snprintf(text, sizeof text, "%lld", static_cast<long long>(it.value()));
                archiver->encodeCStringForKey(text, "Value");
            }
            archiver->endElementWithName("Values");
            archiver->endElementWithName("LineMap");
        }
        archiver->endElementWithName("FileLineMaps");
        archiver->beginElementWithName("FilePropMaps");
        for (const auto& entry : propertyMaps_) {
            archiver->encodeObjectForKey(&entry.first, "FileId");
            archiver->encodeObjectForKey(&entry.second, "PropMap");
        }
        archiver->endElementWithName("FilePropMaps");
    }

    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override {
        unarchiver->enterElementWithName("FileLineMaps");
        while (unarchiver->hasValueForKey("FileId")) {
            QLFileId fileId;
            unarchiver->decodeObjectForKey("FileId", &fileId);
            std::vector<QLRange<T>> ranges;
            std::vector<int> values;
            unarchiver->enterElementWithName("LineMap");
            unarchiver->enterElementWithName("Ranges");
            while (unarchiver->hasValueForKey("Range")) {
                QLRange<T> range;
                unarchiver->decodeObjectForKey("Range", static_cast<QLUnarchivable*>(&range));
                ranges.push_back(range);
            }
            unarchiver->exitElementWithName("Ranges");
            unarchiver->enterElementWithName("Values");
            while (unarchiver->hasValueForKey("Value")) {
                std::string text;
                unarchiver->decodeStringForKey("Value", text);
                values.push_back(static_cast<int>(std::strtoll(text.c_str(), nullptr, 0)));
            }
            unarchiver->exitElementWithName("Values");
            lineMaps_[QLFileId::uniqueFileId(fileId)].setRangesAndValues(ranges, values, false, false);
            unarchiver->exitElementWithName("LineMap");
        }
        unarchiver->exitElementWithName("FileLineMaps");
        unarchiver->enterElementWithName("FilePropMaps");
        while (unarchiver->hasValueForKey("FileId")) {
            QLFileId fileId;
            unarchiver->decodeObjectForKey("FileId", &fileId);
            QLPropertyMap properties;
            unarchiver->decodeObjectForKey("PropMap", static_cast<QLUnarchivable*>(&properties));
            propertyMaps_[QLFileId::uniqueFileId(fileId)] = properties;
        }
        unarchiver->exitElementWithName("FilePropMaps");
    }

    // Per line table: a banner with the file's path, then the table.
    virtual void getDescription(std::ostream& os) const {
        for (const auto& entry : lineMaps_) {
            os << FormatHeader(entry.first.path(), '-');
            entry.second.getDescription(os);
        }
    }

private:
    LineMaps lineMaps_;
    PropertyMaps propertyMaps_;
};

}  // namespace Quellora

#endif
