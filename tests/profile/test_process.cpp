// Process objects: construction, description, running state, merging what
// two objects of one process know, the threads of a process, and section
// maps held by several processes.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "ProfileTestSupport.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLCallStack.h"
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
    // Keeps a pointer, so the id is first looked up through uniqueProcessId; a pointer to the
    // argument itself could outlive it. The tests can then compare parents by address.
    void setParent(const QLProcessId& parent) { parentProcessId_ = &QLProcessId::uniqueProcessId(parent); }
    // Appends without looking for duplicates, so when a merged list holds no icon twice, that is
    // the work of _merge.
    void addIcon(const boost::shared_ptr<QLData>& icon) { iconImageData_.push_back(icon); }
};

// Every call makes a new object, and the tests compare sections by pointer, so a test that looks
// one up later has to hold on to the pointer it put in. The index gives both the id and the name,
// so 0 becomes ".s0". The range at which a section is mapped is chosen by the caller, apart from
// the 0x10 given here.
boost::shared_ptr<QLSection> Section(int index) {
    return boost::shared_ptr<QLSection>(new QLSection(qltest::SectionId(qltest::ModuleId("/lib/libmerge.so"), index),
                                                      ".s" + std::to_string(index), 0, QLRange<unsigned long>(0, 0x10),
                                                      QLRange<long>(0, 0)));
}

}  // namespace

TEST_F(ProcessTest, ConstructorsInternTheIdAndStartUnknown) {
    const QLProcess empty;
    // Compared by address: an empty process has to refer to the one shared invalid id, not to an
    // equal copy.
    EXPECT_EQ(&empty.processId(), &QLProcessId::invalidProcessId());
    EXPECT_EQ(&empty.parentProcessId(), &QLProcessId::invalidProcessId());
    EXPECT_EQ(empty.userIdentifier(), 0xFFFFFFFFu);
    EXPECT_TRUE(empty.startTime().is_not_a_date_time());
    EXPECT_TRUE(empty.exitTime().is_not_a_date_time());
    EXPECT_EQ(empty.architecture(), LocalMachineArchitecture());
    EXPECT_TRUE(empty.properties().isEmpty());
    EXPECT_FALSE(empty.debugger());

    // A local id object equal to ProcessId(400). The address check below passes only if the
    // constructor swaps it for the interned one.
    const QLProcessId copy(ThisSystem(), 400, 5000ul);
    const QLProcess named(copy, "named", "/usr/bin/named");
    EXPECT_EQ(&named.processId(), &ProcessId(400));
    EXPECT_EQ(QLProcess::PROPERTY_PROCESS_TYPE, "process_type");
    // The key is defined, but constructing a process stores no value under it.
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
    // The stream is set to hex, where 255 would come out as "ff"; the pid must still be written in
    // decimal. With an empty name the separating space stays, hence the leading blank.
    hex << std::hex << *MakeProcess(ProcessId(255), "");
    EXPECT_EQ(hex.str(), " [255]");
    // A null pointer prints as nothing rather than being dereferenced.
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
    // Set back to running so that the exit time alone can account for the last answer.
    debugger->processRunning = true;
    process->setExitTime(Time("2026-01-01 00:00:00"));
    EXPECT_FALSE(process->isRunning());
}

