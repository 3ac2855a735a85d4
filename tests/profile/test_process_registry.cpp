// The process registry: registration, look-ups by id and by native pid with
// and without refresh, listing by system and by name, and kernel processes.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "ProfileTestSupport.h"
#include "QLProfile/QLProcessLinux.h"
#include "QLCore/QLPlatform.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

// Registers made-up processes with the static registry of QLProcess and checks which object or set
// of ids each query answers. An id joins a system, a pid and an order, so two processes can share
// a pid and still be told apart. Tests fill the registry through the helpers and then query it,
// passing flags that allow or forbid a refresh. Where a refresh hook is installed, RefreshLog
// counts its runs, which shows whether a query was answered from the registry alone. The registry
// is shared state: an id stays taken until a flush.
class ProcessRegistryTest : public ProfileRegistryTest {};

// A pid refresh that finds pid 950 started later than the test's process
// of that pid, and registers it.
const QLProcessId& NewerTaskRefresh(int pid, bool) {
    ++RefreshLog::process;
    const QLProcessId& id = ProcessId(pid, 9000);
    // The hook may run more than once in a test, and MakeProcess builds a new object each time;
    // registering a second object under the same id would throw "duplicate process id".
    if (!QLProcess::processWithId(id)) QLProcess::registerProcess(MakeProcess(id, "newer"));
    return id;
}

// The debugger is what makes the process count as running: the running-only listing drops a
// process that was registered without one. A test ends such a process by setting its exit time.
boost::shared_ptr<QLProcess> RunningProcess(const QLProcessId& id, const std::string& name, const std::string& path) {
    boost::shared_ptr<QLProcess> process = RegisterProcess(id, name, path);
    process->setDebugger(boost::shared_ptr<QLDebugger>(new FakeDebugger(*process)));
    return process;
}

}  // namespace

TEST_F(ProcessRegistryTest, RegistrationKeepsOneObjectPerId) {
    const QLProcessId& id = ProcessId(900);
    boost::shared_ptr<QLProcess> first = MakeProcess(id);
    QLProcess::registerProcess(first);
    // Registering the same object again is accepted without an exception. Only a different object
    // under the same id is refused, as the next check shows, and the first one then stays
    // registered.
    QLProcess::registerProcess(first);
    std::string file;
    EXPECT_EQ(qltest::ThrownMessage([&] { QLProcess::registerProcess(MakeProcess(id)); }, &file),
              "duplicate process id: " + Text(id));
    EXPECT_EQ(file, "QLProcess");
    EXPECT_EQ(qltest::ThrownMessage([] { QLProcess::registerProcess(boost::shared_ptr<QLProcess>(new QLProcess())); }),
              "invalid process id");
    EXPECT_EQ(qltest::ThrownMessage([] { QLProcess::registerProcess(boost::shared_ptr<QLProcess>()); }),
              "invalid_argument: null object pointer");
    EXPECT_EQ(QLProcess::processWithId(id), first);
    // Look-up compares the parts of the id, not the id object: a separately built id with order
    // 5000 finds the process, while the same pid with order 5001 misses.
    EXPECT_EQ(QLProcess::processWithId(QLProcessId(ThisSystem(), 900, 5000ul)), first);
    EXPECT_FALSE(QLProcess::processWithId(ProcessId(900, 5001)));

    // A flush drops the registry's references; copies handed out stay good.
    boost::shared_ptr<QLProcess> kept = QLProcess::processWithId(id);
    QLProcess::flushRegisteredProcesses();
    EXPECT_FALSE(QLProcess::processWithId(id));
    EXPECT_EQ(kept->name(), "proc");
    // The flush freed the id as well, so a new object can take it although the old one is still
    // alive in kept.
    QLProcess::registerProcess(MakeProcess(id));
}

