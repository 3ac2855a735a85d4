// Native events and event lists: equality, descriptions, lookups by
// position and id, the archived form (xmllint), documents without the
// optional elements, identity attributes, numbers in any base or out of
// range, and broken documents, every truncation included.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "QLProfile/QLPerfMonEventListLinux.h"

using namespace Quellora;

namespace {

// Events and lists are held by shared pointer, so comparing two EventPtr values asks for the same
// object, while comparing what they point to asks for equal fields. The tests below use both.
typedef boost::shared_ptr<QLPerfMonEventLinux> EventPtr;
typedef boost::shared_ptr<QLPerfMonEventListLinux> ListPtr;

// The call stack minimum is ten times minCount, 20000 for the default 2000. Keeping the two apart
// lets a test tell a stored MinCountCallStack from one that fell back to MinCount.
EventPtr Event(const std::string& identifier, uint32_t counterSelect, uint32_t eventSelect, uint64_t minCount = 2000,
               uint64_t maxCount = QLPerfMonEventLinux::DefaultMaxCount) {
    return EventPtr(new QLPerfMonEventLinux(QLPerfMonEventId(identifier, "Name of " + identifier, "Group"),
                                            counterSelect, eventSelect, 0x1, 0x41, minCount, minCount * 10, maxCount));
}

// Tests address these events by position and expect unique identifiers, so adding, removing or
// reordering events here changes their expected indexes and counts.
ListPtr SampleList() {
    ListPtr list(new QLPerfMonEventListLinux(QLProcessor_CORE2, 2));
    list->addEvent(Event("cpu.cycles", 0x3, 0x3c));
    // 0xffffffffff needs 40 bits, so a maximum count cut to 32 bits on its way through the archive
    // would show.
    list->addEvent(Event("cpu.instructions_completed", 0x3, 0xc0, 6000, 0xffffffffffull));
    // The identifier holds a two-byte UTF-8 character and characters that XML must escape. The
    // letter after \xa9 must not be a hex digit, or it would become part of the escape.
    list->addEvent(Event("vendor.\xc3\xa9v<&>", 0xf, 0x2e));
    return list;
}

// The element name must match the one given to WriteObject, since both sides look for the same
// outer element.
ListPtr ReadList(const std::string& document) {
    return ConfigTest::ReadObject<QLPerfMonEventListLinux>(document, "EventList");
}

// Streams the pointer and not the list, so that a null list can be passed too; it yields an empty
// string.
std::string Text(const ListPtr& list) {
    std::ostringstream os;
    os << list;
    return os.str();
}

void ExpectSameList(const QLPerfMonEventListLinux& a, const QLPerfMonEventListLinux& b) {
    EXPECT_EQ(a.processor(), b.processor());
    EXPECT_EQ(a.numberOfCounters(), b.numberOfCounters());
    // The assertion leaves this function when the sizes differ, which keeps the loop from indexing
    // past the end of b. The calling test carries on.
    ASSERT_EQ(a.events().size(), b.events().size());
    for (std::size_t i = 0; i < a.events().size(); ++i) {
        EXPECT_EQ(*a.events()[i], *b.events()[i]) << i;
        // Names are compared separately because event equality ignores them; a name lost in the
        // archive would otherwise go unnoticed.
        EXPECT_EQ(a.events()[i]->id().name(), b.events()[i]->id().name());
    }
}

}  // namespace

