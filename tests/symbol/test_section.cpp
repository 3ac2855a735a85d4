// Sections: the symbol cache in front of the module reader, the size cap,
// scavenged symbols and their bytes, overlap refusal, the one-time loaders,
// look-up by id, the text form and the archive form.
#include <stdexcept>

#include <mutex>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "ScavengingSection.h"
#include "SymbolTestSupport.h"

using namespace Quellora;
using namespace SymbolTest;

namespace {

// Lets a test hand the section a scavenger of its own.
using qltest::ScavengingSection;

class SectionTest : public RegistryTest {
protected:
    // The sections are added in the body because it runs after the reader member is built; the
    // indexes that come back replace the -1 defaults.
    SectionTest() {
        text = reader.addSection<ScavengingSection>(
            ".text", QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_EXECUTABLE,
            QLRange<unsigned long>(0x400000, 0x80000), QLRange<long>(0x100, 0x80000));
        data = reader.addSection(".data", QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_WRITABLE,
                                 QLRange<unsigned long>(0x500000, 0x100), QLRange<long>(0x80100, 0x100));
    }
    QLSection& section(int index) { return *reader.sections()[std::size_t(index)]; }
    // The cast holds because the constructor adds .text as a ScavengingSection. .data is added as
    // a plain section and must not be cast this way.
    ScavengingSection& textSection() { return static_cast<ScavengingSection&>(section(text)); }

    // Declared before the reader, since members are initialized in declaration order and the
    // reader's initializer uses it.
    const QLModuleId& module = ModuleId("/usr/bin/sectioned");
    // 0x100 bytes of headers, then .text and .data.
    CountingReader reader{module, std::vector<unsigned char>(0x80200, 0xc3)};
    int text = -1;
    int data = -1;
};

}  // namespace

TEST_F(SectionTest, ConstructorsInternTheIdAndStartEmpty) {
    const QLSection plain;
    // Ids are compared by address: equal ids share one interned object, so the same address means
    // the same id.
    EXPECT_EQ(&plain.sectionId(), &QLSectionId::invalidSectionId());
    EXPECT_EQ(plain.moduleReader(), nullptr);
    EXPECT_EQ(plain.attributes(), 0u);
    EXPECT_TRUE(plain.symbolMap().isEmpty());
    const QLSection made(QLSectionId(module, 4), ".bss", QLSection::ATTRIBUTE_NO_FILE_CONTENTS,
                         QLRange<unsigned long>(1, 2), QLRange<long>(0, 0));
    // The section was given a temporary id that is gone by now. It has to refer to the interned
    // object instead, which is the one the helper returns for the same module and index.
    EXPECT_EQ(&made.sectionId(), &SectionId(module, 4));
    EXPECT_EQ(made.segment(), "");
    EXPECT_EQ(made.addressRange(), QLRange<unsigned long>(1, 2));
    EXPECT_EQ(section(text).moduleReader(), &reader);
    EXPECT_EQ(QLSection::PROPERTY_SECTION_TYPE, "section_type");
}

TEST_F(SectionTest, OwnerSymbolsAreCachedAndRegisteredAndHitsDoNotAskAgain) {
    boost::shared_ptr<QLSymbol> f = reader.addSymbol(text, QLRange<int>(0x20, 0x10), "f");
    // Starts as a value no answer here has, so a look-up that left the range unwritten would show.
    QLRange<int> range(7, 7);
    EXPECT_EQ(section(text).symbolAtSectionOffset(0x24, range), f);
    EXPECT_EQ(range, QLRange<int>(0x20, 0x10));
    EXPECT_EQ(QLSymbol::symbolWithId(f->symbolId()), f);
    // 0x2f is the last byte of f, since 0x20 + 0x10 - 1 = 0x2f.
    EXPECT_EQ(section(text).symbolAtSectionOffset(0x2f, range, true), f);
    EXPECT_EQ(section(text).symbolAtSectionOffset(0x20, range), f);
    // Three look-ups, one question to the owner: the first filled the cache and the other two were
    // answered from it.
    EXPECT_EQ(reader.count(CountingReader::SymbolAtOffset), 1);
    // Past the end: a miss that asks the owner.
    EXPECT_FALSE(section(text).symbolAtSectionOffset(0x30, range));
    // A miss must overwrite the range; otherwise the caller would still see the 0x20, 0x10 of the
    // hit before it.
    EXPECT_EQ(range, QLRange<int>(0, 0));
    EXPECT_EQ(reader.count(CountingReader::SymbolAtOffset), 2);
}

