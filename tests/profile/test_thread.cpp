// Thread objects and the thread registry: description, running state through
// the process's debugger, registration, look-ups by id and native ids,
// listing per process, and the archive form.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "LogCapture.h"
#include "ProfileTestSupport.h"
#include "QLCore/QLPlatform.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

// Adds nothing to the registry fixture and only gives these tests a suite name of their own.
class ThreadTest : public ProfileRegistryTest {};

}  // namespace

TEST_F(ThreadTest, ConstructorsAndDescription) {
    // A thread made without an id, as one is before it is read from an archive, starts with the
    // type "user" and the local architecture. One made with an id has no type property at all, as
    // the next object shows.
    const QLThread read;
    EXPECT_EQ(&read.threadId(), &QLThreadId::invalidThreadId());
    EXPECT_EQ(read.properties().stringForKey("thread_type"), "user");
    EXPECT_EQ(read.architecture(), LocalMachineArchitecture());
    const QLThread made(ThreadId(ProcessId(1500), 1234));
    EXPECT_FALSE(made.properties().hasValueForKey(QLThread::PROPERTY_THREAD_TYPE));
    EXPECT_TRUE(made.startTime().is_not_a_date_time());
    // The id is printed in hexadecimal and then in decimal: 1234 is 4 * 256 + 13 * 16 + 2, hence
    // 0x4d2.
    EXPECT_EQ(Text(made), "0x4d2 (1234)");
    EXPECT_EQ(Text(QLThread(ThreadId(ProcessId(1500), 255))), "0xff (255)");
    // The stream is left in decimal.
    std::ostringstream os;
    // The 10 printed after the thread would come out as "a" if the operator left the stream in
    // hexadecimal.
    os << made << " " << 10;
    EXPECT_EQ(os.str(), "0x4d2 (1234) 10");
    EXPECT_EQ(Text(boost::shared_ptr<QLThread>()), "");
}

TEST_F(ThreadTest, RunningIsAskedThroughTheRegisteredProcessDebugger) {
    // Process 1510 is not registered yet, so the thread has no way to reach a debugger at first.
    const QLThreadId& id = ThreadId(ProcessId(1510), 1511);
    boost::shared_ptr<QLThread> thread(new QLThread(id));
    qltest::LogCapture capture;
    EXPECT_FALSE(thread->isRunning());
    EXPECT_FALSE(thread->isRunning());
    const std::string log = capture.stop();
    const std::string warning = "WARNING: unable to find process for thread " + Text(id);
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    // The search starts again one character past the first match, so only a second warning can
    // satisfy it.
    EXPECT_NE(log.find(warning, log.find(warning) + 1), std::string::npos) << "logged on every call: " << log;
    EXPECT_NE(log.find("[QLThread:"), std::string::npos) << log;

    // Registered without a debugger: not running, asked again next time.
    boost::shared_ptr<QLProcess> process = RegisterProcess(ProcessId(1510));
    EXPECT_FALSE(thread->isRunning());
    boost::shared_ptr<FakeDebugger> debugger(new FakeDebugger(*process));
    // The debugger lists no running threads yet, so merely having one does not make the thread
    // count as running.
    process->setDebugger(debugger);
    EXPECT_FALSE(thread->isRunning());
    // The list holds native thread ids, and 1511 is this thread's.
    debugger->runningThreads = {1511};
    EXPECT_TRUE(thread->isRunning());
    EXPECT_EQ(thread->debugger(), debugger);
    // An exit time settles the matter: the debugger still lists 1511, but the thread no longer
    // counts as running.
    thread->setExitTime(Time("2026-01-01 00:00:00"));
    EXPECT_FALSE(thread->isRunning());
}

TEST_F(ThreadTest, RegistrationKeepsOneObjectPerId) {
    const QLThreadId& id = ThreadId(ProcessId(1520), 1521);
    boost::shared_ptr<QLThread> first = RegisterThread(id);
    // Registering the same object again is accepted. What is refused below is a second object with
    // the same id.
    QLThread::registerThread(first);
    std::string file;
    EXPECT_EQ(
        qltest::ThrownMessage([&] { QLThread::registerThread(boost::shared_ptr<QLThread>(new QLThread(id))); }, &file),
        "duplicate thread id: " + Text(id));
    EXPECT_EQ(file, "QLThread");
    // A default-made thread has the invalid id, which could not tell one thread from another, so
    // it is refused.
    EXPECT_EQ(qltest::ThrownMessage([] { QLThread::registerThread(boost::shared_ptr<QLThread>(new QLThread())); }),
              "invalid thread id");
    // The refused registrations have left the first object in place.
    EXPECT_EQ(QLThread::threadWithId(id), first);
    QLThread::flushRegisteredThreads();
    EXPECT_FALSE(QLThread::threadWithId(id));
}

