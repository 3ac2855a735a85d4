// Session configurations: names of the enumerations, the summary line and
// the description sentences, equality rules, deep copies and scaling, the
// debug entries, and the archived form: its defaults, its element order as
// xmllint sees it, documents of older layouts, and broken documents, every
// truncation included.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "LogCapture.h"
#include "QLCore/QLLogging.h"
#include "QLProfile/QLSessionConfig.h"

using namespace Quellora;
using ConfigTest::ReadObject;
using ConfigTest::WriteObject;

namespace {

typedef QLSessionConfig SC;

std::string Summary(const QLSessionConfig& config) {
    std::ostringstream os;
    os << config;
    return os.str();
}

// Returns a newly read configuration. A broken document makes it throw, which the tests on broken
// and truncated documents rely on.
boost::shared_ptr<SC> ReadConfig(const std::string& document) { return ReadObject<SC>(document, "Config"); }

}  // namespace

TEST(QLSessionConfig, EnumerationNames) {
    // Surrounding white space and letter case do not matter, but the text inside must match
    // exactly: " TimerOS\n" is accepted, "timer os" with its inner blank is not. Whatever does not
    // match becomes TRIGGER_UNKNOWN instead of an error.
    const struct {
        const char* text;
        SC::Trigger trigger;
    } triggers[] = {
        {"timer", SC::TRIGGER_TIMER},    {" TimerOS\n", SC::TRIGGER_TIMER_OS}, {"TIMERUSER", SC::TRIGGER_TIMER_USER},
        {"\tevent ", SC::TRIGGER_EVENT}, {"timer os", SC::TRIGGER_UNKNOWN},    {"unknown", SC::TRIGGER_UNKNOWN},
        {"", SC::TRIGGER_UNKNOWN}};
    for (const auto& c : triggers) EXPECT_EQ(SC::triggerFromString(c.text), c.trigger) << c.text;
    const struct {
        const char* text;
        SC::SampleLimitAction action;
    } actions[] = {{"WRAP", SC::SAMPLE_LIMIT_ACTION_WRAP},
                   {" stop", SC::SAMPLE_LIMIT_ACTION_STOP},
                   {"unknown", SC::SAMPLE_LIMIT_ACTION_UNKNOWN},
                   {"halt", SC::SAMPLE_LIMIT_ACTION_UNKNOWN}};
    for (const auto& c : actions) EXPECT_EQ(SC::sampleLimitActionFromString(c.text), c.action) << c.text;
    // Indexed by the enumeration's numeric value. The last entry is for 5, one past the known
    // triggers, which must give "unknown" rather than read beyond a table.
    const char* const triggerNames[] = {"unknown", "timer", "timeros", "timeruser", "event", "unknown"};
    for (uint32_t v = 0; v < 6; ++v) EXPECT_EQ(SC::triggerToString(SC::Trigger(v)), triggerNames[v]);
    // As for the triggers, value 3 is one past the last known action.
    const char* const actionNames[] = {"unknown", "wrap", "stop", "unknown"};
    for (uint32_t v = 0; v < 4; ++v) EXPECT_EQ(SC::sampleLimitActionToString(SC::SampleLimitAction(v)), actionNames[v]);
}

TEST(QLSessionConfig, SummaryLines) {
    SC config;
    // Limits that are off print "none" whatever value they hold, while the adaptive threshold is
    // on by default. With an unknown trigger neither a timer nor an event part is added, and
    // disabled traces are left out altogether.
    EXPECT_EQ(Summary(config),
              "name:config time limit:none sample limit:none adaptive threshold:1000000 trigger:unknown");
    // Only the switches are turned on here, so the 30 and the 1000000 in the expected line are the
    // default limits. The action appears in brackets behind the sample limit.
    config.trigger = SC::TRIGGER_TIMER_OS;
    config.timeLimitEnable = true;
    config.sampleLimitEnable = true;
    config.sampleLimitAction = SC::SAMPLE_LIMIT_ACTION_WRAP;
    config.adaptiveEnable = false;
    config.schedTraceConfig->setEnabled(true);
    config.syscallTraceConfig->setEnabled(true);
    EXPECT_EQ(Summary(config),
              "name:config time limit:30 sample limit:1000000(wrap) adaptive threshold:none trigger:timeros timer "
              "config:{interval: 0.001} schedule trace config:{enabled} syscall trace config:{enabled}");
    // The line shows the settings of the active trigger alone, so the timer part gives way to the
    // event part, and the trace parts vanish once disabled.
    config.trigger = SC::TRIGGER_EVENT;
    config.schedTraceConfig->setEnabled(false);
    config.syscallTraceConfig->setEnabled(false);
    config.eventConfig->setTriggerEvent(QLPerfMonEventId::EVENT_ID_CPU_CYCLES, 7);
    // The expected text is built from the event configuration's own output, so this check concerns
    // only how it is embedded and not its wording.
    std::ostringstream event;
    event << *config.eventConfig;
    EXPECT_EQ(Summary(config),
              "name:config time limit:30 sample limit:1000000(wrap) adaptive threshold:none "
              "trigger:event event config:{" +
                  event.str() + "}");
    std::ostringstream none;
    // An empty pointer prints nothing at all, not even a placeholder.
    none << boost::shared_ptr<SC>();
    EXPECT_EQ(none.str(), "");
}

