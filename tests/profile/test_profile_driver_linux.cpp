// The oprofile-style kernel-driver base over the stand-in control directories:
// initialisation on both layouts, buffer sizes, call-stack depth, counter
// layout, set-up and shut-down for each trigger, the configuration check and
// its texts, and control directories that are broken in the ways a driver
// can be.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "QLCore/QLErrorManager.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemInfoLinux.h"
#include "QLProfile/QLDriverBufferWindow.h"
#include "QLProfile/QLDriverPerfMonCounter.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLTestSupport.h"
#include "StandInDriver.h"

using namespace Quellora;

namespace {

using Config = QLSessionConfig;
// The ids are not interchangeable: with the same triggers, set-up under OwnId writes timer_count
// while under OprofileId it leaves the file as it was, which OsTimerCountInTicks checks.
const std::string& OwnId = QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_QLPROFILE;
const std::string& OprofileId = QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_OPROFILE;

// An empty part is found in every text, so an expected message must not be empty or the check
// proves nothing.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An event id as messages show it.
std::string idText(const QLPerfMonEventId& id) {
    // The text comes from the id's own stream operator, so it has the form the log lines use, such
    // as "test:None [test.none]" in SetupFailures.
    std::ostringstream os;
    os << id;
    return os.str();
}
// Built once and spliced into the expected log lines below, so those lines follow the id's printed
// form instead of repeating it by hand.
const std::string Mispredicts = idText(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS);
const std::string Cycles = idText(QLPerfMonEventId::EVENT_ID_CPU_CYCLES);

// Fixture for one control directory and one driver. make() or ready() must come first, because
// root_ is empty until then and file() and put() build their paths from it. Tests that loop over
// layouts or broken files create their own directory and driver for each round and leave these
// members alone.
class DriverLinuxTest : public ::testing::Test {
protected:
    // A stand-in of the layout at <temp>/driver and a driver object over it.
    standin::Driver& make(standin::Layout layout, const std::string& id = OwnId) {
        // root_ is set before anything is built, so the file helpers work as soon as this returns.
        // A failure is thrown because gtest's ASSERT macros return without a value and cannot be
        // used in a function that returns a reference; gtest reports the exception as a failure of
        // the running test.
        root_ = dir_.file("driver");
        if (!standin::makeControlDirectory(root_, layout)) throw std::runtime_error("no stand-in at " + root_);
        // The fixture owns the driver and callers get a reference, so a second make() in the same
        // test would destroy the driver that earlier references point to.
        driver_.reset(new standin::Driver(id, root_));
        return *driver_;
    }
    // Returns the text with its line end, and the tests lean on that: the driver writes bare
    // numbers such as "0", while the files it starts from end in a newline, so "0\n" means the
    // driver has not written the file and "0" means it has.
    std::string file(const std::string& name) const { return qltest::readFile(root_ + "/" + name); }
    bool put(const std::string& name, const std::string& text) const {
        return qltest::writeFile(root_ + "/" + name, text);
    }
    // The driver initialised, with the stand-in's events.
    standin::Driver& ready(standin::Layout layout, const std::string& id = OwnId) {
        // The events and the list are assigned after init(), by hand. A test that uses make()
        // alone has to set what its trigger needs. A failed init() is recorded but does not stop
        // the test, since ASSERT cannot be used with this return type.
        standin::Driver& driver = make(layout, id);
        EXPECT_TRUE(driver.init());
        driver.cyclesEvent = standin::cycles();
        driver.branchMispredictsEvent = standin::mispredicts();
        driver.eventList = standin::eventList();
        return driver;
    }
    static boost::shared_ptr<Config> config(Config::Trigger trigger, double interval = 0.001) {
        boost::shared_ptr<Config> c(new Config(trigger));
        c->timerConfig->interval = interval;
        return c;
    }
    // With the processor left at UNKNOWN the configuration check does not compare it with the
    // driver's: "event too often" in ConfigurationCheck gets its interval warning and no
    // incompatibility error.
    static boost::shared_ptr<Config> eventConfig(const QLPerfMonEventId& trigger, uint64_t count,
                                                 QLProcessor processor = QLProcessor_UNKNOWN) {
        boost::shared_ptr<Config> c(new Config(Config::TRIGGER_EVENT));
        c->eventConfig->processor = processor;
        c->eventConfig->setTriggerEvent(trigger, count);
        return c;
    }