TEST(QLPerfMonEventLinux, DefaultsEqualityAndDescription) {
    // NULL_EVENT points to a real object that equals a default-constructed event, so it can be
    // dereferenced, unlike an empty EventPtr.
    const QLPerfMonEventLinux& null = *QLPerfMonEventLinux::NULL_EVENT;
    EXPECT_EQ(null.id(), QLPerfMonEventId::EVENT_ID_NULL);
    EXPECT_EQ(null.maxCount(), 4294967295u);
    EXPECT_EQ(null, QLPerfMonEventLinux());

    const EventPtr event(
        new QLPerfMonEventLinux(QLPerfMonEventId::EVENT_ID_CPU_CYCLES, 0xf, 0x3c, 0, 0x4f, 1000, 20000, 4294967295u));
    std::ostringstream os;
    os << event;
    // After the name and identifier come counter select, event select, mux select and unit mask as
    // eight-digit hex, then minimum, call stack minimum and maximum in decimal.
    EXPECT_EQ(os.str(),
              "Built-In:Cycles [cpu.cycles] - 0x0000000f:0x0000003c:0x00000000:0x0000004f:1000:20000:4294967295");
    std::ostringstream none;
    none << EventPtr();
    EXPECT_EQ(none.str(), "");

    struct Change {
        const char* what;
        QLPerfMonEventLinux event;
    };
    // Same identifier as the event above but another name and group, so each row built from it
    // differs from that event in one field that counts.
    const QLPerfMonEventId renamed("cpu.cycles", "other", "other");
    // Rows that omit the last argument get the default maximum, 4294967295, which is what the
    // event was given explicitly.
    const Change changes[] = {
        {"id",
         QLPerfMonEventLinux(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS, 0xf, 0x3c, 0, 0x4f, 1000, 20000)},
        {"counter select", QLPerfMonEventLinux(renamed, 0x7, 0x3c, 0, 0x4f, 1000, 20000)},
        {"event select", QLPerfMonEventLinux(renamed, 0xf, 0x3d, 0, 0x4f, 1000, 20000)},
        {"mux select", QLPerfMonEventLinux(renamed, 0xf, 0x3c, 1, 0x4f, 1000, 20000)},
        {"unit mask", QLPerfMonEventLinux(renamed, 0xf, 0x3c, 0, 0x4e, 1000, 20000)},
        {"min count", QLPerfMonEventLinux(renamed, 0xf, 0x3c, 0, 0x4f, 1001, 20000)},
        {"min count call stack", QLPerfMonEventLinux(renamed, 0xf, 0x3c, 0, 0x4f, 1000, 20001)},
        {"max count", QLPerfMonEventLinux(renamed, 0xf, 0x3c, 0, 0x4f, 1000, 20000, 5)},
    };
    // This is the control for the loop below: if names counted, the rows using the renamed id
    // would differ for that reason alone and prove nothing about their own field.
    EXPECT_EQ(QLPerfMonEventLinux(renamed, 0xf, 0x3c, 0, 0x4f, 1000, 20000), *event) << "names do not count";
    for (const Change& change : changes) EXPECT_NE(change.event, *event) << change.what;
}

TEST(QLPerfMonEventListLinux, LookupsAndDescription) {
    const ListPtr list = SampleList();
    EXPECT_EQ(list->eventAtIndex(1)->id().identifier(), "cpu.instructions_completed");
    // Three events occupy indexes 0 to 2, so 3 is the first position past the end. It and the
    // largest unsigned long both give an empty pointer, not an exception.
    EXPECT_FALSE(list->eventAtIndex(3));
    EXPECT_FALSE(list->eventAtIndex(~0ul));
    // The id is built with an empty name and group, so the lookup has to match on the identifier
    // alone, and it returns the listed object itself.
    EXPECT_EQ(list->eventWithIdentifier(QLPerfMonEventId("cpu.cycles", "", "")), list->events()[0]);
    EXPECT_FALSE(list->eventWithIdentifier(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS));

    // A later event of an equal id wins the lookup; both stay listed.
    const EventPtr later = Event("cpu.cycles", 0x1, 0x99);
    list->addEvent(later);
    EXPECT_EQ(list->events().size(), 4u);
    EXPECT_EQ(list->eventWithIdentifier(QLPerfMonEventId::EVENT_ID_CPU_CYCLES), later);

    const ListPtr empty(new QLPerfMonEventListLinux(QLProcessor_CORE2, 4, "built here"));
    // An empty list prints its header line and nothing more.
    EXPECT_EQ(Text(empty), "Event List for " + ProcessorToPrettyString(QLProcessor_CORE2) + " - 4 PMCs - 0 Events\n");
    EXPECT_EQ(empty->text(), "built here");
    std::ostringstream first;
    first << list->events()[0];
    const std::string text = Text(list);
    // Cutting the text before "Event #1" leaves the header and the first event, which can be
    // compared exactly. Numbering starts at 0, so the last of four events is #3.
    EXPECT_EQ(text.substr(0, text.find("Event #1")), "Event List for " + ProcessorToPrettyString(QLProcessor_CORE2) +
                                                         " - 2 PMCs - 4 Events\nEvent #0\n" + first.str() + "\n");
    EXPECT_NE(text.find("Event #3\n"), std::string::npos);
    EXPECT_EQ(Text(ListPtr()), "");
}

