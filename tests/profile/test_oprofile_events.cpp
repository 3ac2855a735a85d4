// The oprofile driver's event description files: the line grammar of both
// kinds of file, includes, the records and the native event list built from
// them with the built-in events, compared with grep -P over the same files;
// the debug switch's output; bad input (an include cycle, a missing include, lines of no pattern,
// numbers beyond 32 bits) with the exact log entries and results.
#include <sys/stat.h>

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "OprofileEventFiles.h"
#include "QLProfile/QLProfileDriverLinuxOprofile.h"
#include "QLTestSupport.h"

using namespace Quellora;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

typedef QLProfileDriverLinuxOprofile Oprofile;

// The driver over no control directory, with the counter count of a case.
class Driver : public QLProfileDriverLinuxOprofile {
public:
    explicit Driver(uint64_t pmcs = 4)
        : QLProfileDriverLinuxOprofile(QL_PROFILE_DRIVER_ID_LINUX_OPROFILE, "/nonexistent") {
        // The case's counter count replaces whatever the base constructor left, so the results do
        // not depend on the processor of the machine running the test.
        setPmcCount(pmcs);
    }
};

// Keeps one id per name for the life of the process. emplace leaves an existing entry alone, and a
// std::map does not move its elements on later insertions, so references handed out earlier stay
// valid.
const QLPerfMonEventId& hardware(const std::string& name) {
    static std::map<std::string, QLPerfMonEventId> ids;
    return ids.emplace(name, QLPerfMonEventId(name, name, "Hardware")).first->second;
}

// Each test writes its own copy of the description files into a fresh temporary directory, so a
// test may add types of its own without affecting the others.
class OprofileEventsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test parses a half-written set
    // of files.
    void SetUp() override { ASSERT_TRUE(oprofilefiles::write(dir_.path())); }
    // The layout the driver reads is directory, processor type, then "events" or "unit_masks". A
    // type may contain a slash itself, as in "x86-64/common".
    std::string path(const std::string& type, const std::string& file) const {
        return dir_.path() + "/" + type + "/" + file;
    }
    qltest::TempDir dir_;
};