TEST_F(SectionTest, OwnerSymbolsAreCachedWhateverTheirLength) {
    // The same symbols are in the section once all are loaded: a look-up
    // answers them alike before (only their bytes are capped).
    int offset = 0;
    // 262144 is the length up to which scavenged symbols get their bytes, and 262145 is one more.
    // Both must be cached here alike, as that cap says nothing about the owner's symbols.
    for (const int length : {262144, 262145}) {
        boost::shared_ptr<QLSymbol> symbol = reader.addSymbol(text, QLRange<int>(offset, length), "big");
        QLRange<int> range;
        // The count runs on over both passes, so each pass measures its own difference from here.
        const int asked = reader.count(CountingReader::SymbolAtOffset);
        EXPECT_EQ(section(text).symbolAtSectionOffset(offset + 1, range), symbol) << length;
        EXPECT_EQ(range, QLRange<int>(offset, length));
        EXPECT_EQ(QLSymbol::symbolWithId(symbol->symbolId()), symbol);
        // Cached: the next look-up does not ask the owner.
        section(text).symbolAtSectionOffset(offset + 2, range);
        EXPECT_EQ(reader.count(CountingReader::SymbolAtOffset) - asked, 1);
        // The second symbol starts where the first ends, at 262144, so the two do not overlap in
        // the cache.
        offset += length;
    }
}

TEST_F(SectionTest, MissesGiveTheEmptyResultWithoutAScavenger) {
    // ARM, MIPS and unknown code have no scavenger.
    for (QLArchitecture architecture : {QLArchitectureARMv7, QLArchitectureMIPS, QLArchitectureUnknown})
        EXPECT_FALSE(QLSymbolScavenger::symbolScavengerForArchitecture(architecture));
    // Code of such an architecture gives no symbol where its table has none.
    const QLModuleId& armModule = ModuleId("/usr/bin/sectioned-arm", QLArchitectureARMv7);
    // The architecture goes to the reader as well as into the module id, so both agree that this
    // is ARM code.
    CountingReader armReader(armModule, std::vector<unsigned char>(0x200, 0xc3), QLArchitectureARMv7);
    const int armText = armReader.addSection(".text", QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_EXECUTABLE,
                                             QLRange<unsigned long>(0x400000, 0x100), QLRange<long>(0x100, 0x100));
    QLRange<int> range(1, 1);
    EXPECT_FALSE(armReader.sections()[std::size_t(armText)]->symbolAtSectionOffset(0x40, range, true));
    EXPECT_EQ(range, QLRange<int>(0, 0));
    // The other kind of miss: the fixture's module has x86-64 code, but .data lacks the executable
    // attribute.
    EXPECT_FALSE(section(data).symbolAtSectionOffset(0x40, range, true));
    EXPECT_EQ(range, QLRange<int>(0, 0));
    // Without an owner nothing is asked.
    QLSection orphan(SectionId(module, 9), ".orphan", QLSection::ATTRIBUTE_EXECUTABLE, QLRange<unsigned long>(0, 16),
                     QLRange<long>(0, 16));
    // The look-up before left the range at 0, 0. Without a new value the check below would pass
    // even if an ownerless section never wrote to it.
    range.setValue(3, 3);
    EXPECT_FALSE(orphan.symbolAtSectionOffset(4, range, true));
    EXPECT_EQ(range, QLRange<int>(0, 0));
}