TEST(QLSessionConfig, DescriptionSentences) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*set)(SC&);
        const char* description;
    };
    // The description is put together in a fixed order: the trigger's sentence, then the time
    // limit, the sample limit and the traces. Each row changes a default configuration just enough
    // to bring out one sentence or one edge of it.
    const Case cases[] = {
        {"default", [](SC&) {}, "Unknown trigger event. "},
        {"cpu timer", [](SC& c) { c.trigger = SC::TRIGGER_TIMER; }, "A sample is taken every 1.00ms (CPU Time).\n"},
        {"os timer", [](SC& c) { c.trigger = SC::TRIGGER_TIMER_OS; }, "A sample is taken every 1.00ms (OS Time).\n"},
        {"cpu timer at 0",
         [](SC& c) {
             // For the CPU and OS timers an interval of 0 or less produces no sentence, so the
             // whole description is empty.
             c.trigger = SC::TRIGGER_TIMER;
             c.timerConfig->interval = 0;
         },
         ""},
        {"os timer below 0",
         [](SC& c) {
             c.trigger = SC::TRIGGER_TIMER_OS;
             c.timerConfig->interval = -1;
         },
         ""},
        {"user timer",
         [](SC& c) {
             c.trigger = SC::TRIGGER_TIMER_USER;
             // The interval is held in seconds and printed in a fitting unit with two decimals:
             // 0.01 becomes 10.00ms.
             c.timerConfig->interval = 0.01;
         },
         "Samples are taken for all threads in the target process every 10.00ms.\n"},
        {"user timer at 0",
         [](SC& c) {
             // Unlike the other two timers, this trigger keeps its sentence at 0 and prints
             // 0.00ns.
             c.trigger = SC::TRIGGER_TIMER_USER;
             c.timerConfig->interval = 0;
         },
         "Samples are taken for all threads in the target process every 0.00ns.\n"},
        {"event",
         [](SC& c) {
             c.trigger = SC::TRIGGER_EVENT;
             c.eventConfig->setTriggerEvent(QLPerfMonEventId::EVENT_ID_CPU_CYCLES, 100000);
         },
         "A sample is taken every 100000 occurrences of CPU event \"Cycles\". \n"},
        {"limits and wrap",
         [](SC& c) {
             c.trigger = SC::TRIGGER_TIMER;
             // With both limits on, the time limit's sentence comes first. The values are the
             // defaults, 30 seconds and 1000000 samples.
             c.timeLimitEnable = c.sampleLimitEnable = true;
             c.sampleLimitAction = SC::SAMPLE_LIMIT_ACTION_WRAP;
         },
         "A sample is taken every 1.00ms (CPU Time).\nProfiling ends automatically after 30.00sec. \nProfiling wraps "
         "after 1000000 samples have been taken. "},
        {"stop at the sample limit",
         [](SC& c) {
             // The action is left alone, so "ends automatically" also shows that stopping is the
             // default.
             c.sampleLimitEnable = true;
             c.sampleLimit = 42;
         },
         "Unknown trigger event. Profiling ends automatically after 42 samples have been taken. "},
        {"unknown action",
         [](SC& c) {
             c.sampleLimitEnable = true;
             // 9 is no known action; the text says so and leaves out the limit's value.
             c.sampleLimitAction = SC::SampleLimitAction(9);
         },
         "Unknown trigger event. Unknown sample limit action."},
        {"limits on but 0",
         [](SC& c) {
             // A limit that is switched on but 0 is treated as no limit and gets no sentence.
             c.timeLimitEnable = c.sampleLimitEnable = true;
             c.timeLimit = 0;
             c.sampleLimit = 0;
         },
         "Unknown trigger event. "},
        {"limits off",
         [](SC& c) {
             // The reverse case: values without their switches have no effect on the text.
             c.timeLimit = 5;
             c.sampleLimit = 5;
         },
         "Unknown trigger event. "},
        {"traces",
         [](SC& c) {
             c.schedTraceConfig->setEnabled(true);
             c.syscallTraceConfig->setEnabled(true);
         },
         "Unknown trigger event. Thread scheduler events are traced.\nSystem calls are traced.\n"},
    };
    for (const Case& c : cases) {
        SC config;
        c.set(config);
        // The description is worked out from the settings on every request, so a text set by hand
        // must not show up in any of the cases.
        config.setDescription("set by hand");
        EXPECT_EQ(config.description(), c.description) << c.what;
    }
}

