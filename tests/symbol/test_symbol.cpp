// Symbols: lazy members fetched from the owner once, the registry, the
// descriptions and the archive form.
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "SymbolTestSupport.h"

using namespace Quellora;
using namespace SymbolTest;

namespace {

// Gives each test a module id and a reader that counts what symbols ask of it. The reader takes no
// part until a test hands it to a symbol through setSymbolOwner or makes the symbol with its
// addSymbol, so the registry and description tests can work with symbols that have no owner.
// GoogleTest builds a new fixture for each test, so the counts start afresh.
class SymbolFixture : public RegistryTest {
protected:
    const QLModuleId& module = ModuleId("/lib/libsymbols.so");
    // Built from module, so it has to stay declared after it: members are initialised in the order
    // of declaration.
    CountingReader owner{module, std::vector<unsigned char>(64, 0x90)};
};

}  // namespace

TEST_F(SymbolFixture, WithoutOwnerEveryMemberIsEmptyAndDataIsTheSharedEmptyBlob) {
    boost::shared_ptr<QLSymbol> symbol = MakeSymbol(SymbolId(module, 1, 0x10), "_Z3foov");
    EXPECT_EQ(symbol->data(), QLData::EMPTY_DATA_PTR);
    EXPECT_EQ(symbol->data(), QLData::EMPTY_DATA_PTR);
    EXPECT_TRUE(symbol->sourceLocationMap().empty());
    EXPECT_TRUE(symbol->relocationEntries().empty());
    EXPECT_TRUE(symbol->properties().isEmpty());
    EXPECT_FALSE(symbol->haveSourceLocationInfo());
    EXPECT_FALSE(symbol->haveRelocationEntries());
    EXPECT_EQ(symbol->symbolOwner(), nullptr);
}

TEST_F(SymbolFixture, EachFillingQuestionGoesToTheOwnerOnce) {
    owner.haveLines = true;
    owner.haveRelocations = true;
    boost::shared_ptr<QLSymbol> symbol = MakeSymbol(SymbolId(module, 1, 0x10), "bytes");
    symbol->setSymbolOwner(&owner);
    // Three rounds tell one fetch from a fetch per call: a member that was not kept would bring
    // its count below to 3 instead of 1.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(symbol->data()->bytes()), symbol->data()->size()), "bytes");
        EXPECT_FALSE(symbol->sourceLocationMap().empty());
        ASSERT_EQ(symbol->relocationEntries().size(), 1u);
        EXPECT_EQ(symbol->properties().stringForKey("origin"), "counted");
        // Asked after the map and the entries were read in the same round. Moved above them, the
        // first round would reach the owner and the two zero counts at the end would fail.
        EXPECT_TRUE(symbol->haveSourceLocationInfo());
        EXPECT_TRUE(symbol->haveRelocationEntries());
    }
    EXPECT_EQ(owner.count(CountingReader::Data), 1);
    EXPECT_EQ(owner.count(CountingReader::SourceLocations), 1);
    EXPECT_EQ(owner.count(CountingReader::SymbolRelocations), 1);
    EXPECT_EQ(owner.count(CountingReader::Properties), 1);
    // Once a member is loaded the have-questions are answered from it.
    EXPECT_EQ(owner.count(CountingReader::HaveSourceLocations), 0);
    EXPECT_EQ(owner.count(CountingReader::HaveRelocations), 0);
}

TEST_F(SymbolFixture, DeclinedBytesBecomeTheSharedEmptyBlobAndAreNotAskedForAgain) {
    owner.declineData = true;
    boost::shared_ptr<QLSymbol> symbol = MakeSymbol(SymbolId(module, 1, 0x10), "bytes");
    symbol->setSymbolOwner(&owner);
    EXPECT_EQ(symbol->data(), QLData::EMPTY_DATA_PTR);
    // The repeat is the point: the owner's refusal is remembered as the shared empty blob, so this
    // call finds the member loaded and the count stays 1.
    EXPECT_EQ(symbol->data(), QLData::EMPTY_DATA_PTR);
    EXPECT_EQ(owner.count(CountingReader::Data), 1);
}

