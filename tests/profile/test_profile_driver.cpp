// The profiling-driver base: identifiers and names, the capability record
// taken from this machine, its archived form (xmllint), read back in
// hexadecimal or decimal, its description, the base texts, the base checks
// and life cycle, and broken records.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "LogCapture.h"
#include "QLCore/QLInstallLayout.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLProfileDriver.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSessionConfig.h"

using namespace Quellora;

namespace {

// A driver whose record a test can fill through the protected setters.
class RecordDriver : public QLProfileDriver {
public:
    // Tests that read a record back pass the unknown identifier instead of this default, so the
    // identifier they compare afterwards can only have come from the document.
    explicit RecordDriver(const std::string& identifier = QL_PROFILE_DRIVER_ID_LINUX_QLPROFILE)
        : QLProfileDriver(identifier) {}

    // Picks values that differ from those a new record starts with, so that a setter or a decoder
    // which skips one shows up: jiffy goes from -1 to 0.004, the counter width from 32 to 48, the
    // time limit from true to false. Flags left out here, such as thread time sampling, keep their
    // defaults and cover the archiving of untouched fields.
    void fill() {
        setJiffy(0.004);
        setVirtualMachine(true);
        setArchitecture(QLArchitectureX86_64);
        setProcessor(QLProcessor_CORE2);
        setProcessorCount(6);
        setProcessorFrequency(2400000000ull);
        // Deliberately unlike the 2.4 GHz processor frequency, so the cycle conversions reveal
        // which of the two they use.
        setCycleCounterFrequency(1000000000ull);
        setPmcCount(4);
        setPmcWidth(48);
        addEvent(QLPerfMonEventId::EVENT_ID_CPU_CYCLES);
        addEvent(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS);
        // The awkward event: a two-byte UTF-8 letter in the identifier, characters in the name
        // that XML must escape, and an empty group that has to survive as empty. The hex escape
        // ends before the "v", which is no hexadecimal digit.
        addEvent(QLPerfMonEventId("vendor.\xc3\xa9v", "Vendor <&>", ""));
        setTimeLimitSupported(false);
        setSampleLimitSupported(true);
        setAdaptiveIntervalSupported(true);
        setCpuEventSamplingSupported(true);
        setOsTimeCallstacksSupported(true);
        setSyscallTraceSupported(true);
        // The sizes are 1048576 and 524288 bytes. The third value, 4886718345, needs more than 32
        // bits, so a narrowing anywhere on the way out or back would change it.
        setBufferConfig(1 << 20, 1 << 19, 0x123456789ull);
    }
};

std::string Description(const QLProfileDriver& driver) {
    std::ostringstream os;
    os << driver;
    return os.str();
}

// Sorting makes the comparison independent of the order in which a driver holds its events. An
// empty group stays visible as a trailing bar, as in "vendor.év|Vendor <&>|".
std::vector<std::string> SortedEvents(const QLProfileDriver& driver) {
    std::vector<std::string> events;
    for (const QLPerfMonEventId& id : driver.events())
        events.push_back(id.identifier() + "|" + id.name() + "|" + id.group());
    std::sort(events.begin(), events.end());
    return events;
}

// The description covers the jiffy, the processor data, the capability flags and two of the buffer
// values in one string. It leaves out the full identifier, the cycle counter frequency, the events
// and the CPU buffer size, so these are compared on their own. A new field that the description
// does not print needs its own line here.
void ExpectSameRecord(const QLProfileDriver& a, const QLProfileDriver& b) {
    EXPECT_EQ(a.identifier(), b.identifier());
    EXPECT_EQ(Description(a), Description(b));
    EXPECT_EQ(a.cycleCounterFrequency(), b.cycleCounterFrequency());
    EXPECT_EQ(SortedEvents(a), SortedEvents(b));
    uint64_t s1, w1, c1, s2, w2, c2;
    // Fills the three variables through its reference parameters; they hold nothing meaningful
    // before this call.
    a.getBufferConfig(s1, w1, c1);
    b.getBufferConfig(s2, w2, c2);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(c1, c2);
}

// Returns what the driver wrote for the id, and stores through the optional pointer whether the
// driver recognized it. The two are kept apart because an unrecognized id is expected to give an
// empty text as well as a false answer.
std::string Message(bool error, const std::string& id, bool* known = nullptr) {
    RecordDriver driver;
    std::ostringstream os;
    const bool answer = error ? driver.getErrorMessage(os, id) : driver.getWarningMessage(os, id);
    if (known) *known = answer;
    return os.str();
}

// Used in two ways: as the exact order of the child elements in an archived record, and as the
// list of elements whose removal must make reading fail. A field added to the archive has to be
// added here at the same position.
const std::vector<std::string> RecordOrder = {"Identifier",
                                              "Name",
                                              "Jiffy",
                                              "VirtualMachine",
                                              "Arch",
                                              "Processor",
                                              "ProcessorCount",
                                              "ProcessorFrequency",
                                              "CycleCounterFrequency",
                                              "PmcCount",
                                              "PmcWidth",
                                              "EventIds",
                                              "TimeLimitSupported",
                                              "SampleLimitSupported",
                                              "AdaptiveIntervalSupported",
                                              "DisablePowerManagementSupported",
                                              "ThreadTimeSamplingSupported",
                                              "CpuTimeSamplingSupported",
                                              "CpuEventSamplingSupported",
                                              "OsTimeSamplingSupported",
                                              "ThreadTimeCallstacksSupported",
                                              "CpuTimeCallstacksSupported",
                                              "CpuEventCallstacksSupported",
                                              "OsTimeCallstacksSupported",
                                              "SchedTraceSupported",
                                              "SyscallTraceSupported",
                                              "BufferSize",
                                              "BufferWatershed",
                                              "CpuBufferSize"};

}  // namespace