TEST(QLPerfMonEventListLinux, ArchivesAndReadsBack) {
    const ListPtr list = SampleList();
    const std::string document = ConfigTest::WriteObject(*list, "EventList", true);
    // The XPath checks need xmllint; the read-back after this block runs with or without it.
    if (qltest::missingXmllint().empty()) {
        ASSERT_TRUE(qltest::WellFormed(document));
        EXPECT_EQ(ConfigTest::ChildNames(document, "/Root/EventList"),
                  (std::vector<std::string>{"Processor", "NumberOfCounters", "Events"}));
        EXPECT_EQ(ConfigTest::ChildNames(document, "/Root/EventList/Events/Event[1]"),
                  (std::vector<std::string>{"Identifier", "CounterSelect", "EventSelect", "MuxSelect", "UnitMaskSelect",
                                            "MinCount", "MinCountCallStack", "MaxCount"}));
        EXPECT_EQ(qltest::XPathString(document, "/Root/EventList/Processor"), ProcessorToString(QLProcessor_CORE2));
        EXPECT_EQ(qltest::XPathString(document, "/Root/EventList/NumberOfCounters"), "0x2");
        EXPECT_EQ(qltest::XPathString(document, "count(/Root/EventList/Events/Event)"), "3");
        // Events are written out in place, with no identity attributes, although the reader
        // accepts them.
        EXPECT_EQ(qltest::XPathString(document, "count(//@objid) + count(//@objref)"), "0");
        EXPECT_EQ(qltest::XPathString(document, "/Root/EventList/Events/Event[2]/MaxCount"), "0xffffffffff");
        EXPECT_EQ(qltest::XPathString(document, "/Root/EventList/Events/Event[1]/EventSelect"), "0x3c");
        EXPECT_EQ(qltest::XPathString(document, "/Root/EventList/Events/Event[3]/Identifier/Name"),
                  "Name of vendor.\xc3\xa9v<&>");
    }
    const ListPtr back = ReadList(document);
    ExpectSameList(*back, *list);
    // Reading must fill the lookup by identifier as well as the ordered list.
    EXPECT_EQ(back->eventWithIdentifier(QLPerfMonEventId::EVENT_ID_CPU_CYCLES), back->events()[0]);
}

TEST(QLPerfMonEventListLinux, OptionalElementsDuplicatesAndIdentity) {
    const ListPtr list = SampleList();
    std::string document = ConfigTest::WriteObject(*list, "EventList");
    // Without MinCountCallStack the minimum serves; without MaxCount the
    // 32-bit default stays.
    const std::string bare =
        ConfigTest::WithoutElement(ConfigTest::WithoutElement(document, "MinCountCallStack"), "MaxCount");
    const ListPtr fromBare = ReadList(bare);
    // The written value was 20000, so equality with the minimum of 2000 can come only from the
    // fallback.
    EXPECT_EQ(fromBare->events()[0]->minCountCallStack(), fromBare->events()[0]->minCount());
    EXPECT_EQ(fromBare->events()[0]->maxCount(), 4294967295u);
    EXPECT_EQ(fromBare->events()[1]->maxCount(), 0xffffffffffull) << "the second event keeps its elements";

    // Two events of one id: both listed, the later one found; identity
    // attributes are accepted on Event and the outer element.
    const std::size_t at = document.find("<Event>");
    // The 8 is the length of "</Event>", so the copy includes its closing tag.
    const std::string firstEvent = document.substr(at, document.find("</Event>", at) + 8 - at);
    std::string twice = ConfigTest::InsertAfter(document, "</Event>", firstEvent);
    // The search starts at the first closing tag and so lands in the inserted copy, at index 1.
    // The 31 below is the length of the text being replaced; the new event select tells the copy
    // from the original.
    const std::size_t second = twice.find("<EventSelect>0x3c</EventSelect>", twice.find("</Event>"));
    twice.replace(second, 31, "<EventSelect>0x77</EventSelect>");
    const ListPtr fromTwice = ReadList(twice);
    ASSERT_EQ(fromTwice->events().size(), 4u);
    EXPECT_EQ(fromTwice->eventWithIdentifier(QLPerfMonEventId::EVENT_ID_CPU_CYCLES), fromTwice->events()[1]);
    EXPECT_EQ(fromTwice->events()[1]->eventSelect(), 0x77u);

    std::string identified = document;
    identified.replace(identified.find("<EventList"), 10, "<EventList objid=\"1\"");
    // The closing bracket in "<Event>" keeps the search from stopping at "<EventList" or
    // "<Events>".
    identified.replace(identified.find("<Event>"), 7, "<Event objid=\"2\">");
    // The reference goes in right after the event carrying objid 2, so it is read as index 1 and
    // follows the object it names.
    identified = ConfigTest::InsertAfter(identified, "</Event>", "<Event objref=\"2\"/>");
    const ListPtr fromIdentified = ReadList(identified);
    ASSERT_EQ(fromIdentified->events().size(), 4u);
    EXPECT_EQ(fromIdentified->events()[0], fromIdentified->events()[1]) << "objref names the same object";

    // No element carries objid 7, so reading must fail with a message that mentions objref.
    std::string dangling = ConfigTest::InsertAfter(document, "</Event>", "<Event objref=\"7\"/>");
    EXPECT_NE(qltest::ThrownMessage([&] { ReadList(dangling); }).find("objref"), std::string::npos);
}