TEST_F(ProcessRegistryTest, AnotherSystemIsNeverRefreshed) {
    InstallCountingRefreshes();
    // Both flags are set here, yet no refresh may follow, because a scan of this machine can tell
    // nothing about a process of another one. The zero counts below cover all four queries.
    EXPECT_FALSE(QLProcess::processWithId(ProcessId(910, 5000, OtherSystem()), true, true));
    EXPECT_FALSE(QLProcess::processWithNativeIdentifier(910, false, false));
    QLProcess::ProcessIdSet ids;
    QLProcess::getProcessIdsForSystem(OtherSystem(), ids, false, true, false);
    QLProcess::getProcessIdsForSystem(QLSystemId::invalidSystemId(), ids, false, true, false);
    EXPECT_EQ(RefreshLog::process, 0);
    EXPECT_EQ(RefreshLog::processList, 0);

    // This machine: a miss refreshes (here registering nothing).
    EXPECT_FALSE(QLProcess::processWithId(ProcessId(910), true, false));
    EXPECT_EQ(RefreshLog::process, 1);
    EXPECT_FALSE(QLProcess::processWithId(ProcessId(910), false, false));
    EXPECT_EQ(RefreshLog::process, 1);
    // A hit does not.
    RegisterProcess(ProcessId(911));
    EXPECT_TRUE(QLProcess::processWithId(ProcessId(911), true, false));
    EXPECT_EQ(RefreshLog::process, 1);
    QLProcess::getProcessIdsForSystem(ThisSystem(), ids, false, true, false);
    EXPECT_EQ(RefreshLog::processList, 1);
    // Look-up by pid alone follows the same rule as look-up by id: pid 912 is not registered, so
    // the miss runs the hook once more and the count goes from 1 to 2.
    EXPECT_FALSE(QLProcess::processWithNativeIdentifier(912, true, false));
    EXPECT_EQ(RefreshLog::process, 2);
}

TEST_F(ProcessRegistryTest, WithoutStandInTheLinuxRefreshRuns) {
    // No hook is installed in this test, so the update reads the real process table and registers
    // the test program itself under its own pid.
    const QLProcessId& id = QLProcess::updateProcessList(getpid(), false);
    ASSERT_TRUE(id.isValid());
    EXPECT_EQ(id.nativeIdentifier(), getpid());
    EXPECT_TRUE(boost::dynamic_pointer_cast<QLProcessLinux>(QLProcess::processWithId(id)));
    QLProcess::ProcessIdSet ids;
    QLProcess::getProcessIdsForSystem(ThisSystem(), ids, false, true, false);
    EXPECT_TRUE(ids.count(QLProcessIdFromNativeIdentifier(1)));
    EXPECT_EQ(QLProcess::processWithNativeIdentifier(getpid(), true, false)->processId(), id);
}

TEST_F(ProcessRegistryTest, AReusedPidIsAMissByIdButFoundByNativeId) {
    RefreshLog::reset();
    QLRefreshHooks::process = &NewerTaskRefresh;
    const QLProcessId& older = ProcessId(950, 5000);
    // The refresh does find pid 950, but with order 9000. The id asked for has order 5000, so the
    // answer is still null: a reused pid must not pass for the process that had it before.
    EXPECT_FALSE(QLProcess::processWithId(older, true, false));
    EXPECT_EQ(RefreshLog::process, 1);
    ASSERT_TRUE(QLProcess::processWithId(ProcessId(950, 9000)));
    boost::shared_ptr<QLProcess> older2 = RegisterProcess(older, "older");
    // Pid 950 now has two registered candidates, with orders 5000 and 9000. The older one was
    // registered last, so the order of registration must not decide.
    const boost::shared_ptr<QLProcess> found = QLProcess::processWithNativeIdentifier(950, true, false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name(), "newer");
}