TEST_F(SymbolFixture, StoredBytesAreReturnedWithoutAskingAndAnEmptySetDataAsksAgain) {
    boost::shared_ptr<QLSymbol> symbol = MakeSymbol(SymbolId(module, 1, 0x10), "bytes");
    symbol->setSymbolOwner(&owner);
    boost::shared_ptr<QLData> mine(new QLData(8));
    symbol->setData(mine);
    EXPECT_EQ(symbol->data(), mine);
    EXPECT_EQ(owner.count(CountingReader::Data), 0);
    // An empty pointer puts the member back to not loaded, unlike the shared empty blob, which
    // counts as loaded bytes. The next data() therefore goes to the owner and brings the symbol's
    // name, the 5 characters of "bytes".
    symbol->setData(boost::shared_ptr<QLData>());
    EXPECT_EQ(symbol->data()->size(), 5u);
    EXPECT_EQ(owner.count(CountingReader::Data), 1);
}

TEST_F(SymbolFixture, HaveQuestionsGoToTheOwnerUntilTheMemberIsLoaded) {
    boost::shared_ptr<QLSymbol> symbol = MakeSymbol(SymbolId(module, 1, 0x10), "f");
    symbol->setSymbolOwner(&owner);
    EXPECT_FALSE(symbol->haveSourceLocationInfo());
    EXPECT_FALSE(symbol->haveSourceLocationInfo());
    EXPECT_FALSE(symbol->haveRelocationEntries());
    // Two questions about lines and one about relocations, each passed on: the answer to a
    // have-question is not kept.
    EXPECT_EQ(owner.count(CountingReader::HaveSourceLocations), 2);
    EXPECT_EQ(owner.count(CountingReader::HaveRelocations), 1);
    // The have-question built no map: the map is fetched now, once.
    EXPECT_EQ(owner.count(CountingReader::SourceLocations), 0);
    EXPECT_TRUE(symbol->sourceLocationMap().empty());
    EXPECT_FALSE(symbol->haveSourceLocationInfo());
    EXPECT_TRUE(symbol->relocationEntries().empty());
    EXPECT_FALSE(symbol->haveRelocationEntries());
    // Loading settles the have-questions even when the owner had nothing to give. The lines were
    // asked about three times and the relocations twice, yet their have-counts stay at 2 and 1,
    // because the last question of each kind was answered from the loaded, empty member.
    EXPECT_EQ(owner.count(CountingReader::SourceLocations), 1);
    EXPECT_EQ(owner.count(CountingReader::HaveSourceLocations), 2);
    EXPECT_EQ(owner.count(CountingReader::HaveRelocations), 1);
}

TEST_F(SymbolFixture, AnOwnerThatThrowsWhileFillingIsNotAskedAgain) {
    owner.throwOnProperties = true;
    boost::shared_ptr<QLSymbol> symbol = MakeSymbol(SymbolId(module, 1, 0x10), "f");
    symbol->setSymbolOwner(&owner);
    // The exception reaches the caller, but the attempt still counts as the load. The next call
    // returns what is there without asking, so the count below stays 1, and a caller that catches
    // the exception cannot get a second fill just by calling again.
    EXPECT_THROW(symbol->properties(), std::runtime_error);
    // What the owner filled before it threw stays.
    EXPECT_EQ(symbol->properties().stringForKey("origin"), "counted");
    EXPECT_EQ(owner.count(CountingReader::Properties), 1);
}

TEST_F(SymbolFixture, MutableMembersLoadFirstAndKeepWhatIsAdded) {
    boost::shared_ptr<QLSymbol> symbol = MakeSymbol(SymbolId(module, 1, 0x10), "f");
    symbol->setSymbolOwner(&owner);
    // Nothing has read the properties yet, so this call has to fetch them before it hands out the
    // reference. That is why the owner's "origin" stands beside the added "has_thumb" below, with
    // one fetch in all.
    symbol->mutableProperties().setBooleanForKey(true, QLSymbol::PROPERTY_CONTAINS_THUMB_INSTRUCTIONS);
    symbol->mutableRelocationEntries().push_back(QLReloc());
    EXPECT_EQ(symbol->properties().stringForKey("has_thumb"), "true");
    EXPECT_EQ(symbol->properties().stringForKey("origin"), "counted");
    // The owner reports no relocations unless haveRelocations is set, so the one entry is the one
    // pushed above.
    EXPECT_EQ(symbol->relocationEntries().size(), 1u);
    EXPECT_EQ(owner.count(CountingReader::Properties), 1);
    EXPECT_EQ(QLSymbol::PROPERTY_DECLARED_BUT_NOT_INLINED, "declared_not_inlined");
    // 256 KiB, that is 256 * 1024 bytes.
    EXPECT_EQ(QLSymbol::maxDataSize(), 262144u);
}