TEST_F(OprofileEventsTest, EventListOfTheMainType) {
    Driver driver;
    std::string log;
    bool loaded = false;
    // The load runs inside the capture but is asserted after it, so that a failure can print the
    // log and the warnings can be examined at the end of the test.
    log = qltest::LogCapture::during([&] { loaded = driver._loadEvents(dir_.path(), oprofilefiles::mainType()); });
    ASSERT_TRUE(loaded) << log;
    const QLPerfMonEventListLinux& list = *driver.nativeEventList();
    struct Expected {
        const char* name;
        uint32_t counters, event, unitMask;
        uint64_t minCount, minCountCallStack;
    };
    // The rows are in list order. Counters are a bit mask: 0xb is counters 0, 1 and 3, and 0x5 is
    // counters 0 and 2. The last column is the minimum as the file gives it, and the one before it
    // is a tenth of that in whole numbers: 6000 gives 600, 5 gives 0, and 99999999999 gives
    // 9999999999, which also shows that counts are kept in 64 bits.
    const std::vector<Expected> expected = {
        {"CPU_CLK_UNHALTED", 0xf, 0x3c, 0x0, 600, 6000},  {"INST_RETIRED", 0xb, 0xc0, 0x0, 0, 5},
        {"LLC_MISSES", 0x3, 0x2e, 0x41, 600, 6000},       {"BR_INST_RETIRED", 0x3, 0xc4, 0x0, 50, 500},
        {"CPU_CLK", 0xf, 0x76, 0x0, 300, 3000},           {"NO_MASK", 0x2, 0x40, 0x0, 10, 100},
        {"BIG", 0x5, 0xc5, 0x0, 9999999999, 99999999999},
    };
    // Must be fatal: the loop below indexes the list by the position of the expected row, and a
    // shorter list would be read past its end.
    ASSERT_EQ(list.events().size(), expected.size()) << list.events().size();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QLPerfMonEventLinux& e = *list.events()[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(e.id(), hardware(expected[i].name));
        EXPECT_EQ(e.id().name(), expected[i].name);
        EXPECT_EQ(e.id().group(), "Hardware");
        EXPECT_EQ(e.counterSelect(), expected[i].counters);
        EXPECT_EQ(e.eventSelect(), expected[i].event);
        EXPECT_EQ(e.muxSelect(), 0u);
        // LLC_MISSES names two unit masks, llc (default 0x41) and then moesi (default 0x1f). The
        // expected 0x41 is the default of llc alone; combining both would give 0x5f.
        EXPECT_EQ(e.unitMaskSelect(), expected[i].unitMask);
        EXPECT_EQ(e.minCount(), expected[i].minCount);
        EXPECT_EQ(e.minCountCallStack(), expected[i].minCountCallStack);
        // The upper limit is the full 32-bit range for every event, whatever its minimum.
        EXPECT_EQ(e.maxCount(), 0xffffffffu);
    }
    // The first of two equal names stays; the later name of a built-in
    // event wins its slot; an event the files lack leaves its slot empty.
    EXPECT_EQ(list.eventWithIdentifier(hardware("CPU_CLK_UNHALTED"))->eventSelect(), 0x3cu);
    // CPU_CLK_UNHALTED is in the native list too, yet the cycles slot holds CPU_CLK: one slot can
    // be claimed by more than one event name.
    EXPECT_EQ(driver.builtInEvent(QLPerfMonEventId::EVENT_ID_CPU_CYCLES)->id(), hardware("CPU_CLK"));
    EXPECT_EQ(driver.builtInEvent(QLPerfMonEventId::EVENT_ID_CPU_INSTRUCTIONS_COMPLETED)->id(),
              hardware("INST_RETIRED"));
    EXPECT_EQ(driver.builtInEvent(QLPerfMonEventId::EVENT_ID_CPU_LAST_LEVEL_CACHE_MISSES)->id(),
              hardware("LLC_MISSES"));
    EXPECT_EQ(driver.builtInEvent(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS)->id(),
              hardware("BR_INST_RETIRED"));
    EXPECT_FALSE(driver.builtInEvent(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS));
    // The event ids: four built-in ones and every native event.
    EXPECT_EQ(driver.events().size(), 4u + expected.size());
    EXPECT_EQ(driver.events().count(QLPerfMonEventId::EVENT_ID_CPU_CYCLES), 1u);
    // An empty slot also keeps its id out of the set of event ids, which is why four built-in ids
    // are counted above and not five.
    EXPECT_EQ(driver.events().count(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS), 0u);

    // An unknown or absent unit mask costs a warning, not the event: CPU_CLK and NO_MASK are both
    // in the list above with unit mask 0, and the load succeeds.
    EXPECT_TRUE(contains(log, "WARNING: [oprofile] event 'CPU_CLK' unit mask 'nosuch' not recognized")) << log;
    EXPECT_TRUE(contains(log, "WARNING: [oprofile] event 'NO_MASK has on unit mask")) << log;
    EXPECT_FALSE(contains(log, "ERROR")) << log;
}

