// What the sample stores gather for a session (contexts, threads, processes,
// systems with their kernel process, and the modules, sections, symbols and
// source files of resolved frames), the plain call-stack store's archive
// form, and the system-call and thread-tenure stores.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLProfile/QLCallStackTenureArchiver.h"
#include "QLProfile/QLSystemCallTenureArchiver.h"
#include "QLProfile/QLThreadTenureArchiver.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "StoreTestSupport.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

typedef std::vector<uint64_t> Stack;

// The eight identifier sets that getIdentifiers fills, kept together so that several stores can
// add to one collection. A fresh Sets() also serves below as a short way to build an expected set
// of the right type.
struct Sets {
    QLCallStackTenureArchiver::SystemIdSet systems;
    QLCallStackTenureArchiver::ProcessIdSet processes;
    QLCallStackTenureArchiver::ThreadIdSet threads;
    QLCallStackTenureArchiver::ContextSet contexts;
    QLCallStackTenureArchiver::ModuleIdSet modules;
    QLCallStackTenureArchiver::SectionIdSet sections;
    QLCallStackTenureArchiver::SymbolIdSet symbols;
    QLCallStackTenureArchiver::FileIdSet files;

    // A template, so that the plain, compact, system-call and thread-tenure stores can each be
    // passed by their own type. Nothing is cleared first: a second call adds to what an earlier
    // one found.
    template <class Store>
    void gather(const Store& store) {
        store.getIdentifiers(systems, processes, threads, contexts, modules, sections, symbols, files);
    }
    // Sums the sizes of the eight sets. As sets drop duplicates, an unchanged total after another
    // gather means that nothing new was inserted.
    std::size_t total() const {
        return systems.size() + processes.size() + threads.size() + contexts.size() + modules.size() + sections.size() +
               symbols.size() + files.size();
    }
};

// Gives the fixture's user object a fake debugger, so that tests can count how often a gather asks
// for the section mappings.
class GatheringTest : public StoreTest {
protected:
    GatheringTest() {
        debugger.reset(new FakeDebugger(*user));
        user->setDebugger(debugger);
    }
    // Kept here as well as handed to user, because the tests read and reset its
    // sectionMapQuestions counter.
    boost::shared_ptr<FakeDebugger> debugger;
};

}  // namespace

// One collection passes through all four kinds of store, so a single zero total shows that none of
// them adds anything when empty.
TEST_F(GatheringTest, EmptyStoresAddNothing) {
    Sets sets;
    sets.gather(QLCallStackTenureArchiver());
    sets.gather(QLUniqueCallStackTenureArchiver());
    sets.gather(QLSystemCallTenureArchiver());
    sets.gather(QLThreadTenureArchiver());
    EXPECT_EQ(sets.total(), 0u);
}

TEST_F(GatheringTest, CallStackSamplesNameWhatTheyReference) {
    for (bool unique : {false, true}) {
        SCOPED_TRACE(unique ? "unique store" : "plain store");
        // The debugger outlives the loop pass, so its counter must go back to zero, or the second
        // pass would find 2 where 1 is expected.
        debugger->sectionMapQuestions = 0;
        QLCallStackTenureArchiver plain;
        QLUniqueCallStackTenureArchiver compact;
        // The two stores are different classes, so each branch is cast to their shared base to
        // give the conditional one type. Both passes then run the same calls and expectations.
        QLAbstractCallStackTenureArchiver& store = unique ? static_cast<QLAbstractCallStackTenureArchiver&>(compact)
                                                          : static_cast<QLAbstractCallStackTenureArchiver&>(plain);
        // The address at 0x24 lies in the symbol "first". The one at 0x80 adds no further symbol:
        // the two expected below come from 0x24 and 0x44.
        store.archive(context(QLContext::USER), 1, 2, Stack{kUserTextAt + 0x24, kUserTextAt + 0x80});
        // Same context again: nothing new in the first step, its frame
        // still resolves ("second").
        store.archive(context(QLContext::USER), 2, 3, Stack{kUserTextAt + 0x44});
        // An invalid thread adds its context only; its frames still count.
        store.archive(QLContext::invalidContext(), 3, 4, Stack{});
        Sets sets;
        sets.gather(store);
        EXPECT_EQ(sets.contexts.size(), 2u);
        // Assigning to a member of a temporary Sets gives the expected value the right type, and
        // the extra parentheses keep any commas in the braces away from the macro.
        EXPECT_EQ(sets.threads, (Sets().threads = {thread}));
        // No sample was taken in the kernel process. It is listed because a newly met system
        // brings its kernel process along.
        EXPECT_EQ(sets.processes, (Sets().processes = {userId, kernelId}));
        EXPECT_EQ(sets.systems, (Sets().systems = {ThisSystem()}));
        EXPECT_EQ(debugger->sectionMapQuestions, 1) << "the process's mappings are read again once";
        EXPECT_EQ(sets.symbols, (Sets().symbols = {library.first->symbolId(), library.second->symbolId()}));
        EXPECT_EQ(sets.modules, (Sets().modules = {library.id}));
        EXPECT_EQ(sets.sections.size(), 2u) << "every section of the module";
        EXPECT_EQ(sets.files.size(), 1u);

        // Gathered again into the same sets: nothing new, no second re-read.
        const std::size_t before = sets.total();
        sets.gather(store);
        EXPECT_EQ(sets.total(), before);
        EXPECT_EQ(debugger->sectionMapQuestions, 1);
    }
}

