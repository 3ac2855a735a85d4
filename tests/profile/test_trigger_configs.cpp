// The timer, CPU-event and trace configurations: defaults, summaries,
// equality by settings alone, copies that own their values, and the archived
// forms with the elements of older documents passed over.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "QLProfile/QLEventProfileConfig.h"
#include "QLProfile/QLSchedulerTraceConfig.h"
#include "QLProfile/QLSystemCallTraceConfig.h"
#include "QLProfile/QLTimeProfileConfig.h"

using namespace Quellora;
using ConfigTest::ReadObject;
using ConfigTest::WriteObject;

namespace {

// Takes whatever has a stream operator, so the same helper prints a configuration and a shared
// pointer to one.
template <class T>
std::string Summary(const T& config) {
    std::ostringstream os;
    os << config;
    return os.str();
}

// The arguments are identifier, display name and group. The tests below build further events with
// the same identifier but other names, to show that the identifier alone decides equality.
const QLPerfMonEventId Cycles = QLPerfMonEventId("cpu.cycles", "Cycles", "Built-In");
const QLPerfMonEventId Misses("cpu.last_level_cache_misses", "Last Level Cache Misses", "Built-In");

}  // namespace

// Follows a default configuration through its printed form, its archive and back, then shows which
// members equality looks at.
TEST(QLTimeProfileConfig, DefaultSummaryArchiveAndEquality) {
    const QLTimeProfileConfig config;
    EXPECT_EQ(Summary(config), "interval: 0.001");
    // A null pointer prints as nothing.
    EXPECT_EQ(Summary(boost::shared_ptr<QLTimeProfileConfig>()), "");
    const std::string document = WriteObject(config, "TimerConfig");
    // The checks of the XML itself need xmllint and are left out without it; the round trip after
    // the block runs either way.
    if (qltest::missingXmllint().empty()) {
        ASSERT_TRUE(qltest::WellFormed(document));
        // The list is compared in document order, so moving an element in the archive fails here
        // as well as dropping one.
        EXPECT_EQ(ConfigTest::ChildNames(document, "/Root/TimerConfig"),
                  (std::vector<std::string>{"Name", "Description", "Interval"}));
        EXPECT_EQ(qltest::XPathString(document, "/Root/TimerConfig/@majorVersion"), "0");
        EXPECT_EQ(qltest::XPathString(document, "/Root/TimerConfig/@minorVersion"), "1");
        EXPECT_EQ(qltest::XPathString(document, "/Root/TimerConfig/Name"), "Time Profile Config");
        EXPECT_EQ(qltest::XPathString(document, "/Root/TimerConfig/Interval"), "0.0010000000");
    }
    EXPECT_EQ(*ReadObject<QLTimeProfileConfig>(document, "TimerConfig"), config);

    // Differs from the default by 1e-13, and that is enough to be unequal: equality does not round
    // intervals this close together. The name is changed as well, so that the second comparison
    // can show it plays no part.
    QLTimeProfileConfig other(0.0010000000001);
    other.setName("renamed");
    EXPECT_NE(other, config);
    other.interval = 0.001;
    EXPECT_EQ(other, config) << "names never count";
}

// An unknown element between known ones must not disturb the read, whereas a missing Interval must
// be an error and not fall back to the default.
TEST(QLTimeProfileConfig, OlderElementIsSkippedAndIntervalIsRequired) {
    const std::string document = WriteObject(QLTimeProfileConfig(0.25), "TimerConfig");
    // The old element carries an attribute, a child and loose text, so passing over it means
    // consuming all of its content and not just one tag.
    const std::string withOld = ConfigTest::InsertAfter(
        document, "</Interval>", "<IntervalRandomization enabled=\"1\"><Any>1</Any>text</IntervalRandomization>");
    // 0.25 has an exact binary value, so plain equality is fine after the trip through text.
    EXPECT_EQ(ReadObject<QLTimeProfileConfig>(withOld, "TimerConfig")->interval, 0.25);
    // The message must name the missing element, which shows that the read failed for this reason
    // and not for another.
    EXPECT_NE(qltest::ThrownMessage([&] {
                  ReadObject<QLTimeProfileConfig>(ConfigTest::WithoutElement(document, "Interval"), "TimerConfig");
              }).find("Interval"),
              std::string::npos);
}

