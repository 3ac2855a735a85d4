// Call-stack samples: the default symbol source found from the context, the
// explicit one, the archive form and the stream form.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "LogCapture.h"
#include "LogSwitches.h"
#include "ProfileTestSupport.h"
#include "QLProfile/QLCallStackTenure.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

class CallStackTenureTest : public ProfileRegistryTest {};

// Contexts come from uniqueContext, and the archive test relies on equal ones being a single
// object when it compares their addresses.
const QLContext& ContextOf(const QLProcessId& process, QLContext::ThreadState state) {
    return QLContext::uniqueContext(ThreadId(process, 1), 0, state);
}

// What one symbolSource() call logs at DEBUG.
std::string DebugLogOf(const QLCallStackTenure& tenure) {
    qltest::LogSwitches switches;
    _QLLogDebug = true;
    _QLPrintDebug = false;
    qltest::LogCapture capture;
    // The returned source is dropped because the log is what counts. The call still has an effect
    // on the tenure: a source it finds is kept there for later calls.
    tenure.symbolSource();
    return capture.stop();
}

}  // namespace

TEST_F(CallStackTenureTest, UserSamplesResolveThroughTheirProcessOnceItIsRegistered) {
    const QLProcessId& id = ProcessId(2100);
    QLCallStackTenure tenure(ContextOf(id, QLContext::USER), 1, 2);
    // A failed look-up logs a message and gives null, and the failure is not remembered. The same
    // tenure therefore finds its process as soon as that is registered.
    const std::string log = DebugLogOf(tenure);
    EXPECT_NE(log.find("failed to find default process symbol source for " + Text(id)), std::string::npos) << log;
    EXPECT_NE(log.find("[QLCallStackTenure:"), std::string::npos) << log;
    EXPECT_EQ(tenure.symbolSource(), nullptr);
    boost::shared_ptr<QLProcess> process = RegisterProcess(id);
    EXPECT_EQ(tenure.symbolSource(), process.get());
    // Kept: found without the registry, also after a flush.
    QLProcess::flushRegisteredProcesses();
    EXPECT_EQ(tenure.symbolSource(), process.get());
    // With the registry flushed, a new look-up would fail and log again. The empty log shows that
    // the kept source is returned without one.
    EXPECT_EQ(DebugLogOf(tenure), "");
}

TEST_F(CallStackTenureTest, OtherStatesResolveThroughTheKernelOfTheThreadsSystem) {
    // The process lives on the other system and is itself registered, so these samples must
    // neither settle for it nor look for a kernel on this system.
    const QLProcessId& user = ProcessId(2110, 5000, OtherSystem());
    RegisterProcess(user, "user");
    for (QLContext::ThreadState state : {QLContext::OTHER, QLContext::SUPERVISOR, QLContext::HYPERVISOR}) {
        // A fresh tenure is made for each state, since one that has found its source would keep
        // it.
        QLCallStackTenure tenure(ContextOf(user, state), 1, 2);
        const std::string log = DebugLogOf(tenure);
        EXPECT_NE(log.find("failed to find default kernel symbol source for " + Text(OtherSystem())), std::string::npos)
            << log;
    }
    // The kernel is the process with id 0 on that system, with the system's order passed as its
    // own.
    boost::shared_ptr<QLProcess> kernel = RegisterProcess(ProcessId(0, OtherSystem().order(), OtherSystem()), "kernel");
    for (QLContext::ThreadState state : {QLContext::OTHER, QLContext::SUPERVISOR, QLContext::HYPERVISOR}) {
        QLCallStackTenure tenure(ContextOf(user, state), 1, 2);
        EXPECT_EQ(tenure.symbolSource(), kernel.get()) << state;
    }
}