TEST(QLProfileDriver, NamesFollowIdentifiers) {
    // Identifiers are matched whole: "profile.driver.linux.perf2" begins with a known one and
    // still yields "unknown". The Linux and Mac OS X qlprofile identifiers share one name, so a
    // name alone does not tell them apart.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {QLProfileDriver::QL_PROFILE_DRIVER_ID_UNKNOWN, "unknown"},
        {QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_OPROFILE, "oprofile"},
        {QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_QLPROFILE, "qlprofile"},
        {QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_PERF, "perf"},
        {QLProfileDriver::QL_PROFILE_DRIVER_ID_FREEBSD_HWPMC, "hwpmc"},
        {QLProfileDriver::QL_PROFILE_DRIVER_ID_MACOSX_QLPROFILE, "qlprofile"},
        {"profile.driver.linux.perf2", "unknown"},
        {"", "unknown"}};
    for (const auto& c : cases) EXPECT_EQ(QLProfileDriver(c.first).name(), c.second) << c.first;
    // Pins the literal text, since the cases above go through the constants and would not notice a
    // changed string.
    EXPECT_EQ(QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_PERF, "profile.driver.linux.perf");
}

TEST(QLProfileDriver, NewRecordDescribesThisMachine) {
    const QLProfileDriver driver(QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_PERF);
    // A new record has no jiffy yet, which shows as -1 here and in the description below.
    EXPECT_EQ(driver.jiffy(), -1.0);
    EXPECT_EQ(driver.isVirtualMachine(), LocalMachineIsVM());
    EXPECT_EQ(driver.architecture(), LocalMachineArchitecture());
    EXPECT_EQ(driver.processor(), LocalMachineProcessorType());
    EXPECT_EQ(driver.processorCount(), LocalMachineProcessorCount());
    EXPECT_EQ(driver.processorFrequency(), LocalMachineProcessorFrequency());
    // Until a driver sets its own value, the cycle counter is taken to run at the processor
    // frequency.
    EXPECT_EQ(driver.cycleCounterFrequency(), LocalMachineProcessorFrequency());
    EXPECT_EQ(driver.pmcCount(), 0u);
    EXPECT_EQ(driver.pmcWidth(), 32u);
    EXPECT_TRUE(driver.events().empty());
    std::ostringstream expected;
    // Machine values are streamed in the way the description is expected to print them, while the
    // rest is fixed text. The defaults it pins are the time limit, thread time sampling and thread
    // time callstacks on, and every other capability off.
    expected << "perf -  jiffy:-1 vm:" << (LocalMachineIsVM() ? 1 : 0)
             << " arch:" << ArchitectureToPrettyString(LocalMachineArchitecture())
             << " cpu:" << ProcessorToPrettyString(LocalMachineProcessorType())
             << " cpuFreq:" << LocalMachineProcessorFrequency() << " cpuCount:" << LocalMachineProcessorCount()
             << " pmcCount:0 pmcWidth:32 timeLimit:1 sampleLimit:0 adaptiveInterval:0 disablePowerManagement:0"
                " threadTimeSampling:1 cpuTimeSampling:0 cpuEventSampling:0 osTimeSampling:0 threadTimeCallstacks:1"
                " cpuTimeCallstacks:0 cpuEventCallstacks:0 osTimeCallstacks:0 schedTrace:0 syscallTrace:0"
                " bufferSize:0 bufferWatershed:0";
    EXPECT_EQ(Description(driver), expected.str());
    std::ostringstream none;
    // Streaming an empty pointer must write nothing rather than dereference it.
    none << boost::shared_ptr<QLProfileDriver>();
    EXPECT_EQ(none.str(), "");
    // Without a frequency, one second cannot survive the trip to cycles and back. The skip leaves
    // the test at once, so it stays behind all checks that do not need a frequency.
    if (driver.cycleCounterFrequency() == 0) GTEST_SKIP() << "this machine reports no processor frequency";
    EXPECT_EQ(driver.cyclesToSeconds(driver.secondsToCycles(1.0)), 1.0);
}