TEST(QLEventProfileConfig, SettersAndCounterSet) {
    QLEventProfileConfig config;
    EXPECT_TRUE(config.setTriggerEvent(Cycles, 1000));
    EXPECT_TRUE(config.setTriggerCount(5));
    EXPECT_EQ(config.triggerCount, 5u);
    EXPECT_EQ(config.triggerEvent.identifier(), "cpu.cycles");
    EXPECT_EQ(config.triggerEvent.name(), "Cycles");
    EXPECT_EQ(config.triggerEvent.group(), "Built-In");

    EXPECT_TRUE(config.addCounterEvent(Misses));
    // Adding an event whose identifier is already there returns true but changes nothing: the set
    // stays at one member, and the name checked below is still that of the first.
    EXPECT_TRUE(config.addCounterEvent(QLPerfMonEventId(Misses.identifier(), "renamed", "")));
    EXPECT_EQ(config.counterEvents.size(), 1u);
    EXPECT_EQ(config.counterEvents.begin()->name(), Misses.name());
    // The result is false here for an event that isn't in the set and again below for one that is,
    // so the size of the set is what shows whether something was removed.
    EXPECT_FALSE(config.removeCounterEvent(Cycles));
    EXPECT_EQ(config.counterEvents.size(), 1u);
    EXPECT_FALSE(config.removeCounterEvent(Misses));
    EXPECT_TRUE(config.counterEvents.empty());
}

// Builds two configurations that differ in everything equality should ignore, then changes one
// setting at a time to show that each of them counts.
TEST(QLEventProfileConfig, EqualityIsBySettings) {
    QLEventProfileConfig a(QLProcessor_CORE2), b(QLProcessor_CORE2);
    a.setTriggerEvent(Cycles, 100);
    b.setTriggerEvent(QLPerfMonEventId(Cycles.identifier(), "other name", "other group"), 100);
    a.addCounterEvent(Misses);
    a.addCounterEvent(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS);
    // The counters go in the opposite order from those of a, so equality can't depend on the order
    // of insertion.
    b.addCounterEvent(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS);
    b.addCounterEvent(Misses);
    b.setName("other");
    EXPECT_EQ(a, b);
    struct Change {
        const char* what;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*apply)(QLEventProfileConfig&);
    };
    const Change changes[] = {
        {"processor", [](QLEventProfileConfig& c) { c.processor = QLProcessor_CORE; }},
        {"trigger event", [](QLEventProfileConfig& c) { c.triggerEvent = Misses; }},
        {"trigger count", [](QLEventProfileConfig& c) { c.triggerCount = 101; }},
        {"counter added", [](QLEventProfileConfig& c) { c.addCounterEvent(Cycles); }},
        {"counter removed", [](QLEventProfileConfig& c) { c.removeCounterEvent(Misses); }},
    };
    for (const Change& change : changes) {
        // Starts afresh for each change, so the changes don't add up. It goes through the
        // constructor that takes a shared pointer, which has to carry the processor over.
        QLEventProfileConfig changed(
            boost::shared_ptr<QLEventProfileConfig>(new QLEventProfileConfig(QLProcessor_CORE2)));
        changed.setTriggerEvent(Cycles, 100);
        changed.addCounterEvent(Misses);
        changed.addCounterEvent(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS);
        // Proves the starting point equal to a; otherwise the inequality below could come from the
        // setup rather than from the change.
        ASSERT_EQ(changed, a);
        change.apply(changed);
        EXPECT_NE(changed, a) << change.what;
    }
}