TEST_F(SectionTest, ScavengedSymbolsAreCachedRegisteredAndWrapTheModuleBytes) {
    FixedScavenger scavenger(QLRange<int>(0x200, 0x40));
    QLRange<int> range;
    // The scavenger is handed in directly, so the test does not depend on what a real one would
    // make of the image's bytes. The offset asked for, 0x210, lies inside the range it reports,
    // 0x200 to 0x240.
    ASSERT_TRUE(textSection().scavenge(scavenger, 0x210, range));
    EXPECT_EQ(range, QLRange<int>(0x200, 0x40));
    QLRange<int> found;
    const boost::shared_ptr<QLSymbol> symbol = section(text).symbolAtSectionOffset(0x23f, found, true);
    ASSERT_TRUE(symbol);
    EXPECT_EQ(found, QLRange<int>(0x200, 0x40));
    // The look-up at 0x23f, the last scavenged byte, came from the cache; the owner does not know
    // this symbol and was not asked.
    EXPECT_EQ(reader.count(CountingReader::SymbolAtOffset), 0);
    // The id is built from the start of the range, 0x200, and not from the offset that was asked
    // for.
    EXPECT_EQ(&symbol->symbolId(), &SymbolId(module, text, 0x200));
    EXPECT_EQ(symbol->mangledName(), "");
    EXPECT_EQ(symbol->type(), QLSymbol::QLSymbolTypeText);
    EXPECT_EQ(symbol->visibility(), QLSymbol::QLSymbolVisibilityScavenged);
    EXPECT_EQ(symbol->architecture(), QLArchitectureX86_64);
    EXPECT_EQ(QLSymbol::symbolWithId(symbol->symbolId()), symbol);
    // The bytes are the module's own, at the section's file offset plus 0x200.
    EXPECT_EQ(symbol->data()->bytes(), reader.moduleData() + 0x100 + 0x200);
    EXPECT_EQ(symbol->data()->size(), 0x40u);
    // The leading space is what remains of the description when the mangled name is empty.
    EXPECT_EQ(Text(*symbol), " [scavenged, text]");
}

TEST_F(SectionTest, ScavengedRangesOverlappingTheCacheAreRefused) {
    reader.addSymbol(text, QLRange<int>(0x20, 0x10), "f");
    QLRange<int> range;
    // Adding a symbol to the reader does not cache it in the section. This look-up does, and
    // without it there would be nothing to overlap.
    section(text).symbolAtSectionOffset(0x20, range);
    // Covers 0x10 to 0x30, while f covers 0x20 to 0x30. The offset asked for below, 0x18, is
    // outside f, yet the range as a whole collides and is refused.
    FixedScavenger scavenger(QLRange<int>(0x10, 0x20));
    LogCapture debug(_QLLogDebug, _QLPrintDebug);
    EXPECT_FALSE(textSection().scavenge(scavenger, 0x18, range));
    const std::string log = debug.text();
    // The message is cut at the first bracket that follows two spaces, where the log's own trailer
    // begins. The bracket of the symbol range follows a single space and is kept.
    EXPECT_EQ(log.substr(0, log.find("  [")),
              "DEBUG: failed to add scavenged symbol range [      0x10,       0x30) in section .text in "
              "/usr/bin/sectioned due to overlap with existing ranges");
    EXPECT_NE(log.find("  [QLSection:"), std::string::npos) << log;
    // The range still held f's 0x20, 0x10 from the look-up above, so a refusal has to clear it.
    EXPECT_EQ(range, QLRange<int>(0, 0));
    EXPECT_EQ(section(text).symbolMap().size(), 1);
    // Touching ranges do not overlap.
    FixedScavenger after(QLRange<int>(0x30, 0x10));
    EXPECT_TRUE(textSection().scavenge(after, 0x30, range));
    EXPECT_EQ(section(text).symbolMap().size(), 2);
}