// grep -P with the same patterns over the same files counts the same events
// (equal names once) and unit-mask definitions, for both processor types.
TEST_F(OprofileEventsTest, CountsEqualGrep) {
    QLTEST_SKIP_IF(qltest::missingTool("grep", "grep"));
    const std::string shared = path(oprofilefiles::sharedType(), "events");
    // grep does not follow include lines, so each type is paired with the files whose event lines
    // its includes bring in.
    const std::vector<std::tuple<std::string, std::vector<std::string>>> types = {
        {oprofilefiles::mainType(), {path(oprofilefiles::mainType(), "events"), shared}},
        {oprofilefiles::includingType(), {shared}},
    };
    for (const auto& t : types) {
        SCOPED_TRACE(std::get<0>(t));
        std::vector<std::string> grep = {"grep", "-hP", oprofilefiles::eventPattern()};
        for (const std::string& file : std::get<1>(t)) grep.push_back(file);
        const qltest::CommandResult r = qltest::runCommand(grep);
        // grep exits with 0 only if some line matched, so an empty result cannot pass as
        // agreement.
        ASSERT_EQ(r.status, 0) << r.err;
        std::set<std::string> names;
        for (const std::string& line : qltest::lines(r.out)) {
            // Skips the five characters of "name:" and takes the text up to the next blank, so
            // "name:LLC_MISSES : Last level" yields LLC_MISSES. Each line here matched the event
            // pattern, so the field is expected to be present.
            const std::size_t at = line.find("name:") + 5;
            names.insert(line.substr(at, line.find_first_of(" \t", at) - at));
        }
        Driver driver;
        qltest::LogCapture capture;
        ASSERT_TRUE(driver._loadEvents(dir_.path(), std::get<0>(t)));
        // The size is compared as well as the set below, because a name listed twice by the driver
        // would vanish in the set.
        EXPECT_EQ(driver.nativeEventList()->events().size(), names.size());
        std::set<std::string> ours;
        for (const auto& event : driver.nativeEventList()->events()) ours.insert(event->id().identifier());
        EXPECT_EQ(ours, names);

        std::vector<Oprofile::OprofileUnitMask> masks;
        ASSERT_TRUE(driver._parseUnitMasksFile(dir_.path(), std::get<0>(t), masks));
        const qltest::CommandResult c =
            qltest::runCommand({"grep", "-chP", oprofilefiles::unitMaskPattern(), path(std::get<0>(t), "unit_masks"),
                                path(oprofilefiles::sharedType(), "unit_masks")});
        // With -c and -h grep prints one bare count per file, so the counts are added up. For the
        // main type that is one definition (llc) in its own file and two (zero and moesi) in the
        // shared one, three in all. Unlike event names, definitions are not reduced to distinct
        // names first.
        std::size_t definitions = 0;
        for (const std::string& n : qltest::lines(c.out)) definitions += std::stoul(n);
        EXPECT_EQ(masks.size(), definitions);
    }
}

TEST_F(OprofileEventsTest, UnitMaskRecords) {
    Driver driver;
    std::vector<Oprofile::OprofileUnitMask> masks;
    ASSERT_TRUE(driver._parseUnitMasksFile(dir_.path(), oprofilefiles::mainType(), masks));
    // The included definitions come before the one the include stood in;
    // the value before any definition is dropped.
    ASSERT_EQ(masks.size(), 3u);
    EXPECT_EQ(masks[0].name, "zero");
    EXPECT_EQ(masks[1].name, "moesi");
    EXPECT_EQ(masks[1].type, "bitmask");
    EXPECT_EQ(masks[1].defaultValue, 0x1fu);
    // Fatal for the same reason as the other size checks here: the next lines index the values.
    ASSERT_EQ(masks[1].values.size(), 2u);
    EXPECT_EQ(masks[1].values[1].value, 0x08u);
    EXPECT_EQ(masks[1].values[1].description, "(O)wner cache state");
    EXPECT_EQ(masks[2].name, "llc");
    EXPECT_EQ(masks[2].defaultValue, 0x41u);
    // The include that stood inside llc did not cost it its values: both are attached to llc and
    // not to an included definition.
    ASSERT_EQ(masks[2].values.size(), 2u);
    EXPECT_EQ(masks[2].values[1].value, 0x4fu);
}