TEST(QLPerfMonEventListLinux, NumbersInAnyBaseAndOutOfRange) {
    const std::string document = ConfigTest::WriteObject(*SampleList(), "EventList");
    // Numbers are read leniently: a 0x or 0 prefix picks the base, trailing text is ignored, and
    // text without digits gives 0. The 32-bit fields keep the low bits, so 0x100000004 becomes 4.
    // A number beyond 64 bits sticks at UINT64_MAX, as MinCount shows, and its low 32 bits are
    // 0xffffffff, as EventSelect shows.
    const struct {
        const char* key;
        const char* text;
        uint64_t value;
    } cases[] = {
        {"NumberOfCounters", "4", 4},
        {"NumberOfCounters", "0x100000004", 4},
        {"NumberOfCounters", "garbage", 0},
        {"CounterSelect", "0x1ffffffff", 0xffffffffu},
        {"EventSelect", "99999999999999999999999", 0xffffffffu},
        {"MuxSelect", "017", 15},
        {"UnitMaskSelect", "7 trailing", 7},
        {"MinCount", "123456789012", 123456789012ull},
        {"MinCount", "0x10000000000000000", UINT64_MAX},
        {"MaxCount", "", 0},
    };
    // Each case alters the first element of that name, which is why the event fields are read from
    // events()[0].
    for (const auto& c : cases) {
        const ListPtr list = ReadList(ConfigTest::WithText(document, c.key, c.text));
        const QLPerfMonEventLinux& e = *list->events()[0];
        const std::string key = c.key;
        // The key is a std::string so that == compares characters and not pointers. Any unlisted
        // key falls through to maxCount, so a new kind of case needs its own branch.
        const uint64_t value = key == "NumberOfCounters" ? list->numberOfCounters()
                               : key == "CounterSelect"  ? e.counterSelect()
                               : key == "EventSelect"    ? e.eventSelect()
                               : key == "MuxSelect"      ? e.muxSelect()
                               : key == "UnitMaskSelect" ? e.unitMaskSelect()
                               : key == "MinCount"       ? e.minCount()
                                                         : e.maxCount();
        EXPECT_EQ(value, c.value) << c.key << " " << c.text;
    }
}

TEST(QLPerfMonEventListLinux, BrokenDocumentsFail) {
    const std::string document = ConfigTest::WriteObject(*SampleList(), "EventList");
    // MinCountCallStack and MaxCount are absent because a document may omit them. For the rest,
    // the error must name the missing element, including Group, which is nested inside Identifier.
    for (const char* key : {"Processor", "NumberOfCounters", "Events", "Identifier", "CounterSelect", "EventSelect",
                            "MuxSelect", "UnitMaskSelect", "MinCount", "Group"}) {
        const std::string message = qltest::ThrownMessage([&] { ReadList(ConfigTest::WithoutElement(document, key)); });
        EXPECT_NE(message.find(key), std::string::npos) << key << ": " << message;
    }
    ConfigTest::ExpectEveryTruncationFails(document, [](const std::string& text) { ReadList(text); });
}