TEST(QLSessionConfig, EqualityRules) {
    // Builds a new, equal configuration on each call, so that a change made for one case cannot
    // reach the next or the reference.
    const auto timerConfig = [] {
        boost::shared_ptr<SC> c(new SC(SC::TRIGGER_TIMER));
        c->timeLimit = 10;
        c->sampleLimit = 10;
        // Adaptive sampling is on by default. It has to be off here, or the row that changes the
        // threshold would compare a value in use.
        c->adaptiveEnable = false;
        c->adaptiveThreshold = 10;
        return c;
    };
    struct Change {
        const char* what;
        void (*apply)(SC&);
        bool equal;
    };
    // Three rules are covered. Name and description do not count; values whose switch is off, or
    // which belong to another trigger, do not count either; the rest does. The sample-limit action
    // is the exception to the second rule, as it is compared even while the limit is off.
    const Change changes[] = {
        {"name", [](SC& c) { c.setName("other"); }, true},
        {"description", [](SC& c) { c.setDescription("other"); }, true},
        {"switched-off time limit", [](SC& c) { c.timeLimit = 99; }, true},
        {"switched-off sample limit", [](SC& c) { c.sampleLimit = 99; }, true},
        {"switched-off adaptive threshold", [](SC& c) { c.adaptiveThreshold = 99; }, true},
        {"event config under a timer trigger", [](SC& c) { c.eventConfig->triggerCount = 99; }, true},
        {"sample-limit action with the limit off", [](SC& c) { c.sampleLimitAction = SC::SAMPLE_LIMIT_ACTION_WRAP; },
         false},
        {"time limit switch", [](SC& c) { c.timeLimitEnable = true; }, false},
        {"sample limit switch", [](SC& c) { c.sampleLimitEnable = true; }, false},
        {"adaptive switch", [](SC& c) { c.adaptiveEnable = true; }, false},
        {"trigger", [](SC& c) { c.trigger = SC::TRIGGER_TIMER_OS; }, false},
        {"interval", [](SC& c) { c.timerConfig->interval = 0.002; }, false},
        {"scheduler trace", [](SC& c) { c.schedTraceConfig->setEnabled(true); }, false},
        {"system-call trace", [](SC& c) { c.syscallTraceConfig->setEnabled(true); }, false},
    };
    const boost::shared_ptr<SC> reference = timerConfig();
    for (const Change& change : changes) {
        boost::shared_ptr<SC> changed = timerConfig();
        change.apply(*changed);
        // Both operators are tested, so they cannot drift apart.
        EXPECT_EQ(*changed == *reference, change.equal) << change.what;
        EXPECT_EQ(*changed != *reference, !change.equal) << change.what;
    }

    // Under the event trigger the timer is not compared, the event is; a NaN
    // time limit that is on never equals; a switched-on limit compares.
    SC a(SC::TRIGGER_EVENT), b(SC::TRIGGER_EVENT);
    // The timer differs from the default, yet the two must still be equal, because the event
    // trigger does not use it.
    b.timerConfig->interval = 5;
    EXPECT_EQ(a, b);
    // One extra counter event is enough to tell them apart, even though the trigger event is the
    // same.
    b.eventConfig->addCounterEvent(QLPerfMonEventId::EVENT_ID_CPU_CYCLES);
    EXPECT_NE(a, b);
    SC c, d;
    c.timeLimitEnable = d.timeLimitEnable = true;
    // NaN is unequal to itself, so even two configurations given the same NaN differ. With the
    // switch off the value would not be looked at.
    c.timeLimit = d.timeLimit = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(c, d);
    d.timeLimit = 30;
    // Ordinary values on both sides make sure that the inequality above does not come from the NaN
    // alone.
    c.timeLimit = 31;
    EXPECT_NE(c, d);
}

