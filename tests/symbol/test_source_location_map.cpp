/*
 * Exercises QLSourceLocationMap, which keeps for each source file a table from offset ranges to
 * line numbers, plus a map of string properties. Typed tests repeat the basic rules for signed and
 * unsigned offsets; the plain tests cover archiving, cutting out a sub-map, and printing. Setting
 * a range also registers a QLSourceFile for the file in a registry shared by the whole process, so
 * tests flush it before or after they run. The last group checks that side effect, including two
 * threads naming the same header at once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "ArchiveDocuments.h"
#include "QLCore/QLData.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLPlatform.h"
#include "QLSymbol/QLSourceFile.h"
#include "QLSymbol/QLSourceLocationMap.h"

using namespace Quellora;
using qltest::ReadDocument;
using qltest::ThrownMessage;
using qltest::WellFormed;
using qltest::WriteDocument;
using qltest::XPathNumber;
using qltest::XPathString;

namespace {

// Most tests only name files through id() and never create them. The map works with such ids too,
// and their records simply have no text.
class SourceDir {
public:
    SourceDir() {
        if (!CreateTempDirectory(path_, "ql-source-map")) throw std::runtime_error("no temporary directory");
    }
    ~SourceDir() { DirectoryRemove(path_, true); }
    // The id of a file in the directory (which need not exist).
    const QLFileId& id(const std::string& name) const { return QLFileId::uniqueFileId(path_ + "/" + name); }
    // Writing a name again replaces the old contents, which TextReadOnce uses to change a file
    // after it was read.
    std::string write(const std::string& name, const std::string& contents) const {
        const std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }

private:
    std::string path_;
};

std::string textOf(const boost::shared_ptr<QLData>& data) {
    return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->size()) : std::string();
}

// Flattens a table in iteration order, so that one comparison checks the ranges, where they were
// cut, and their lines.
template <class T>
std::vector<std::pair<QLRange<T>, int>> entries(const QLRangeMap<T, int>& map) {
    std::vector<std::pair<QLRange<T>, int>> out;
    for (auto it = map.begin(); it != map.end(); ++it) out.emplace_back(it.range(), it.value());
    return out;
}

// Also serves as a way to compare maps: two maps count as equal in these tests when their
// documents have the same text.
template <class T>
std::string document(const QLSourceLocationMap<T>& map, bool uniquing = false) {
    return WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&map, "Map"); }, uniquing);
}

// Reads into the map as it stands; entries already there are not cleared first.
template <class T>
void read(const std::string& text, QLSourceLocationMap<T>& map) {
    ReadDocument(text, [&](QLUnarchiver& u) { u.decodeObjectForKey("Map", static_cast<QLUnarchivable*>(&map)); });
}

// Base of the typed tests, which run once for each offset type. The base class depends on the type
// parameter, so test bodies must reach its members through this->.
template <class T>
class SourceLocationMapTest : public ::testing::Test {
protected:
    typedef QLRange<T> R;
    typedef std::vector<std::pair<R, int>> Entries;
    void SetUp() override { QLSourceFile::flushRegisteredSourceFiles(); }
    void TearDown() override { QLSourceFile::flushRegisteredSourceFiles(); }
    SourceDir dir_;
};

// Signed and unsigned types are both needed: negative lengths exist only for the signed ones, and
// the archive writes signed offsets in decimal and unsigned ones in hexadecimal.
typedef ::testing::Types<int, unsigned int, long, unsigned long> OffsetTypes;
TYPED_TEST_SUITE(SourceLocationMapTest, OffsetTypes);

}  // namespace

TYPED_TEST(SourceLocationMapTest, LaterRangeCutsAnEarlierOne) {
    typedef QLRange<TypeParam> R;
    const QLFileId& a = this->dir_.id("a.c");
    QLSourceLocationMap<TypeParam> map;
    // A range is a start and a length: this one covers 0x10 to 0x1f and the next 0x18 to 0x2f. The
    // shared part, 0x18 to 0x1f, goes to the range set later, so the first shrinks to length 8.
    map.setSourceLocationForOffsetRange(a, 7, R(0x10, 0x10));
    map.setSourceLocationForOffsetRange(a, 8, R(0x18, 0x18));
    EXPECT_EQ(entries(map.sourceLineMapForFile(a)),
              (typename TestFixture::Entries{{R(0x10, 8), 7}, {R(0x18, 0x18), 8}}));
    EXPECT_EQ(map.sourceLineAtOffset(0x17), 7);
    EXPECT_EQ(map.sourceLineAtOffset(0x18), 8);
    EXPECT_EQ(map.sourceLineAtOffset(0x2f), 8);
    // 0x30 is the first offset past the second range; -1 means that no line is known.
    EXPECT_EQ(map.sourceLineAtOffset(0x30), -1);
    EXPECT_EQ(map.sourceOffsetRangeAtOffset(0x17), R(0x10, 8));
    EXPECT_EQ(map.sourceFileAtOffset(0x10), a);
    EXPECT_TRUE(map.containsValueForLocation(0x2f));
    // A partial overlap is enough: 0x2f to 0x33 shares only offset 0x2f with the table. A range of
    // length zero never matches, even when it starts inside an entry.
    EXPECT_TRUE(map.containsValueForRange(R(0x2f, 5)));
    EXPECT_FALSE(map.containsValueForRange(R(0x30, 5)));
    EXPECT_FALSE(map.containsValueForRange(R(0x18, 0)));
}

// A refused range still leaves the file with a (possibly empty) line table
// and a registered source file.
TYPED_TEST(SourceLocationMapTest, RefusedRangeInNewFile) {
    typedef QLRange<TypeParam> R;
    std::vector<R> refused{R(0x40, 0)};
    // Only for signed types, since -1 converted to an unsigned type is a huge positive length and
    // not a negative one.
    if (std::is_signed<TypeParam>::value) refused.push_back(R(0x40, TypeParam(-1)));
    for (const R& range : refused) {
        SCOPED_TRACE(range.length());
        // Clears the record of the previous pass, so that the last check proves this pass
        // registered the file.
        QLSourceFile::flushRegisteredSourceFiles();
        const QLFileId& a = this->dir_.id("refused.c");
        QLSourceLocationMap<TypeParam> map;
        map.setSourceLocationForOffsetRange(a, 3, range);
        std::vector<QLFileId> ids;
        map.getSourceFileIds(ids);
        EXPECT_THAT(ids, ::testing::ElementsAre(a));
        EXPECT_TRUE(map.sourceLineMapForFile(a).isEmpty());
        // A file entry alone makes the map non-empty, even though its table holds no range.
        EXPECT_FALSE(map.empty());
        EXPECT_TRUE(QLSourceFile::sourceFileWithId(a));
    }
}

TYPED_TEST(SourceLocationMapTest, FirstFileInIdOrderAnswers) {
    typedef QLRange<TypeParam> R;
    const QLFileId& a = this->dir_.id("a.c");
    const QLFileId& b = this->dir_.id("b.c");
    ASSERT_TRUE(a < b);
    QLSourceLocationMap<TypeParam> map;
    // The file with the greater id is filled first, so the answers below cannot follow from
    // insertion order.
    map.setSourceLocationForOffsetRange(b, 2, R(4, 2));
    map.setSourceLocationForOffsetRange(b, 9, R(20, 10));
    map.setSourceLocationForOffsetRange(a, 1, R(0, 10));
    // Offset 5 lies in both tables, in 0 to 9 of the first file and 4 to 5 of the second; the
    // smaller file id wins. Offset 25 is only in the second file's range of 20 to 29, so the
    // search goes on past a file without a match.
    EXPECT_EQ(map.sourceFileAtOffset(5), a);
    EXPECT_EQ(map.sourceLineAtOffset(5), 1);
    EXPECT_EQ(map.sourceOffsetRangeAtOffset(5), R(0, 10));
    EXPECT_EQ(map.sourceFileAtOffset(25), b);
    EXPECT_EQ(map.sourceLineAtOffset(25), 9);
    std::vector<QLFileId> ids;
    map.getSourceFileIds(ids);
    EXPECT_THAT(ids, ::testing::ElementsAre(a, b));
}

TYPED_TEST(SourceLocationMapTest, OffsetInNoTable) {
    typedef QLRange<TypeParam> R;
    QLSourceLocationMap<TypeParam> map;
    // The first pass asks an empty map. The ranges set at the end of the body then leave a gap of
    // one offset for the second pass: one ends at 0x17 and the other starts at 0x19, so 0x18 is in
    // neither.
    for (int filled = 0; filled < 2; ++filled) {
        SCOPED_TRACE(filled ? "offset in a gap" : "empty map");
        EXPECT_EQ(map.sourceLineAtOffset(0x18), -1);
        EXPECT_EQ(map.sourceOffsetRangeAtOffset(0x18), R(0, 0));
        // Compares addresses: the shared invalid id itself is returned, so the reference does not
        // point to a temporary.
        EXPECT_EQ(&map.sourceFileAtOffset(0x18), &QLFileId::invalidFileId());
        EXPECT_FALSE(map.containsValueForLocation(0x18));
        EXPECT_FALSE(map.containsValueForRange(R(0x18, 1)));
        EXPECT_TRUE(map.sourceLineMapForFile(this->dir_.id("none.c")).isEmpty());
        map.setSourceLocationForOffsetRange(this->dir_.id("a.c"), 1, R(0x10, 8));
        map.setSourceLocationForOffsetRange(this->dir_.id("b.c"), 2, R(0x19, 8));
    }
}

TYPED_TEST(SourceLocationMapTest, OffsetsCopiesAndClearing) {
    typedef QLRange<TypeParam> R;
    const QLFileId& a = this->dir_.id("a.c");
    const QLFileId& b = this->dir_.id("b.c");
    QLSourceLocationMap<TypeParam> map;
    map.setSourceLocationForOffsetRange(a, 1, R(0x100, 0x10));
    map.setSourceLocationForOffsetRange(b, 2, R(0x200, 0x10));
    map.mutablePropertiesForSourceFile(a).setStringForKey("C", QLSourceLocationMap<TypeParam>::PROPERTY_LANGUAGE);

    // Copied before the shifts, so its unchanged offsets show that the two maps share no tables.
    QLSourceLocationMap<TypeParam> copy(map);
    // Together the two calls move each range down by 0x80: 0x100 becomes 0x80 and 0x200 becomes
    // 0x180. No start drops below zero on the way, which matters for the unsigned types.
    map.addOffset(0x80);
    map.subtractOffset(0x100);
    EXPECT_EQ(map.sourceLineAtOffset(0x80), 1);
    EXPECT_EQ(map.sourceOffsetRangeAtOffset(0x180), R(0x180, 0x10));
    EXPECT_EQ(copy.sourceLineAtOffset(0x100), 1);
    // Reads by the literal key what was stored under the constant, which fixes the constant's
    // text.
    EXPECT_EQ(map.propertiesForSourceFile(a).stringForKey("language"), "C");

    QLSourceLocationMap<TypeParam> assigned;
    assigned = copy;
    // Clearing the copy after the assignment shows that the assigned map has entries of its own.
    copy.clear();
    EXPECT_TRUE(copy.empty());
    // Comparing documents shows that the property maps were cleared as well; empty() looks only at
    // the line tables and would not reveal leftovers.
    EXPECT_EQ(document(copy), document(QLSourceLocationMap<TypeParam>()));
    EXPECT_EQ(assigned.sourceLineAtOffset(0x205), 2);
    EXPECT_EQ(assigned.propertiesForSourceFile(a).stringForKey("language"), "C");
}

TYPED_TEST(SourceLocationMapTest, ArchiveRoundTrip) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    typedef QLRange<TypeParam> R;
    typedef QLSourceLocationMap<TypeParam> Map;
    const QLFileId& a = this->dir_.id("a.c");
    const QLFileId& b = this->dir_.id("b.c");
    // A file with properties but no lines, while b has lines but no properties. The two parts of
    // the archive therefore hold two entries each, for different pairs of files.
    const QLFileId& propsOnly = this->dir_.id("c.h");
    Map map;
    map.setSourceLocationForOffsetRange(a, 10, R(0x1000, 0x10));
    map.setSourceLocationForOffsetRange(a, 11, R(0x1010, 0x8));
    // A line number close to the largest 32-bit int, to show that large values survive the
    // archive.
    map.setSourceLocationForOffsetRange(b, 2000000000, R(0x40, 0x4));
    map.mutablePropertiesForSourceFile(a).setStringForKey("GNU C17 12.2.0", Map::PROPERTY_COMPILER);
    map.mutablePropertiesForSourceFile(a).setStringForKey("/build", Map::PROPERTY_COMPILATION_DIRECTORY);
    map.mutablePropertiesForSourceFile(propsOnly).setStringForKey("C", Map::PROPERTY_LANGUAGE);

    for (const bool uniquing : {false, true}) {
        SCOPED_TRACE(uniquing ? "uniquing" : "no uniquing");
        const std::string text = document(map, uniquing);
        ASSERT_TRUE(WellFormed(text));
        EXPECT_EQ(XPathString(text, "name(/Root/Map/*[1])"), "FileLineMaps");
        EXPECT_EQ(XPathString(text, "name(/Root/Map/*[2])"), "FilePropMaps");
        EXPECT_EQ(XPathNumber(text, "count(/Root/Map/FileLineMaps/LineMap)"), "2");
        EXPECT_EQ(XPathNumber(text, "count(/Root/Map/FilePropMaps/PropMap)"), "2");
        // XPath counts from 1 and files are written in id order, so this is the second range of
        // a.c, which starts at 0x1010, or 4112 in decimal.
        const std::string loc = XPathString(text, "/Root/Map/FileLineMaps/LineMap[1]/Ranges/Range[2]/Loc");
        const std::string len = XPathString(text, "/Root/Map/FileLineMaps/LineMap[1]/Ranges/Range[2]/Len");
        EXPECT_EQ(loc, std::is_signed<TypeParam>::value ? "4112" : "0x1010");
        EXPECT_EQ(len, std::is_signed<TypeParam>::value ? "8" : "0x8");
        EXPECT_EQ(XPathString(text, "/Root/Map/FileLineMaps/LineMap[2]/Values/Value[1]"), "2000000000");

        Map decoded;
        read(text, decoded);
        // Both sides are written without uniquing, so a map read from a uniqued document is held
        // to the same text as one read from a plain document.
        EXPECT_EQ(document(decoded), document(map));
        EXPECT_EQ(decoded.sourceLineAtOffset(0x1011), 11);
        EXPECT_EQ(decoded.sourceFileAtOffset(0x41), b);
        EXPECT_EQ(decoded.propertiesForSourceFile(propsOnly).stringForKey("language"), "C");
    }
}

// A document whose file ids are written in full once and referred to
// afterwards (object uniquing) names the same files when read back.
TEST(SourceLocationMapArchive, UniquedFileIdsReadBack) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    SourceDir dir;
    const QLFileId& a = dir.id("a.c");
    QLSourceLocationMap<int> map;
    map.setSourceLocationForOffsetRange(a, 4, QLRange<int>(-1, 2));
    map.mutablePropertiesForSourceFile(a).setStringForKey("C", "language");
    const std::string text = document(map, true);
    ASSERT_TRUE(WellFormed(text));
    // The id is used in the line table and again in the property map. The first use is written in
    // full, so exactly one reference remains.
    EXPECT_EQ(XPathNumber(text, "count(//FileId[@objref])"), "1");
    EXPECT_EQ(XPathString(text, "//Range/Loc"), "-1");
    QLSourceLocationMap<int> decoded;
    read(text, decoded);
    std::vector<QLFileId> ids;
    decoded.getSourceFileIds(ids);
    EXPECT_THAT(ids, ::testing::ElementsAre(a));
    EXPECT_EQ(decoded.propertiesForSourceFile(a).stringForKey("language"), "C");
    EXPECT_EQ(decoded.sourceLineAtOffset(0), 4);
    // There is no fixture here to flush the registry, so the test does it itself.
    QLSourceFile::flushRegisteredSourceFiles();
}

TEST(SourceLocationMapArchive, PropertyMapsWithoutLineTables) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    SourceDir dir;
    QLSourceLocationMap<unsigned long> map;
    map.mutablePropertiesForSourceFile(dir.id("a.c")).setStringForKey("C", "language");
    // Asking for the properties of a file without any adds an empty map.
    EXPECT_TRUE(map.propertiesForSourceFile(dir.id("b.c")).isEmpty());
    // Only line tables count for empty(); the two property maps do not.
    EXPECT_TRUE(map.empty());
    const std::string text = document(map);
    ASSERT_TRUE(WellFormed(text));
    EXPECT_EQ(XPathString(text, "name(/Root/Map/*[1])"), "FileLineMaps");
    // The element for the line tables is written even when it has no children, so the property
    // maps stay the second element.
    EXPECT_EQ(XPathNumber(text, "count(/Root/Map/FileLineMaps/*)"), "0");
    EXPECT_EQ(XPathString(text, "name(/Root/Map/*[2])"), "FilePropMaps");
    EXPECT_EQ(XPathNumber(text, "count(/Root/Map/FilePropMaps/PropMap)"), "2");
    // The second property map is the one that the lookup of b.c added; it is archived although it
    // has no entries.
    EXPECT_EQ(XPathNumber(text, "count(/Root/Map/FilePropMaps/PropMap[2]/*)"), "0");
}

// Reading into a map that has entries: read ranges cut the old ones, a read
// property map replaces the old one of its file.
TEST(SourceLocationMapArchive, ReadingKeepsEntries) {
    SourceDir dir;
    const QLFileId& a = dir.id("a.c");
    typedef QLRange<int> R;
    QLSourceLocationMap<int> map;
    map.setSourceLocationForOffsetRange(a, 1, R(0, 0x10));
    map.setSourceLocationForOffsetRange(a, 2, R(0x20, 0x10));
    map.mutablePropertiesForSourceFile(a).setStringForKey("old", "compiler");
    map.mutablePropertiesForSourceFile(a).setStringForKey("C", "language");
    QLSourceLocationMap<int> other;
    // Covers 0x8 to 0x27: the tail of the first range, the gap between the two, and the head of
    // the second range.
    other.setSourceLocationForOffsetRange(a, 5, R(0x8, 0x20));
    other.mutablePropertiesForSourceFile(a).setStringForKey("new", "compiler");

    read(document(other), map);
    // The old ranges keep what the read one does not cover: the first is left with 0 to 7, the
    // second with 0x28 to 0x2f.
    EXPECT_EQ(entries(map.sourceLineMapForFile(a)),
              (std::vector<std::pair<R, int>>{{R(0, 8), 1}, {R(8, 0x20), 5}, {R(0x28, 8), 2}}));
    // The property map is replaced and not merged: "language", which only the old map had, is gone
    // as well.
    EXPECT_EQ(map.propertiesForSourceFile(a), other.propertiesForSourceFile(a));
    QLSourceFile::flushRegisteredSourceFiles();
}

TEST(SourceLocationMapArchive, FewerValuesThanRanges) {
    SourceDir dir;
    const QLFileId& a = dir.id("a.c");
    const QLFileId& b = dir.id("b.c");
    // Builds the document by hand, since a map would not write unequal counts. The first file gets
    // one range and one value, the second two ranges but still one value.
    const std::string text = WriteDocument([&](QLArchiver& ar) {
        ar.beginElementWithName("Map");
        ar.beginElementWithName("FileLineMaps");
        for (const QLFileId* id : {&a, &b}) {
            ar.encodeObjectForKey(id, "FileId");
            ar.beginElementWithName("LineMap");
            ar.beginElementWithName("Ranges");
            QLRange<int> first(0, 4), second(4, 4);
            ar.encodeObjectForKey(&first, "Range");
            if (id == &b) ar.encodeObjectForKey(&second, "Range");
            ar.endElementWithName("Ranges");
            ar.beginElementWithName("Values");
            // Values may also be given in hexadecimal; this one is read back as 17.
            ar.encodeCStringForKey("0x11", "Value");
            ar.endElementWithName("Values");
            ar.endElementWithName("LineMap");
        }
        ar.endElementWithName("FileLineMaps");
        ar.beginElementWithName("FilePropMaps");
        ar.endElementWithName("FilePropMaps");
        ar.endElementWithName("Map");
    });
    QLSourceLocationMap<int> map;
    EXPECT_EQ(ThrownMessage([&] { read(text, map); }), "unequal number of values and ranges");
    // The first file's table, read before, stays; its value was hexadecimal.
    EXPECT_EQ(map.sourceFileAtOffset(2), a);
    EXPECT_EQ(map.sourceLineAtOffset(2), 0x11);
    // Offset 2 lies in the second file's first range, which did have a value. The mismatch
    // therefore keeps even the matching pair out of the map.
    EXPECT_FALSE(map.sourceLineMapForFile(b).containsValueForLocation(2));
}

TEST(SourceLocationMapSubMap, CopiesTheRangeAndTheProperties) {
    SourceDir dir;
    typedef QLRange<int> R;
    typedef std::vector<std::pair<R, int>> Entries;
    const QLFileId& a = dir.id("a.c");
    const QLFileId& b = dir.id("b.c");
    const QLFileId& c = dir.id("c.c");
    QLSourceLocationMap<int> source;
    source.setSourceLocationForOffsetRange(a, 1, R(0, 0x10));
    source.setSourceLocationForOffsetRange(a, 2, R(0x10, 0x10));
    source.setSourceLocationForOffsetRange(b, 3, R(0x40, 0x10));
    source.mutablePropertiesForSourceFile(a).setStringForKey("gcc", "compiler");
    source.mutablePropertiesForSourceFile(a).setStringForKey("C", "language");
    source.mutablePropertiesForSourceFile(b).setStringForKey("C++", "language");
    // Kept so that the end of the test can show the source unchanged, including that no empty
    // property map was added to it.
    const std::string before = document(source);

    QLSourceLocationMap<int> target;
    target.setSourceLocationForOffsetRange(c, 9, R(0, 4));
    target.mutablePropertiesForSourceFile(a).setStringForKey("clang", "compiler");

    // Starts with the target's entry for c.c and its "clang" property, so that the call with false
    // has something to discard.
    QLSourceLocationMap<int> replaced(target);
    source.getSubMapInRange(R(0x8, 0x10), replaced, false);
    std::vector<QLFileId> ids;
    replaced.getSourceFileIds(ids);
    EXPECT_THAT(ids, ::testing::ElementsAre(a));
    // The requested range is 0x8 to 0x17. It clips the first range to 0x8 to 0xf and the second to
    // 0x10 to 0x17; the range of b.c starts at 0x40, so that file is left out along with its
    // properties.
    EXPECT_EQ(entries(replaced.sourceLineMapForFile(a)), (Entries{{R(8, 8), 1}, {R(0x10, 8), 2}}));
    EXPECT_EQ(replaced.propertiesForSourceFile(a), source.propertiesForSourceFile(a));

    // With true the target's own entries stay. Properties are merged key by key and the target's
    // value wins: "compiler" remains "clang", and only the absent "language" is filled in.
    source.getSubMapInRange(R(0x8, 0x10), target, true);
    // The vector still holds a.c from the call above; getting exactly two ids shows that its
    // contents are replaced.
    target.getSourceFileIds(ids);
    EXPECT_THAT(ids, ::testing::ElementsAre(a, c));
    EXPECT_EQ(entries(target.sourceLineMapForFile(c)), (Entries{{R(0, 4), 9}}));
    EXPECT_EQ(target.propertiesForSourceFile(a).stringForKey("compiler"), "clang");
    EXPECT_EQ(target.propertiesForSourceFile(a).stringForKey("language"), "C");

    // Cutting out only reads the source map.
    EXPECT_EQ(document(source), before);
    QLSourceFile::flushRegisteredSourceFiles();
}

TEST(SourceLocationMapDescription, BannerPerFileThenItsTable) {
    SourceDir dir;
    const QLFileId& a = dir.id("a.c");
    QLSourceLocationMap<unsigned long> map;
    map.setSourceLocationForOffsetRange(a, 12, QLRange<unsigned long>(0x10, 0x20));
    // A file with properties only gets no banner, so the expected text below names just a.c.
    map.mutablePropertiesForSourceFile(dir.id("b.c")).setStringForKey("C", "language");
    std::ostringstream table, description;
    map.sourceLineMapForFile(a).getDescription(table);
    map.getDescription(description);
    const std::string dashes(80, '-');
    EXPECT_EQ(description.str(), dashes + "\n" + a.path() + "\n" + dashes + "\n" + table.str());
    // The table prints the end of a range as the first offset after it: 0x10 plus the length 0x20
    // gives 0x30.
    EXPECT_THAT(table.str(), ::testing::HasSubstr("0x10,       0x30)"));
    QLSourceFile::flushRegisteredSourceFiles();
}

// ---- source files registered on the way ----

class SourceLocationMapFiles : public ::testing::Test {
protected:
    void SetUp() override { QLSourceFile::flushRegisteredSourceFiles(); }
    void TearDown() override { QLSourceFile::flushRegisteredSourceFiles(); }
    SourceDir dir_;
};

// The text is read when the file is first named and shared afterwards.
TEST_F(SourceLocationMapFiles, TextReadOnce) {
    const std::string path = dir_.write("once.c", "first text\n");
    const QLFileId& id = QLFileId::uniqueFileId(path);
    QLSourceLocationMap<int> first;
    first.setSourceLocationForOffsetRange(id, 1, QLRange<int>(0, 4));
    const boost::shared_ptr<QLSourceFile> record = QLSourceFile::sourceFileWithId(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(textOf(record->source()), "first text\n");

    dir_.write("once.c", "second text\n");
    // Uses another offset type on purpose: maps of different types still share the one registry,
    // so the record made by the first map is found again.
    QLSourceLocationMap<unsigned long> second;
    second.setSourceLocationForOffsetRange(id, 2, QLRange<unsigned long>(0, 4));
    EXPECT_EQ(QLSourceFile::sourceFileWithId(id), record);
    // The same blob, not merely the same text, so the changed file was not read again for this
    // record.
    EXPECT_EQ(QLSourceFile::sourceFileWithId(id)->source(), record->source());
    EXPECT_EQ(textOf(record->source()), "first text\n");
}

// The registry refuses an invalid file id; the line was set before.
TEST_F(SourceLocationMapFiles, InvalidFileId) {
    QLSourceLocationMap<int> map;
    EXPECT_EQ(
        ThrownMessage([&] { map.setSourceLocationForOffsetRange(QLFileId::invalidFileId(), 1, QLRange<int>(0, 4)); }),
        "invalid source file id");
    EXPECT_EQ(map.sourceLineAtOffset(0), 1);
}

// Two readers naming one header at once: neither fails, both keep their
// lines, and the header has one record with its text.
TEST_F(SourceLocationMapFiles, TwoThreadsRegisterOneHeader) {
    // A larger file makes each read take longer, which gives the two threads more chance to
    // overlap.
    std::string contents(256 * 1024, 'h');
    const std::string path = dir_.write("common.h", contents);
    const QLFileId& id = QLFileId::uniqueFileId(path);
    for (int round = 0; round < 50; ++round) {
        QLSourceFile::flushRegisteredSourceFiles();
        // Each thread fills a map and a message slot of its own, so the registry is what they
        // contend for.
        QLSourceLocationMap<int> maps[2];
        std::string failures[2];
        // Holds both threads until the other has started, so that neither finishes before the race
        // begins.
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < 2) {
                }
                // The message is caught inside the thread, because an exception leaving a
                // std::thread would end the whole process. An empty string means that nothing was
                // thrown.
                failures[t] =
                    ThrownMessage([&] { maps[t].setSourceLocationForOffsetRange(id, 100 + t, QLRange<int>(0, 8)); });
            });
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(failures[0], "");
        ASSERT_EQ(failures[1], "");
        EXPECT_EQ(maps[0].sourceLineAtOffset(4), 100);
        EXPECT_EQ(maps[1].sourceLineAtOffset(4), 101);
        const boost::shared_ptr<QLSourceFile> record = QLSourceFile::sourceFileWithId(id);
        ASSERT_TRUE(record);
        ASSERT_EQ(textOf(record->source()), contents);
    }
}
