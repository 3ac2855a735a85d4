// The archive form of processes: element order and texts, round trips with
// the section map (checked by xmllint), sections whose module is registered
// only later, object references, and the elements of older documents.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "ProfileTestSupport.h"
#include "SymbolStandIns.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

// Gives a test direct access to two inherited members, the parent id and the icon list, so that a
// process can be filled by hand. It inherits the base constructors and changes no behaviour.
class KnownProcess : public QLProcess {
public:
    using QLProcess::QLProcess;
    // The base holds a pointer to its parent id, so this stores the address of the object that
    // uniqueProcessId hands back. Storing the argument's own address would tie the process to the
    // caller's object. The round-trip tests compare parent ids by address and rely on this.
    void setParent(const QLProcessId& parent) { parentProcessId_ = &QLProcessId::uniqueProcessId(parent); }
    void addIcon(const boost::shared_ptr<QLData>& icon) { iconImageData_.push_back(icon); }
};

class ProcessArchiveTest : public ProfileRegistryTest {
protected:
    // Makes three executable sections, numbered 0 to 2 and named .s0 to .s2, each 0x100 long.
    // Section i starts at 0x1000 * (i + 1), so they lie at 0x1000, 0x2000 and 0x3000. Both members
    // used here have initializers and are ready before this body runs.
    ProcessArchiveTest() {
        for (int i = 0; i < 3; ++i)
            sections.push_back(boost::shared_ptr<QLSection>(
                new QLSection(qltest::SectionId(module, i), ".s" + std::to_string(i), QLSection::ATTRIBUTE_EXECUTABLE,
                              QLRange<unsigned long>(0x1000ul * (i + 1), 0x100), QLRange<long>(0, 0))));
        registerModule();
    }

    // Registers the same section objects on each call. A test that has flushed the registered
    // modules can therefore bring the module back and still compare resolved sections with the
    // fixture's pointers.
    void registerModule() { qltest::RegisterModule(module, "libarchived.so", sections); }

    // A process with every field set and sections 0 and 2 mapped.
    boost::shared_ptr<KnownProcess> fullProcess(int pid = 1200) {
        boost::shared_ptr<KnownProcess> process(new KnownProcess(ProcessId(pid), "archived", "/usr/bin/archived",
                                                                 Time("2026-03-04 05:06:07.123456789"),
                                                                 Time("2026-03-04 05:07:00"), QLProcess::SectionMap()));
        process->setParent(ProcessId(1));
        // The length 10 counts the characters of the text without its terminator, which is what
        // the round trip compares later.
        process->addIcon(boost::shared_ptr<QLData>(new QLData("icon-bytes", 10, true)));
        process->setUserIdentifier(1000);
        process->setArchitecture(QLArchitectureI386);
        process->mutableProperties().setStringForKey(QLProcess::VAL_PROCESS_USER, QLProcess::PROPERTY_PROCESS_TYPE);
        // Section 2 is set before section 0 although its address is higher. The map has to sort
        // the ranges itself, so a document that merely followed insertion order would fail the
        // order test.
        process->setSectionAtAddressRange(sections[2], QLRange<unsigned long>(0x7f0000002000ul, 0x100));
        process->setSectionAtAddressRange(sections[0], QLRange<unsigned long>(0x7f0000000000ul, 0x100));
        return process;
    }

    // Encodes the processes in vector order, each under the same key, which is the key read()
    // collects them by. With uniquing on, a repeated object may be written as a reference to its
    // first occurrence.
    static std::string write(const std::vector<boost::shared_ptr<QLProcess>>& processes, bool uniquing = false) {
        return qltest::WriteDocument(
            [&](QLArchiver& archiver) {
                for (const auto& process : processes) archiver.encodeObjectForKey(process.get(), "Process");
            },
            uniquing);
    }

    // Returns the processes in document order. An exception thrown while decoding passes through
    // to the caller, which the test of unequal counts depends on.
    static std::vector<boost::shared_ptr<QLProcess>> read(const std::string& document) {
        std::vector<boost::shared_ptr<QLProcess>> processes;
        qltest::ReadDocument(document,
                             [&](QLUnarchiver& unarchiver) { unarchiver.decodeObjectsForKey("Process", processes); });
        return processes;
    }

    // Compares the maps as a whole and prints both processes on failure, since a bare false would
    // not show which range differs.
    static void expectSameSections(const QLProcess& a, const QLProcess& b) {
        EXPECT_TRUE(a.sectionMap() == b.sectionMap()) << Text(a) << " and " << Text(b);
    }

    const QLModuleId& module = qltest::ModuleId("/usr/lib/libarchived.so");
    QLModule::Sections sections;
};

}  // namespace