TEST(OprofileEventLines, GrammarEdgeCases) {
    // One line of an events file and what it should yield. The fields after the flag count only
    // when the line is an event; pmcs is the number of counters that "counters:cpuid" stands for.
    struct Case {
        const char* line;
        uint64_t pmcs;
        bool event;
        uint32_t counterMask, select;
        uint64_t minimum;
        const char* name;
    };
    // "cpuid" sets one bit per counter: 4 gives 0xf, 0 gives none, and 32 or more gives all 32
    // bits. In a list, 31 sets the top bit while 32 and larger numbers are dropped, and so are
    // empty pieces, so ",,2,," is 0x4. A minimum with a leading zero is octal, so 010 is 8.
    // Numbers too large for their field stop at its maximum. The rejected lines lack a required
    // form: the 0x prefix, an unsigned minimum, a blank before the last colon or a numeric filter.
    const std::vector<Case> cases = {
        {"event:0x3c counters:0,1,3 um:zero minimum:6000 name:A : a", 4, true, 0xb, 0x3c, 6000, "A"},
        {"event:0x3c counters:cpuid um:zero minimum:6000 name:A : a", 4, true, 0xf, 0x3c, 6000, "A"},
        {"event:0x3c counters:cpuid um:zero minimum:6000 name:A : a", 0, true, 0x0, 0x3c, 6000, "A"},
        {"event:0x3c counters:cpuid um:zero minimum:6000 name:A : a", 32, true, 0xffffffff, 0x3c, 6000, "A"},
        {"event:0x3c counters:cpuid um:zero minimum:6000 name:A : a", 40, true, 0xffffffff, 0x3c, 6000, "A"},
        {"event:0x3c counters:31,32,99999999999999999999 um:zero minimum:1 name:A : a", 4, true, 0x80000000, 0x3c, 1,
         "A"},
        {"event:0X3C counters:,,2,, um:zero minimum:1 name:A :", 4, true, 0x4, 0x3c, 1, "A"},
        {"\t event:0x1 counters:0 um:z minimum:010 filter:7 name:A :   spaced  ", 4, true, 0x1, 0x1, 8, "A"},
        {"event:0xffffffffffffffffffff counters:0 um:z minimum:99999999999999999999999 name:A : a", 4, true, 0x1,
         0xffffffff, UINT64_MAX, "A"},
        {"#event:0x3c counters:0 um:zero minimum:1 name:A : a", 4, false, 0, 0, 0, ""},
        {"event:3c counters:0 um:zero minimum:1 name:A : a", 4, false, 0, 0, 0, ""},
        {"event:0x3c counters:0 um:zero minimum:-1 name:A : a", 4, false, 0, 0, 0, ""},
        {"event:0x3c counters:0 um:zero minimum:1 name:A: a", 4, false, 0, 0, 0, ""},
        {"event:0x3c counters:0 um:zero minimum:1 filter:x name:A : a", 4, false, 0, 0, 0, ""},
        {"", 4, false, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<Oprofile::OprofileEvent> events;
        // The parse succeeds even for a line that matches nothing; such a line just adds no event.
        // The include callback fails, so a case mistaken for an include would fail the parse.
        ASSERT_TRUE(Oprofile::_parseEventLines(c.line, c.pmcs, events, [](const std::string&) { return false; }));
        ASSERT_EQ(events.size(), c.event ? 1u : 0u);
        if (!c.event) continue;
        EXPECT_EQ(events[0].counterMask, c.counterMask);
        EXPECT_EQ(events[0].event, c.select);
        EXPECT_EQ(events[0].minimum, c.minimum);
        EXPECT_EQ(events[0].name, c.name);
    }
    // Unit-mask fields: in order, empty pieces dropped; descriptions trimmed.
    std::vector<Oprofile::OprofileEvent> events;
    ASSERT_TRUE(Oprofile::_parseEventLines("event:0x1 counters:0 um:b,,a, minimum:1 name:A :  text  \n", 1, events,
                                           [](const std::string&) { return false; }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].unitMasks, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(events[0].description, "text");
}

TEST(OprofileEventLines, IncludesAndTheirResults) {
    std::vector<std::string> included;
    std::vector<Oprofile::OprofileEvent> events;
    // Records the requested types in order and refuses only "fails", standing in for the recursive
    // file reading.
    const auto include = [&](const std::string& type) {
        included.push_back(type);
        return type != "fails";
    };
    // The blanks around the type are trimmed, and a last line without a newline is still parsed.
    EXPECT_TRUE(Oprofile::_parseEventLines("include:  a/b  \ninclude:c", 1, events, include));
    EXPECT_EQ(included, (std::vector<std::string>{"a/b", "c"}));
    included.clear();
    // The first failed include ends the parse: "never" is not requested and the failure is
    // returned.
    EXPECT_FALSE(Oprofile::_parseEventLines("include:fails\ninclude:never", 1, events, include));
    EXPECT_EQ(included, (std::vector<std::string>{"fails"}));
    std::vector<Oprofile::OprofileUnitMask> masks;
    included.clear();
    // A definition is added only once it is complete. x is still open when the include fails, so
    // the list stays empty.
    EXPECT_FALSE(Oprofile::_parseUnitMaskLines("name:x type:y default:1\ninclude:fails", masks, include));
    EXPECT_TRUE(masks.empty());
}

TEST_F(OprofileEventsTest, IncludeCycleEndsAndFails) {
    // The unit masks of loop/a include only the shared file and parse without trouble, so the load
    // gets as far as the events, where the cycle is.
    ASSERT_TRUE(oprofilefiles::writeType(dir_.path(), "loop/a", "include:loop/b\n", "include:x86-64/common\n"));
    ASSERT_TRUE(oprofilefiles::writeType(dir_.path(), "loop/b", "include:loop/a\n", ""));
    Driver driver;
    // Starts as the opposite of the expected result, so the check below cannot pass unless the
    // load assigned it.
    bool loaded = true;
    const std::string log = qltest::LogCapture::during([&] { loaded = driver._loadEvents(dir_.path(), "loop/a"); });
    EXPECT_FALSE(loaded);
    // Eight includes deep, the ninth names loop/b again and counts as missing.
    EXPECT_EQ(qltest::countOccurrences(
                  log, "ERROR: [oprofile] unable to find event definitions file " + dir_.path() + "/loop/b/events"),
              1u)
        << log;
    EXPECT_TRUE(contains(log, "ERROR: [oprofile] failed to parse event definitions")) << log;
    EXPECT_TRUE(driver.nativeEventList()->events().empty());
    EXPECT_TRUE(driver.events().empty());
}

TEST_F(OprofileEventsTest, MissingIncludedUnitMasks) {
    // The events file of this type is good and only its unit masks are broken, so the failure can
    // come from the unit masks alone.
    ASSERT_TRUE(oprofilefiles::writeType(dir_.path(), "x86-64/broken", "include:x86-64/common\n",
                                         "name:a type:b default:1\ninclude:x86-64/gone\n"));
    Driver driver;
    bool loaded = true;
    const std::string log =
        qltest::LogCapture::during([&] { loaded = driver._loadEvents(dir_.path(), "x86-64/broken"); });
    EXPECT_FALSE(loaded);
    const std::string first =
        "ERROR: [oprofile] unable to find unit mask definitions file " + dir_.path() + "/x86-64/gone/unit_masks";
    // The second message is searched for from the position of the first: the missing file is
    // reported before the failure of the whole step.
    const std::size_t at = log.find(first);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: [oprofile] unable to parse unit mask definitions", at), std::string::npos) << log;
    EXPECT_FALSE(contains(log, "event definitions")) << "the events are never read\n" << log;
    EXPECT_TRUE(driver.nativeEventList()->events().empty());
    EXPECT_TRUE(driver.events().empty());
}

TEST_F(OprofileEventsTest, TimerTypeOpensNoFile) {
    Driver driver;
    // Fills the driver first, so that the empty list, event ids and built-in slot checked at the
    // end show that the second load cleared the earlier results.
    ASSERT_TRUE(driver._loadEvents(dir_.path(), oprofilefiles::mainType()));
    bool loaded = true;
    // A type named "timer" with files would be read if anything were opened.
    ASSERT_TRUE(oprofilefiles::writeType(dir_.path(), "timer", "include:nowhere\n", "include:nowhere\n"));
    // Both files hold an include of a type that does not exist. Reading either would log an error,
    // so an empty log shows that neither was opened.
    const std::string log = qltest::LogCapture::during([&] { loaded = driver._loadEvents(dir_.path(), "timer"); });
    EXPECT_FALSE(loaded);
    EXPECT_EQ(log, "");
    EXPECT_TRUE(driver.nativeEventList()->events().empty());
    EXPECT_TRUE(driver.events().empty());
    EXPECT_FALSE(driver.builtInEvent(QLPerfMonEventId::EVENT_ID_CPU_CYCLES));
}

TEST_F(OprofileEventsTest, MissingAndUnreadableFiles) {
    Driver driver;
    std::vector<Oprofile::OprofileEvent> events;
    std::string log =
        qltest::LogCapture::during([&] { EXPECT_FALSE(driver._parseEventsFile(dir_.path(), "none", events)); });
    EXPECT_TRUE(
        contains(log, "ERROR: [oprofile] unable to find event definitions file " + dir_.path() + "/none/events"))
        << log;
    // A directory where the file should be can be "read" by access() but
    // not read as a file.
    std::filesystem::create_directories(dir_.path() + "/dir/events");
    // The existence check passes for the directory, so the failure comes one step later and has a
    // different message: "unable to open" where the absent file gave "unable to find".
    log = qltest::LogCapture::during([&] { EXPECT_FALSE(driver._parseEventsFile(dir_.path(), "dir", events)); });
    EXPECT_TRUE(contains(log, "ERROR: [oprofile] unable to open event definitions file " + dir_.path() + "/dir/events"))
        << log;
    EXPECT_TRUE(events.empty());
}

}  // namespace

namespace {

// QL_DEBUG_OPROFILE_EVENT_LIST, read at load (so in a fresh process), prints
// every definition and event read, and each file once parsed.
TEST_F(OprofileEventsTest, DebugSwitchPrintsDefinitionsAndEvents) {
    // An empty value is enough to turn the event list switch on. The probe process loads the same
    // files as the tests above and prints to its standard output.
    const qltest::CommandResult r =
        qltest::runCommand({QL_DRIVER_CHOICE_PROBE_PATH, "load", dir_.path(), oprofilefiles::mainType()},
                           {{"QL_DEBUG_OPROFILE_EVENT_LIST", std::string("")},
                            {"QL_PRINT_ERROR", std::string("0")},
                            {"QL_PRINT_WARNING", std::string("0")}});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string rule(80, '-');
    // The blocks are in the order they must appear. An included file is reported before the file
    // that includes it, since it is finished first, and the unit masks come before the events.
    // Values are printed in hex without padding, so 0x08 appears as 0x8, and the minimum is the
    // 6000 of the file, not the tenth kept in the event list.
    const std::vector<std::string> expected = {
        "[oprofile] parsed unit mask definitions file " + dir_.path() + "/x86-64/common/unit_masks\n",
        "[oprofile] parsed unit mask definitions file " + path(oprofilefiles::mainType(), "unit_masks") + "\n",
        rule + "\nUnit Mask 'moesi'\n" + rule +
            "\nname:moesi type:bitmask default:0x1f\n\tvalue:0x10 "
            "description:(M)odified cache state\n\tvalue:0x8 description:(O)wner "
            "cache state\n",
        "[oprofile] parsed event definitions file " + path(oprofilefiles::mainType(), "events") + "\n",
        rule + "\nEvent 'LLC_MISSES'\n" + rule +
            "\nname:LLC_MISSES description:Last level cache demand requests that missed\n\tevent:0x2e "
            "counterMask:0x3 unitMasks:{llc, moesi} minimum:6000\n",
        "load 1 events=7\n",
    };
    std::size_t at = 0;
    for (const std::string& block : expected) {
        // Each search begins where the last block found ended, which enforces the order while
        // allowing other output in between. A missing block leaves the position unchanged, so the
        // blocks after it are still checked.
        const std::size_t found = r.out.find(block, at);
        EXPECT_NE(found, std::string::npos) << block << "\n--- in ---\n" << r.out;
        if (found != std::string::npos) at = found + block.size();
    }
}

}  // namespace