TEST_F(ThreadTest, LookUpsRefreshOnlyThisMachine) {
    InstallCountingRefreshes();
    // Each of these three look-ups asks for a refresh, but the id belongs to another system or is
    // invalid, so the count of per-process refreshes stays 0. This machine can list only its own
    // threads.
    EXPECT_FALSE(QLThread::threadWithId(ThreadId(ProcessId(1530, 5000, OtherSystem()), 1), true, true));
    QLThread::ThreadIdSet ids;
    QLThread::getThreadIdsForProcess(ids, ProcessId(1530, 5000, OtherSystem()), false, true, false);
    QLThread::getThreadIdsForProcess(ids, QLProcessId::invalidProcessId(), false, true, false);
    EXPECT_EQ(RefreshLog::threadListForProcess, 0);
    // The id is on this machine, so the look-up refreshes that one process, even though the thread
    // is not found afterwards.
    EXPECT_FALSE(QLThread::threadWithId(ThreadId(ProcessId(1530), 1), true, false));
    EXPECT_EQ(RefreshLog::threadListForProcess, 1);
    QLThread::getThreadIdsForProcess(ids, ProcessId(1530), false, true, false);
    EXPECT_EQ(RefreshLog::threadListForProcess, 2);
    // The native-id look-up refreshes the whole machine, pid or not.
    QLThread::threadWithNativeIdentifier(1530, 1, true, false);
    QLThread::threadWithNativeIdentifier(-1, 1, true, false);
    // One refresh for each of the two calls, with pid and with -1. The per-process count stays at
    // the 2 reached above.
    EXPECT_EQ(RefreshLog::threadList, 2);
    EXPECT_EQ(RefreshLog::threadListForProcess, 2);
}

TEST_F(ThreadTest, NativeIdLookUpMatchesThePidUnlessItIsMinusOne) {
    boost::shared_ptr<QLThread> inA = RegisterThread(ThreadId(ProcessId(1540), 77));
    boost::shared_ptr<QLThread> other = RegisterThread(ThreadId(ProcessId(1541), 78));
    EXPECT_EQ(QLThread::threadWithNativeIdentifier(1540, 77, false, false), inA);
    // A thread 77 exists, but in process 1540, so asking for it in 1541 finds nothing.
    EXPECT_FALSE(QLThread::threadWithNativeIdentifier(1541, 77, false, false));
    EXPECT_EQ(QLThread::threadWithNativeIdentifier(-1, 78, false, false), other);
    EXPECT_FALSE(QLThread::threadWithNativeIdentifier(-1, 79, false, false));

    // A reused tid in the same process: the later start wins; an unknown
    // start counts as the latest.
    boost::shared_ptr<QLThread> older(
        new QLThread(ThreadId(ProcessId(1542), 90, 1), Time("2026-01-01 00:00:01"), boost::posix_time::ptime()));
    // The last part of the id, 1 against 2, keeps the two ids distinct, so both threads can be
    // registered although pid and tid are the same.
    boost::shared_ptr<QLThread> newer(
        new QLThread(ThreadId(ProcessId(1542), 90, 2), Time("2026-01-01 00:00:02"), boost::posix_time::ptime()));
    QLThread::registerThread(older);
    QLThread::registerThread(newer);
    EXPECT_EQ(QLThread::threadWithNativeIdentifier(1542, 90, false, false), newer);
    boost::shared_ptr<QLThread> unknown = RegisterThread(ThreadId(ProcessId(1543, 5000, OtherSystem()), 90, 3));
    // With -1 the candidates come from all processes, those of another system included, and the
    // unknown start beats the one at second 2. Naming pid 1542 leaves that thread out, so the
    // newer one is found again.
    EXPECT_EQ(QLThread::threadWithNativeIdentifier(-1, 90, false, false), unknown);
    EXPECT_EQ(QLThread::threadWithNativeIdentifier(1542, 90, false, false), newer);
}