// ---- registry ----

TEST_F(SymbolFixture, RegistryKeepsTheFirstSymbolOfAnIdAndNamesTheDuplicate) {
    const QLSymbolId& id = SymbolId(module, 2, 0x40);
    boost::shared_ptr<QLSymbol> first = MakeSymbol(id, "first");
    QLSymbol::registerSymbol(first);
    QLSymbol::registerSymbol(first);  // the same object again: nothing happens
    boost::shared_ptr<QLSymbol> second = MakeSymbol(id, "second");
    std::string file;
    // Being a duplicate is decided by the object and not only by the id: registering first twice
    // passed, while another symbol with the same id throws. The refusal leaves the first one in
    // place, as the look-up below shows.
    EXPECT_EQ(qltest::ThrownMessage([&] { QLSymbol::registerSymbol(second); }, &file),
              "duplicate symbol id: " + Text(id));
    EXPECT_EQ(file, "QLSymbol");
    EXPECT_EQ(QLSymbol::symbolWithId(id), first);
    // A look-up matches the whole id. Offset 0x41, one past the registered 0x40, finds nothing.
    EXPECT_EQ(QLSymbol::symbolWithId(QLSymbolId(id.asSectionId(), 0x41)), boost::shared_ptr<QLSymbol>());
}

TEST_F(SymbolFixture, RegistryRefusesASymbolWithoutAValidId) {
    EXPECT_EQ(qltest::ThrownMessage([] { QLSymbol::registerSymbol(boost::shared_ptr<QLSymbol>(new QLSymbol())); }),
              "invalid symbol id");
    std::vector<QLSymbolId> ids;
    // An invalid system id lists the symbols of every system, so an empty list shows that the
    // refused symbol left no entry behind.
    QLSymbol::getSymbolIdsForSystem(ids, QLSystemId());
    EXPECT_TRUE(ids.empty());
}

TEST_F(SymbolFixture, FlushDropsOnlyTheRegistrysReferences) {
    boost::shared_ptr<QLSymbol> kept = MakeSymbol(SymbolId(module, 1, 8), "kept");
    QLSymbol::registerSymbol(kept);
    QLSymbol::flushRegisteredSymbols();
    // Only the registry let go: kept still holds its own reference, so the symbol can be read and
    // registered again, and its id is no longer a duplicate.
    EXPECT_FALSE(QLSymbol::symbolWithId(kept->symbolId()));
    EXPECT_EQ(kept->mangledName(), "kept");
    QLSymbol::registerSymbol(kept);
    EXPECT_EQ(QLSymbol::symbolWithId(kept->symbolId()), kept);
}