TEST_F(ProcessTest, MergeFillsWhatIsUnknownAndAddsTheOthersSections) {
    // Both objects carry the same process id, which _merge insists on; name and path differ so
    // that it shows whose are kept.
    boost::shared_ptr<KnownProcess> mine(new KnownProcess(ProcessId(600), "mine", "/bin/mine"));
    boost::shared_ptr<KnownProcess> theirs(new KnownProcess(ProcessId(600), "theirs", "/bin/theirs"));
    const boost::shared_ptr<QLData> icon(new QLData("png", 3, true));
    const boost::shared_ptr<QLData> other(new QLData("gif", 3, true));
    mine->addIcon(icon);
    // The same icon object is in both lists, so the merged list has two entries, not three: the
    // shared one, then the one only the other had.
    theirs->addIcon(icon);
    theirs->addIcon(other);
    theirs->setParent(ProcessId(1));
    theirs->setStartTime(Time("2026-01-01 00:00:01"));
    theirs->setExitTime(Time("2026-01-01 00:00:09"));
    // Both have an exit time, and this one's 00:00:05 must survive the other's 00:00:09. The start
    // time is set only on the other, so it is taken over.
    mine->setExitTime(Time("2026-01-01 00:00:05"));
    mine->setSectionAtAddressRange(Section(0), QLRange<unsigned long>(0x1000, 0x100));
    // Overlaps the section above: 0x1000 to 0x10ff against 0x1080 to 0x117f. The shared 0x80 bytes
    // go to the merged-in entry, which leaves the first with 0x1000 and length 0x80.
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
    // Merging a process with itself passes the id and parent checks and must add no icon a second
    // time.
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
    // The start time and icon are there to be taken: if _merge filled anything in before it
    // compared the parents, the checks after the throw would find it.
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
    // Belongs to process 801, so it must be missing from the list for 800 although it is
    // registered as well.
    RegisterThread(ThreadId(ProcessId(801), 802));
    debugger->runningThreads = {801};
    // Starts with one null entry, so a size of two below shows that getThreads replaces the
    // contents instead of appending to them.
    std::vector<boost::shared_ptr<QLThread>> threads{boost::shared_ptr<QLThread>()};
    process->getThreads(threads, false, false);
    EXPECT_EQ(threads.size(), 2u);
    // With the second argument true, only threads the debugger reports as running are listed: 801,
    // but not 800.
    process->getThreads(threads, true, false);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0]->threadId().nativeIdentifier(), 801);
}

// Two processes hold one section map. Each change, made to one of them,
// gives that one what the same change gives a process with a map of its own,
// and leaves the other holder and the map's maker as they were; once the
// maker lets go, the other holder changes its map without reaching the first.
TEST_F(ProcessTest, AChangeToASharedSectionMapStaysWithTheProcessThatMadeIt) {
    const std::vector<boost::shared_ptr<QLSection>> sections = {Section(0), Section(1), Section(2), Section(3)};
    QLProcess::SectionMap layout;
    layout.setValueForRange(sections[0], QLRange<unsigned long>(0x1000, 0x100));
    layout.setValueForRange(sections[1], QLRange<unsigned long>(0x2000, 0x100));
    // Cuts the end of section 0 and runs into the gap after it.
    const QLRange<unsigned long> over(0x1080, 0x100);
    // Each entry changes the map by a different route. The process must part from the shared map
    // before the change lands, including where mutableSectionMap hands out a reference that is
    // written through afterwards.
    const std::function<void(QLProcess&)> changes[] = {
        [&](QLProcess& p) { p.setSectionAtAddressRange(sections[2], over); },
        [&](QLProcess& p) { p.mutableSectionMap().setValueForRange(sections[2], over); },
        [&](QLProcess& p) { p.mutableSectionMap().removeRange(over); },
        [&](QLProcess& p) {
            QLProcess::SectionMap replacement;
            replacement.setValueForRange(sections[2], over);
            p.setSectionMap(replacement);
        },
        [&](QLProcess& p) {
            // Made with the same process id, since _merge throws on a different one.
            const boost::shared_ptr<QLProcess> other = MakeProcess(p.processId());
            other->setSectionAtAddressRange(sections[2], over);
            p._merge(other);
        },
        // A section the debugger answers is cached in the map.
        [&](QLProcess& p) {
            const boost::shared_ptr<FakeDebugger> debugger(new FakeDebugger(p));
            debugger->sections.setValueForRange(sections[2], QLRange<unsigned long>(0x5000, 0x40));
            p.setDebugger(debugger);
            QLCallStack stack;
            // Address 0x5010 lies outside both ranges of the layout, so the map has no answer and
            // the debugger's entry at 0x5000 to 0x503f is used. Here a mere look-up changes the
            // map.
            stack.setFrames(std::vector<uint64_t>{0x5010});
            stack.setSymbolSource(&p);
            QLRange<unsigned long> range;
            EXPECT_EQ(stack.frameAtIndex(0)->section(range), sections[2]);
            p.setDebugger(boost::shared_ptr<QLDebugger>());
        },
    };
    int pid = 900;
    for (const std::function<void(QLProcess&)>& change : changes) {
        // Names the failing round by its first pid. Rounds use three pids each, so 903 means the
        // second change in the table.
        SCOPED_TRACE(pid);
        const boost::posix_time::ptime start = Time("2026-01-01 00:00:00");
        // A copy of the layout, so that the original stays as the yardstick for the comparisons
        // below.
        QLProcess::SharedSectionMap shared(new QLProcess::SectionMap(layout));
        KnownProcess first(ProcessId(pid), "first", "", start, start, shared);
        // Starts with a null shared map and gets the map through shareSectionMap, while the first
        // takes it in its constructor; both ways in are covered.
        KnownProcess second(ProcessId(pid + 1), "second", "", start, start, QLProcess::SharedSectionMap());
        second.shareSectionMap(shared);
        KnownProcess alone(ProcessId(pid + 2), "alone", "", start, start, layout);
        pid += 3;
        // Equal addresses prove that one map object really is held by both; with separate copies
        // the rest of the round would prove nothing.
        ASSERT_EQ(&first.sectionMap(), &second.sectionMap());
        ASSERT_EQ(&first.sectionMap(), shared.get());

        change(first);
        change(alone);
        // Guards against a change that does nothing, which would let the next comparison pass
        // without meaning.
        EXPECT_FALSE(alone.sectionMap() == layout);
        EXPECT_TRUE(first.sectionMap() == alone.sectionMap());
        EXPECT_TRUE(second.sectionMap() == layout);
        EXPECT_TRUE(*shared == layout);

        // The second is the map's last holder now.
        shared.reset();
        // Covers 0x1000 to 0x2fff and so both entries of the layout, which leaves a single entry.
        // The first process must not notice, having moved to a map of its own.
        second.setSectionAtAddressRange(sections[3], QLRange<unsigned long>(0x1000, 0x2000));
        EXPECT_EQ(second.sectionMap().size(), 1);
        EXPECT_TRUE(first.sectionMap() == alone.sectionMap());
    }
}