TEST_F(ProcessRegistryTest, NativeIdLookUpAnswersTheLatestStarted) {
    // An empty text means that setStartTime is not called for that process. Rows three and four
    // expect a process without a start time to win over one that has it.
    const std::string unknown;
    const struct {
        std::string first;
        std::string second;
        int winner;  // 0 or 1; -1: either, but always the same
    } cases[] = {
        {"2026-01-01 00:00:01", "2026-01-01 00:00:02", 1},
        {"2026-01-01 00:00:02", "2026-01-01 00:00:01", 0},
        {unknown, "2026-01-01 00:00:02", 0},
        {"2026-01-01 00:00:02", unknown, 1},
        {"2026-01-01 00:00:02", "2026-01-01 00:00:02", -1},
        {unknown, unknown, -1},
    };
    int pid = 960;
    for (const auto& c : cases) {
        // The second process of the pid belongs to another machine: it is a
        // candidate all the same.
        boost::shared_ptr<QLProcess> a = RegisterProcess(ProcessId(pid, 1), "a");
        boost::shared_ptr<QLProcess> b = RegisterProcess(ProcessId(pid, 2, OtherSystem()), "b");
        // Starts later than every candidate but has the next pid, so it would win if the look-up
        // did not match the pid exactly.
        RegisterProcess(ProcessId(pid + 1, 3), "neighbour")->setStartTime(Time("2027-01-01 00:00:00"));
        if (!c.first.empty()) a->setStartTime(Time(c.first));
        if (!c.second.empty()) b->setStartTime(Time(c.second));
        const boost::shared_ptr<QLProcess> found = QLProcess::processWithNativeIdentifier(pid, false, false);
        ASSERT_TRUE(found == a || found == b);
        if (c.winner >= 0) {
            EXPECT_EQ(found, c.winner ? b : a) << c.first << " / " << c.second;
        }
        // For the rows with winner -1 either process will do, but repeating the query must give
        // the same one.
        EXPECT_EQ(QLProcess::processWithNativeIdentifier(pid, false, false), found);
        // Steps by two because each row also uses pid + 1 for its neighbour: 960 and 961, then 962
        // and 963, and so on.
        pid += 2;
    }
    EXPECT_FALSE(QLProcess::processWithNativeIdentifier(1, false, false));
}

TEST_F(ProcessRegistryTest, ListingBySystemAndRunningState) {
    boost::shared_ptr<QLProcess> here = RunningProcess(ProcessId(970), "here", "");
    boost::shared_ptr<QLProcess> ended = RunningProcess(ProcessId(971), "ended", "");
    ended->setExitTime(Time("2026-01-01 00:00:00"));
    RegisterProcess(ProcessId(972), "nodebugger");
    RegisterProcess(ProcessId(973, 5000, OtherSystem()), "there");

    QLProcess::ProcessIdSet ids;
    // A leftover entry that the query has to clear: the four registered processes give a size of
    // 4, where adding to the set would give 5.
    ids.insert(ProcessId(1));
    // An invalid system id selects the processes of all systems, here 970 to 973.
    QLProcess::getProcessIdsForSystem(QLSystemId::invalidSystemId(), ids, false, false, false);
    EXPECT_EQ(ids.size(), 4u);
    QLProcess::getProcessIdsForSystem(OtherSystem(), ids, false, false, false);
    EXPECT_EQ(ids, QLProcess::ProcessIdSet{ProcessId(973, 5000, OtherSystem())});
    QLProcess::getProcessIdsForSystem(ThisSystem(), ids, false, false, false);
    EXPECT_EQ(ids.size(), 3u);
    // With the running flag, 971 drops out for its exit time and 972 for having no debugger, which
    // leaves 970 of the three.
    QLProcess::getProcessIdsForSystem(ThisSystem(), ids, true, false, false);
    EXPECT_EQ(ids, QLProcess::ProcessIdSet{ProcessId(970)});
}