// A batch waits aside until the registry is next read or changed; every
// call then answers as if the batch had been entered one by one when it came.
TEST_F(SymbolFixture, ABatchAnswersAsIfEnteredOneByOneWhenItCame) {
    const QLSymbolId& a = SymbolId(module, 3, 0x10);
    const QLSymbolId& b = SymbolId(module, 3, 0x20);
    const QLSymbolId& c = SymbolId(module, 3, 0x30);
    // One way to read or change the registry straight after a batch. Each case gets a flushed
    // registry and a batch of its own, so its first call is the one that meets the waiting
    // symbols.
    struct Case {
        const char* name;
        // After registering {first of a, nullptr, b, second of a}: what the
        // registry is asked, and whether "first" (the earlier symbol of id
        // a) is what it answers for a.
        std::function<void(const boost::shared_ptr<QLSymbol>& first, const boost::shared_ptr<QLSymbol>& later)> ask;
    };
    const std::vector<Case> cases = {
        {"look-up by id",
         [&](const boost::shared_ptr<QLSymbol>& first, const boost::shared_ptr<QLSymbol>&) {
             EXPECT_EQ(QLSymbol::symbolWithId(a), first);
             EXPECT_TRUE(QLSymbol::symbolWithId(b));
         }},
        {"a later symbol of a batched id is a duplicate",
         [&](const boost::shared_ptr<QLSymbol>& first, const boost::shared_ptr<QLSymbol>&) {
             EXPECT_EQ(qltest::ThrownMessage([&] { QLSymbol::registerSymbol(MakeSymbol(a, "third")); }),
                       "duplicate symbol id: " + Text(a));
             // For an id already taken, registerOrGetSymbol hands back the symbol that holds it,
             // where registerSymbol throws.
             EXPECT_EQ(QLSymbol::registerOrGetSymbol(MakeSymbol(a, "fourth")), first);
         }},
        {"listing",
         [&](const boost::shared_ptr<QLSymbol>&, const boost::shared_ptr<QLSymbol>&) {
             std::vector<QLSymbolId> ids;
             QLSymbol::getSymbolIdsForSystem(ids, QLSystemId());
             // Compared as sets, so the test does not depend on the order of the listing.
             EXPECT_EQ(std::set<QLSymbolId>(ids.begin(), ids.end()), (std::set<QLSymbolId>{a, b}));
         }},
        {"a flush drops the waiting batch",
         [&](const boost::shared_ptr<QLSymbol>&, const boost::shared_ptr<QLSymbol>& later) {
             // The flush has to discard the waiting symbols too. If they were entered afterwards,
             // the look-up of a would find first, and registering later would throw as a
             // duplicate.
             QLSymbol::flushRegisteredSymbols();
             EXPECT_FALSE(QLSymbol::symbolWithId(a));
             EXPECT_FALSE(QLSymbol::symbolWithId(b));
             QLSymbol::registerSymbol(later);
             EXPECT_EQ(QLSymbol::symbolWithId(a), later);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QLSymbol::flushRegisteredSymbols();
        const boost::shared_ptr<QLSymbol> first = MakeSymbol(a, "first"), later = MakeSymbol(a, "second");
        // The batch passes over the empty pointer, and also over later, whose id first has already
        // taken. Neither throws, unlike a duplicate given to registerSymbol.
        QLSymbol::registerAbsentSymbols({first, boost::shared_ptr<QLSymbol>(), MakeSymbol(b, "b"), later});
        test.ask(first, later);
    }
    // An invalid id throws at once; the symbols before it stay registered,
    // those after it do not.
    QLSymbol::flushRegisteredSymbols();
    // An invalid id is not passed over like an empty pointer or a duplicate. It ends the batch
    // where it stands, so a is entered and c is never reached.
    EXPECT_EQ(qltest::ThrownMessage([&] {
                  QLSymbol::registerAbsentSymbols(
                      {MakeSymbol(a, "a"), boost::shared_ptr<QLSymbol>(new QLSymbol()), MakeSymbol(c, "c")});
              }),
              "invalid symbol id");
    EXPECT_TRUE(QLSymbol::symbolWithId(a));
    EXPECT_FALSE(QLSymbol::symbolWithId(c));
}

TEST_F(SymbolFixture, SymbolIdsAreListedPerSystemOrAllForAnInvalidSystem) {
    const QLSystemId& other = QLSystemId::uniqueSystemId("other-machine", 77ul);
    // Same path but another system, which makes it another module id. Section 1, offset 0 can
    // therefore be registered for both modules without a duplicate.
    const QLModuleId& foreign = ModuleId("/lib/libsymbols.so", QLArchitectureX86_64, other);
    QLSymbol::registerSymbol(MakeSymbol(SymbolId(module, 1, 0), "here"));
    QLSymbol::registerSymbol(MakeSymbol(SymbolId(module, 1, 4), "here too"));
    QLSymbol::registerSymbol(MakeSymbol(SymbolId(foreign, 1, 0), "there"));
    // Filled beforehand with three invalid ids to show that the listing replaces what the vector
    // held. Appending would give 5 here instead of 2.
    std::vector<QLSymbolId> ids(3, QLSymbolId());
    QLSymbol::getSymbolIdsForSystem(ids, QLSystemId::currentSystemId());
    EXPECT_EQ(ids.size(), 2u);
    for (const QLSymbolId& id : ids) EXPECT_EQ(id.asSystemId(), QLSystemId::currentSystemId());
    QLSymbol::getSymbolIdsForSystem(ids, other);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], SymbolId(foreign, 1, 0));
    QLSymbol::getSymbolIdsForSystem(ids, QLSystemId());
    EXPECT_EQ(ids.size(), 3u);
}

// ---- descriptions and ranges ----