TEST(QLSessionConfig, DeepCopyAndScale) {
    boost::shared_ptr<SC> source(new SC(SC::TRIGGER_EVENT));
    source->setName("source");
    source->timerConfig->interval = 0.001;
    source->eventConfig->setTriggerEvent(QLPerfMonEventId::EVENT_ID_CPU_CYCLES, 1000);
    source->eventConfig->addCounterEvent(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS);
    source->schedTraceConfig->setEnabled(true);

    // Builds the copy from the pointer. The nested configurations must be duplicated too, since
    // sharing them would let a change to the copy reach the source.
    boost::shared_ptr<SC> copy(new SC(source));
    EXPECT_EQ(*copy, *source);
    EXPECT_EQ(copy->name(), "source");
    // Equal content was checked above. These compare the pointers, so each nested configuration
    // must be an object of its own.
    EXPECT_NE(copy->timerConfig, source->timerConfig);
    EXPECT_NE(copy->eventConfig, source->eventConfig);
    EXPECT_NE(copy->schedTraceConfig, source->schedTraceConfig);
    EXPECT_NE(copy->syscallTraceConfig, source->syscallTraceConfig);

    copy->scale(3);
    // Compared with a tolerance, as 0.001 times 3 need not be exactly the double nearest to 0.003.
    // The count is an integer and must be exact: 1000 times 3 is 3000.
    EXPECT_DOUBLE_EQ(copy->timerConfig->interval, 0.003);
    EXPECT_EQ(copy->eventConfig->triggerCount, 3000u);
    EXPECT_EQ(source->timerConfig->interval, 0.001);
    EXPECT_EQ(source->eventConfig->triggerCount, 1000u);
    // Changes below the level of the pointers as well: if the copy shared its event list with the
    // source, the source would now have two counter events instead of one.
    copy->eventConfig->addCounterEvent(QLPerfMonEventId::EVENT_ID_CPU_CYCLES);
    copy->syscallTraceConfig->setEnabled(true);
    EXPECT_EQ(source->eventConfig->counterEvents.size(), 1u);
    EXPECT_FALSE(source->syscallTraceConfig->isEnabled());

    // Both are scaled whatever the trigger.
    SC timer(SC::TRIGGER_TIMER_OS);
    // The trigger is a timer, yet the event count must still go from 7 to 14.
    timer.eventConfig->triggerCount = 7;
    timer.scale(2);
    EXPECT_DOUBLE_EQ(timer.timerConfig->interval, 0.002);
    EXPECT_EQ(timer.eventConfig->triggerCount, 14u);
}

TEST(QLSessionConfig, DebugEntries) {
    // Capturing has to begin before printDebug runs, and stop() then hands over the text collected
    // so far.
    qltest::LogCapture capture;
    _QLLogDebug = true;
    SC config(SC::TRIGGER_EVENT);
    config.eventConfig->setTriggerEvent(QLPerfMonEventId::EVENT_ID_CPU_CYCLES, 500);
    config.eventConfig->addCounterEvent(QLPerfMonEventId::EVENT_ID_CPU_INSTRUCTIONS_COMPLETED);
    config.printDebug();
    const std::string log = capture.stop();
    const char* const entries[] = {"config: name:config",
                                   "eventConfig: cpu: ",
                                   "timerConfig: interval: 0.001",
                                   "schedTraceConfig: disabled",
                                   "syscallTraceConfig: disabled",
                                   "triggerEvent: Cycles triggerCount:500",
                                   "counterEvent: Instructions Completed"};
    // The position of the last entry found. Each search starts there, so an entry that appears
    // only earlier in the log counts as missing, which enforces the order.
    std::size_t at = 0;
    for (const char* entry : entries) {
        const std::size_t found = log.find(entry, at);
        EXPECT_NE(found, std::string::npos) << entry << " in order in\n" << log;
        // A missing entry leaves the position as it was, so the later entries are still searched
        // for and reported separately.
        if (found != std::string::npos) at = found;
    }
}