TEST(QLProfileDriver, BaseLifeCycleAndChecks) {
    RecordDriver driver;
    // The base has no driver behind it, so each step of the life cycle reports failure, even when
    // called in the right order, and load() leaves the record not loaded.
    EXPECT_FALSE(driver.isAvailable());
    EXPECT_FALSE(driver.load({"--option"}));
    EXPECT_FALSE(driver.init());
    EXPECT_FALSE(driver.setup());
    EXPECT_FALSE(driver.shutdown());
    EXPECT_FALSE(driver.unload());
    EXPECT_FALSE(driver.isLoaded());
    // Starting from 1 shows that the defaults are really written: a value left alone would make
    // the sum below nonzero.
    uint64_t size = 1, watershed = 1, cpuSize = 1;
    driver.getDefaultBufferConfig(size, watershed, cpuSize);
    EXPECT_EQ(size + watershed + cpuSize, 0u);
    // Three different values expose swapped parameters. The watershed is larger than the size here
    // and still comes back as given, so the setter stores without checking or clamping.
    driver.setBufferConfig(10, 20, 30);
    driver.getBufferConfig(size, watershed, cpuSize);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(watershed, 20u);
    EXPECT_EQ(cpuSize, 30u);
    const boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER));
    EXPECT_TRUE(driver.setConfig(config));
    EXPECT_EQ(driver.config(), config);
    driver.setCollectCallstacks(true);
    EXPECT_TRUE(driver.collectCallstacks());

    QLErrorManager manager;
    // One error and one warning are put in beforehand, to tell appending (true) from replacing
    // (false) in the calls that follow.
    manager.setErrorId(QLSamplerErrorInsufficientSamples);
    manager.setWarningId(QLSamplerWarningBufferOverflow);
    driver.getConfigErrors(manager, true);
    // The base has no configuration errors of its own, so appending leaves the count at 1.
    EXPECT_EQ(manager.errorCount(), 1u);
    // No driver kind is loaded: the shared check appends its error and
    // warnings to what the manager holds, or replaces it.
    const uint64_t powerWarning = driver.isVirtualMachine() ? 0 : 1;
    driver.getEnvironmentErrors(manager, true);
    EXPECT_EQ(manager.errorCount(), 2u);
    EXPECT_TRUE(manager.testErrorId(QLProfileDriverErrorNoDriver));
    EXPECT_TRUE(manager.testWarningId(QLProfileDriverWarningNoEventList));
    // The buffer overflow warning from before plus the missing event list make 2; a real machine
    // brings it to 3.
    EXPECT_EQ(manager.warningCount(), 2u + powerWarning);
    // Replacing with nothing empties the manager, warnings included.
    driver.getConfigErrors(manager, false);
    EXPECT_EQ(manager.errorCount() + manager.warningCount(), 0u);
    // Puts an error back so that the next call has something to replace: a count of 1 then means
    // the old error is gone, where appending would give 2.
    manager.setErrorId(QLSamplerErrorInsufficientSamples);
    driver.getEnvironmentErrors(manager, false);
    EXPECT_EQ(manager.errorCount(), 1u);
    EXPECT_TRUE(manager.testErrorId(QLProfileDriverErrorNoDriver));
    EXPECT_EQ(manager.warningCount(), 1u + powerWarning);

    // Filled only now, because fill() marks the record as a virtual machine and the warning count
    // above was derived from that flag.
    driver.fill();
    // With the counter at 1000000000 per second, 1.5 seconds are 1500000000 cycles and 250000000
    // cycles are 0.25 seconds. A negative time gives 0 instead of wrapping to a huge unsigned
    // number.
    EXPECT_EQ(driver.secondsToCycles(1.5), 1500000000u);
    EXPECT_EQ(driver.secondsToCycles(-1.0), 0u);
    EXPECT_EQ(driver.cyclesToSeconds(250000000u), 0.25);
}

