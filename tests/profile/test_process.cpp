// Process objects: construction, description, running state, merging what
// two objects of one process know, and the threads of a process.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "ProfileTestSupport.h"
#include "QLCore/QLPlatform.h"
#include "SymbolStandIns.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

class ProcessTest : public ProfileRegistryTest {};

// A process whose parent and icons a test can set, as the Linux process and
// the session reader do.
class KnownProcess : public QLProcess {
public:
    using QLProcess::QLProcess;
    void setParent(const QLProcessId& parent) { parentProcessId_ = &QLProcessId::uniqueProcessId(parent); }
    void addIcon(const boost::shared_ptr<QLData>& icon) { iconImageData_.push_back(icon); }
};

boost::shared_ptr<QLSection> Section(int index) {
    return boost::shared_ptr<QLSection>(new QLSection(qltest::SectionId(qltest::ModuleId("/lib/libmerge.so"), index),
                                                      ".s" + std::to_string(index), 0, QLRange<unsigned long>(0, 0x10),
                                                      QLRange<long>(0, 0)));
}

}  // namespace

TEST_F(ProcessTest, ConstructorsInternTheIdAndStartUnknown) {
    const QLProcess empty;
    EXPECT_EQ(&empty.processId(), &QLProcessId::invalidProcessId());
    EXPECT_EQ(&empty.parentProcessId(), &QLProcessId::invalidProcessId());
    EXPECT_EQ(empty.userIdentifier(), 0xFFFFFFFFu);
    EXPECT_TRUE(empty.startTime().is_not_a_date_time());
    EXPECT_TRUE(empty.exitTime().is_not_a_date_time());
    EXPECT_EQ(empty.architecture(), LocalMachineArchitecture());
    EXPECT_TRUE(empty.properties().isEmpty());
    EXPECT_FALSE(empty.debugger());

    const QLProcessId copy(ThisSystem(), 400, 5000ul);
    const QLProcess named(copy, "named", "/usr/bin/named");
    EXPECT_EQ(&named.processId(), &ProcessId(400));
    EXPECT_EQ(QLProcess::PROPERTY_PROCESS_TYPE, "process_type");
    EXPECT_FALSE(named.properties().hasValueForKey(QLProcess::PROPERTY_PROCESS_TYPE));

    QLProcess::SectionMap map;
    map.setValueForRange(Section(0), QLRange<unsigned long>(0x1000, 0x10));
    map.setValueForRange(Section(1), QLRange<unsigned long>(0x2000, 0x10));
    const QLProcess full(copy, "full", "", Time("2026-01-02 03:04:05"), Time("2026-01-02 03:04:09"), map);
    EXPECT_EQ(full.startTime(), Time("2026-01-02 03:04:05"));
    EXPECT_EQ(full.exitTime(), Time("2026-01-02 03:04:09"));
    EXPECT_TRUE(full.sectionMap() == map);
}

TEST_F(ProcessTest, DescriptionIsNameAndDecimalPid) {
    EXPECT_EQ(Text(*MakeProcess(ProcessId(4242), "worker")), "worker [4242]");
    std::ostringstream hex;
    hex << std::hex << *MakeProcess(ProcessId(255), "");
    EXPECT_EQ(hex.str(), " [255]");
    EXPECT_EQ(Text(boost::shared_ptr<QLProcess>()), "");
    EXPECT_EQ(Text(MakeProcess(ProcessId(7), "p")), "p [7]");
}

TEST_F(ProcessTest, RunningNeedsNoExitTimeAndARunningDebugger) {
    boost::shared_ptr<QLProcess> process = MakeProcess(ProcessId(500));
    EXPECT_FALSE(process->isRunning());  // no debugger
    boost::shared_ptr<FakeDebugger> debugger(new FakeDebugger(*process));
    process->setDebugger(debugger);
    EXPECT_EQ(&debugger->processId(), &process->processId());
    EXPECT_TRUE(process->isRunning());
    debugger->processRunning = false;
    EXPECT_FALSE(process->isRunning());
    debugger->processRunning = true;
    process->setExitTime(Time("2026-01-01 00:00:00"));
    EXPECT_FALSE(process->isRunning());
}