TEST(QLSessionConfig, DefaultArchiveAndRoundTrip) {
    const SC config;
    const std::string document = WriteObject(config, "Config");
    // An empty text means that xmllint is available. Without it the checks of the written form are
    // skipped, while the round trips below still run.
    if (qltest::missingXmllint().empty()) {
        ASSERT_TRUE(qltest::WellFormed(document));
        // The names are compared as an ordered list. The order is part of the format, as required
        // elements found out of place are refused on reading.
        EXPECT_EQ(ConfigTest::ChildNames(document, "/Root/Config"),
                  (std::vector<std::string>{"Name", "Description", "TimeLimitEnable", "TimeLimit", "SampleLimitEnable",
                                            "SampleLimit", "SampleLimitAction", "AdaptiveEnable", "AdaptiveThreshold",
                                            "Trigger", "EventConfig", "TimerConfig", "SchedTraceConfig",
                                            "SyscallTraceConfig"}));
        // Paths relative to /Root/Config. Times are written with ten decimals and counts in
        // hexadecimal: 0xf4240 is 1000000. The derived description is written out too, although it
        // is worked out again after reading.
        const std::vector<std::pair<const char*, const char*>> values = {
            {"@majorVersion", "2"},
            {"@minorVersion", "0"},
            {"Name", "config"},
            {"Description", "Unknown trigger event. "},
            {"TimeLimitEnable", "false"},
            {"TimeLimit", "30.0000000000"},
            {"SampleLimitEnable", "false"},
            {"SampleLimit", "0xf4240"},
            {"SampleLimitAction", "stop"},
            {"AdaptiveEnable", "true"},
            {"AdaptiveThreshold", "0xf4240"},
            {"Trigger", "unknown"},
            {"EventConfig/@majorVersion", "0"},
            {"EventConfig/@minorVersion", "1"},
            {"TimerConfig/Interval", "0.0010000000"},
            {"SchedTraceConfig/Enable", "false"},
            {"SyscallTraceConfig/Name", "System Call Trace Config"},
        };
        for (const auto& v : values)
            EXPECT_EQ(qltest::XPathString(document, std::string("/Root/Config/") + v.first), v.second) << v.first;
    }

    // The values set here differ from the defaults, so that a field lost on the way would show up
    // after reading.
    boost::shared_ptr<SC> full(new SC(SC::TRIGGER_EVENT));
    // Markup characters and a two-byte UTF-8 letter must survive escaping and decoding unchanged.
    full->setName("full <&> \xc3\xa9");
    full->timeLimitEnable = full->sampleLimitEnable = true;
    full->timeLimit = 12.5;
    // Needs more than 32 bits, so a narrower conversion in either direction would be noticed.
    full->sampleLimit = 0x123456789ull;
    full->sampleLimitAction = SC::SAMPLE_LIMIT_ACTION_WRAP;
    full->adaptiveEnable = false;
    full->adaptiveThreshold = 77;
    full->timerConfig->interval = 0.0005;
    full->eventConfig->processor = QLProcessor_CORE2;
    full->eventConfig->setTriggerEvent(QLPerfMonEventId::EVENT_ID_CPU_CYCLES, 250000);
    full->eventConfig->addCounterEvent(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS);
    full->eventConfig->addCounterEvent(QLPerfMonEventId::EVENT_ID_CPU_LAST_LEVEL_CACHE_MISSES);
    full->schedTraceConfig->setEnabled(true);
    // The flag changes how WriteObject archives objects; the configuration read back must be the
    // same either way.
    for (bool uniquing : {false, true}) {
        const std::string written = WriteObject(*full, "Config", uniquing);
        if (qltest::missingXmllint().empty()) {
            ASSERT_TRUE(qltest::WellFormed(written));
        }
        const boost::shared_ptr<SC> back = ReadConfig(written);
        EXPECT_EQ(*back, *full);
        // Equality leaves out the name, the threshold while adaptive sampling is off, and the
        // timer under an event trigger. These need checks of their own, or their loss would pass
        // unseen.
        EXPECT_EQ(back->name(), full->name());
        EXPECT_EQ(back->adaptiveThreshold, 77u);
        EXPECT_EQ(back->timerConfig->interval, 0.0005);
        EXPECT_EQ(back->description(), full->description());
    }

    // Values outside the enumerations archive as "unknown" and read as 0.
    SC odd;
    odd.trigger = SC::Trigger(17);
    odd.sampleLimitAction = SC::SampleLimitAction(5);
    const boost::shared_ptr<SC> oddBack = ReadConfig(WriteObject(odd, "Config"));
    EXPECT_EQ(oddBack->trigger, SC::TRIGGER_UNKNOWN);
    EXPECT_EQ(oddBack->sampleLimitAction, SC::SAMPLE_LIMIT_ACTION_UNKNOWN);
}