// Processes that hold one section map are each read and changed from a
// thread of their own at once: each sees the shared entries and its own.
TEST_F(ProcessTest, ProcessesSharingASectionMapChangeItFromTheirOwnThreads) {
    const int kThreads = 4;
    const int kRounds = 300;
    std::vector<boost::shared_ptr<QLSection>> sections;
    // Sections 0 and 1 are for the shared layout; thread i adds section 2 + i, so with four
    // threads the last index is 5.
    for (int i = 0; i < 2 + kThreads; ++i) sections.push_back(Section(i));
    QLProcess::SectionMap layout;
    layout.setValueForRange(sections[0], QLRange<unsigned long>(0x1000, 0x100));
    layout.setValueForRange(sections[1], QLRange<unsigned long>(0x2000, 0x100));
    const QLProcess::SharedSectionMap shared(new QLProcess::SectionMap(layout));
    std::vector<boost::shared_ptr<KnownProcess>> processes;
    for (int i = 0; i < kThreads; ++i)
        processes.push_back(boost::shared_ptr<KnownProcess>(new KnownProcess(ProcessId(950 + i), "p", "")));
    // Atomic because all threads count their mismatches here; the total is checked once they have
    // been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it; everything else is
        // captured by reference and must live until the joins below.
        threads.emplace_back([&, i] {
            QLProcess& process = *processes[std::size_t(i)];
            // Gives thread 0 address 0x10000 and thread 3 address 0x40000, clear of the layout and
            // of each other.
            const unsigned long own = 0x10000ul * (std::size_t(i) + 1);
            for (int round = 0; round < kRounds; ++round) {
                // Taking the shared map again drops the entry added in the round before, so every
                // round has to part from the shared map anew while other threads read it. The
                // check that follows therefore expects nothing at the thread's own address.
                process.shareSectionMap(shared);
                if (process.sectionMap().valueForLocation(0x2010) != sections[1] ||
                    process.sectionMap().valueForLocation(own)) {
                    ++wrong;
                }
                process.setSectionAtAddressRange(sections[std::size_t(2 + i)], QLRange<unsigned long>(own, 0x100));
                const QLProcess::SectionMap& map = process.sectionMap();
                // Three entries: the two from the layout and this thread's own. More would mean
                // that another thread's entry had leaked in.
                if (map.size() != 3 || map.valueForLocation(own) != sections[std::size_t(2 + i)] ||
                    map.valueForLocation(0x1010) != sections[0]) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(*shared == layout);
}
