// The unique call-stack store: tries per thread and state with their symbol
// sources, samples that share frames, the archive form, and a store read
// back that resolves and grows as the recorded one did; damaged documents
// are refused with QLException.
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLCore/QLException.h"
#include "QLProfile/QLUniqueCallStackTenure.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "StoreTestSupport.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

// Drives a unique call-stack store through recording, writing and reading back, and checks what it
// answers about samples, tries and symbols. Stacks go in as address lists with the leaf first,
// each under a context that picks the trie. WriteStore turns a filled store into document text,
// and ReadStore fills another store from that text, sometimes after a test has edited it. Unique
// gives access to a sample's frame descriptor, the number that stands for its whole stack within
// its trie. The user and kernel processes that supply the symbols come from the fixture and serve
// both the recording store and the one read back.
typedef std::vector<uint64_t> Stack;

// The store encodes only its contents, so the enclosing element is opened and closed here. Its
// name has to match the one in ReadStore and the XPath base in EmptyStoreDocument. Tests that edit
// the text pass false for uniquing.
std::string WriteStore(const QLUniqueCallStackTenureArchiver& store, bool uniquing = true) {
    return qltest::WriteDocument(
        [&](QLArchiver& archiver) {
            archiver.beginElementWithName("UniqueCallStacksV2");
            store.encodeWithArchiver(&archiver);
            archiver.endElementWithName("UniqueCallStacksV2");
        },
        uniquing);
}

// Fills the store passed in. An exception from decoding leaves through this function, which is
// what DamagedDocumentsAreRefused waits for.
void ReadStore(const std::string& document, QLUniqueCallStackTenureArchiver& store) {
    qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) {
        unarchiver.enterElementWithName("UniqueCallStacksV2");
        store.decodeWithUnarchiver(&unarchiver);
        unarchiver.exitElementWithName("UniqueCallStacksV2");
    });
}

// The cast is to a reference, so a sample of another type throws std::bad_cast instead of yielding
// null. The result refers into the sample and must not outlive it.
const QLUniqueCallStackTenure& Unique(const boost::shared_ptr<QLAbstractCallStackTenure>& sample) {
    return dynamic_cast<const QLUniqueCallStackTenure&>(*sample);
}

}  // namespace

TEST_F(StoreTest, TriesPerThreadAndStateWithTheirSources) {
    QLUniqueCallStackTenureArchiver store;
    store.archive(context(QLContext::USER), 1, 2, Stack{kUserTextAt + 0x24});
    store.archive(context(QLContext::SUPERVISOR), 2, 3, Stack{kKernelTextAt + 0x44});
    store.archive(context(QLContext::OTHER), 3, 4, Stack{kKernelTextAt + 0x24});
    store.archive(context(QLContext::HYPERVISOR), 4, 5, Stack{kKernelTextAt + 0x28});

    const auto& userTrie = store.getFrameArchiver(context(QLContext::USER));
    const auto& supervisorTrie = store.getFrameArchiver(context(QLContext::SUPERVISOR));
    // Both tries are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(userTrie && supervisorTrie);
    EXPECT_NE(userTrie, supervisorTrie);
    EXPECT_EQ(userTrie->symbolSource(), user.get());
    EXPECT_EQ(supervisorTrie->symbolSource(), kernel.get());
    // States 0 and 3 share one trie.
    EXPECT_EQ(store.getFrameArchiver(context(QLContext::OTHER)),
              store.getFrameArchiver(context(QLContext::HYPERVISOR)));
    EXPECT_EQ(store.getFrameArchiver(context(QLContext::OTHER))->symbolSource(), kernel.get());
    // The two samples came from different states with addresses 0x24 and 0x28 in the kernel text.
    // The shared trie therefore holds two frames, one from each sample.
    EXPECT_EQ(store.getFrameArchiver(context(QLContext::OTHER))->frameCount(), 2u);

    ASSERT_EQ(store.size(), 4u);
    EXPECT_EQ(SymbolNames(*store.samples()[0]), std::vector<std::string>{"first"});
    EXPECT_EQ(SymbolNames(*store.samples()[1]), std::vector<std::string>{"second"});
    EXPECT_EQ(store.samples()[2]->symbolSource(), kernel.get());
}