TEST(QLSessionConfig, OlderLayoutsAndVersionsRead) {
    SC config(SC::TRIGGER_TIMER);
    // This and the two settings after it differ from the defaults on purpose. Their elements are
    // removed below, so the reader must come back with the defaults and not with these values.
    config.adaptiveEnable = false;
    config.adaptiveThreshold = 5;
    config.syscallTraceConfig->setEnabled(true);
    std::string document = WriteObject(config, "Config");
    // These elements are optional: a document without them must read without an error.
    for (const char* key : {"AdaptiveEnable", "AdaptiveThreshold", "SchedTraceConfig", "SyscallTraceConfig"})
        document = ConfigTest::WithoutElement(document, key);
    // Adds elements the reader does not use, with an attribute, nested elements and mixed text, at
    // the place where the next known element is expected. The reader has to step over all of it
    // and still find AdaptiveEnable missing and Trigger present.
    document = ConfigTest::InsertAfter(document, "</SampleLimitAction>",
                                       "<SampleWindowEnable>true</SampleWindowEnable>"
                                       "<SampleWindow version=\"3\"><Any><Thing/>1</Any>x</SampleWindow>");
    const std::size_t major = document.find("majorVersion=\"2\"");
    ASSERT_NE(major, std::string::npos);
    // 16 is the length of the whole attribute, majorVersion="2": 12 letters, the equals sign and
    // three characters for the quoted digit. The minor version below has the same length.
    document.replace(major, 16, "majorVersion=\"1\"");
    const std::size_t minor = document.find("minorVersion=\"0\"");
    ASSERT_NE(minor, std::string::npos);
    document.replace(minor, 16, "minorVersion=\"5\"");
    if (qltest::missingXmllint().empty()) {
        ASSERT_TRUE(qltest::WellFormed(document));
    }
    const boost::shared_ptr<SC> back = ReadConfig(document);
    // Written as false and 5, but the elements are gone, so the defaults true and 1000000 apply.
    EXPECT_TRUE(back->adaptiveEnable);
    EXPECT_EQ(back->adaptiveThreshold, 1000000u);
    EXPECT_FALSE(back->schedTraceConfig->isEnabled());
    // It was enabled before writing; without its element the trace falls back to off.
    EXPECT_FALSE(back->syscallTraceConfig->isEnabled());
    EXPECT_EQ(back->trigger, SC::TRIGGER_TIMER);
}