TEST_F(SectionTest, ScavengedBytesAreAttachedUpToTheCapAndWithinTheModule) {
    // The image is 0x80200 bytes long.
    // Each case in a fresh section, so that ranges do not meet.
    const struct {
        // The messages give module offsets, which are fileOffset plus start. In the last row that
        // is 0x80100 + 0x1000 = 0x81100, so the range begins beyond the image's end at 0x80200.
        long fileOffset;
        int start;
        int length;
        bool bytes;
        const char* message;
    } table[] = {
        {0x100, 0x0, 0x40000, true, nullptr},
        {0x100, 0x0, 0x40001, false,
         "WARNING: not caching contents of \" [scavenged, text]\" as symbol range [     0x100,    0x40101) "
         "exceeds maximum scavengedSymbol length 262144"},
        {0x80100, 0x0, 0x100, true, nullptr},
        {0x80100, 0x0, 0x101, false,
         "ERROR: not caching contents of \" [scavenged, text]\" as symbol range [   0x80100,    0x80201) "
         "exceeds module data range: [         0,    0x80200)"},
        {0x80100, 0x1000, 0x10, false,
         "ERROR: not caching contents of \" [scavenged, text]\" as symbol range [   0x81100,    0x81110) "
         "exceeds module data range: [         0,    0x80200)"},
    };
    // Each limit is met exactly and then passed by one. 0x40000 is 262144, the cap, and 0x40001
    // exceeds it while still ending inside the image at 0x40101. From 0x80100, 0x100 bytes end
    // exactly at 0x80200 and 0x101 bytes end one past it, though far below the cap.
    for (const auto& c : table) {
        // The section claims 0x100000 bytes of file, more than the image has, so in the rows that
        // overrun it is the module's end that stops the bytes and not the section's.
        const int index = reader.addSection<ScavengingSection>(".x", QLSection::ATTRIBUTE_EXECUTABLE,
                                                               QLRange<unsigned long>(0x900000, 0x100000),
                                                               QLRange<long>(c.fileOffset, 0x100000));
        ScavengingSection& s = static_cast<ScavengingSection&>(section(index));
        FixedScavenger scavenger(QLRange<int>(c.start, c.length));
        LogCapture errors(_QLLogError, _QLPrintError);
        LogCapture warnings(_QLLogWarning, _QLPrintWarning);
        QLRange<int> range;
        ASSERT_TRUE(s.scavenge(scavenger, c.start, range)) << c.length;
        // The expected texts are compared with this capture, those that begin with ERROR included;
        // the text of the other capture is discarded.
        const std::string log = warnings.text();
        errors.text();
        // Found through the registry, so the symbol must have been registered even in the rows
        // where its bytes are refused.
        const boost::shared_ptr<QLSymbol> symbol = QLSymbol::symbolWithId(SymbolId(module, index, c.start));
        ASSERT_TRUE(symbol);
        // Without bytes the symbol still stands in the cache.
        EXPECT_EQ(s.symbolAtSectionOffset(c.start + c.length - 1, range), symbol);
        if (c.bytes) {
            EXPECT_EQ(symbol->data()->size(), static_cast<uint64_t>(c.length));
            EXPECT_EQ(symbol->data()->bytes(), reader.moduleData() + c.fileOffset + c.start);
            EXPECT_EQ(log, "");
        } else {
            // Refused bytes leave the shared empty data object and not a null pointer, so callers
            // can still ask the data for its size.
            EXPECT_EQ(symbol->data(), QLData::EMPTY_DATA_PTR);
            EXPECT_EQ(log.substr(0, log.find("  [")), c.message) << log;
        }
    }
}

TEST_F(SectionTest, LoadAllSymbolsFetchesTheOwnersMapAndLabelsOnceAndCutsScavengedRanges) {
    boost::shared_ptr<QLSymbol> f = reader.addSymbol(text, QLRange<int>(0x100, 0x20), "f");
    boost::shared_ptr<QLSymbol> g = reader.addSymbol(text, QLRange<int>(0x180, 0x20), "g");
    reader.addLabel(text, boost::shared_ptr<QLLabel>(new QLLabel(SectionId(module, text), 0x110, "mark",
                                                                 QLSymbol::QLSymbolTypeUnknown,
                                                                 QLSymbol::QLSymbolVisibilityLocal)));
    // A scavenged symbol that f overlaps.
    FixedScavenger scavenger(QLRange<int>(0xf0, 0x20));
    QLRange<int> range;
    // Cached before the load as 0xf0 to 0x110, which reaches 0x10 bytes into f. The owner's map
    // has not been fetched yet, so nothing refuses it.
    ASSERT_TRUE(textSection().scavenge(scavenger, 0xf0, range));
    // g is registered already, as another object: it stays so.
    boost::shared_ptr<QLSymbol> other = MakeSymbol(g->symbolId(), "other");
    // Takes g's id in the registry before the load. Loading must not put the owner's object in its
    // place, as others may already hold this one.
    QLSymbol::registerSymbol(other);

    section(text).loadAllSymbols();
    section(text).loadAllSymbols();
    // Two calls to load, but one fetch of the map and one of the labels; the look at the labels
    // below adds none.
    EXPECT_EQ(reader.count(CountingReader::SymbolMap), 1);
    EXPECT_EQ(reader.count(CountingReader::Labels), 1);
    EXPECT_EQ(section(text).labels().size(), 1u);
    EXPECT_EQ(reader.count(CountingReader::Labels), 1);
    // f, g and what is left of the scavenged symbol.
    EXPECT_EQ(section(text).symbolMap().size(), 3);
    // The owner's symbols win over scavenged ones: 0xf0 to 0x110 loses the part from 0x100 that f
    // covers, which leaves 0x10 bytes.
    EXPECT_EQ(section(text).symbolMap().rangeForLocation(0xf0), QLRange<int>(0xf0, 0x10));
    EXPECT_EQ(section(text).symbolAtSectionOffset(0x100, range), f);
    EXPECT_EQ(QLSymbol::symbolWithId(f->symbolId()), f);
    EXPECT_EQ(QLSymbol::symbolWithId(g->symbolId()), other);
    // The look-up at 0x100 hit the loaded map, so the owner was never asked about a single offset.
    EXPECT_EQ(reader.count(CountingReader::SymbolAtOffset), 0);
}