TEST_F(StoreTest, UnregisteredProcessGivesATrieWithoutSourceForGood) {
    QLUniqueCallStackTenureArchiver store;
    const QLThreadId& stranger = ThreadId(ProcessId(999), 1000);
    store.archive(context(QLContext::USER, &stranger), 1, 2, Stack{kUserTextAt + 0x24});
    // The trie was made by the first sample, while process 999 was still unknown. Registering the
    // process now must not change that trie: the second sample lands in it and still resolves to
    // "?".
    RegisterProcess(ProcessId(999));
    store.archive(context(QLContext::USER, &stranger), 2, 3, Stack{kUserTextAt + 0x24});
    EXPECT_EQ(store.getFrameArchiver(context(QLContext::USER, &stranger))->symbolSource(), nullptr);
    EXPECT_EQ(SymbolNames(*store.samples()[1]), std::vector<std::string>{"?"});
}

TEST_F(StoreTest, EmptyAndRepeatedStacks) {
    QLUniqueCallStackTenureArchiver store;
    // An empty stack still creates the trie for its thread and state. It adds no frame to point
    // at, so the sample's descriptor is -1.
    store.archive(context(QLContext::USER), 1, 2, Stack{});
    ASSERT_TRUE(store.getFrameArchiver(context(QLContext::USER)));
    EXPECT_EQ(store.samples()[0]->size(), 0);
    EXPECT_EQ(Unique(store.samples()[0]).frameDescriptor(), -1);

    const Stack stack{kUserTextAt + 0x24, kUserTextAt + 0x44, kUserTextAt + 0x10};
    store.archive(context(QLContext::USER, nullptr, 0), 2, 3, stack);
    const std::size_t frames = store.getFrameArchiver(context(QLContext::USER))->frameCount();
    // The same stack on another processor adds no frames and gets the same descriptor. The
    // processor index belongs to the sample's context, not to the trie, so the two samples still
    // differ there.
    store.archive(context(QLContext::USER, nullptr, 1), 3, 4, stack);
    EXPECT_EQ(store.getFrameArchiver(context(QLContext::USER))->frameCount(), frames);
    EXPECT_EQ(Unique(store.samples()[1]).frameDescriptor(), Unique(store.samples()[2]).frameDescriptor());
    // Compares the pointers, not the addresses in the frames: both samples must hand out the same
    // frame object.
    EXPECT_EQ(store.samples()[1]->frameAtIndex(0), store.samples()[2]->frameAtIndex(0));
    EXPECT_EQ(store.samples()[2]->context().processorIndex(), 1u);
}

TEST_F(StoreTest, MissesAndClear) {
    QLUniqueCallStackTenureArchiver store;
    EXPECT_FALSE(store.getFrameArchiver(context(QLContext::USER)));
    store.archive(context(QLContext::USER), 1, 2, Stack{kUserTextAt + 0x24});
    store.archive(context(QLContext::SUPERVISOR), 1, 2, Stack{kKernelTextAt + 0x24});
    // A lookup creates nothing: with tries for two other states of this thread present, this one
    // still misses.
    EXPECT_FALSE(store.getFrameArchiver(context(QLContext::HYPERVISOR)));
    store.clear();
    EXPECT_EQ(store.size(), 0u);
    EXPECT_FALSE(store.getFrameArchiver(context(QLContext::USER)));
    EXPECT_FALSE(store.getFrameArchiver(context(QLContext::SUPERVISOR)));
    // The store takes samples again after clearing, in fresh tries.
    store.archive(context(QLContext::USER), 1, 2, Stack{kUserTextAt + 0x44});
    EXPECT_EQ(SymbolNames(*store.samples()[0]), std::vector<std::string>{"second"});
    // A trie that had survived clear() would count two frames here, the old 0x24 and the new 0x44.
    EXPECT_EQ(store.getFrameArchiver(context(QLContext::USER))->frameCount(), 1u);
}