TEST(QLSessionConfig, BrokenDocumentsFailWithTheKeyAndDropTheConfiguration) {
    SC config(SC::TRIGGER_EVENT);
    config.eventConfig->setTriggerEvent(QLPerfMonEventId::EVENT_ID_CPU_CYCLES, 10);
    config.eventConfig->addCounterEvent(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS);
    const std::string document = WriteObject(config, "Config");

    // The required elements, those inside the nested configurations included. The adaptive and
    // trace elements are not listed, because documents may lack them. The message must name the
    // missing key, so that a user can tell what is wrong with the document.
    for (const char* key : {"Name", "Description", "TimeLimitEnable", "TimeLimit", "SampleLimitEnable", "SampleLimit",
                            "SampleLimitAction", "Trigger", "EventConfig", "TimerConfig", "TriggerEventId",
                            "TriggerCount", "CounterEventIds", "Interval", "Enable", "Group"}) {
        const std::string message =
            qltest::ThrownMessage([&] { ReadConfig(ConfigTest::WithoutElement(document, key)); });
        EXPECT_NE(message.find(key), std::string::npos) << key << ": " << message;
    }
    // A misplaced required element: TimerConfig before EventConfig.
    const std::string timer = document.substr(document.find("<TimerConfig"),
                                              document.find("</TimerConfig>") + 14 - document.find("<TimerConfig"));
    // No element is missing here, only the order is wrong. The reader expects EventConfig after
    // the trigger and meets TimerConfig, so the error names EventConfig.
    const std::string misplaced =
        ConfigTest::InsertAfter(ConfigTest::WithoutElement(document, "TimerConfig"), "<Trigger>event</Trigger>", timer);
    EXPECT_NE(qltest::ThrownMessage([&] { ReadConfig(misplaced); }).find("EventConfig"), std::string::npos);
    // An object reference nothing was recorded under.
    const std::string dangling = ConfigTest::InsertAfter(ConfigTest::WithoutElement(document, "TimerConfig"),
                                                         "</EventConfig>", "<TimerConfig objref=\"9\"/>");
    EXPECT_NE(qltest::ThrownMessage([&] { ReadConfig(dangling); }).find("objref"), std::string::npos);
    // One naming an object of another kind.
    std::string otherKind = ConfigTest::InsertAfter(ConfigTest::WithoutElement(document, "TimerConfig"),
                                                    "</EventConfig>", "<TimerConfig objref=\"5\"/>");
    // Gives the event configuration the id 5 that the timer element refers to. The object is then
    // found but has the wrong type, and the reader must refuse it. 12 is the length of
    // "<EventConfig".
    otherKind.replace(otherKind.find("<EventConfig"), 12, "<EventConfig objid=\"5\"");
    EXPECT_NE(qltest::ThrownMessage([&] { ReadConfig(otherKind); }).find("another kind for element 'TimerConfig'"),
              std::string::npos);

    // The caller's pointer is left empty: nothing half-read survives.
    boost::shared_ptr<SC> target(new SC());
    // Decodes straight into target rather than through ReadConfig, which would throw before
    // returning and leave nothing to inspect. A message that is not empty means that reading
    // failed.
    EXPECT_NE(qltest::ThrownMessage([&] {
                  qltest::ReadDocument(ConfigTest::WithoutElement(document, "TimerConfig"),
                                       [&](QLUnarchiver& u) { u.decodeObjectForKey("Config", target); });
              }),
              "");
    EXPECT_FALSE(target);

    // Numbers read as far as they are numbers; no number reads as 0, and a
    // number beyond 64 bits as the largest.
    const struct {
        const char* text;
        uint64_t value;
    } numbers[] = {{"0x10", 16},
                   {"16", 16},
                   {"010", 8},
                   {"12abc", 12},
                   {"garbage", 0},
                   {"", 0},
                   {"0xffffffffffffffff", UINT64_MAX},
                   {"0x1ffffffffffffffff", UINT64_MAX},
                   {"99999999999999999999999", UINT64_MAX}};
    for (const auto& n : numbers)
        EXPECT_EQ(ReadConfig(ConfigTest::WithText(document, "SampleLimit", n.text))->sampleLimit, n.value) << n.text;
    // Times follow the same rule as counts: the "s" behind 2.5 is ignored, and a text without a
    // number gives 0 rather than an error.
    EXPECT_EQ(ReadConfig(ConfigTest::WithText(document, "TimeLimit", "2.5s"))->timeLimit, 2.5);
    EXPECT_EQ(ReadConfig(ConfigTest::WithText(document, "TimeLimit", "x"))->timeLimit, 0.0);
}

TEST(QLSessionConfig, EveryTruncationFails) {
    SC config(SC::TRIGGER_TIMER_USER);
    // A counter event fills the event list, so that cuts inside its content are tried as well.
    config.eventConfig->addCounterEvent(QLPerfMonEventId::EVENT_ID_CPU_CYCLES);
    const std::string document = WriteObject(config, "Config", true);
    // Cuts the document short at each possible place and expects every piece to be refused, so a
    // partly written file cannot pass for a complete configuration.
    ConfigTest::ExpectEveryTruncationFails(document, [](const std::string& text) { ReadConfig(text); });
}