TEST_F(SectionTest, LabelsKeepTheOwnersOrderAfterThoseTheSectionHeld) {
    // Not in alphabetical order and all at one offset, so sorting by name would change the order
    // and be noticed.
    const char* names[] = {"$d", "$a", "$t"};
    for (const char* name : names)
        reader.addLabel(text, boost::shared_ptr<QLLabel>(new QLLabel(SectionId(module, text), 0x40, name,
                                                                     QLSymbol::QLSymbolTypeUnknown,
                                                                     QLSymbol::QLSymbolVisibilityLocal)));
    boost::shared_ptr<QLLabel> own(new QLLabel(SectionId(module, text), 0x80, "own", QLSymbol::QLSymbolTypeUnknown,
                                               QLSymbol::QLSymbolVisibilityLocal));
    // Set before the first call to labels, which is what fetches the owner's. Those are appended,
    // 1 + 3 = 4, and replace nothing. This label stays first although its offset, 0x80, is above
    // the others' 0x40.
    section(text).setLabels({own});
    const QLSection::Labels& labels = section(text).labels();
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[0], own);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(labels[std::size_t(i) + 1]->mangledName(), names[i]);
    // The mutable accessor shares the one-time fetch, so calling it after the other must not
    // append the owner's labels again.
    section(text).mutableLabels();
    EXPECT_EQ(reader.count(CountingReader::Labels), 1);
}

TEST_F(SectionTest, ALoaderThatFailsIsTriedAgain) {
    reader.throwOnSymbolMap = true;
    reader.throwOnLabels = true;
    // A load that throws must not count as done, or the section would stay without its symbols for
    // good.
    EXPECT_THROW(section(text).loadAllSymbols(), std::runtime_error);
    EXPECT_THROW(section(text).labels(), std::runtime_error);
    reader.throwOnSymbolMap = false;
    reader.throwOnLabels = false;
    section(text).loadAllSymbols();
    EXPECT_EQ(reader.count(CountingReader::SymbolMap), 2);
    // One failed call to labels and one load that worked. The failed load added nothing here
    // because it asks for the symbol map first and threw before it reached the labels.
    EXPECT_EQ(reader.count(CountingReader::Labels), 2);
}

TEST_F(SectionTest, SectionsWithoutOwnerLoadNothing) {
    QLSection orphan(SectionId(module, 1), ".data", 0, QLRange<unsigned long>(0, 16), QLRange<long>(0, 16));
    boost::shared_ptr<QLLabel> label(new QLLabel());
    orphan.setLabels({label});
    orphan.loadAllSymbols();
    // Loading with no owner must also leave alone what the caller set: the label is still there,
    // and is not doubled.
    ASSERT_EQ(orphan.labels().size(), 1u);
    EXPECT_EQ(orphan.labels()[0], label);
    EXPECT_TRUE(orphan.symbolMap().isEmpty());
}

TEST_F(SectionTest, SetSymbolMapReplacesTheCache) {
    QLSection::SymbolMap map;
    boost::shared_ptr<QLSymbol> s = MakeSymbol(SymbolId(module, text, 4), "s");
    // Only the map learns of this symbol; the reader has no entry for it, so a later hit can come
    // from nowhere but the cache.
    map.setValueForRange(s, QLRange<int>(4, 4));
    section(text).setSymbolMap(map);
    // Handing the section its own map must not empty it. Clearing the old entries before taking
    // the new ones would lose the symbol here.
    section(text).setSymbolMap(section(text).symbolMap());
    QLRange<int> range;
    EXPECT_EQ(section(text).symbolAtSectionOffset(5, range), s);
    EXPECT_EQ(section(text).symbolMap().size(), 1);
}