TEST_F(StoreTest, EmptyStoreDocument) {
    QLUniqueCallStackTenureArchiver store;
    const std::string document = WriteStore(store);
    ASSERT_TRUE(qltest::WellFormed(document));
    const std::string base = "/Root/UniqueCallStacksV2/";
    EXPECT_EQ(qltest::XPathNumber(document, "count(" + base + "CallStacks/*)"), "0");
    for (const char* state : {"User", "Supervisor", "Hypervisor"}) {
        EXPECT_EQ(qltest::XPathNumber(document, "count(" + base + state + "/ThreadIds/*)"), "0") << state;
        EXPECT_EQ(qltest::XPathNumber(document, "count(" + base + state + "/FrameArchivers/*)"), "0") << state;
    }
    // The four children are CallStacks and the three states. State OTHER has no element of its
    // own, as it shares the trie of HYPERVISOR.
    EXPECT_EQ(qltest::XPathNumber(document, "count(" + base + "*)"), "4");
}

TEST_F(StoreTest, ReadBackResolvesAndGrowsLikeTheRecordedStore) {
    QLUniqueCallStackTenureArchiver store;
    const QLThreadId& other = ThreadId(userId, 302);
    // The stacks cover shared callers, one address at two depths, a second thread, an empty stack
    // and an exact repeat. In the main thread's user trie, 0x24 and 0x44 both occur as callees of
    // the same outermost 0x44, which makes three frames. The contexts are kept as pointers, so
    // context() has to return objects that last.
    const std::vector<std::pair<const QLContext*, Stack>> samples{
        {&context(QLContext::USER), {kUserTextAt + 0x24, kUserTextAt + 0x44}},
        {&context(QLContext::USER), {kUserTextAt + 0x44, kUserTextAt + 0x44}},
        {&context(QLContext::USER, &other), {kUserTextAt + 0x2f}},
        {&context(QLContext::SUPERVISOR), {kKernelTextAt + 0x44, kKernelTextAt + 0x24}},
        {&context(QLContext::HYPERVISOR), {}},
        {&context(QLContext::USER), {kUserTextAt + 0x24, kUserTextAt + 0x44}},
    };
    uint64_t tick = 100;
    // The tick moves on by 10 after each sample: the first runs from 100 to 110, the second from
    // 110 to 120.
    for (const auto& sample : samples) store.archive(*sample.first, tick, tick + 10, sample.second), tick += 10;

    for (bool uniquing : {true, false}) {
        SCOPED_TRACE(uniquing ? "with uniquing" : "without uniquing");
        const std::string document = WriteStore(store, uniquing);
        ASSERT_TRUE(qltest::WellFormed(document));
        QLUniqueCallStackTenureArchiver back;
        ReadStore(document, back);
        ASSERT_EQ(back.size(), store.size());
        for (std::size_t i = 0; i < store.size(); ++i) {
            const QLAbstractCallStackTenure& recorded = *store.samples()[i];
            const QLAbstractCallStackTenure& read = *back.samples()[i];
            // Identity, not equality: reading must arrive at the very context object the recorded
            // sample uses.
            EXPECT_EQ(&read.context(), &recorded.context()) << i;
            EXPECT_EQ(read.beginTick(), recorded.beginTick()) << i;
            Stack a, b;
            recorded.getFrames(a);
            read.getFrames(b);
            // Checked against the input itself, so an error made alike by both stores would still
            // show.
            EXPECT_EQ(b, samples[i].second) << i;
            EXPECT_EQ(SymbolNames(read), SymbolNames(recorded)) << i;
            EXPECT_EQ(read.symbolSource(), recorded.symbolSource()) << i;
            // Stacks of one frame or none have no frame at index 1 to compare with the leaf's
            // caller.
            if (read.size() > 1) {
                EXPECT_TRUE(read.isLeaf(*read.frameAtIndex(0)));
                EXPECT_EQ(read.caller(*read.frameAtIndex(0)), read.frameAtIndex(1));
            }
        }
        // Further samples find the frames that were read.
        const auto& trie = back.getFrameArchiver(context(QLContext::USER));
        const std::size_t frames = trie->frameCount();
        back.archive(context(QLContext::USER), 1, 2, samples[0].second);
        EXPECT_EQ(trie->frameCount(), frames);
        // The descriptor matches the one from the original store, so frame numbers survive the
        // round trip and new samples continue with them.
        EXPECT_EQ(Unique(back.samples().back()).frameDescriptor(), Unique(store.samples()[0]).frameDescriptor());
    }
}