TEST(QLEventProfileConfig, SummaryArchiveAndCopy) {
    const QLEventProfileConfig empty;
    // An event with no name and no group prints as " []", without the colon that otherwise joins
    // the two; this is why two blanks follow "triggerEvent:".
    EXPECT_EQ(Summary(empty),
              "cpu: " + ProcessorToPrettyString(QLProcessor_UNKNOWN) + " triggerEvent:  [] triggerCount: 0");
    const std::string emptyDocument = WriteObject(empty, "EventConfig");
    if (qltest::missingXmllint().empty()) {
        ASSERT_TRUE(qltest::WellFormed(emptyDocument));
        EXPECT_EQ(ConfigTest::ChildNames(emptyDocument, "/Root/EventConfig"),
                  (std::vector<std::string>{"Name", "Description", "Processor", "TriggerEventId", "TriggerCount",
                                            "CounterEventIds"}));
        EXPECT_EQ(qltest::XPathString(emptyDocument, "/Root/EventConfig/TriggerCount"), "0x0");
        // The CounterEventIds element is written even when the set is empty; ChildNames above
        // expects it too.
        EXPECT_EQ(qltest::XPathString(emptyDocument, "count(/Root/EventConfig/CounterEventIds/*)"), "0");
    }
    EXPECT_EQ(*ReadObject<QLEventProfileConfig>(emptyDocument, "EventConfig"), empty);

    boost::shared_ptr<QLEventProfileConfig> full(new QLEventProfileConfig(QLProcessor_CORE2));
    // 0x10000 is 65536: the summary prints the count in decimal, the archive in hexadecimal with a
    // 0x prefix, and reading has to accept that form.
    full->setTriggerEvent(Cycles, 0x10000);
    full->addCounterEvent(Misses);
    EXPECT_EQ(Summary(full), "cpu: " + ProcessorToPrettyString(QLProcessor_CORE2) +
                                 " triggerEvent: Built-In:Cycles [cpu.cycles] triggerCount: 65536 counterEvent: "
                                 "Built-In:Last Level Cache Misses [cpu.last_level_cache_misses]");
    const std::string document = WriteObject(*full, "EventConfig");
    if (qltest::missingXmllint().empty()) {
        ASSERT_TRUE(qltest::WellFormed(document));
        EXPECT_EQ(qltest::XPathString(document, "/Root/EventConfig/Processor"), ProcessorToString(QLProcessor_CORE2));
        EXPECT_EQ(qltest::XPathString(document, "/Root/EventConfig/TriggerEventId/Identifier"), "cpu.cycles");
        EXPECT_EQ(qltest::XPathString(document, "/Root/EventConfig/TriggerCount"), "0x10000");
        EXPECT_EQ(qltest::XPathString(document, "/Root/EventConfig/CounterEventIds/EventId/Group"), "Built-In");
    }
    const boost::shared_ptr<QLEventProfileConfig> back = ReadObject<QLEventProfileConfig>(document, "EventConfig");
    EXPECT_EQ(*back, *full);
    // Checked separately because equality compares events by identifier and would not notice a
    // lost name.
    EXPECT_EQ(back->triggerEvent.name(), "Cycles");

    // Duplicate EventId elements leave one member; other children of
    // CounterEventIds are passed over.
    const std::string ids =
        "<CounterEventIds><EventId><Identifier>a</Identifier><Name>1</Name><Group/></EventId>"
        "<EventId><Identifier>a</Identifier><Name>2</Name><Group/></EventId><Other/>"
        "</CounterEventIds>";
    // Puts the edited list back where the original stood, directly after TriggerCount, so the
    // document differs only in the list's contents.
    const std::string edited =
        ConfigTest::InsertAfter(ConfigTest::WithoutElement(document, "CounterEventIds"), "</TriggerCount>", ids);
    const boost::shared_ptr<QLEventProfileConfig> read = ReadObject<QLEventProfileConfig>(edited, "EventConfig");
    // Must hold before begin() is dereferenced on the next line.
    ASSERT_EQ(read->counterEvents.size(), 1u);
    // The first of the duplicates stays, as with addCounterEvent.
    EXPECT_EQ(read->counterEvents.begin()->name(), "1");

    // The copy is made from a shared pointer but must own its counters and trigger event: the
    // changes made to it below may not show in full.
    QLEventProfileConfig copy(full);
    EXPECT_EQ(copy, *full);
    copy.addCounterEvent(Cycles);
    copy.triggerEvent = Misses;
    EXPECT_EQ(full->counterEvents.size(), 1u);
    EXPECT_EQ(full->triggerEvent.identifier(), "cpu.cycles");
}