TEST_F(SectionTest, SectionWithIdFindsTheModulesSectionAtTheIndex) {
    // The reader has the section already, but the search goes through the registered modules, so
    // it finds nothing until the module is registered.
    EXPECT_FALSE(QLSection::sectionWithId(SectionId(module, text)));
    RegisterModule(module, "sectioned", reader.sections());
    EXPECT_EQ(QLSection::sectionWithId(SectionId(module, text)), reader.sections()[std::size_t(text)]);
    EXPECT_EQ(QLSection::sectionWithId(SectionId(module, data)), reader.sections()[std::size_t(data)]);
    EXPECT_FALSE(QLSection::sectionWithId(QLSectionId(module, -1)));
    // The number of sections is the first index past the end. It gives null, as -1 does above, and
    // not an out-of-range access.
    EXPECT_FALSE(QLSection::sectionWithId(SectionId(module, int(reader.sections().size()))));
    // An index that would be valid does not help when its module is not registered.
    EXPECT_FALSE(QLSection::sectionWithId(SectionId(ModuleId("/usr/bin/elsewhere"), 0)));
}

TEST_F(SectionTest, DescriptionNamesTheModuleAndTheSection) {
    const QLSection unnamed(SectionId(module, 3), "", 0, QLRange<unsigned long>(), QLRange<long>());
    // Without a name the text falls back to the index from the section's id, here 3.
    EXPECT_EQ(Text(unnamed), "<Unknown Module>:Section #3");
    EXPECT_EQ(Text(section(text)), "<Unknown Module>:.text");
    RegisterModule(module, "sectioned", reader.sections());
    EXPECT_EQ(Text(section(text)), "sectioned:.text");
    // A null pointer prints as nothing, so it can be streamed without a check.
    EXPECT_EQ(Text(boost::shared_ptr<QLSection>()), "");
    EXPECT_EQ(Text(reader.sections()[std::size_t(data)]), "sectioned:.data");
}

// ---- archive ----

namespace {

// The key becomes the element's name, which is why the XPath expressions below begin with
// /Root/Section. Uniquing is off unless asked for, so ids are written out in full.
std::string WriteSection(const QLSection& section, bool uniquing = false) {
    return qltest::WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&section, "Section"); }, uniquing);
}

// The decoder fills the pointer through the reference the lambda captures, so it is returned only
// after the whole document has been read.
boost::shared_ptr<QLSection> ReadSection(const std::string& document) {
    boost::shared_ptr<QLSection> section;
    qltest::ReadDocument(document, [&](QLUnarchiver& u) { u.decodeObjectForKey("Section", section); });
    return section;
}

}  // namespace

TEST_F(SectionTest, ArchiveRoundTripKeepsRangesSymbolsLabelsAndProperties) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    boost::shared_ptr<QLSymbol> f = reader.addSymbol(text, QLRange<int>(0x10, 0x10), "_Z1fv");
    boost::shared_ptr<QLSymbol> g = reader.addSymbol(text, QLRange<int>(0x40, 0x8), "g");
    reader.addLabel(text, boost::shared_ptr<QLLabel>(new QLLabel(SectionId(module, text), 0x44, "inner",
                                                                 QLSymbol::QLSymbolTypeUnknown,
                                                                 QLSymbol::QLSymbolVisibilityLocal)));
    QLSection& s = section(text);
    s.setSegment("__TEXT");
    s.mutableProperties().setStringForKey("PROGBITS", QLSection::PROPERTY_SECTION_TYPE);
    // Brings both symbols and the label into the section first, so that the document has them to
    // write.
    s.loadAllSymbols();

    // Module not registered: the labels are written.
    const std::string document = WriteSection(s);
    EXPECT_TRUE(qltest::WellFormed(document));
    EXPECT_EQ(qltest::XPathString(document, "/Root/Section/Attributes"), "0x9");
    // File offsets are written in decimal, 0x100 as 256, while addresses are written in
    // hexadecimal.
    EXPECT_EQ(qltest::XPathString(document, "/Root/Section/FileOffRange/Loc"), "256");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Section/VirtAddrRange/Loc"), "0x400000");
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Section/SymbolRangeMap/Ranges/Range)"), "2");
    // A value holds the symbol's id and not its name. The second one is g's, whose offset 0x40 is
    // 64 in decimal.
    EXPECT_EQ(qltest::XPathString(document, "/Root/Section/SymbolRangeMap/Values/Value[2]/Offset"), "64");
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Section/Labels/Label)"), "1");

    const boost::shared_ptr<QLSection> read = ReadSection(document);
    EXPECT_EQ(&read->sectionId(), &s.sectionId());
    EXPECT_EQ(read->name(), ".text");
    EXPECT_EQ(read->segment(), "__TEXT");
    EXPECT_EQ(read->attributes(), s.attributes());
    EXPECT_EQ(read->addressRange(), s.addressRange());
    EXPECT_EQ(read->fileOffsetRange(), s.fileOffsetRange());
    // A section read back has no owner, so the look-ups below can be answered only from the map
    // that was in the document.
    EXPECT_EQ(read->moduleReader(), nullptr);
    EXPECT_EQ(read->properties().stringForKey("section_type"), "PROGBITS");
    ASSERT_EQ(read->labels().size(), 1u);
    EXPECT_EQ(read->labels()[0]->mangledName(), "inner");
    // The registered symbols come back into the cache.
    QLRange<int> range;
    // The same object as before and not an equal copy: the stored id leads to the symbol that is
    // still registered.
    EXPECT_EQ(read->symbolAtSectionOffset(0x12, range), f);
    EXPECT_EQ(range, QLRange<int>(0x10, 0x10));
    EXPECT_EQ(read->symbolAtSectionOffset(0x47, range), g);
}