TEST_F(GatheringTest, KnownProcessAddsOnlyItsThread) {
    QLCallStackTenureArchiver store;
    store.archive(context(QLContext::USER), 1, 2, Stack{});
    Sets sets;
    // With the process already in the set, gathering takes it as handled: the thread is still
    // added, but the system, the kernel process and the re-read of the mappings are all skipped.
    sets.processes.insert(userId);
    sets.gather(store);
    EXPECT_EQ(sets.threads.size(), 1u);
    EXPECT_TRUE(sets.systems.empty());
    EXPECT_EQ(sets.processes.size(), 1u) << "no kernel process";
    EXPECT_EQ(debugger->sectionMapQuestions, 0);
}

TEST_F(GatheringTest, SectionOnlyFrameBringsItsModuleOnceAndUnknownModulesStayBare) {
    QLCallStackTenureArchiver store;
    // Inside the section but in no symbol, then a symbol of the same module.
    store.archive(context(QLContext::SUPERVISOR), 1, 2, Stack{kKernelTextAt + 0x90, kKernelTextAt + 0x24});
    Sets sets;
    sets.gather(store);
    // Two frames of one module leave one entry. The frame at 0x90 has a section but no symbol, and
    // the module is still listed once with both its sections.
    EXPECT_EQ(sets.modules, (Sets().modules = {image.id}));
    EXPECT_EQ(sets.sections.size(), 2u);
    EXPECT_EQ(sets.symbols.size(), 1u);

    const QLModuleId& unknown = qltest::ModuleId("/usr/lib/libunknown.so");
    // Calls the module step directly. The identifier itself is recorded, but there are no sections
    // to add for it, so their count stays at 2.
    store._getModuleIdentifiers(unknown, sets.modules, sets.sections);
    EXPECT_EQ(sets.modules.count(unknown), 1u);
    EXPECT_EQ(sets.sections.size(), 2u);
}

TEST_F(GatheringTest, SystemCallAndThreadTenureStores) {
    QLSystemCallTenureArchiver calls;
    calls.archive(context(QLContext::USER), 1, 1, 60, Stack{kUserTextAt + 0x24});
    calls.archive(context(QLContext::USER, nullptr, 1), 2, 2, 0, Stack{});
    // The second call has no frames, so only the first needs a source to resolve them.
    calls.samples()[0]->setSymbolSource(user.get());
    Sets sets;
    sets.gather(calls);
    EXPECT_EQ(debugger->sectionMapQuestions, 0) << "the system-call store reads no mappings";
    EXPECT_EQ(sets.contexts.size(), 2u);
    EXPECT_EQ(sets.processes, (Sets().processes = {userId, kernelId}));
    EXPECT_EQ(sets.symbols, (Sets().symbols = {library.first->symbolId()}));
    EXPECT_EQ(sets.sections.size(), 2u);

    // A system call's frames resolve only through a source set on it.
    Sets fresh;
    QLSystemCallTenureArchiver sourceless;
    sourceless.archive(context(QLContext::USER), 1, 1, 60, Stack{kUserTextAt + 0x24});
    fresh.gather(sourceless);
    EXPECT_TRUE(fresh.symbols.empty());

    QLThreadTenureArchiver tenures;
    tenures.archive(context(QLContext::USER), 1, 5, QLAbstractThreadTenure::SLEEP, 20);
    tenures.archive(context(QLContext::USER), 5, 9, QLAbstractThreadTenure::PREEMPTED, 20);
    Sets threads;
    threads.gather(tenures);
    // Both tenures share one context, so one context and one thread remain. The second process is
    // the kernel's, brought in with the system.
    EXPECT_EQ(threads.contexts.size(), 1u);
    EXPECT_EQ(threads.threads.size(), 1u);
    EXPECT_EQ(threads.processes.size(), 2u);
    EXPECT_EQ(threads.systems.size(), 1u);
    // The sets that depend on resolved frames stay empty, as a tenure is archived without a stack.
    EXPECT_EQ(threads.modules.size() + threads.sections.size() + threads.symbols.size() + threads.files.size(), 0u);
}

TEST_F(StoreTest, PlainStoreKeepsEveryStackAsGiven) {
    QLCallStackTenureArchiver store;
    const Stack stack{kUserTextAt + 0x24, kUserTextAt + 0x44};
    store.archive(context(QLContext::USER), 1, 2, stack);
    // The same stack twice on purpose: this store must write two elements rather than fold them
    // into one.
    store.archive(context(QLContext::USER), 2, 3, stack);
    const std::string document = qltest::WriteDocument([&](QLArchiver& archiver) {
        archiver.beginElementWithName("Plain");
        store.encodeWithArchiver(&archiver);
        archiver.endElementWithName("Plain");
        archiver.beginElementWithName("Empty");
        QLCallStackTenureArchiver().encodeWithArchiver(&archiver);
        archiver.endElementWithName("Empty");
    });
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Plain/CallStack)"), "2");
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Empty/*)"), "0");
    QLCallStackTenureArchiver back, emptied;
    // Holds one sample before decoding, so the zero size afterwards shows that decoding replaces
    // the content even when there is nothing to read.
    emptied.archive(context(QLContext::USER), 1, 2, stack);
    qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) {
        unarchiver.enterElementWithName("Plain");
        back.decodeWithUnarchiver(&unarchiver);
        unarchiver.exitElementWithName("Plain");
        unarchiver.enterElementWithName("Empty");
        emptied.decodeWithUnarchiver(&unarchiver);
        unarchiver.exitElementWithName("Empty");
    });
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(emptied.size(), 0u);
    // Looks at the second of the equal stacks; its addresses must still resolve in order, 0x24 to
    // "first" and 0x44 to "second".
    EXPECT_EQ(SymbolNames(*back.samples()[1]), (std::vector<std::string>{"first", "second"}));
}