TEST_F(CallStackTenureTest, AnExplicitSourceWinsAndNullRestoresTheDefault) {
    const QLProcessId& id = ProcessId(2120);
    boost::shared_ptr<QLProcess> process = RegisterProcess(id);
    // This process is made but not registered, so a look-up through the registry cannot yield it.
    // The tenures take it as a raw pointer, so it is declared before them and outlives them.
    boost::shared_ptr<QLProcess> chosen = MakeProcess(ProcessId(2121));
    QLCallStackTenure tenure(ContextOf(id, QLContext::SUPERVISOR), 1, 2);
    tenure.setSymbolSource(chosen.get());
    EXPECT_EQ(tenure.symbolSource(), chosen.get());
    QLCallStackTenure user(ContextOf(id, QLContext::USER), 1, 2);
    user.setSymbolSource(chosen.get());
    EXPECT_EQ(user.symbolSource(), chosen.get());
    // Null means that no source is chosen, not that there is none: the next call goes back to the
    // context and finds the registered process.
    user.setSymbolSource(nullptr);
    EXPECT_EQ(user.symbolSource(), process.get());
}

TEST_F(CallStackTenureTest, FramesOfASampleResolveThroughItsDefaultSource) {
    const QLProcessId& id = ProcessId(2130);
    boost::shared_ptr<QLProcess> process = RegisterProcess(id);
    const boost::shared_ptr<QLSection> section(
        new QLSection(QLSectionId::uniqueSectionId(
                          QLModuleId(QLFileId(ThisSystem(), "/lib/libsample.so", 1ul), QLArchitectureX86_64), 0),
                      ".text", QLSection::ATTRIBUTE_EXECUTABLE, QLRange<unsigned long>(0, 0x100), QLRange<long>(0, 0)));
    // The section covers 0x400000 to 0x4000ff in the process, so the frame at 0x400010 lies 0x10
    // bytes into it. The frame reaches it through the tenure's default source, as the test sets no
    // other.
    process->setSectionAtAddressRange(section, QLRange<unsigned long>(0x400000, 0x100));
    QLCallStackTenure tenure(ContextOf(id, QLContext::USER), 1, 2);
    tenure.setFrames(std::vector<uint64_t>{0x400010});
    QLRange<unsigned long> range;
    EXPECT_EQ(tenure.frameAtIndex(0)->section(range), section);
}

TEST_F(CallStackTenureTest, ArchiveRoundTripAndStreamForm) {
    if (!qltest::missingXmllint().empty()) GTEST_SKIP() << qltest::missingXmllint();
    const QLProcessId& id = ProcessId(2140);
    boost::shared_ptr<QLProcess> process = RegisterProcess(id);
    QLCallStackTenure tenure(ContextOf(id, QLContext::USER), 0x100, 0x200);
    tenure.setFrames(std::vector<uint64_t>{0x401000, 0x402000});
    const std::string document =
        qltest::WriteDocument([&](QLArchiver& archiver) { archiver.encodeObjectForKey(&tenure, "Sample"); });
    ASSERT_TRUE(qltest::WellFormed(document));
    // The order of the child elements is part of the archive form. XPath counts positions from 1,
    // hence the i + 1 below.
    const char* const order[] = {"Context", "TimeStamp", "EndTimeStamp", "Frames"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(qltest::XPathString(document, "name(/Root/Sample/*[" + std::to_string(i + 1) + "])"), order[i]);
    EXPECT_EQ(qltest::XPathString(document, "/Root/Sample/Frames"), "0x401000 0x402000");

    boost::shared_ptr<QLCallStackTenure> back;
    qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) { unarchiver.decodeObjectForKey("Sample", back); });
    ASSERT_TRUE(back);
    // Addresses are compared, not values: reading must lead back to the one shared context instead
    // of making a copy.
    EXPECT_EQ(&back->context(), &tenure.context());
    EXPECT_EQ(back->beginTick(), 0x100u);
    EXPECT_EQ(back->endTick(), 0x200u);
    EXPECT_TRUE(*back == tenure);
    // The source is not among the four elements written. The sample read back finds it anew from
    // its context, which works because the process is still registered.
    EXPECT_EQ(back->symbolSource(), process.get());

    // Only the stack's lines.
    EXPECT_EQ(Text(*back), "[1] 0x401000 \n  [0] 0x402000 \n");
    EXPECT_EQ(Text(back), Text(*back));
    EXPECT_EQ(Text(boost::shared_ptr<QLCallStackTenure>()), "");
}