TEST_F(SectionTest, UnregisteredSymbolsReadBackAsTheirIds) {
    reader.addSymbol(text, QLRange<int>(0x10, 0x10), "f");
    section(text).loadAllSymbols();
    const std::string document = WriteSection(section(text));
    // Must come between writing and reading. With f still registered, its id would lead back to f
    // and the case of an unknown id would not be reached.
    QLSymbol::flushRegisteredSymbols();
    const boost::shared_ptr<QLSection> read = ReadSection(document);
    QLRange<int> range;
    const boost::shared_ptr<QLSymbol> symbol = read->symbolAtSectionOffset(0x10, range);
    // An id that no registered symbol has still gives a symbol carrying that id, so the range in
    // the map keeps its value.
    ASSERT_TRUE(symbol);
    EXPECT_EQ(&symbol->symbolId(), &SymbolId(module, text, 0x10));
    EXPECT_EQ(range, QLRange<int>(0x10, 0x10));
}

TEST_F(SectionTest, LabelsOfRegisteredModulesAreWrittenForTheArmFamilyOnly) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    for (QLArchitecture architecture : {QLArchitectureX86_64, QLArchitectureARMv7}) {
        const QLModuleId& id = ModuleId("/lib/labelled.so", architecture);
        CountingReader owner(id, std::vector<unsigned char>(16, 0));
        const int index = owner.addSection(".text", QLSection::ATTRIBUTE_EXECUTABLE, QLRange<unsigned long>(0, 16),
                                           QLRange<long>(0, 16));
        owner.addLabel(
            index, boost::shared_ptr<QLLabel>(new QLLabel(SectionId(id, index), 4, "$a", QLSymbol::QLSymbolTypeUnknown,
                                                          QLSymbol::QLSymbolVisibilityLocal)));
        // Registration is what makes the architecture matter: in the round trip above the module
        // is unregistered, and the label of an x86-64 section is written.
        RegisterModule(id, "labelled.so", owner.sections());
        const std::string document = WriteSection(*owner.sections()[0]);
        EXPECT_TRUE(qltest::WellFormed(document));
        const bool arm = architecture == QLArchitectureARMv7;
        EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Section/Labels/Label)"), arm ? "1" : "0");
        // For ARM, writing fetches the labels by itself, without a load beforehand. For x86-64 the
        // owner is not even asked.
        EXPECT_EQ(owner.count(CountingReader::Labels), arm ? 1 : 0);
        // Drops the module before the reader that owns its sections goes out of scope at the end
        // of the pass.
        QLModule::flushRegisteredModules();
    }
}