TEST_F(ThreadTest, ListingPerProcessAndRunningState) {
    boost::shared_ptr<QLProcess> process = RegisterProcess(ProcessId(1550));
    boost::shared_ptr<FakeDebugger> debugger(new FakeDebugger(*process));
    process->setDebugger(debugger);
    RegisterThread(ThreadId(ProcessId(1550), 1));
    RegisterThread(ThreadId(ProcessId(1550), 2));
    RegisterThread(ThreadId(ProcessId(1551), 3));
    RegisterThread(ThreadId(ProcessId(1552, 5000, OtherSystem()), 4));
    // Thread 3 is listed here, yet this debugger belongs to process 1550 and is not asked about a
    // thread of 1551.
    debugger->runningThreads = {2, 3};
    QLThread::ThreadIdSet ids;
    // The invalid process id stands for no restriction: all four threads are listed, the one on
    // the other system included.
    QLThread::getThreadIdsForProcess(ids, QLProcessId::invalidProcessId(), false, false, false);
    EXPECT_EQ(ids.size(), 4u);
    QLThread::getThreadIdsForProcess(ids, ProcessId(1550), false, false, false);
    // The set is emptied by each call. Were the ids only added, it would still hold the 4 from
    // before.
    EXPECT_EQ(ids.size(), 2u);
    QLThread::getThreadIdsForProcess(ids, ProcessId(1550), true, false, false);
    EXPECT_EQ(ids, QLThread::ThreadIdSet{ThreadId(ProcessId(1550), 2)});
    // Thread 3's process is not registered: not running.
    qltest::LogCapture capture;
    // The set still holds thread 2 at this point, so the empty result also shows that a listing
    // with no match clears it.
    QLThread::getThreadIdsForProcess(ids, ProcessId(1551), true, false, false);
    EXPECT_TRUE(ids.empty());
}

TEST_F(ThreadTest, ArchiveRoundTripKeepsTheArchivedThreadType) {
    if (!qltest::missingXmllint().empty()) GTEST_SKIP() << qltest::missingXmllint();
    QLThread kernel(ThreadId(ProcessId(0, ThisSystem().order()), 12), Time("2026-02-03 04:05:06"),
                    Time("2026-02-03 04:05:07"));
    kernel.setName("kworker/0:1");
    // The type has to differ from "user", which a thread read back starts with; otherwise a lost
    // property would go unnoticed.
    kernel.mutableProperties().setStringForKey(QLThread::VAL_THREAD_KERNEL, QLThread::PROPERTY_THREAD_TYPE);
    kernel.setArchitecture(QLArchitectureX86_64);
    QLThread plain(ThreadId(ProcessId(1560), 13));
    for (bool uniquing : {false, true}) {
        const std::string document = qltest::WriteDocument(
            [&](QLArchiver& archiver) {
                // With uniquing the second thread id refers to the one the
                // context wrote first.
                const QLContext& context = QLContext::uniqueContext(plain.threadId(), 0, QLContext::USER);
                // Writing the context first makes its thread id the first appearance of plain's
                // id, which the second thread can then refer to.
                archiver.encodeObjectForKey(&context, "Context");
                archiver.encodeObjectForKey(&kernel, "Thread");
                archiver.encodeObjectForKey(&plain, "Thread");
            },
            uniquing);
        ASSERT_TRUE(qltest::WellFormed(document));
        // The children have to appear in exactly this order. XPath counts positions from 1, hence
        // the i + 1 below.
        const char* const order[] = {"ThreadId", "Name", "StartTime", "ExitTime", "Properties", "Arch"};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(qltest::XPathString(document, "name(/Root/Thread[1]/*[" + std::to_string(i + 1) + "])"),
                      order[i]);
        if (uniquing) {
            EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Thread[2]/ThreadId[@objref])"), "1");
        }
        std::vector<boost::shared_ptr<QLThread>> back;
        qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) {
            QLContext context;
            // The context is read first, as it was written: the second thread's reference points
            // to the id inside it.
            unarchiver.decodeObjectForKey("Context", &context);
            unarchiver.decodeObjectsForKey("Thread", back);
        });
        ASSERT_EQ(back.size(), 2u);
        // Ids are compared by address: reading must give back the interned id and not an equal
        // copy.
        EXPECT_EQ(&back[0]->threadId(), &kernel.threadId());
        EXPECT_EQ(back[0]->name(), "kworker/0:1");
        EXPECT_EQ(back[0]->startTime(), kernel.startTime());
        EXPECT_EQ(back[0]->exitTime(), kernel.exitTime());
        EXPECT_EQ(back[0]->properties().stringForKey("thread_type"), "kernel");
        EXPECT_EQ(back[0]->architecture(), QLArchitectureX86_64);
        EXPECT_EQ(&back[1]->threadId(), &plain.threadId()) << document;
        // Archived without a type, the default one stays.
        EXPECT_EQ(back[1]->properties().stringForKey("thread_type"), "user");
    }
}