    // Members are destroyed in reverse order, so the driver goes before the TempDir that holds its
    // files. Keep dir_ declared ahead of driver_.
    qltest::TempDir dir_;
    std::string root_;
    std::unique_ptr<standin::Driver> driver_;
};

// Buffer sizes are bytes in the driver's interface but words or entries in the files. With 8-byte
// words, 1048576 bytes become 131072 and 262144 become 32768. The per-CPU buffer has 8192 entries
// in both layouts, which is 196608 bytes at 24 bytes an entry for the own driver and 131072 at 16
// for oprofile.
TEST_F(DriverLinuxTest, InitReadsBothLayouts) {
    struct Case {
        standin::Layout layout;
        std::string id;
        QLProcessor processor;
        double jiffy;
        uint64_t pmcs;
        uint64_t cpuBufferSize;
        std::vector<std::string> counterDirs;
    };
    // The expected tick for the oprofile layout comes from the running system, so it can differ
    // between machines. The own layout supplies 0.004 s, that is 250 ticks a second.
    const double kernelJiffy = 1.0 / static_cast<double>(QLSystemInfoLinux::hz());
    const std::vector<Case> cases = {
        {standin::Layout::Own, OwnId, QLProcessor_NEHALEM, 0.004, 2, 196608, {"pmc0", "pmc1"}},
        {standin::Layout::Oprofile, OprofileId, QLProcessor_FAMILY10, kernelJiffy, 2, 131072, {"0", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A directory for each round, apart from the fixture's, so that nothing written for one
        // layout is seen by the other.
        qltest::TempDir dir;
        const std::string root = dir.file("driver");
        ASSERT_TRUE(standin::makeControlDirectory(root, c.layout));
        standin::Driver driver(c.id, root);
        // Taken before init() because the oprofile case expects this value to survive it, while in
        // the own case init() replaces it with 2.4 GHz from the control directory.
        const uint64_t machineFrequency = driver.processorFrequency();
        EXPECT_FALSE(driver.isInitialised());
        ASSERT_TRUE(driver.isLoaded());
        ASSERT_TRUE(driver.init());
        EXPECT_TRUE(driver.isInitialised());
        EXPECT_EQ(driver.processor(), c.processor);
        EXPECT_DOUBLE_EQ(driver.jiffy(), c.jiffy);
        const uint64_t frequency = c.layout == standin::Layout::Own ? 2400000000ull : machineFrequency;
        EXPECT_EQ(driver.processorFrequency(), frequency);
        EXPECT_EQ(driver.cycleCounterFrequency(), frequency);
        EXPECT_EQ(driver.pmcCount(), c.pmcs);
        // Must stop the test on a mismatch, since the loop below indexes the counters up to the
        // expected number.
        ASSERT_EQ(driver.pmcCounters().size(), c.pmcs);
        for (size_t i = 0; i < c.pmcs; ++i) EXPECT_EQ(driver.pmcCounters()[i]->directory, c.counterDirs[i]);
        EXPECT_EQ(driver.bufferWordSize(), 8u);
        uint64_t size = 0, watershed = 0, cpuSize = 0;
        driver.getBufferConfig(size, watershed, cpuSize);
        EXPECT_EQ(size, 1048576u);
        EXPECT_EQ(watershed, 262144u);
        EXPECT_EQ(cpuSize, c.cpuBufferSize);
        // The files are compared without a line end, which shows that init() wrote them itself and
        // did not just find these numbers there.
        EXPECT_EQ(qltest::readFile(root + "/buffer_size"), "131072");
        EXPECT_EQ(qltest::readFile(root + "/buffer_watershed"), "32768");
        EXPECT_EQ(qltest::readFile(root + "/cpu_buffer_size"), "8192");
        EXPECT_EQ(qltest::readFile(root + "/backtrace_depth"), "0");
        EXPECT_FALSE(driver.collectCallstacks());
        EXPECT_TRUE(driver.timeLimitSupported() && driver.sampleLimitSupported() && driver.adaptiveIntervalSupported());
        EXPECT_FALSE(driver.disablePowerManagementSupported());
        // Sampling on CPU time and on CPU events is expected on real hardware and not in a virtual
        // machine, so the result depends on where the test runs. OS timer sampling is expected on
        // both.
        EXPECT_EQ(driver.cpuTimeSamplingSupported(), !LocalMachineIsVM());
        EXPECT_EQ(driver.cpuEventSamplingSupported(), !LocalMachineIsVM());
        EXPECT_TRUE(driver.osTimeSamplingSupported());
        EXPECT_TRUE(driver.cpuTimeCallstacksSupported() && driver.cpuEventCallstacksSupported());
        EXPECT_TRUE(driver.osTimeCallstacksSupported()) << "this kernel is newer than 2.6.38";
        EXPECT_FALSE(driver.schedTraceSupported() || driver.syscallTraceSupported());
    }
}

// A FIFO in place of any control file (nobody writes it) stalls neither the
// initialisation nor the opening of the event buffer: each answers within a
// second (the value read from the FIFO fails, see the accessor's tests).
TEST_F(DriverLinuxTest, AFifoInPlaceOfAControlFileStallsNothing) {
    std::vector<std::string> names;
    {
        qltest::TempDir dir;
        ASSERT_TRUE(standin::makeControlDirectory(dir.file("driver"), standin::Layout::Own));
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("driver")))
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    // With no names the loop below would pass without having checked a thing.
    ASSERT_FALSE(names.empty());
    // Opening a FIFO for reading normally blocks until a writer appears, and here none does. The
    // steady clock keeps a change of the system time from distorting the measurement.
    const auto withinASecond = [](const std::function<void()>& call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        qltest::TempDir dir;
        const std::string root = dir.file("driver");
        ASSERT_TRUE(standin::makeControlDirectory(root, standin::Layout::Own));
        // The file has to go first, because mkfifo fails when the name already exists.
        ASSERT_EQ(::unlink((root + "/" + name).c_str()), 0);
        ASSERT_EQ(::mkfifo((root + "/" + name).c_str(), 0600), 0);
        standin::Driver driver(OwnId, root);
        // The result of init() is dropped on purpose: whether it succeeds may depend on which file
        // was replaced, and the test is about the time it takes.
        EXPECT_TRUE(withinASecond([&] { driver.init(); }));
        // The window works on the driver's own filesystem object, so it meets the same FIFO. It is
        // opened even when init() has failed.
        QLDriverBufferWindow window(driver.filesystem());
        EXPECT_TRUE(withinASecond([&] { window.open(config(Config::TRIGGER_TIMER_OS)); }));
        window.close();
    }
}

TEST_F(DriverLinuxTest, CallStackDepthAndSecondInit) {
    // The depth is written as soon as call stacks are switched on, before init(). The later init()
    // must keep 512 and not go back to the 0 that InitReadsBothLayouts sees when call stacks were
    // not asked for.
    standin::Driver& driver = make(standin::Layout::Own);
    driver.setCollectCallstacks(true);
    EXPECT_EQ(file("backtrace_depth"), "512");
    EXPECT_TRUE(driver.collectCallstacks());
    ASSERT_TRUE(driver.init());
    EXPECT_EQ(file("backtrace_depth"), "512");
    EXPECT_TRUE(driver.collectCallstacks());
    // A second init reads and writes nothing until unload.
    ASSERT_TRUE(put("buffer_size", "7\n"));
    // Were this file read again, the processor would change to TIMER, so NEHALEM below proves that
    // it was not. The "7\n" in buffer_size does the same for writing, as a write would replace it.
    ASSERT_TRUE(put("cpu_type", "timer\n"));
    EXPECT_TRUE(driver.init());
    EXPECT_EQ(file("buffer_size"), "7\n");
    EXPECT_EQ(driver.processor(), QLProcessor_NEHALEM);
    // A driver that keeps no depth leaves call stacks off.
    driver.setCollectCallstacks(false);
    EXPECT_EQ(file("backtrace_depth"), "0");
    // With the file gone, the request for call stacks must fail quietly: the flag stays off and
    // the file is not created again.
    ASSERT_EQ(::unlink((root_ + "/backtrace_depth").c_str()), 0);
    driver.setCollectCallstacks(true);
    EXPECT_FALSE(driver.collectCallstacks());
    EXPECT_FALSE(FileExists(root_ + "/backtrace_depth"));
}

TEST_F(DriverLinuxTest, NoDepthFileNoCallStackCapabilities) {
    make(standin::Layout::Oprofile, OprofileId);
    // Removed before init(), which is where the call-stack capabilities are settled. Compare
    // CallStackDepthAndSecondInit, where the file disappears only after a successful init().
    ASSERT_EQ(::unlink((root_ + "/backtrace_depth").c_str()), 0);
    ASSERT_TRUE(driver_->init());
    EXPECT_FALSE(driver_->cpuTimeCallstacksSupported() || driver_->cpuEventCallstacksSupported() ||
                 driver_->osTimeCallstacksSupported());
    driver_->setCollectCallstacks(true);
    EXPECT_FALSE(driver_->collectCallstacks());
}

TEST_F(DriverLinuxTest, BufferSizesInWordsAndEntries) {
    standin::Driver& driver = ready(standin::Layout::Own);
    // The record's own values: nothing is touched.
    for (const char* name : {"buffer_size", "buffer_watershed", "cpu_buffer_size"}) ASSERT_TRUE(put(name, "x"));
    // These are the byte sizes init() recorded, as InitReadsBothLayouts shows, so the call finds
    // no difference and returns without touching a file.
    driver.setBufferConfig(1048576, 262144, 196608);
    EXPECT_EQ(file("buffer_size"), "x");
    EXPECT_EQ(file("cpu_buffer_size"), "x");
    // One differs: all three written, rounded down, and read back.
    driver.setBufferConfig(1001, 262144, 100);
    EXPECT_EQ(file("buffer_size"), "125");
    EXPECT_EQ(file("buffer_watershed"), "32768");
    EXPECT_EQ(file("cpu_buffer_size"), "4");
    uint64_t size = 0, watershed = 0, cpuSize = 0;
    driver.getBufferConfig(size, watershed, cpuSize);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(watershed, 262144u);
    EXPECT_EQ(cpuSize, 96u);
    // A driver without the file records 0.
    ASSERT_EQ(::unlink((root_ + "/cpu_buffer_size").c_str()), 0);
    // 480 bytes would be exactly 20 entries, so the 0 recorded here comes from the missing file
    // and not from rounding. The main buffer is still set to the new size.
    driver.setBufferConfig(2048, 1024, 480);
    driver.getBufferConfig(size, watershed, cpuSize);
    EXPECT_EQ(size, 2048u);
    EXPECT_EQ(cpuSize, 0u);
    EXPECT_FALSE(FileExists(root_ + "/cpu_buffer_size"));
}

TEST_F(DriverLinuxTest, UnusableWordSizeSkipsTheConversion) {
    // Four ways to be unusable: zero, not a number, negative, and too large for an integer. Each
    // ends as word size 0, which the conversions must catch before they divide by it.
    for (const char* pointerSize : {"0\n", "eight\n", "-8\n", "99999999999999999999999\n"}) {
        SCOPED_TRACE(pointerSize);
        qltest::TempDir dir;
        const std::string root = dir.file("driver");
        ASSERT_TRUE(standin::makeControlDirectory(root, standin::Layout::Own));
        ASSERT_TRUE(qltest::writeFile(root + "/pointer_size", pointerSize));
        standin::Driver driver(OwnId, root);
        const std::string log = qltest::LogCapture::during([&] { EXPECT_TRUE(driver.init()); });
        // Two messages, one for the buffer size and one for the watershed. The per-CPU buffer is
        // converted with its entry size and so stays usable, as the 196608 below shows. init()
        // still succeeds.
        EXPECT_EQ(qltest::countOccurrences(log, "[qlprofile] invalid buffer word size"), 2u) << log;
        EXPECT_EQ(driver.bufferWordSize(), 0u);
        // Started at 1 so that the zeros expected below can come only from the call.
        uint64_t size = 1, watershed = 1, cpuSize = 0;
        driver.getBufferConfig(size, watershed, cpuSize);
        EXPECT_EQ(size + watershed, 0u);
        EXPECT_EQ(cpuSize, 196608u);
        // The line end is still there, so the driver skipped the write altogether and did not
        // write a zero of its own.
        EXPECT_EQ(qltest::readFile(root + "/buffer_size"), "0\n");
        EXPECT_EQ(qltest::readFile(root + "/buffer_watershed"), "0\n");
    }
    // An entry size of 0 is refused the same way.
    standin::Driver& driver = make(standin::Layout::Own);
    // Has to be set before init(), which does the conversion. The word size is valid this time, so
    // there is one message, for the per-CPU buffer, and its file keeps the original text.
    driver.cpuBufferEntrySize = 0;
    const std::string log = qltest::LogCapture::during([&] { EXPECT_TRUE(driver.init()); });
    EXPECT_EQ(qltest::countOccurrences(log, "[qlprofile] invalid buffer word size"), 1u) << log;
    EXPECT_EQ(file("cpu_buffer_size"), "0\n");
}

TEST(DriverLinux, CpuTypeTable) {
    // The match is on the whole string and is case-sensitive: "ppc64/970MP" is known and
    // "ppc64/970mp" is not, and "core_i7" without its "i386/" prefix is unknown. Several names may
    // give one processor, as core_i7 and nehalem do.
    const std::vector<std::tuple<std::string, bool, QLProcessor>> cases = {
        {"timer", true, QLProcessor_TIMER},
        {"i386/core_i7", true, QLProcessor_NEHALEM},
        {"i386/nehalem", true, QLProcessor_NEHALEM},
        {"x86-64/hammer", true, QLProcessor_ATHLON64},
        {"i386/arch_perfmon", true, QLProcessor_PERFMON},
        {"i386/p4-ht", true, QLProcessor_P4_HT},
        {"ppc64/power5++", true, QLProcessor_POWER5_PLUS_PLUS},
        {"ppc64/970MP", true, QLProcessor_PPC970MP},
        {"arm/armv7-ca9", true, QLProcessor_ARMV7},
        {"arm/xscale1", true, QLProcessor_XSCALE},
        {"mips/24K", false, QLProcessor_UNKNOWN},
        {"ppc64/970mp", false, QLProcessor_UNKNOWN},
        {"core_i7", false, QLProcessor_UNKNOWN},
        {"", false, QLProcessor_UNKNOWN},
    };
    for (const auto& c : cases) {
        // Started at the opposite of the expected answer, so a lookup that forgets to set the flag
        // fails for known and unknown names alike.
        bool known = !std::get<1>(c);
        EXPECT_EQ(QLProfileDriverLinux::_processorFromCpuType(std::get<0>(c), known), std::get<2>(c)) << std::get<0>(c);
        EXPECT_EQ(known, std::get<1>(c)) << std::get<0>(c);
    }
}

TEST_F(DriverLinuxTest, UnknownCpuTypeKeepsTheProcessor) {
    standin::Driver& driver = make(standin::Layout::Own);
    // CORE2 differs from the NEHALEM that this layout normally yields, so finding it after init()
    // shows that the unknown name left the processor alone and did not reset it to UNKNOWN.
    driver.setProcessor(QLProcessor_CORE2);
    ASSERT_TRUE(put("cpu_type", "mips/24K\n"));
    ASSERT_TRUE(driver.init());
    EXPECT_EQ(driver.processor(), QLProcessor_CORE2);
}

// An event's mask has one bit for each counter it may use, and the first free counter whose bit is
// set takes it. Mispredicts has mask 0x2, so it fits counter 1 alone: the first request gets it
// and the second fails although counter 0 is still free. Cycles then goes to counter 0.
TEST_F(DriverLinuxTest, CounterLayoutIsFirstFit) {
    standin::Driver& driver = ready(standin::Layout::Own);
    qltest::LogCapture capture;
    _QLLogDebug = true;
    // The mask of 0 permits no counter, so this event is refused while both counters are free. The
    // null event on the next line but one is refused separately, with a message of its own.
    boost::shared_ptr<QLPerfMonEventLinux> none(new QLPerfMonEventLinux(standin::retiredId(), 0, 0xc0));
    EXPECT_FALSE(driver._layoutEvent(none, 10));
    EXPECT_FALSE(driver._layoutEvent(boost::shared_ptr<QLPerfMonEventLinux>(), 10));
    EXPECT_TRUE(driver._layoutEvent(standin::mispredicts(), 500));
    EXPECT_FALSE(driver._layoutEvent(standin::mispredicts(), 600));
    EXPECT_TRUE(driver._layoutEvent(standin::cycles(), 700));
    const std::string log = capture.stop();
    EXPECT_TRUE(contains(log, "[qlprofile] unable to set null event")) << log;
    EXPECT_TRUE(contains(log, "[qlprofile] layout of event:" + Mispredicts + " count:500 availableMask:0x2 pmcCount:2"))
        << log;
    EXPECT_TRUE(contains(log, "[qlprofile] placed event:" + Mispredicts + " on counter 1")) << log;
    EXPECT_TRUE(contains(log, "[qlprofile] unable to find an available counter for event:" + Mispredicts)) << log;
    EXPECT_TRUE(contains(log, "[qlprofile] placed event:" + Cycles + " on counter 0")) << log;
    const auto& counters = driver.pmcCounters();
    EXPECT_EQ(counters[1]->count, 500u);
    EXPECT_EQ(counters[0]->count, 700u);
    EXPECT_TRUE(counters[0]->enabled && counters[1]->enabled);
    // Placing writes nothing.
    EXPECT_EQ(file("pmc1/count"), "0");
}

// The mask of an event has 32 bits, so a counter numbered 32 or higher has no bit that could
// select it, and shifting a 32-bit one by that much would be undefined. The driver must list such
// counters but pass them over when placing events.
TEST_F(DriverLinuxTest, CountersFromThirtyTwoUpAreNeverChosen) {
    make(standin::Layout::Own);
    ASSERT_TRUE(put("num_counters", "34\n"));
    for (int i = 2; i < 34; ++i) {
        const std::string counter = root_ + "/pmc" + std::to_string(i);
        ASSERT_EQ(::mkdir(counter.c_str(), 0755), 0);
        for (const char* name : {"count", "enabled", "event", "kernel", "unit_mask", "user"})
            ASSERT_TRUE(qltest::writeFile(counter + "/" + name, "0\n"));
    }
    ASSERT_TRUE(driver_->init());
    ASSERT_EQ(driver_->pmcCounters().size(), 34u);
    // With every mask bit set the event fits counters 0 to 31. One event may be placed repeatedly,
    // so 32 calls fill them. The next call must fail even though counters 32 and 33 are free.
    boost::shared_ptr<QLPerfMonEventLinux> any(new QLPerfMonEventLinux(standin::retiredId(), 0xffffffffu, 0xc0));
    qltest::LogCapture capture;
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(driver_->_layoutEvent(any, 1)) << i;
    EXPECT_FALSE(driver_->_layoutEvent(any, 1));
    EXPECT_FALSE(driver_->pmcCounters()[32]->enabled || driver_->pmcCounters()[33]->enabled);
}

// A trigger is found in one of two ways. The ids for cycles and branch mispredicts are answered
// from the driver's cyclesEvent and branchMispredictsEvent, and other ids are looked up in
// eventList.
TEST_F(DriverLinuxTest, TriggerEventResolution) {
    standin::Driver& driver = ready(standin::Layout::Own);
    EXPECT_FALSE(driver._triggerEvent()) << "no configuration";
    // The built-in id answers with its slot, even an empty one.
    boost::shared_ptr<QLPerfMonEventListLinux> list = standin::eventList();
    // Cycles is put in the list while the slot is emptied, so a lookup that fell back to the list
    // would find it and fail the check below.
    list->addEvent(standin::cycles());
    driver.eventList = list;
    driver.cyclesEvent.reset();
    driver.setConfig(eventConfig(QLPerfMonEventId::EVENT_ID_CPU_CYCLES, 1000));
    EXPECT_FALSE(driver._triggerEvent());
    driver.setConfig(eventConfig(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS, 1000));
    // Compares pointers: the answer must be the object in the slot, not an equal event from
    // elsewhere.
    EXPECT_EQ(driver._triggerEvent(), driver.branchMispredictsEvent);
    driver.setConfig(eventConfig(standin::retiredId(), 1000));
    ASSERT_TRUE(driver._triggerEvent());
    EXPECT_EQ(driver._triggerEvent()->eventSelect(), 0xc0u);
    // Without a list there is nowhere to look up an id that has no slot, and the answer must be
    // null instead of a crash.
    driver.eventList.reset();
    EXPECT_FALSE(driver._triggerEvent());
}

// Set-up for each trigger leaves exactly the stored control directory.
TEST_F(DriverLinuxTest, SetupLeavesTheExpectedFiles) {
    QLTEST_SKIP_IF(qltest::missingTool("diff", "diffutils"));
    struct Case {
        std::string expected;
        standin::Layout layout;
        std::string id;
        boost::shared_ptr<Config> config;
    };
    // The trigger is taken from the driver's slot and the added counter event from the event list,
    // so this one case covers both lookups and fills two counters.
    boost::shared_ptr<Config> event = eventConfig(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS, 10000);
    event->eventConfig->addCounterEvent(standin::retiredId());
    const std::vector<Case> cases = {
        {"own_timer_os", standin::Layout::Own, OwnId, config(Config::TRIGGER_TIMER_OS, 0.01)},
        {"own_timer", standin::Layout::Own, OwnId, config(Config::TRIGGER_TIMER, 0.001)},
        {"own_event", standin::Layout::Own, OwnId, event},
        {"oprofile_timer", standin::Layout::Oprofile, OprofileId, config(Config::TRIGGER_TIMER, 0.001)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        qltest::TempDir dir;
        const std::string root = dir.file("driver");
        ASSERT_TRUE(standin::makeControlDirectory(root, c.layout));
        standin::Driver driver(c.id, root);
        ASSERT_TRUE(driver.init());
        // Fixed by hand because timer intervals become cycle counts and the oprofile layout takes
        // its frequency from the machine; the stored files would otherwise match on some machines
        // only. At 0.001 s, 2.4 GHz gives 2400000 cycles and 1 GHz gives 1000000.
        driver.setCycleCounterFrequency(c.layout == standin::Layout::Own ? 2400000000ull : 1000000000ull);
        driver.cyclesEvent = standin::cycles();
        driver.branchMispredictsEvent = standin::mispredicts();
        driver.eventList = standin::eventList();
        ASSERT_TRUE(driver.setConfig(c.config));
        ASSERT_TRUE(driver.setup());
        // A recursive diff also reports names found on one side only, so a file that set-up
        // creates or loses fails the test as surely as a wrong value. The status is 0 only when
        // the trees agree. The event buffer is left out of the comparison.
        const qltest::CommandResult diff =
            qltest::runCommand({"diff", "-r", "--exclude=buffer",
                                std::string(QL_PROFILE_FIXTURES_DIR) + "/driver_setup/" + c.expected, root});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
        // Has to follow the comparison, since shutting down changes the directory again: idle_poll
        // must be "0" afterwards in the own layout, whichever trigger was used.
        EXPECT_TRUE(driver.shutdown());
        if (c.layout == standin::Layout::Own) {
            EXPECT_EQ(qltest::readFile(root + "/idle_poll"), "0");
        }
    }
}

// The interval is divided by the 0.004 s tick, rounded down and kept between 1 and 4294967295. So
// 0.01 gives 2.5 and then 2, 0.001 gives 0.25 and is raised to 1, and 1e12 is cut to the 32-bit
// maximum. Zero and negative intervals also give 1.
TEST_F(DriverLinuxTest, OsTimerCountInTicks) {
    const std::vector<std::tuple<double, std::string>> cases = {
        {0.01, "2"}, {0.001, "1"}, {0.004, "1"}, {1.0, "250"}, {0.0, "1"}, {-1.0, "1"}, {1e12, "4294967295"}};
    standin::Driver& driver = ready(standin::Layout::Own);
    for (const auto& c : cases) {
        ASSERT_TRUE(driver.setConfig(config(Config::TRIGGER_TIMER_OS, std::get<0>(c))));
        EXPECT_TRUE(driver.setup());
        EXPECT_EQ(file("timer_count"), std::get<1>(c)) << std::get<0>(c);
    }
    // The oprofile driver never writes a timer count.
    qltest::TempDir dir;
    const std::string root = dir.file("driver");
    ASSERT_TRUE(standin::makeControlDirectory(root, standin::Layout::Oprofile));
    // A marker with a line end, so a rewrite would show even if it wrote the same number.
    ASSERT_TRUE(qltest::writeFile(root + "/timer_count", "9\n"));
    standin::Driver oprofile(OprofileId, root);
    ASSERT_TRUE(oprofile.init());
    // Needed for TRIGGER_TIMER, whose set-up fails on an empty slot, as SetupFailures shows.
    oprofile.cyclesEvent = standin::cycles();
    for (const Config::Trigger trigger : {Config::TRIGGER_TIMER_OS, Config::TRIGGER_TIMER}) {
        ASSERT_TRUE(oprofile.setConfig(config(trigger, 0.01)));
        EXPECT_TRUE(oprofile.setup());
        EXPECT_EQ(qltest::readFile(root + "/timer_count"), "9\n");
    }
}

TEST_F(DriverLinuxTest, SetupFailures) {
    standin::Driver& driver = ready(standin::Layout::Own);
    // The trigger is valid, so set-up gets past it and fails at the extra event, which is not in
    // the list. This keeps the counter-event message apart from the one for an unknown trigger.
    boost::shared_ptr<Config> unlisted = eventConfig(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS, 10000);
    unlisted->eventConfig->addCounterEvent(QLPerfMonEventId("test.unlisted", "Unlisted", "test"));
    boost::shared_ptr<Config> crowded = eventConfig(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS, 10000);
    // The same event serves as trigger and as counter event. Its mask allows counter 1 alone, so
    // whichever is placed second has nowhere to go.
    crowded->eventConfig->addCounterEvent(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS);
    const std::vector<std::tuple<std::string, boost::shared_ptr<Config>, std::string>> cases = {
        {"no configuration", boost::shared_ptr<Config>(), "no config"},
        {"all threads of a process", config(Config::TRIGGER_TIMER_USER), "[qlprofile] unknown trigger"},
        {"unknown", config(Config::TRIGGER_UNKNOWN), "[qlprofile] unknown trigger"},
        {"unknown trigger event", eventConfig(QLPerfMonEventId("test.none", "None", "test"), 5),
         "[qlprofile] no trigger event with identifier: test:None [test.none]"},
        {"unlisted counter event", unlisted,
         "[qlprofile] no counter event with identifier: test:Unlisted [test.unlisted]"},
    };
    // One driver goes through all the cases, so a failed set-up must leave it able to take the
    // next configuration and report that one's own error.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::get<0>(c));
        driver.setConfig(std::get<1>(c));
        const std::string log = qltest::LogCapture::during([&] { EXPECT_FALSE(driver.setup()); });
        EXPECT_TRUE(contains(log, "ERROR")) << log;
        EXPECT_TRUE(contains(log, std::get<2>(c))) << log;
    }
    // The trigger's counter is taken, so the listed event that needs it
    // cannot be placed.
    std::string log;
    // Counter events are looked up in the list and not in the slots. Without this entry set-up
    // would stop earlier, with "no counter event with identifier", and the layout failure would
    // not be reached.
    driver.eventList->addEvent(standin::mispredicts());
    driver.setConfig(crowded);
    log = qltest::LogCapture::during([&] { EXPECT_FALSE(driver.setup()); });
    // The tail shows the event's counter mask and then its event select: 0x2 is counter 1 alone
    // and 0xc5 is the event code.
    EXPECT_TRUE(
        contains(log, "[qlprofile] failed to layout counter event: " + Mispredicts + " - 0x00000002:0x000000c5:"))
        << log;
    // An empty slot and an event that fits no counter are separate failures with separate
    // messages. The slot is emptied here; further down it gets an event with mask 0.
    driver.cyclesEvent.reset();
    driver.setConfig(config(Config::TRIGGER_TIMER));
    log = qltest::LogCapture::during([&] { EXPECT_FALSE(driver.setup()); });
    EXPECT_TRUE(contains(log, "null timer event")) << log;
    EXPECT_EQ(file("timer_count"), "0") << "written before the event is looked for";
    driver.cyclesEvent.reset(new QLPerfMonEventLinux(QLPerfMonEventId::EVENT_ID_CPU_CYCLES, 0, 0x3c));
    log = qltest::LogCapture::during([&] { EXPECT_FALSE(driver.setup()); });
    EXPECT_TRUE(contains(log, "[qlprofile] unable to layout timer event")) << log;
    // The same event with mask 0, now as an event trigger. It is found in the slot but cannot be
    // placed, and the message names the trigger event instead of the timer event.
    driver.setConfig(eventConfig(QLPerfMonEventId::EVENT_ID_CPU_CYCLES, 100));
    log = qltest::LogCapture::during([&] { EXPECT_FALSE(driver.setup()); });
    EXPECT_TRUE(contains(log, "[qlprofile] failed to layout trigger event: " + Cycles + " - 0x00000000:0x0000003c:"))
        << log;
}

// The three parts build on each other: the directories put in place of files stay there for the
// rest of the test. They show the three outcomes of a failed write: logged and passed over,
// reported as a false result, and thrown.
TEST_F(DriverLinuxTest, BrokenControlFilesAtSetup) {
    standin::Driver& driver = ready(standin::Layout::Own);
    // Directories where the driver has files: idle polling cannot be turned
    // on (set-up goes on), the timer count cannot be set (set-up fails).
    ASSERT_EQ(::unlink((root_ + "/idle_poll").c_str()), 0);
    // A directory cannot be opened for writing even by root, so the failure does not depend on who
    // runs the test, as it would with permission bits.
    ASSERT_EQ(::mkdir((root_ + "/idle_poll").c_str(), 0755), 0);
    driver.setConfig(config(Config::TRIGGER_TIMER, 0.001));
    std::string log = qltest::LogCapture::during([&] { EXPECT_TRUE(driver.setup()); });
    EXPECT_TRUE(contains(log, "ERROR: [qlprofile] Unable to enable polling of idle threads.")) << log;
    EXPECT_TRUE(contains(log,
                         "WARNING: [qlprofile] CPU power management could not be disabled, so samples may not be "
                         "recorded at a fixed time interval. Processors may be operating in low power state."))
        << log;
    // Shutting down has to write the same file, so it fails too. Unlike set-up, it passes the
    // failure on in its result.
    log = qltest::LogCapture::during([&] { EXPECT_FALSE(driver.shutdown()); });
    EXPECT_TRUE(contains(log, "ERROR: [qlprofile] unable to disable polling of idle threads.")) << log;

    ASSERT_EQ(::unlink((root_ + "/timer_count").c_str()), 0);
    ASSERT_EQ(::mkdir((root_ + "/timer_count").c_str(), 0755), 0);
    driver.setConfig(config(Config::TRIGGER_TIMER_OS, 0.01));
    log = qltest::LogCapture::during([&] { EXPECT_FALSE(driver.setup()); });
    EXPECT_TRUE(contains(log, "ERROR: unable to set timer count.")) << log;

    // A counter that lost a control file: the exception passes out of
    // set-up, and the files after it are neither written nor made.
    ASSERT_TRUE(put("pmc0/kernel", "7\n"));
    ASSERT_EQ(::unlink((root_ + "/pmc0/event").c_str()), 0);
    driver.setConfig(config(Config::TRIGGER_TIMER, 0.001));
    qltest::LogCapture quiet;
    // Written out instead of using EXPECT_THROW so that the text can be checked as well.
    // ADD_FAILURE covers the case where nothing is thrown.
    try {
        driver.setup();
        ADD_FAILURE() << "set-up went through a counter without its event file";
    } catch (const QLException& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to reset counter pmc0");
    }
    EXPECT_EQ(file("pmc0/kernel"), "7\n");
    EXPECT_FALSE(FileExists(root_ + "/pmc0/event"));
}

TEST_F(DriverLinuxTest, CounterDirectoriesAndDescriptions) {
    make(standin::Layout::Own);
    boost::shared_ptr<QLDriverFilesystem> filesystem(new QLDriverFilesystem(root_));
    // Non-zero beforehand, so the "0" found below must come from the reset in the constructor.
    ASSERT_TRUE(put("pmc1/count", "5\n"));
    boost::shared_ptr<QLDriverPerfMonCounter> counter(new QLDriverPerfMonCounter(filesystem, 1));
    EXPECT_EQ(counter->directory, "pmc1");
    for (const char* name : {"count", "enabled", "event", "kernel", "unit_mask", "user"})
        EXPECT_EQ(file(std::string("pmc1/") + name), "0") << name;
    // The printed form has five fields, among them the event select first, the count fourth and
    // the enabled flag last. A counter without an event prints zeros. Hexadecimal fields get their
    // 0x prefix only when non-zero, as the "0" beside "0x3c" shows.
    std::ostringstream free;
    free << counter;
    EXPECT_EQ(free.str(), "0:0:0:0:0");
    counter->event.reset(new QLPerfMonEventLinux(QLPerfMonEventId::EVENT_ID_CPU_CYCLES, 0x3, 0x3c, 0, 0x1));
    counter->count = 100000;
    counter->enabled = true;
    std::ostringstream taken;
    taken << counter;
    EXPECT_EQ(taken.str(), "0x3c:0:0x1:100000:1");
    std::ostringstream none;
    // A null counter prints nothing at all, so it can be streamed without a test for null.
    none << boost::shared_ptr<QLDriverPerfMonCounter>();
    EXPECT_EQ(none.str(), "");
    // Not enabled: zeros, whatever is assigned.
    counter->enabled = false;
    EXPECT_TRUE(counter->configure());
    EXPECT_EQ(file("pmc1/event"), "0");
    EXPECT_EQ(file("pmc1/count"), "0");

    // The bare number when there is no pmc directory; neither: the reset at
    // construction fails on the first file.
    qltest::TempDir other;
    ASSERT_EQ(::mkdir(other.file("0").c_str(), 0755), 0);
    // The files start as "1\n", which makes the reset to "0" visible.
    for (const char* name : {"count", "enabled", "event", "kernel", "unit_mask", "user"})
        ASSERT_TRUE(qltest::writeFile(other.file("0/") + name, "1\n"));
    boost::shared_ptr<QLDriverFilesystem> bare(new QLDriverFilesystem(other.path()));
    QLDriverPerfMonCounter numbered(bare, 0);
    EXPECT_EQ(numbered.directory, "0");
    EXPECT_EQ(qltest::readFile(other.file("0/user")), "0");
    try {
        // Neither "pmc5" nor "5" exists. The name falls back to the bare number, as the message
        // shows, and the constructor throws, so no half-made counter is left behind.
        QLDriverPerfMonCounter missing(bare, 5);
        ADD_FAILURE() << "a counter without a directory";
    } catch (const QLException& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to reset counter 5");
    }
}

TEST_F(DriverLinuxTest, ConfigurationCheck) {
    // The lists are the complete expected result: their sizes are compared as well as their ids,
    // so an extra error or warning fails a case.
    struct Case {
        std::string what;
        boost::shared_ptr<Config> config;
        QLProcessor processor;
        bool vm;
        bool callstacks;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    };
    const std::string& Incompatible = QLProfileDriverErrorIncompatibleConfig;
    const std::string& NotAvailable = QLProfileDriverErrorTriggerNotAvailable;
    const std::string& TooLarge = QLProfileDriverLinuxErrorTriggerIntervalTooLarge;
    const std::string& TooSmall = QLProfileDriverLinuxWarningTriggerIntervalTooSmall;
    const QLProcessor N = QLProcessor_NEHALEM;
    // At 3 GHz: cycles minimum 30000 (10 us), 60000 with call stacks, maximum 2^32 - 1.
    const std::vector<Case> cases = {
        {"no configuration", boost::shared_ptr<Config>(), N, false, false, {}, {}},
        {"os timer", config(Config::TRIGGER_TIMER_OS), N, true, false, {}, {}},
        {"timer processor, os timer", config(Config::TRIGGER_TIMER_OS), QLProcessor_TIMER, false, false, {}, {}},
        {"timer processor, cpu time",
         config(Config::TRIGGER_TIMER),
         QLProcessor_TIMER,
         false,
         false,
         {NotAvailable},
         {}},
        {"timer processor, event",
         eventConfig(QLPerfMonEventId::EVENT_ID_CPU_CYCLES, 5),
         QLProcessor_TIMER,
         false,
         false,
         {NotAvailable},
         {}},
        {"cpu time", config(Config::TRIGGER_TIMER, 0.001), N, false, false, {}, {}},
        {"cpu time on a virtual machine", config(Config::TRIGGER_TIMER, 0.001), N, true, false, {Incompatible}, {}},
        {"cpu time too short", config(Config::TRIGGER_TIMER, 0.000005), N, false, false, {}, {TooSmall}},
        {"cpu time short for call stacks", config(Config::TRIGGER_TIMER, 0.000015), N, false, true, {}, {TooSmall}},
        {"cpu time too long", config(Config::TRIGGER_TIMER, 2.0), N, false, false, {TooLarge}, {}},
        {"all threads", config(Config::TRIGGER_TIMER_USER), N, false, false, {QLProfileDriverErrorUnknown}, {}},
        {"event", eventConfig(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS, 500, N), N, false, false, {}, {}},
        {"event too rare",
         eventConfig(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS, 5000000000ull),
         N,
         false,
         false,
         {TooLarge},
         {}},
        {"event too often",
         eventConfig(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS, 400),
         N,
         false,
         false,
         {},
         {TooSmall}},
        {"event on a virtual machine",
         eventConfig(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS, 500),
         N,
         true,
         false,
         {Incompatible},
         {}},
        {"perfmon events on nehalem",
         eventConfig(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS, 500, QLProcessor_PERFMON),
         N,
         false,
         false,
         {},
         {}},
        {"perfmon events on athlon",
         eventConfig(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS, 500, QLProcessor_PERFMON),
         QLProcessor_ATHLON,
         false,
         false,
         {Incompatible},
         {}},
        {"core2 events on nehalem",
         eventConfig(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS, 500, QLProcessor_CORE2),
         N,
         false,
         false,
         {Incompatible},
         {}},
        {"event without a native one",
         eventConfig(QLPerfMonEventId::EVENT_ID_CPU_INSTRUCTIONS_COMPLETED, 500),
         N,
         false,
         false,
         {NotAvailable},
         {}},
    };
    standin::Driver& driver = ready(standin::Layout::Own);
    driver.setCycleCounterFrequency(3000000000ull);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The driver is shared by the cases, so machine, processor, call stacks and configuration
        // are set anew each time. A setting left out would carry over from the case before.
        driver.realMachine();
        driver.setVirtualMachine(c.vm);
        driver.setProcessor(c.processor);
        driver.setCollectCallstacks(c.callstacks);
        driver.setConfig(c.config);
        QLErrorManager manager;
        // Planted so that the counts below prove that a call with false clears what the manager
        // held, even when there is no configuration to check.
        manager.setWarningId(QLSamplerWarningBufferOverflow);
        driver.getConfigErrors(manager, false);
        EXPECT_EQ(manager.errorCount(), c.errors.size());
        for (const std::string& id : c.errors) EXPECT_TRUE(manager.testErrorId(id)) << id;
        EXPECT_EQ(manager.warningCount(), c.warnings.size());
        for (const std::string& id : c.warnings) EXPECT_TRUE(manager.testWarningId(id)) << id;
    }
    // Without the capability the OS timer is refused too; appending keeps
    // what the manager held.
    driver.setOsTimeSamplingSupported(false);
    driver.setProcessor(QLProcessor_TIMER);
    driver.setConfig(config(Config::TRIGGER_TIMER_OS));
    QLErrorManager manager;
    manager.setWarningId(QLSamplerWarningBufferOverflow);
    // With true the planted warning must still be there beside the new error.
    driver.getConfigErrors(manager, true);
    EXPECT_TRUE(manager.testErrorId(Incompatible));
    EXPECT_TRUE(manager.testWarningId(QLSamplerWarningBufferOverflow));
}

// The text names the minimum for the trigger now configured. At 3 GHz the 30000-cycle minimum is
// 0.010 ms, doubled to 0.020 ms with call stacks; for mispredicts it is 500 events, doubled to
// 1000. The advice to turn call stacks off appears only while they are on.
TEST_F(DriverLinuxTest, IntervalTexts) {
    standin::Driver& driver = ready(standin::Layout::Own);
    driver.setCycleCounterFrequency(3000000000ull);
    const std::string head =
        "The selected sampling interval may cause samples to be lost due to\n"
        "         buffer overflow. To avoid this, set the ";
    // Also checks that the id was recognised, so an empty text below means a known id with nothing
    // to say, not an unknown one.
    const auto text = [&](bool error, const std::string& id) {
        std::ostringstream os;
        const bool known = error ? driver.getErrorMessage(os, id) : driver.getWarningMessage(os, id);
        EXPECT_TRUE(known) << id;
        return os.str();
    };
    const std::string& small = QLProfileDriverLinuxWarningTriggerIntervalTooSmall;
    driver.setConfig(config(Config::TRIGGER_TIMER));
    EXPECT_EQ(text(false, small), head + "timer interval to be greater\n         than 0.010ms.");
    driver.setCollectCallstacks(true);
    // Stops here if call stacks did not come on, because the texts that follow would then differ
    // for the wrong reason.
    ASSERT_TRUE(driver.collectCallstacks());
    EXPECT_EQ(text(false, small),
              head +
                  "timer interval to be greater\n         than 0.020ms or disable the collection of "
                  "callstacks.");
    driver.setConfig(eventConfig(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS, 10));
    EXPECT_EQ(text(false, small), head +
                                      "event interval to be greater\n         than 1000 or disable the collection of "
                                      "callstacks.");
    driver.setCollectCallstacks(false);
    EXPECT_EQ(text(false, small), head + "event interval to be greater\n         than 500.");
    // The OS timer has no minimum interval to recommend, and neither has a missing configuration.
    // Both must give an empty text, not the opening without an ending.
    driver.setConfig(config(Config::TRIGGER_TIMER_OS));
    EXPECT_EQ(text(false, small), "");
    driver.setConfig(boost::shared_ptr<Config>());
    EXPECT_EQ(text(false, small), "");
    EXPECT_EQ(text(true, QLProfileDriverLinuxErrorTriggerIntervalTooLarge),
              "The selected sampling interval is too large.");
    // Everything else is the base's.
    EXPECT_EQ(text(true, QLProfileDriverErrorTriggerNotAvailable), "The selected trigger is not available.");
    EXPECT_EQ(text(false, QLProfileDriverWarningNoEventList),
              "The qlprofile driver was unable to find an event list for " +
                  ProcessorToPrettyString(driver.processor()) + ".");
    std::ostringstream os;
    // An id that neither the subclass nor the base knows is reported through the result, so a
    // caller can tell it from a known id.
    EXPECT_FALSE(driver.getErrorMessage(os, "QLSomethingErrorElse"));
}

// The ids the subclass does not answer itself get the base's texts.
TEST_F(DriverLinuxTest, BaseTextsThroughTheSubclass) {
    // init() is not called: these texts must be available from a driver that has not been
    // initialised.
    standin::Driver& driver = make(standin::Layout::Own);
    QLProfileDriver base(OwnId);
    const std::vector<std::tuple<bool, std::string>> ids = {
        {true, QLProfileDriverErrorUnknown},
        {true, QLProfileDriverErrorNoDriver},
        {true, QLProfileDriverErrorDriverConflict},
        {true, QLProfileDriverErrorIncompatibleConfig},
        {true, QLProfileDriverErrorTriggerNotAvailable},
        {false, QLProfileDriverWarningUnknown},
        {false, QLProfileDriverWarningLowCPUFrequency},
        {false, QLProfileDriverWarningLowMemory},
        {false, QLProfileDriverWarningNoEventList},
        {false, QLProfileDriverWarningNoFramePointer},
        {false, QLProfileDriverWarningVirtualMachine},
        {false, QLProfileDriverWarningUnableToDisablePowerManagement},
    };
    for (const auto& id : ids) {
        std::ostringstream viaSubclass, viaBase;
        const bool error = std::get<0>(id);
        const std::string& text = std::get<1>(id);
        EXPECT_TRUE(error ? driver.getErrorMessage(viaSubclass, text) : driver.getWarningMessage(viaSubclass, text));
        EXPECT_TRUE(error ? base.getErrorMessage(viaBase, text) : base.getWarningMessage(viaBase, text));
        EXPECT_EQ(viaSubclass.str(), viaBase.str()) << text;
        // Two empty texts would also be equal, so the comparison alone is not enough.
        EXPECT_FALSE(viaSubclass.str().empty()) << text;
    }
}

// Runs against the real machine, so some expectations are worked out from it: the virtual machine
// and frame pointer warnings must match what the machine reports. MachineDecisions covers the same
// decisions with fixed inputs.
TEST_F(DriverLinuxTest, EnvironmentCheckOnThisMachine) {
    standin::Driver& driver = ready(standin::Layout::Own);
    QLErrorManager manager;
    driver.getEnvironmentErrors(manager, false);
    // No driver kind of the library is loaded here.
    EXPECT_TRUE(manager.testErrorId(QLProfileDriverErrorNoDriver));
    EXPECT_EQ(manager.errorCount(), 1u);
    EXPECT_TRUE(manager.testWarningId(QLProfileDriverWarningNoEventList)) << "the stand-in lists no event ids";
    EXPECT_EQ(manager.testWarningId(QLProfileDriverWarningVirtualMachine), LocalMachineIsVM());
    EXPECT_EQ(manager.testWarningId(QLProfileDriverWarningNoFramePointer),
              LocalMachineArchitecture() == QLArchitectureX86_64);
    // The limit is 900 MHz, as MachineDecisions shows, and the own layout's frequency replaces the
    // machine's at init(), so a slow machine does not upset this check.
    EXPECT_FALSE(manager.testWarningId(QLProfileDriverWarningLowCPUFrequency)) << "the stand-in reports 2.4 GHz";
}

// The own driver together with oprofile is a conflict, with or without perf; perf beside the own
// driver is not. A missing event list is a warning. So is power management that cannot be
// disabled, except in a virtual machine, where that warning is dropped.
TEST(DriverChecks, SharedEnvironmentDecisions) {
    // perf, own driver, oprofile loaded; no event list; power management; vm.
    const std::vector<
        std::tuple<bool, bool, bool, bool, bool, bool, std::vector<std::string>, std::vector<std::string>>>
        cases = {
            {false, false, false, false, true, false, {QLProfileDriverErrorNoDriver}, {}},
            {true, false, false, false, true, false, {}, {}},
            {false, true, true, false, true, false, {QLProfileDriverErrorDriverConflict}, {}},
            {true, true, true, false, true, false, {QLProfileDriverErrorDriverConflict}, {}},
            {true, true, false, false, true, false, {}, {}},
            {false, false, true, true, true, false, {}, {QLProfileDriverWarningNoEventList}},
            {true, false, false, false, false, false, {}, {QLProfileDriverWarningUnableToDisablePowerManagement}},
            {true, false, false, false, false, true, {}, {}},
        };
    for (const auto& c : cases) {
        QLErrorManager manager;
        QLProfileDriver::_environmentErrors(manager, std::get<0>(c), std::get<1>(c), std::get<2>(c), std::get<3>(c),
                                            std::get<4>(c), std::get<5>(c));
        QLErrorManager expected;
        for (const std::string& id : std::get<6>(c)) expected.setErrorId(id);
        for (const std::string& id : std::get<7>(c)) expected.setWarningId(id);
        // Compares whole managers, so an id too many fails as well as one that is missing. The
        // manager is printed on failure because the case has no name.
        EXPECT_EQ(manager, expected) << manager;
    }
}

// The limits are exclusive: 900000000 Hz and 241591910 bytes pass, and one less of either warns. A
// frequency or memory size of 0 gives no warning although 1 does. Architectures up to 0x5F in the
// pairs here get the frame pointer warning where listed, and 0x60 does not. The last case shows
// that the four checks are independent.
TEST(DriverChecks, MachineDecisions) {
    const std::string& Freq = QLProfileDriverWarningLowCPUFrequency;
    const std::string& Mem = QLProfileDriverWarningLowMemory;
    const std::string& Vm = QLProfileDriverWarningVirtualMachine;
    const std::string& Fp = QLProfileDriverWarningNoFramePointer;
    const uint64_t GHz = 1000000000ull, GiB = 1ull << 30;
    const std::vector<std::tuple<uint64_t, uint64_t, bool, QLArchitecture, std::vector<std::string>>> cases = {
        {900000000ull, 241591910ull, false, QLArchitectureI386, {}},
        {899999999ull, GiB, false, QLArchitectureI386, {Freq}},
        {1, GiB, false, QLArchitectureI386, {Freq}},
        {0, GiB, false, QLArchitectureI386, {}},
        {GHz, 241591909ull, false, QLArchitectureI386, {Mem}},
        {GHz, 1, false, QLArchitectureI386, {Mem}},
        {GHz, 0, false, QLArchitectureI386, {}},
        {GHz, GiB, true, QLArchitectureI386, {Vm}},
        {GHz, GiB, false, QLArchitectureX86_64, {Fp}},
        {GHz, GiB, false, QLArchitectureARM, {Fp}},
        {GHz, GiB, false, QLArchitectureARMv7, {Fp}},
        {GHz, GiB, false, static_cast<QLArchitecture>(0x5F), {Fp}},
        {GHz, GiB, false, static_cast<QLArchitecture>(0x60), {}},
        {GHz, GiB, false, QLArchitecturePPC64, {}},
        {1, 1, true, QLArchitectureX86_64, {Freq, Mem, Vm, Fp}},
    };
    for (const auto& c : cases) {
        QLErrorManager manager;
        QLProfileDriver::_machineWarnings(manager, std::get<0>(c), std::get<1>(c), std::get<2>(c), std::get<3>(c));
        QLErrorManager expected;
        for (const std::string& id : std::get<4>(c)) expected.setWarningId(id);
        // The frequency and memory size identify the failing case, except where only the
        // architecture or the virtual machine flag differs.
        EXPECT_EQ(manager, expected) << std::get<0>(c) << " Hz, " << std::get<1>(c) << " bytes";
    }
}

}  // namespace