TEST_F(StoreTest, ReadTriesPairWithThreadIdsByPosition) {
    QLUniqueCallStackTenureArchiver store;
    const QLThreadId& second = ThreadId(userId, 302);
    const QLThreadId& third = ThreadId(userId, 303);
    store.archive(context(QLContext::USER), 1, 2, Stack{kUserTextAt + 0x24});
    store.archive(context(QLContext::USER, &second), 1, 2, Stack{kUserTextAt + 0x24});
    store.archive(context(QLContext::USER, &third), 1, 2, Stack{kUserTextAt + 0x44});
    std::string document = WriteStore(store, false);
    // Drop the last trie of the user state: three ids, two tries.
    const std::size_t last = document.rfind("<FrameArchiver>", document.find("</FrameArchivers>"));
    // The end lies past the closing tag, so the erase removes one whole element and leaves the
    // document well formed.
    const std::size_t end = document.find("</FrameArchiver>", last) + std::string("</FrameArchiver>").size();
    document.erase(last, end - last);
    QLUniqueCallStackTenureArchiver back;
    ReadStore(document, back);
    // Counts the tries found instead of naming the thread that lost its own, so the test does not
    // depend on the order in which the ids were written.
    int tries = 0;
    for (const QLThreadId* id : {&thread, &second, &third})
        tries += back.getFrameArchiver(context(QLContext::USER, id)) ? 1 : 0;
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(back.size(), 3u);
    // The sample whose trie was dropped answers as the empty stack.
    int empty = 0;
    for (const auto& sample : back.samples()) empty += sample->size() == 0 ? 1 : 0;
    EXPECT_EQ(empty, 1);
}

TEST_F(StoreTest, ReadKernelTriesTakeTheRegisteredKernelProcess) {
    QLUniqueCallStackTenureArchiver store;
    store.archive(context(QLContext::SUPERVISOR), 1, 2, Stack{kKernelTextAt + 0x24});
    const std::string document = WriteStore(store);
    QLUniqueCallStackTenureArchiver back;
    ReadStore(document, back);
    // The second store never saw the kernel process being recorded; it has to find it through the
    // registration made by the fixture.
    EXPECT_EQ(back.getFrameArchiver(context(QLContext::SUPERVISOR))->symbolSource(), kernel.get());
    EXPECT_EQ(SymbolNames(*back.samples()[0]), std::vector<std::string>{"first"});
}

TEST_F(StoreTest, DamagedDocumentsAreRefused) {
    QLUniqueCallStackTenureArchiver store;
    store.archive(context(QLContext::USER), 1, 2, Stack{kUserTextAt + 0x24, kUserTextAt + 0x44});
    const std::string good = WriteStore(store, false);
    struct Case {
        const char* what;
        std::string from, to;
    };
    // The good document has two frames: descriptor 0 is the outermost, with parent -1, and
    // descriptor 1 is the leaf, with parent 0. Giving frame 0 the parent 1 closes a loop. A sample
    // may refer to 0 or 1, or to -1 for an empty stack, so 2 and -2 are the nearest values outside
    // that range.
    const Case cases[] = {
        {"a caller cycle", "<ParentDesc>-1</ParentDesc>", "<ParentDesc>1</ParentDesc>"},
        {"a sample past its trie's frames", "<FramesDesc>1</FramesDesc>", "<FramesDesc>2</FramesDesc>"},
        {"a sample descriptor below -1", "<FramesDesc>1</FramesDesc>", "<FramesDesc>-2</FramesDesc>"},
    };
    for (const Case& c : cases) {
        std::string document = good;
        const std::size_t at = document.find(c.from);
        // Without this check, a change in the written form would leave the document undamaged and
        // the failure below would mislead.
        ASSERT_NE(at, std::string::npos) << c.what;
        document.replace(at, c.from.size(), c.to);
        // A new store for each case keeps whatever a broken-off read left behind out of the next
        // one.
        QLUniqueCallStackTenureArchiver back;
        EXPECT_THROW(ReadStore(document, back), QLException) << c.what;
    }
}