TEST(QLProfileDriver, BaseTexts) {
    // The install directory is joined without a separator, so the expected path relies on it
    // ending in a slash.
    const std::string hint =
        "\n       To install a profiling driver, open a terminal and type:\n       > su root\n       > " +
        GetInstallDirectory() + "setup/install_driver.sh";
    // Shared by the low frequency and low memory warnings, which differ only in their first line.
    const std::string lowTail =
        "\n         increased. You may also want to disable the gathering of kernel\n         symbols with the "
        "--disable_kernel_symbols option in order to reduce\n         sample processing time.";
    // Supplies the processor named in the event list warning. Message() builds a fresh driver for
    // each call, and that one describes the same machine.
    RecordDriver probe;
    // Each case holds whether the id is asked for as an error, the id, and the complete text
    // including line breaks and indentation.
    const std::vector<std::tuple<bool, std::string, std::string>> cases = {
        {true, QLProfileDriverErrorUnknown, "Unknown profile driver error."},
        {true, QLProfileDriverErrorNoDriver, "There is no profiling driver installed." + hint},
        {true, QLProfileDriverErrorDriverConflict, "More than one profiling driver is loaded." + hint},
        {true, QLProfileDriverErrorIncompatibleConfig,
         "The selected configuration is incompatible with this hardware."},
        {true, QLProfileDriverErrorTriggerNotAvailable, "The selected trigger is not available."},
        {false, QLProfileDriverWarningUnknown, "Unknown profile driver warning."},
        {false, QLProfileDriverWarningLowCPUFrequency,
         "Low processor frequency detected - the default timer interval has been" + lowTail},
        {false, QLProfileDriverWarningLowMemory,
         "Limited system memory detected - the default timer interval has been" + lowTail},
        {false, QLProfileDriverWarningNoEventList,
         "The qlprofile driver was unable to find an event list for " + ProcessorToPrettyString(probe.processor()) +
             "."},
        {false, QLProfileDriverWarningVirtualMachine,
         "Virtual machine detected - CPU timer and CPU event sampling triggers\n         are not available."},
        {false, QLProfileDriverWarningNoFramePointer,
         "System-wide time and event profiles of " + ArchitectureToPrettyString(LocalMachineArchitecture()) +
             " binaries may contain\n         incomplete callstacks because frame pointers are not enabled by\n"
             "         default. Frame pointers can be enabled with a compiler flag. For GCC,\n         this flag is "
             "-fno-omit-frame-pointer. Including the frame pointer\n         should not significantly impact the "
             "performance of most code. Thread\n         time profiling is not affected by this limitation and "
             "should be used\n         when gathering complete callstacks is important."},
        {false, QLProfileDriverWarningUnableToDisablePowerManagement,
         "Power management can not be fully disabled with the qlprofile driver.\n         Power management may "
         "change the rate at which CPU performance events\n         occur. Profiling configurations that use a CPU "
         "timer trigger or CPU\n         event trigger may be affected. The OS timer trigger is not affected by\n"
         "         power management and should be used if a constant sampling frequency\n         is needed."},
    };
    for (const auto& c : cases) {
        bool known = false;
        // The log is captured around the call because an id of the right kind must not only be
        // known but also leave no "invalid" line behind.
        const std::string log = qltest::LogCapture::during(
            [&] { EXPECT_EQ(Message(std::get<0>(c), std::get<1>(c), &known), std::get<2>(c)); });
        EXPECT_TRUE(known) << std::get<1>(c);
        EXPECT_EQ(log.find("invalid"), std::string::npos) << log;
    }
    // Index 6 is the low frequency warning; its three line breaks all come from the shared tail.
    EXPECT_EQ(std::count(std::get<2>(cases[6]).begin(), std::get<2>(cases[6]).end(), '\n'), 3);

    // An id of the other kind is logged as invalid, matched all the same,
    // and not known.
    bool known = true;
    const std::string log =
        qltest::LogCapture::during([&] { EXPECT_EQ(Message(true, QLProfileDriverWarningLowMemory, &known), ""); });
    EXPECT_FALSE(known);
    EXPECT_NE(log.find("invalid error id: QLProfileDriverWarningLowMemory"), std::string::npos) << log;
    const std::string warningLog =
        qltest::LogCapture::during([&] { EXPECT_EQ(Message(false, QLProfileDriverErrorUnknown, &known), ""); });
    EXPECT_FALSE(known);
    EXPECT_NE(warningLog.find("invalid warning id: QLProfileDriverErrorUnknown"), std::string::npos) << warningLog;
}