TEST_F(ProcessRegistryTest, ByNameANumberIsAPidFirst) {
    boost::shared_ptr<QLProcess> byPid = RunningProcess(ProcessId(4242), "daemon", "/usr/sbin/daemon");
    boost::shared_ptr<QLProcess> namedLikeIt = RunningProcess(ProcessId(980), "4242", "/usr/bin/4242");
    boost::shared_ptr<QLProcess> byPath = RunningProcess(ProcessId(981), "renamed", "/opt/tools/daemon");
    boost::shared_ptr<QLProcess> stopped = RunningProcess(ProcessId(982), "daemon", "/usr/sbin/daemon");
    stopped->setExitTime(Time("2026-01-01 00:00:00"));
    RunningProcess(ProcessId(983), "Daemon", "/usr/sbin/Daemon");
    RunningProcess(ProcessId(984, 5000, OtherSystem()), "daemon", "/usr/sbin/daemon");

    std::vector<boost::shared_ptr<QLProcess>> found;
    // Process 980 is named "4242", but a registered pid 4242 settles the query, so names are not
    // compared.
    QLProcess::getProcessesWithName("4242", found, false, false);
    EXPECT_EQ(found, std::vector<boost::shared_ptr<QLProcess>>{byPid});

    // Matches 4242 by its name and 981 by the last part of its path, although that one is named
    // "renamed". Left out are 982, which has exited, 983, whose name differs in case, and 984 on
    // another system.
    QLProcess::getProcessesWithName("daemon", found, false, false);
    ASSERT_EQ(found.size(), 2u);
    // The order of the matches is not fixed, so both orders are accepted.
    EXPECT_TRUE((found[0] == byPid && found[1] == byPath) || (found[0] == byPath && found[1] == byPid));

    // A number that is no registered pid is taken as a name, and the
    // refresh runs once.
    InstallCountingRefreshes();
    RunningProcess(ProcessId(985), "4243", "");
    QLProcess::getProcessesWithName("4243", found, true, false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->processId().nativeIdentifier(), 985);
    EXPECT_EQ(RefreshLog::process, 1);
    EXPECT_EQ(RefreshLog::processList, 0);
    // Part of a name does not match. A text that is no number refreshes the whole list, where
    // "4243" above refreshed a single pid.
    QLProcess::getProcessesWithName("daem", found, true, false);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(RefreshLog::processList, 1);
    // The leading blank keeps the text from being read as pid 4242, and it equals no name either.
    QLProcess::getProcessesWithName(" 4242", found, false, false);
    EXPECT_TRUE(found.empty());
}

TEST_F(ProcessRegistryTest, KernelProcessIsTheRegisteredPidZeroOfItsSystem) {
    // The kernel process of another system is not made on demand; it is null until someone
    // registers it.
    EXPECT_FALSE(QLProcess::kernelProcessForSystem(OtherSystem(), false));
    // Keyed by the boot time of its system, which is the system id's order.
    RegisterProcess(ProcessId(0, 1001, OtherSystem()), "wrong boot");
    EXPECT_FALSE(QLProcess::kernelProcessForSystem(OtherSystem(), false));
    boost::shared_ptr<QLProcess> there = RegisterProcess(ProcessId(0, 1000, OtherSystem()), "kernel there");
    EXPECT_EQ(QLProcess::kernelProcessForSystem(OtherSystem(), false), there);
    EXPECT_EQ(ThisSystem().order(),
              static_cast<uint64_t>((LocalMachineBootTime() - Time("1970-01-01 00:00:00")).total_seconds()));

    // This machine's kernel is made on first demand, once per program run,
    // here without reading its modules and symbols (the first flag of the
    // run counts).
    const boost::shared_ptr<QLProcess> here = QLProcess::kernelProcessForSystem(ThisSystem(), false);
    ASSERT_TRUE(here);
    EXPECT_EQ(QLProcess::kernelProcessForSystem(ThisSystem(), true), here);
    // Compares addresses, not values: equal ids are expected to be one shared object.
    EXPECT_EQ(&here->processId(), &ProcessId(0, ThisSystem().order()));
    EXPECT_EQ(here->name(), "vmlinux");
    EXPECT_EQ(here->executablePath(), "vmlinux");
    EXPECT_EQ(here->properties().stringForKey(QLProcess::PROPERTY_PROCESS_TYPE), QLProcess::VAL_PROCESS_KERNEL);
    // Unlike the processes in the listing test, the kernel process counts as running without a
    // debugger.
    EXPECT_TRUE(here->isRunning());
    EXPECT_FALSE(here->debugger());
    // Registered by the first call only: after a flush it is still answered,
    // unregistered.
    QLProcess::flushRegisteredProcesses();
    EXPECT_EQ(QLProcess::kernelProcessForSystem(ThisSystem(), false), here);
    EXPECT_FALSE(QLProcess::processWithId(here->processId()));
}