TEST_F(SymbolFixture, DescriptionsNameVisibilityAndType) {
    // The default symbol has no name, hence the leading space. Its visibility of -1 has no word in
    // the table and is written as a number, while the unknown type has a word of its own.
    EXPECT_EQ(Text(QLSymbol()), " [unknown visibility (-1), unknown]");
    EXPECT_EQ(Text(*MakeSymbol(SymbolId(module, 1, 0), "main")), "main [global, text]");
    EXPECT_EQ(Text(*MakeSymbol(SymbolId(module, 1, 0), "_Z3barv", QLSymbol::QLSymbolTypeData,
                               QLSymbol::QLSymbolVisibilityLocal)),
              "bar() [local, data]");
    // Values outside the tables are written in decimal whatever the stream's base.
    std::ostringstream os;
    // With the stream left in hex, 26 and 11 would come out as 1a and b.
    os << std::hex;
    MakeSymbol(SymbolId(module, 1, 0), "x", QLSymbol::QLSymbolType(26), QLSymbol::QLSymbolVisibility(11))
        ->getDescription(os);
    EXPECT_EQ(os.str(), "x [unknown visibility (11), unknown type (26)]");
    EXPECT_EQ(Text(boost::shared_ptr<QLSymbol>()), "");
    EXPECT_EQ(QLSymbol().demangledName(), "");
}

TEST_F(SymbolFixture, RangesComeFromTheRegisteredSectionsCache) {
    const int text = owner.addSection(".text", QLSection::ATTRIBUTE_EXECUTABLE, QLRange<unsigned long>(0x401000, 0x100),
                                      QLRange<long>(0, 0x40));
    boost::shared_ptr<QLSymbol> symbol = owner.addSymbol(text, QLRange<int>(0x10, 0x20), "f");
    // Unregistered section: zero ranges.
    EXPECT_EQ(symbol->sectionOffsetRange(), QLRange<int>(0, 0));
    EXPECT_EQ(symbol->addressRange(), QLRange<unsigned long>(0, 0));
    // The zero ranges answered before this were not kept: the same symbol object gives its real
    // ranges once the section is registered.
    RegisterModule(module, "libsymbols.so", owner.sections());
    EXPECT_EQ(symbol->sectionOffsetRange(), QLRange<int>(0x10, 0x20));
    // Section start plus symbol offset, 0x401000 + 0x10 = 0x401010, with the symbol's own length
    // of 0x20.
    EXPECT_EQ(symbol->addressRange(), QLRange<unsigned long>(0x401010, 0x20));
    EXPECT_EQ(QLSymbol::symbolWithId(symbol->symbolId()), symbol);
}

// ---- archive ----

namespace {

// The key "Symbol" puts the element at /Root/Symbol, where the XPath checks look. ReadSymbol uses
// the same key, so the three have to change together.
std::string WriteSymbol(const QLSymbol& symbol, bool uniquing = false) {
    return qltest::WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&symbol, "Symbol"); }, uniquing);
}

boost::shared_ptr<QLSymbol> ReadSymbol(const std::string& document) {
    boost::shared_ptr<QLSymbol> symbol;
    qltest::ReadDocument(document, [&](QLUnarchiver& u) { u.decodeObjectForKey("Symbol", symbol); });
    return symbol;
}

}  // namespace