TEST(QLProfileDriver, RecordArchivesAndReadsBack) {
    RecordDriver driver;
    driver.fill();
    const std::string document = ConfigTest::WriteObject(driver, "Driver");
    // The checks on the document's form need xmllint and are left out when it is missing; the
    // round trips after this block run either way.
    if (qltest::missingXmllint().empty()) {
        ASSERT_TRUE(qltest::WellFormed(document));
        EXPECT_EQ(ConfigTest::ChildNames(document, "/Root/Driver"), RecordOrder);
        // Integers are archived in hexadecimal, so 2400000000 appears as 0x8f0d1800 and 48 as
        // 0x30, while the jiffy is a decimal with ten places. ThreadTimeSamplingSupported is not
        // touched by fill(), which shows that defaults are written out too.
        const std::vector<std::pair<const char*, const char*>> values = {
            {"Identifier", "profile.driver.linux.qlprofile"},
            {"Jiffy", "0.0040000000"},
            {"VirtualMachine", "true"},
            {"Arch", "x86_64"},
            {"ProcessorCount", "0x6"},
            {"ProcessorFrequency", "0x8f0d1800"},
            {"PmcWidth", "0x30"},
            {"EventIds/EventId[Identifier='cpu.cycles']/Group", "Built-In"},
            {"TimeLimitSupported", "false"},
            {"ThreadTimeSamplingSupported", "true"},
            {"CpuBufferSize", "0x123456789"},
        };
        for (const auto& v : values)
            EXPECT_EQ(qltest::XPathString(document, std::string("/Root/Driver/") + v.first), v.second) << v.first;
        EXPECT_EQ(qltest::XPathString(document, "count(/Root/Driver/EventIds/EventId)"), "3");
        EXPECT_EQ(ConfigTest::ChildNames(document, "/Root/Driver/EventIds/EventId[1]"),
                  (std::vector<std::string>{"Identifier", "Name", "Group"}));
    }
    RecordDriver back(QLProfileDriver::QL_PROFILE_DRIVER_ID_UNKNOWN);
    // Decodes into the existing object through its unarchivable base, so the result can be
    // compared directly afterwards.
    qltest::ReadDocument(document,
                         [&](QLUnarchiver& u) { u.decodeObjectForKey("Driver", static_cast<QLUnarchivable*>(&back)); });
    ExpectSameRecord(back, driver);

    // The same record in decimal numbers.
    std::string decimal = document;
    // Rewrites each hexadecimal element with the same value in decimal, for example 0x100000 as
    // 1048576.
    for (const auto& n : {std::make_pair("ProcessorCount", "6"), std::make_pair("ProcessorFrequency", "2400000000"),
                          std::make_pair("CycleCounterFrequency", "1000000000"), std::make_pair("PmcCount", "4"),
                          std::make_pair("PmcWidth", "48"), std::make_pair("BufferSize", "1048576"),
                          std::make_pair("BufferWatershed", "524288"), std::make_pair("CpuBufferSize", "4886718345")})
        decimal = ConfigTest::WithText(decimal, n.first, n.second);
    // Stops the test if a hexadecimal number remains. Without this, a numeric field added to the
    // record but not to the list above would leave a mixed document, and the decimal reading would
    // be only partly tested.
    ASSERT_EQ(decimal.find(">0x"), std::string::npos) << decimal;
    RecordDriver fromDecimal(QLProfileDriver::QL_PROFILE_DRIVER_ID_UNKNOWN);
    qltest::ReadDocument(
        decimal, [&](QLUnarchiver& u) { u.decodeObjectForKey("Driver", static_cast<QLUnarchivable*>(&fromDecimal)); });
    ExpectSameRecord(fromDecimal, driver);
}