TEST_F(ProcessArchiveTest, ElementsAreWrittenInOrderAndPassXmllint) {
    // The checks below query the document through xmllint, so without the tool there is nothing to
    // test.
    if (!qltest::missingXmllint().empty()) GTEST_SKIP() << qltest::missingXmllint();
    const std::string document = write({fullProcess()});
    ASSERT_TRUE(qltest::WellFormed(document));
    const char* const order[] = {"ProcessId",      "ParentProcessId", "Name",      "ExePath",
                                 "UserIdentifier", "Icons",           "StartTime", "ExitTime",
                                 "SectRangeMap",   "Properties",      "Arch"};
    // The count is checked as well as the names, because the loop stops at the eleventh element
    // and would not notice a twelfth.
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Process/*)"), "11");
    // XPath positions start at 1, so index 0 of the array is compared with the element at position
    // 1.
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(qltest::XPathString(document, "name(/Root/Process/*[" + std::to_string(i + 1) + "])"), order[i]);
    // The user id is written in hexadecimal: 1000 is 3 * 256 + 14 * 16 + 8, or 0x3e8.
    EXPECT_EQ(qltest::XPathString(document, "/Root/Process/UserIdentifier"), "0x3e8");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Process/Arch"), "i386");
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Process/Icons/IconData)"), "1");
    // Ranges in address order, each paired with its section's id.
    EXPECT_EQ(qltest::XPathString(document, "name(/Root/Process/SectRangeMap/*[1])"), "Ranges");
    EXPECT_EQ(qltest::XPathString(document, "name(/Root/Process/SectRangeMap/*[2])"), "Values");
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Process/SectRangeMap/Ranges/Range)"), "2");
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Process/SectRangeMap/Values/Value)"), "2");
    // This range was set second in fullProcess() and still comes first.
    EXPECT_EQ(qltest::XPathString(document, "/Root/Process/SectRangeMap/Ranges/Range[1]/Loc"), "0x7f0000000000");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Process/SectRangeMap/Ranges/Range[2]/Loc"), "0x7f0000002000");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Process/SectRangeMap/Ranges/Range[2]/Len"), "0x100");

    // Unknown user and no icons: all bits and an empty element.
    const std::string bare = write({MakeProcess(ProcessId(1201))});
    ASSERT_TRUE(qltest::WellFormed(bare));
    EXPECT_EQ(qltest::XPathString(bare, "/Root/Process/UserIdentifier"), "0xffffffff");
    EXPECT_EQ(qltest::XPathNumber(bare, "count(/Root/Process/Icons)"), "1");
    // Taken with the line before, this shows that the element is present but has no children; a
    // count of 0 children alone would also hold if the element were missing.
    EXPECT_EQ(qltest::XPathNumber(bare, "count(/Root/Process/Icons/*)"), "0");
    EXPECT_EQ(qltest::XPathNumber(bare, "count(/Root/Process/SectRangeMap/Ranges/*)"), "0");
    // The parent element is written even for a process that was given no parent here.
    EXPECT_EQ(qltest::XPathNumber(bare, "count(/Root/Process/ParentProcessId)"), "1");
}

TEST_F(ProcessArchiveTest, RoundTripKeepsEveryFieldWithAndWithoutObjectUniquing) {
    if (!qltest::missingXmllint().empty()) GTEST_SKIP() << qltest::missingXmllint();
    const boost::shared_ptr<KnownProcess> original = fullProcess();
    // A second process of another system that shares a section: with
    // uniquing its section id and its parent id are references.
    const boost::shared_ptr<KnownProcess> sibling(new KnownProcess(ProcessId(1300, 5000, OtherSystem()), "sib", ""));
    sibling->setParent(ProcessId(1));
    // The sibling maps section 0 at another address and with a shorter length than the first
    // process, so the section id is what the two maps have in common, not the range.
    sibling->setSectionAtAddressRange(sections[0], QLRange<unsigned long>(0x400000, 0x80));
    // Both forms of the document have to give back the same processes, so the same checks run on
    // each.
    for (bool uniquing : {false, true}) {
        const std::string document = write({original, sibling}, uniquing);
        ASSERT_TRUE(qltest::WellFormed(document));
        // Without this check the second pass could succeed on a document that holds no references
        // at all, and reading them would go untested.
        if (uniquing) {
            EXPECT_NE(qltest::XPathNumber(document, "count(//*[@objref])"), "0");
        }
        const std::vector<boost::shared_ptr<QLProcess>> back = read(document);
        ASSERT_EQ(back.size(), 2u);
        const QLProcess& p = *back[0];
        // Ids are compared by address, not by value: decoding has to arrive at the one unique
        // object for the id instead of making an equal copy.
        EXPECT_EQ(&p.processId(), &original->processId());
        EXPECT_EQ(&p.parentProcessId(), &ProcessId(1));
        EXPECT_EQ(p.name(), "archived");
        EXPECT_EQ(p.executablePath(), "/usr/bin/archived");
        EXPECT_EQ(p.userIdentifier(), 1000u);
        ASSERT_EQ(p.iconImageData().size(), 1u);
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(p.iconImageData()[0]->bytes()), p.iconImageData()[0]->size()),
            "icon-bytes");
        EXPECT_EQ(p.startTime(), original->startTime());
        EXPECT_EQ(p.exitTime(), original->exitTime());
        EXPECT_TRUE(p.properties() == original->properties());
        EXPECT_EQ(p.architecture(), QLArchitectureI386);
        expectSameSections(p, *original);
        EXPECT_EQ(&back[1]->processId(), &sibling->processId());
        EXPECT_EQ(&back[1]->parentProcessId(), &ProcessId(1));
        expectSameSections(*back[1], *sibling);
        // Written again, the document is the same.
        EXPECT_EQ(write({back[0]}), write({original}));
    }
}

TEST_F(ProcessArchiveTest, UnknownTimesRoundTrip) {
    const std::vector<boost::shared_ptr<QLProcess>> back = read(write({MakeProcess(ProcessId(1202))}));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0]->startTime().is_not_a_date_time());
    EXPECT_TRUE(back[0]->exitTime().is_not_a_date_time());
    // This is the value that stands in the archive as 0xffffffff when the user is not known.
    EXPECT_EQ(back[0]->userIdentifier(), 0xFFFFFFFFu);
    EXPECT_TRUE(back[0]->sectionMap().isEmpty());
}

TEST_F(ProcessArchiveTest, SectionsWhoseModuleComesLaterResolveOnFirstUse) {
    if (!qltest::missingXmllint().empty()) GTEST_SKIP() << qltest::missingXmllint();
    const boost::shared_ptr<KnownProcess> original = fullProcess();
    const std::string document = write({original});
    // The flush has to come after writing and before reading. The decoder then meets section ids
    // whose module is not registered and must keep them for later.
    QLModule::flushRegisteredModules();

    std::vector<boost::shared_ptr<QLProcess>> back = read(document);
    ASSERT_EQ(back.size(), 1u);
    QLProcess& process = *back[0];
    // Before the module exists: nothing resolves, and writing keeps the ids.
    EXPECT_TRUE(process.sectionMap().isEmpty());
    QLCallStack stack;
    // Each address lies 0x10 bytes into a mapped range, the first in section 0 and the second in
    // section 2.
    stack.setFrames(std::vector<uint64_t>{0x7f0000000010ul, 0x7f0000002010ul});
    stack.setSymbolSource(&process);
    QLRange<unsigned long> range;
    // This lookup fails, and the failure must not discard the waiting entries, since the lookup
    // after registration still needs them.
    EXPECT_FALSE(stack.frameAtIndex(0)->section(range));
    const std::string rewritten = write({back[0]});
    EXPECT_TRUE(qltest::WellFormed(rewritten));
    // The text is compared as a whole, so the waiting entries must keep their ranges, their ids
    // and their order.
    EXPECT_EQ(rewritten, document);

    // The module arrives: a frame resolves its section on the spot.
    registerModule();
    // The frame is asked before sectionMap() is called again, so its lookup cannot profit from
    // sections resolved by that call.
    EXPECT_EQ(stack.frameAtIndex(1)->section(range), sections[2]);
    EXPECT_EQ(range, QLRange<unsigned long>(0x7f0000002000ul, 0x100));
    expectSameSections(process, *original);
}

TEST_F(ProcessArchiveTest, EntriesSetAfterReadingWinOverSectionsStillWaiting) {
    const std::string document = write({fullProcess()});
    QLModule::flushRegisteredModules();
    std::vector<boost::shared_ptr<QLProcess>> back = read(document);
    ASSERT_EQ(back.size(), 1u);
    // Covers the middle of the waiting entry at 0x7f0000000000.
    back[0]->setSectionAtAddressRange(sections[1], QLRange<unsigned long>(0x7f0000000040ul, 0x40));
    // Registration comes after the new entry is set, so the waiting sections have to be fitted
    // around a range that is already taken.
    registerModule();
    std::vector<QLRange<unsigned long>> ranges;
    QLProcess::SectionMap::QLRangeMapValueVector values;
    // Ranges and values come out as two parallel vectors, in which equal positions belong
    // together.
    back[0]->sectionMap().SWIG_getRanges(ranges);
    back[0]->sectionMap().SWIG_getValues(values);
    // The waiting range of 0x100 bytes is cut by the new one at 0x40 to 0x80. What remains of
    // section 0 is 0x40 bytes in front and 0x80 bytes behind, while the entry of section 2 is
    // untouched.
    const std::vector<QLRange<unsigned long>> expected{
        QLRange<unsigned long>(0x7f0000000000ul, 0x40), QLRange<unsigned long>(0x7f0000000040ul, 0x40),
        QLRange<unsigned long>(0x7f0000000080ul, 0x80), QLRange<unsigned long>(0x7f0000002000ul, 0x100)};
    EXPECT_EQ(ranges, expected);
    // Section 0 appears twice, once for each remaining piece.
    EXPECT_EQ(values,
              (QLProcess::SectionMap::QLRangeMapValueVector{sections[0], sections[1], sections[0], sections[2]}));
}

TEST_F(ProcessArchiveTest, UnequalCountsOfRangesAndValuesAreRefused) {
    // The document is put together by hand because a section map always pairs a range with a value
    // and could not produce the mismatch. The elements keep the archive's order, so that reading
    // gets as far as the map.
    const std::string document = qltest::WriteDocument([&](QLArchiver& archiver) {
        archiver.beginElementWithName("Process");
        archiver.encodeObjectForKey(&ProcessId(1210), "ProcessId");
        archiver.encodeStringForKey("p", "Name");
        archiver.encodeStringForKey("", "ExePath");
        archiver.encodeStringForKey("0x0", "UserIdentifier");
        archiver.beginElementWithName("Icons");
        archiver.endElementWithName("Icons");
        archiver.encodeStringForKey("", "StartTime");
        archiver.encodeStringForKey("", "ExitTime");
        archiver.beginElementWithName("SectRangeMap");
        archiver.beginElementWithName("Ranges");
        const QLRange<unsigned long> a(0x1000, 0x10), b(0x2000, 0x10);
        archiver.encodeObjectForKey(&a, "Range");
        archiver.encodeObjectForKey(&b, "Range");
        archiver.endElementWithName("Ranges");
        archiver.beginElementWithName("Values");
        // One value against the two ranges above is the mismatch under test.
        archiver.encodeObjectForKey(&qltest::SectionId(module, 0), "Value");
        archiver.endElementWithName("Values");
        archiver.endElementWithName("SectRangeMap");
        archiver.endElementWithName("Process");
    });
    EXPECT_EQ(qltest::ThrownMessage([&] { read(document); }), "unequal number of values and ranges");
}

TEST_F(ProcessArchiveTest, OlderDocumentsWithCommandAndTimesRead) {
    const std::string document = qltest::WriteDocument([&](QLArchiver& archiver) {
        archiver.beginElementWithName("Process");
        archiver.encodeObjectForKey(&ProcessId(1220), "ProcessId");
        archiver.encodeStringForKey("old", "Name");
        archiver.encodeStringForKey("/bin/old", "ExePath");
        // The current form has no such element, nor the two time elements after ExitTime. The
        // reader has to pass over them and still find what follows.
        archiver.encodeStringForKey("old --flag", "Command");
        // Here the user id is decimal, whereas the current form writes 0x3e8; both have to read as
        // 1000.
        archiver.encodeStringForKey("1000", "UserIdentifier");
        archiver.beginElementWithName("Icons");
        archiver.endElementWithName("Icons");
        archiver.encodeTimeForKey(Time("2020-01-01 00:00:00"), "StartTime");
        // A default-constructed ptime is not_a_date_time, so this writes an unknown exit time.
        archiver.encodeTimeForKey(boost::posix_time::ptime(), "ExitTime");
        archiver.encodeStringForKey("12", "UserTime");
        archiver.encodeStringForKey("34", "SystemTime");
        archiver.beginElementWithName("SectRangeMap");
        archiver.beginElementWithName("Ranges");
        archiver.endElementWithName("Ranges");
        archiver.beginElementWithName("Values");
        archiver.endElementWithName("Values");
        archiver.endElementWithName("SectRangeMap");
        QLPropertyMap properties;
        archiver.encodeObjectForKey(&properties, "Properties");
        // Blanks around the name and capital letters must not keep the architecture from being
        // recognised.
        archiver.encodeStringForKey(" X86_64 ", "Arch");
        archiver.endElementWithName("Process");
    });
    const std::vector<boost::shared_ptr<QLProcess>> back = read(document);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->name(), "old");
    // The document has no parent element, so the process must refer to the shared invalid id,
    // again compared by address.
    EXPECT_EQ(&back[0]->parentProcessId(), &QLProcessId::invalidProcessId());
    EXPECT_EQ(back[0]->userIdentifier(), 1000u);
    EXPECT_EQ(back[0]->startTime(), Time("2020-01-01 00:00:00"));
    EXPECT_TRUE(back[0]->exitTime().is_not_a_date_time());
    EXPECT_EQ(back[0]->architecture(), QLArchitectureX86_64);
}