TEST_F(SectionTest, DocumentsWithUniquingReadBackWhicheverElementHoldsAnIdInFull) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    boost::shared_ptr<QLSymbol> f = reader.addSymbol(text, QLRange<int>(0x10, 0x10), "f");
    section(text).loadAllSymbols();
    boost::shared_ptr<QLLabel> label(
        new QLLabel(SectionId(module, text), 4, "l", QLSymbol::QLSymbolTypeUnknown, QLSymbol::QLSymbolVisibilityLocal));
    // Added straight to the section, not through the reader. Its section id gives the document one
    // more place where a full id or a reference can stand.
    section(text).mutableLabels().push_back(label);
    // The section first (its values hold the ids in full), then the symbol,
    // whose own id is then a reference; and the other way round.
    for (bool sectionFirst : {true, false}) {
        const std::string document = qltest::WriteDocument(
            [&](QLArchiver& a) {
                if (sectionFirst) a.encodeObjectForKey(&section(text), "Section");
                a.encodeObjectForKey(f.get(), "Symbol");
                if (!sectionFirst) a.encodeObjectForKey(&section(text), "Section");
            },
            true);
        EXPECT_TRUE(qltest::WellFormed(document));
        // Shows that references were really written; without one, the reads below would prove
        // nothing about resolving them.
        EXPECT_NE(document.find("objref"), std::string::npos);
        boost::shared_ptr<QLSection> readSection;
        boost::shared_ptr<QLSymbol> readSymbol;
        // Done in each pass, so that the symbols are built from the document and not taken from
        // the registry.
        QLSymbol::flushRegisteredSymbols();
        qltest::ReadDocument(document, [&](QLUnarchiver& u) {
            // Reads in the order of writing, so the element that holds an id in full is decoded
            // before the one that refers to it.
            if (sectionFirst) u.decodeObjectForKey("Section", readSection);
            u.decodeObjectForKey("Symbol", readSymbol);
            if (!sectionFirst) u.decodeObjectForKey("Section", readSection);
        });
        EXPECT_EQ(&readSymbol->symbolId(), &f->symbolId()) << document;
        EXPECT_EQ(&readSection->sectionId(), &section(text).sectionId());
        ASSERT_EQ(readSection->labels().size(), 1u);
        // The label's section id must resolve to the same interned object as the section's own,
        // whichever element came first.
        EXPECT_EQ(&readSection->labels()[0]->sectionId(), &section(text).sectionId());
    }
}

TEST_F(SectionTest, UnequalRangesAndValuesAndAMissingSegment) {
    const std::string document = WriteSection(section(data));
    // Without a Segment element the segment stays empty.
    std::string noSegment = document;
    const std::string::size_type at = noSegment.find("<Segment/>");
    // Makes sure that an empty segment is written as this element. Otherwise the erase below would
    // have nothing to remove and the case would not be tested.
    ASSERT_NE(at, std::string::npos) << document;
    // 10 is the length of the whole Segment tag.
    noSegment.erase(at, 10);
    EXPECT_EQ(ReadSection(noSegment)->segment(), "");
    // Two ranges, one value.
    std::string unequal = document;
    const std::string range = "<Range><Loc>0</Loc><Len>4</Len></Range>";
    const std::string ranges = "<Ranges>" + range + "<Range><Loc>8</Loc><Len>4</Len></Range></Ranges>";
    const std::string values = qltest::WriteDocument(
        [&](QLArchiver& a) { a.encodeObjectForKey(&SymbolId(module, data, 0), "Value"); }, false, false);
    // Cuts one encoded symbol id out of a document of its own, so the test need not spell out how
    // an id is written. The 8 is the length of the closing tag, which the piece must include.
    const std::string value =
        values.substr(values.find("<Value>"), values.rfind("</Value>") + 8 - values.find("<Value>"));
    const std::string::size_type mapAt = unequal.find("<SymbolRangeMap>");
    const std::string::size_type mapEnd = unequal.find("</SymbolRangeMap>");
    ASSERT_NE(mapAt, std::string::npos) << document;
    // The replaced part stops just before the closing map tag, which stays in place, so the new
    // text supplies the opening tag but no closing one.
    unequal.replace(mapAt, mapEnd - mapAt, "<SymbolRangeMap>" + ranges + "<Values>" + value + "</Values>");
    // Two ranges with one value cannot be paired, so reading must throw and not drop the range
    // that is left over.
    EXPECT_EQ(qltest::ThrownMessage([&] { ReadSection(unequal); }), "unequal number of values and ranges");
}