TEST(QLProfileDriver, BrokenRecordsFail) {
    RecordDriver driver;
    driver.fill();
    const std::string document = ConfigTest::WriteObject(driver, "Driver");
    // Creates a new target for each document, so values from an earlier attempt cannot stand in
    // for an element that is missing now.
    const auto read = [](const std::string& text) {
        RecordDriver target(QLProfileDriver::QL_PROFILE_DRIVER_ID_UNKNOWN);
        qltest::ReadDocument(
            text, [&](QLUnarchiver& u) { u.decodeObjectForKey("Driver", static_cast<QLUnarchivable*>(&target)); });
    };
    // Each element is required: with any one removed, reading must throw, and the message must
    // name the missing key so that a broken record can be traced. This includes Name, although it
    // follows from the identifier.
    for (const std::string& key : RecordOrder) {
        const std::string message = qltest::ThrownMessage([&] { read(ConfigTest::WithoutElement(document, key)); });
        EXPECT_NE(message.find(key), std::string::npos) << key << ": " << message;
    }
    std::string eventWithoutGroup = document;
    const std::size_t group = eventWithoutGroup.find("<Group>");
    // Removes the first event's group together with its tags; the 8 is the length of "</Group>".
    // The outer record stays complete, so the failure has to come from decoding the nested event.
    eventWithoutGroup.erase(group, eventWithoutGroup.find("</Group>", group) + 8 - group);
    EXPECT_NE(qltest::ThrownMessage([&] { read(eventWithoutGroup); }).find("Group"), std::string::npos);
    // Goes beyond missing elements to documents that break off early, which must be rejected
    // rather than read as a partial record.
    ConfigTest::ExpectEveryTruncationFails(document, read);
}