// Empty fixture that only carries the type, so that one test body runs for both trace
// configurations. They are expected to differ in nothing but their default name here.
template <class Trace>
class TraceConfigTest : public ::testing::Test {};
typedef ::testing::Types<QLSchedulerTraceConfig, QLSystemCallTraceConfig> TraceTypes;
TYPED_TEST_SUITE(TraceConfigTest, TraceTypes);

TYPED_TEST(TraceConfigTest, SwitchSummaryArchiveAndCopy) {
    const TypeParam fresh;
    // The sole expectation that depends on the type. A third type added to TraceTypes would be
    // given the system call name unless this choice is extended.
    const std::string expectedName =
        std::is_same<TypeParam, QLSchedulerTraceConfig>::value ? "Scheduler Trace Config" : "System Call Trace Config";
    EXPECT_EQ(fresh.name(), expectedName);
    EXPECT_FALSE(fresh.isEnabled());
    EXPECT_EQ(Summary(fresh), "disabled");
    const std::string document = WriteObject(fresh, "Trace");
    if (qltest::missingXmllint().empty()) {
        ASSERT_TRUE(qltest::WellFormed(document));
        EXPECT_EQ(ConfigTest::ChildNames(document, "/Root/Trace"),
                  (std::vector<std::string>{"Name", "Description", "Enable"}));
        EXPECT_EQ(qltest::XPathString(document, "/Root/Trace/@majorVersion"), "0");
        EXPECT_EQ(qltest::XPathString(document, "/Root/Trace/@minorVersion"), "1");
        EXPECT_EQ(qltest::XPathString(document, "/Root/Trace/Name"), expectedName);
        EXPECT_EQ(qltest::XPathString(document, "/Root/Trace/Description"), "");
        EXPECT_EQ(qltest::XPathString(document, "/Root/Trace/Enable"), "false");
    }
    // "true" is recognised in capitals too, and "1" also counts. Other text, such as "yes" or an
    // empty element, reads as disabled and raises no error.
    const struct {
        const char* text;
        bool enabled;
    } cases[] = {{"true", true}, {"TRUE", true}, {"1", true}, {"yes", false}, {"false", false}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(ReadObject<TypeParam>(ConfigTest::WithText(document, "Enable", c.text), "Trace")->isEnabled(),
                  c.enabled)
            << c.text;
    // All three elements are required, even though Description is empty by default: an empty
    // element is fine, a missing one is an error that names it.
    for (const char* key : {"Name", "Description", "Enable"})
        EXPECT_NE(qltest::ThrownMessage([&] {
                      ReadObject<TypeParam>(ConfigTest::WithoutElement(document, key), "Trace");
                  }).find(key),
                  std::string::npos)
            << key;

    boost::shared_ptr<TypeParam> source(new TypeParam());
    source->setEnabled(true);
    TypeParam renamed;
    renamed.setName("other");
    renamed.setEnabled(true);
    // Equal despite the other name, because only the switch is compared.
    EXPECT_EQ(renamed, *source);
    TypeParam copy(source);
    EXPECT_TRUE(copy.isEnabled());
    EXPECT_EQ(Summary(copy), "enabled");
    // Turning off the copy must leave the source enabled, which shows that the two share no state;
    // the inequality below then rests on the switch alone.
    copy.setEnabled(false);
    EXPECT_TRUE(source->isEnabled());
    EXPECT_NE(copy, *source);
}