TEST_F(ProcessTest, MergeFillsWhatIsUnknownAndAddsTheOthersSections) {
    boost::shared_ptr<KnownProcess> mine(new KnownProcess(ProcessId(600), "mine", "/bin/mine"));
    boost::shared_ptr<KnownProcess> theirs(new KnownProcess(ProcessId(600), "theirs", "/bin/theirs"));
    const boost::shared_ptr<QLData> icon(new QLData("png", 3, true));
    const boost::shared_ptr<QLData> other(new QLData("gif", 3, true));
    mine->addIcon(icon);
    theirs->addIcon(icon);
    theirs->addIcon(other);
    theirs->setParent(ProcessId(1));
    theirs->setStartTime(Time("2026-01-01 00:00:01"));
    theirs->setExitTime(Time("2026-01-01 00:00:09"));
    mine->setExitTime(Time("2026-01-01 00:00:05"));
    mine->setSectionAtAddressRange(Section(0), QLRange<unsigned long>(0x1000, 0x100));
    theirs->setSectionAtAddressRange(Section(1), QLRange<unsigned long>(0x1080, 0x100));

    mine->_merge(theirs);
    EXPECT_EQ(&mine->parentProcessId(), &ProcessId(1));
    ASSERT_EQ(mine->iconImageData().size(), 2u);
    EXPECT_EQ(mine->iconImageData()[1], other);
    EXPECT_EQ(mine->startTime(), Time("2026-01-01 00:00:01"));
    EXPECT_EQ(mine->exitTime(), Time("2026-01-01 00:00:05"));
    // The other's entries lie over this one's.
    ASSERT_EQ(mine->sectionMap().size(), 2);
    std::vector<QLRange<unsigned long>> ranges;
    mine->sectionMap().SWIG_getRanges(ranges);
    EXPECT_EQ(ranges[0], QLRange<unsigned long>(0x1000, 0x80));
    EXPECT_EQ(ranges[1], QLRange<unsigned long>(0x1080, 0x100));
    // Name, path and the rest stay.
    EXPECT_EQ(mine->name(), "mine");
    EXPECT_EQ(mine->executablePath(), "/bin/mine");
    mine->_merge(mine);
    EXPECT_EQ(mine->iconImageData().size(), 2u);
}

TEST_F(ProcessTest, MergeRefusesAnotherProcessOrParentAndChangesNothing) {
    boost::shared_ptr<KnownProcess> mine(new KnownProcess(ProcessId(700), "mine", ""));
    boost::shared_ptr<KnownProcess> stranger(new KnownProcess(ProcessId(701), "stranger", ""));
    EXPECT_EQ(qltest::ThrownMessage([&] { mine->_merge(stranger); }), "inconsistent process ids");

    boost::shared_ptr<KnownProcess> sibling(new KnownProcess(ProcessId(700), "sibling", ""));
    mine->setParent(ProcessId(1));
    sibling->setParent(ProcessId(2));
    sibling->setStartTime(Time("2026-01-01 00:00:01"));
    sibling->addIcon(boost::shared_ptr<QLData>(new QLData("x", 1, true)));
    std::string file;
    EXPECT_EQ(qltest::ThrownMessage([&] { mine->_merge(sibling); }, &file), "inconsistent parent process ids");
    EXPECT_EQ(file, "QLProcess");
    EXPECT_TRUE(mine->startTime().is_not_a_date_time());
    EXPECT_TRUE(mine->iconImageData().empty());
    EXPECT_EQ(&mine->parentProcessId(), &ProcessId(1));
}

TEST_F(ProcessTest, GetThreadsListsTheRegisteredThreadsOfTheProcess) {
    boost::shared_ptr<QLProcess> process = RegisterProcess(ProcessId(800));
    boost::shared_ptr<FakeDebugger> debugger(new FakeDebugger(*process));
    process->setDebugger(debugger);
    RegisterThread(ThreadId(ProcessId(800), 800));
    RegisterThread(ThreadId(ProcessId(800), 801));
    RegisterThread(ThreadId(ProcessId(801), 802));
    debugger->runningThreads = {801};
    std::vector<boost::shared_ptr<QLThread>> threads{boost::shared_ptr<QLThread>()};
    process->getThreads(threads, false, false);
    EXPECT_EQ(threads.size(), 2u);
    process->getThreads(threads, true, false);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0]->threadId().nativeIdentifier(), 801);
}