TEST_F(SymbolFixture, ArchiveRoundTripKeepsEverythingButTheRelocationEntries) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    owner.haveLines = true;
    owner.haveRelocations = true;
    boost::shared_ptr<QLSymbol> symbol =
        MakeSymbol(SymbolId(module, 3, -8), "_Z4workPc", QLSymbol::QLSymbolTypeText, QLSymbol::QLSymbolVisibilityLocal);
    symbol->setSymbolOwner(&owner);
    // Loads the entry before writing, so the empty Relocs element checked below shows that the
    // archive leaves out entries the symbol really holds.
    EXPECT_EQ(symbol->relocationEntries().size(), 1u);
    const std::string document = WriteSymbol(*symbol);
    EXPECT_TRUE(qltest::WellFormed(document));
    EXPECT_EQ(qltest::XPathString(document, "/Root/Symbol/Type"), "0x1");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Symbol/Visibility"), "0x1");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Symbol/Arch"), "x86_64");
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Symbol/Relocs/*)"), "0");

    boost::shared_ptr<QLSymbol> read = ReadSymbol(document);
    // Compares addresses: reading yields the very id object the original refers to, not just an
    // equal one. The offset of -8 also shows that a negative offset survives.
    EXPECT_EQ(&read->symbolId(), &symbol->symbolId());
    EXPECT_EQ(read->mangledName(), "_Z4workPc");
    EXPECT_EQ(read->demangledName(), "work(char*)");
    EXPECT_EQ(read->type(), QLSymbol::QLSymbolTypeText);
    EXPECT_EQ(read->visibility(), QLSymbol::QLSymbolVisibilityLocal);
    EXPECT_EQ(read->architecture(), QLArchitectureX86_64);
    // The owner is not archived. With none to ask, the bytes, lines and properties checked below
    // can only come from the document.
    EXPECT_EQ(read->symbolOwner(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read->data()->bytes()), read->data()->size()), "_Z4workPc");
    std::vector<QLFileId> files;
    read->sourceLocationMap().getSourceFileIds(files);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path(), "/src/lines.c");
    EXPECT_EQ(read->properties().stringForKey("origin"), "counted");
    EXPECT_TRUE(read->relocationEntries().empty());
}

TEST_F(SymbolFixture, UnknownTypeAndVisibilityAreWrittenSignExtendedAndReadBack) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    const QLSymbol symbol;
    const std::string document = WriteSymbol(symbol);
    EXPECT_TRUE(qltest::WellFormed(document));
    // The value -1 is widened to 64 bits, which gives sixteen f digits. Reading has to narrow it
    // back to -1 for the unknown values to match.
    EXPECT_EQ(qltest::XPathString(document, "/Root/Symbol/Type"), "0xffffffffffffffff");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Symbol/Visibility"), "0xffffffffffffffff");
    boost::shared_ptr<QLSymbol> read = ReadSymbol(document);
    EXPECT_EQ(read->type(), QLSymbol::QLSymbolTypeUnknown);
    EXPECT_EQ(read->visibility(), QLSymbol::QLSymbolVisibilityUnknown);
    EXPECT_FALSE(read->symbolId().isValid());
}

TEST_F(SymbolFixture, EmptyLinesAndPropertiesInADocumentLeaveThoseMembersToTheOwner) {
    const std::string document = WriteSymbol(*MakeSymbol(SymbolId(module, 1, 0), "f"));
    boost::shared_ptr<QLSymbol> read = ReadSymbol(document);
    // The symbol was written without an owner, so its document holds no lines or properties. The
    // owner is attached before the first question, and the three calls below are made only for the
    // counts they leave.
    read->setSymbolOwner(&owner);
    read->sourceLocationMap();
    read->properties();
    read->relocationEntries();
    EXPECT_EQ(owner.count(CountingReader::SourceLocations), 1);
    EXPECT_EQ(owner.count(CountingReader::Properties), 1);
    EXPECT_EQ(owner.count(CountingReader::SymbolRelocations), 1);
    // The bytes came with the document (the empty blob): not asked for.
    EXPECT_EQ(owner.count(CountingReader::Data), 0);
}

TEST_F(SymbolFixture, RelocElementsInADocumentAreAppended) {
    const std::string document = WriteSymbol(*MakeSymbol(SymbolId(module, 1, 0), "f"));
    // The sixth argument is the symbol's section index. The -1 in b checks that a negative index
    // can be read back.
    const QLReloc a(0x10, 4, 2, 1, "first", 3, 0x100, 0x12), b(0x20, 0, 7, 2, "second", -1, 0, 0x10);
    const std::string relocs = qltest::WriteDocument([&](QLArchiver& w) {
        w.encodeObjectForKey(&a, "Reloc");
        w.encodeObjectForKey(&b, "Reloc");
    });
    // Put the two Reloc elements into the symbol's empty Relocs element.
    const std::string body =
        relocs.substr(relocs.find("<Reloc>"), relocs.rfind("</Reloc>") + 8 - relocs.find("<Reloc>"));
    std::string edited = document;
    const std::string::size_type at = edited.find("<Relocs/>");
    // Stops the test here if the empty element is missing, since replace would throw on npos. The
    // 9 below is the length of "<Relocs/>".
    ASSERT_NE(at, std::string::npos) << document;
    edited.replace(at, 9, "<Relocs>" + body + "</Relocs>");
    boost::shared_ptr<QLSymbol> read = ReadSymbol(edited);
    // Has to be an ASSERT, because the lines below index both entries. They also show that the
    // order of the document is kept.
    ASSERT_EQ(read->relocationEntries().size(), 2u);
    EXPECT_EQ(read->relocationEntries()[0], a);
    EXPECT_EQ(read->relocationEntries()[1].getSymbolName(), "second");
    EXPECT_EQ(read->relocationEntries()[1].getSymbolSectionIndex(), -1);
}
