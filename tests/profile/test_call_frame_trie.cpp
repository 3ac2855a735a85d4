// The call-frame trie and the unique call-stack tenure: filing stacks, the
// counters and their statistics line, the walks over a stored stack, and the
// archive form with relinking and its refusal of damaged frame lists.
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "ProfileTestSupport.h"
#include "QLCore/QLException.h"
#include "QLProfile/QLUniqueCallFrameArchiver.h"
#include "QLProfile/QLUniqueCallStackTenure.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

// Files call stacks, listed leaf first, into a tree that grows from the outermost frame inwards,
// and checks the descriptors, counters and links that result. A stack goes in through
// archiveCallFrames, which returns the descriptor of its leaf; a tenure pairs that descriptor with
// the trie and reads the stack back by following parents. The archive tests write a trie to XML
// and decode it, after which relink has to run before stacks can be filed again, since decoding
// restores addresses and parents but no child links. Hand-written documents supply frame lists
// that filing would not produce, and a plain map serves as a reference for larger random input.
typedef std::vector<uint64_t> Stack;

// Distinct addresses, so two frames can compare equal by address only where a test repeats a
// letter. In a braced stack the last letter is the outermost frame: Stack{B, A} means A called B.
const uint64_t A = 0x1000, B = 0x2000, C = 0x3000, D = 0x4000;

// The key becomes the element under the document's root, which is why the XPath checks look below
// /Root/Trie.
std::string WriteTrie(const QLUniqueCallFrameArchiver& trie) {
    return qltest::WriteDocument([&](QLArchiver& archiver) { archiver.encodeObjectForKey(&trie, "Trie"); });
}

void ReadTrie(const std::string& document, QLUniqueCallFrameArchiver& trie) {
    // Fills the caller's trie in place and does not relink it, so a test can look at the bare
    // decoded state or provoke the refusal itself.
    qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) {
        unarchiver.decodeObjectForKey("Trie", static_cast<QLUnarchivable*>(&trie));
    });
}

// A trie document with the given (address, parent) frames.
std::string TrieDocument(const std::vector<std::pair<uint64_t, int>>& frames) {
    // Builds the text by hand rather than through a trie, because filing gives a new frame a
    // parent that already exists and so cannot yield cycles, dangling parents or duplicate
    // siblings. A frame's position in the list is its descriptor.
    std::ostringstream os;
    os << "<?xml version=\"1.0\"?><Root><Trie><Frames>";
    // The switch back to decimal matters because the stream keeps its base: without it a parent of
    // 10 would be written as "a".
    for (const auto& frame : frames)
        os << "<Frame><Address>0x" << std::hex << frame.first << std::dec << "</Address><ParentDesc>" << frame.second
           << "</ParentDesc></Frame>";
    os << "</Frames></Trie></Root>";
    return os.str();
}

}  // namespace

TEST(CallFrameTrie, WorkedExampleSharesTheOuterFrame) {
    QLUniqueCallFrameArchiver trie;
    // A is filed first as root 0, then B beneath it as 1, so the returned descriptor is the
    // leaf's. The second stack finds A again and adds only C, as 2.
    EXPECT_EQ(trie.archiveCallFrames(Stack{B, A}), 1);
    EXPECT_EQ(trie.archiveCallFrames(Stack{C, A}), 2);
    ASSERT_EQ(trie.frameCount(), 3u);
    const std::vector<std::pair<uint64_t, int>> expected{{A, -1}, {B, 0}, {C, 0}};
    for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(trie.frameWithDescriptor(d)->address(), expected[std::size_t(d)].first);
        EXPECT_EQ(trie.frameWithDescriptor(d)->parentFrameDescriptor(), expected[std::size_t(d)].second);
    }
    // A child list holds descriptors in the order the children were filed.
    EXPECT_EQ(trie.frameWithDescriptor(0)->childrenFrameDescriptors(), (QLUniqueCallFrame::Children{1, 2}));

    const std::string document = WriteTrie(trie);
    EXPECT_EQ(qltest::XPathString(document, "string(/Root/Trie/Frames/Frame[3]/Address)"), "0x3000");
    EXPECT_EQ(qltest::XPathString(document, "string(/Root/Trie/Frames/Frame[1]/ParentDesc)"), "-1");
    EXPECT_EQ(qltest::XPathString(document, "string(/Root/Trie/Frames/Frame[2]/ParentDesc)"), "0");
}

TEST(CallFrameTrie, RepeatedStackReturnsItsDescriptorAndCountsTheWalk) {
    QLUniqueCallFrameArchiver trie;
    const Stack stack{A, B, C, D};
    const int first = trie.archiveCallFrames(stack);
    EXPECT_EQ(trie.frameCount(), 4u);
    EXPECT_EQ(trie.framesWalked(), 4);
    EXPECT_EQ(trie.framesFound(), 0);
    EXPECT_EQ(trie.archiveCallFrames(stack), first);
    EXPECT_EQ(trie.frameCount(), 4u);
    EXPECT_EQ(trie.stacksArchived(), 2);
    EXPECT_EQ(trie.nonEmptyStacks(), 2);
    EXPECT_EQ(trie.framesWalked(), 8);
    // The second filing meets D, C, B and A again, but D is the root and is left out of this
    // counter, so three of its four steps count.
    EXPECT_EQ(trie.framesFound(), 3);
}

TEST(CallFrameTrie, ShapesOfStacks) {
    QLUniqueCallFrameArchiver trie;
    // Empty: only the stack counter moves.
    EXPECT_EQ(trie.archiveCallFrames(Stack{}), -1);
    EXPECT_EQ(trie.stacksArchived(), 1);
    EXPECT_EQ(trie.nonEmptyStacks(), 0);
    EXPECT_EQ(trie.framesWalked(), 0);
    EXPECT_EQ(trie.frameCount(), 0u);
    // One frame: a root.
    const int root = trie.archiveCallFrames(Stack{A});
    EXPECT_EQ(trie.frameWithDescriptor(root)->parentFrameDescriptor(), -1);
    EXPECT_EQ(trie.archiveCallFrames(Stack{A}), root);
    EXPECT_EQ(trie.framesFound(), 0) << "finding a root never counts as found";

    // The outer part of a longer stack names an interior node.
    QLUniqueCallFrameArchiver outer;
    outer.archiveCallFrames(Stack{A, B, C});
    // The first stack gave C, B and A the descriptors 0, 1 and 2. Filing {B, C} ends at the
    // existing B, so no frame is added although this stack was never filed by itself.
    const int bc = outer.archiveCallFrames(Stack{B, C});
    EXPECT_EQ(outer.frameCount(), 3u);
    EXPECT_EQ(outer.frameWithDescriptor(bc)->address(), B);
    EXPECT_EQ(outer.frameWithDescriptor(bc)->parentFrameDescriptor(), 0);

    // The same address under two roots, and at two depths, is two frames.
    QLUniqueCallFrameArchiver split;
    // A frame's identity is its address together with its chain of callers. Here A is filed once
    // below C and once below D, which takes four frames in all.
    const int ac = split.archiveCallFrames(Stack{A, C});
    const int ad = split.archiveCallFrames(Stack{A, D});
    EXPECT_NE(ac, ad);
    EXPECT_EQ(split.rootCount(), 2u);
    QLUniqueCallFrameArchiver deep;
    // Recursion is not folded: the outer A is descriptor 0, B is 1 and the inner A is 2.
    const int aba = deep.archiveCallFrames(Stack{A, B, A});
    EXPECT_EQ(deep.frameCount(), 3u);
    EXPECT_NE(deep.frameWithDescriptor(aba), deep.frameWithDescriptor(0));
}

TEST(CallFrameTrie, StatisticsLine) {
    QLUniqueCallFrameArchiver trie;
    // Both rates are floating-point ratios, so with nothing counted they are 0/0 and print as nan.
    // The empty stack then makes the first one 0/1, while the frame rate stays nan because no
    // frame was walked.
    EXPECT_EQ(Text(trie), "0 callstacks [nan% hit] 0 frames [nan% hit] 0 unique frames");
    trie.archiveCallFrames(Stack{});
    EXPECT_EQ(Text(trie), "1 callstacks [0% hit] 0 frames [nan% hit] 0 unique frames");
    trie.archiveCallFrames(Stack{A, B});
    trie.archiveCallFrames(Stack{A, B});
    trie.archiveCallFrames(Stack{C, B});
    // 4 stacks, 3 non-empty; 6 frames walked, 1 found below the root.
    std::ostringstream expected;
    // The first rate is the share of non-empty stacks, not of repeated ones. The one found frame
    // is A in the second {A, B}; B is the root in all three stacks and does not count. The numbers
    // go through a stream so that they are rounded like the trie's own output, 16.6667 for the
    // sixth.
    expected << "4 callstacks [" << 75.0 << "% hit] 6 frames [" << 1.0 / 6.0 * 100.0 << "% hit] 3 unique frames";
    EXPECT_EQ(Text(trie), expected.str());
    EXPECT_EQ(Text(boost::shared_ptr<QLUniqueCallFrameArchiver>()), "");
}

TEST(CallFrameTrie, WalksOverAStoredStack) {
    QLUniqueCallFrameArchiver trie;
    const Stack stack{A, B, C, D};
    const int d = trie.archiveCallFrames(stack);
    // The tenure hands out frames that belong to the trie, so the trie is declared first and is
    // destroyed last.
    QLUniqueCallStackTenure tenure(QLContext::invalidContext(), 1, 2, &trie, d);
    ASSERT_EQ(tenure.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QLAbstractCallFrame* frame = tenure.frameAtIndex(i);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->address(), stack[std::size_t(i)]);
        EXPECT_EQ(tenure.isLeaf(*frame), i == 0);
        // Pointers are compared, not addresses: walking by caller or callee must reach the same
        // frame objects as walking by index. The ends answer null, the root for its caller and the
        // leaf for its callee.
        EXPECT_EQ(tenure.caller(*frame), i == 3 ? nullptr : tenure.frameAtIndex(i + 1));
        EXPECT_EQ(tenure.callee(*frame), i == 0 ? nullptr : tenure.frameAtIndex(i - 1));
    }
    EXPECT_EQ(tenure.frameAtIndex(4), nullptr);
    EXPECT_EQ(tenure.frameAtIndex(-1), nullptr);
    Stack addresses;
    tenure.getFrames(addresses);
    EXPECT_EQ(addresses, stack);

    // Another sample of the same stack hands out the very same frames.
    QLUniqueCallStackTenure again(QLContext::invalidContext(), 3, 4, &trie, trie.archiveCallFrames(stack));
    std::vector<const QLAbstractCallFrame*> mine, theirs;
    tenure.getFrames(mine);
    again.getFrames(theirs);
    EXPECT_EQ(mine, theirs);

    // The empty stack.
    QLUniqueCallStackTenure empty(QLContext::invalidContext(), 0, 0, &trie, -1);
    EXPECT_EQ(empty.size(), 0);
    EXPECT_EQ(empty.frameAtIndex(0), nullptr);
    // The vector still holds the four frames from above, so this also shows that getFrames
    // replaces the old contents instead of appending.
    empty.getFrames(mine);
    EXPECT_TRUE(mine.empty());
    EXPECT_EQ(trie._size(-1), 0);
    EXPECT_EQ(trie._callee(d, *trie.frameWithDescriptor(d)), nullptr);
    // A frame may have several children, so the callee depends on which stack is meant; the leaf
    // descriptor selects it. In the stack ending at d the root D, 0, is followed by C, 1.
    EXPECT_EQ(trie._callee(d, *trie.frameWithDescriptor(0)), trie.frameWithDescriptor(1));
}

TEST(CallFrameTrie, FramesWithoutSourceResolveToNothing) {
    QLUniqueCallFrameArchiver trie;
    const QLUniqueCallFrame* frame = trie.frameWithDescriptor(trie.archiveCallFrames(Stack{A}));
    // The range and the line below start with values that differ from the expected results, so the
    // checks prove that a failed look-up resets its output arguments.
    QLRange<unsigned long> range(5, 5);
    EXPECT_FALSE(frame->symbol(range));
    EXPECT_EQ(range, QLRange<unsigned long>(0, 0));
    EXPECT_FALSE(frame->module());
    int line = 7;
    EXPECT_EQ(frame->sourceLocation(line), QLFileId::invalidFileId());
    EXPECT_EQ(line, -1);
}

TEST(CallFrameTrie, TenureSymbolSourceCannotBeSet) {
    QLUniqueCallFrameArchiver trie;
    QLUniqueCallStackTenure tenure(QLContext::invalidContext(), 0, 0, &trie, -1);
    const boost::shared_ptr<QLProcess> process = MakeProcess(ProcessId(77));
    // Null is refused like a real process: the setter throws whatever it is given.
    EXPECT_EQ(qltest::ThrownMessage([&] { tenure.setSymbolSource(nullptr); }),
              "attempt to set QLUniqueCallStackTenure symbol source");
    EXPECT_EQ(qltest::ThrownMessage([&] { tenure.setSymbolSource(process.get()); }),
              "attempt to set QLUniqueCallStackTenure symbol source");
}

TEST(CallFrameTrie, TenureArchiveKeepsContextTicksAndDescriptor) {
    QLUniqueCallFrameArchiver trie;
    const QLContext& context = QLContext::uniqueContext(ThreadId(ProcessId(41), 42), 3, QLContext::USER);
    QLUniqueCallStackTenure tenure(context, 10, 20, &trie, trie.archiveCallFrames(Stack{A, B}));
    const std::string document =
        qltest::WriteDocument([&](QLArchiver& archiver) { archiver.encodeObjectForKey(&tenure, "Sample"); });
    // B is the root, 0, and A the leaf, 1. The sample stores just this number; the frames
    // themselves are archived with the trie.
    EXPECT_EQ(qltest::XPathString(document, "string(/Root/Sample/FramesDesc)"), "1");
    QLUniqueCallStackTenure back;
    qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) {
        unarchiver.decodeObjectForKey("Sample", static_cast<QLUnarchivable*>(&back));
    });
    // Contexts are unique objects, so decoding has to arrive at the same instance and the
    // addresses can be compared.
    EXPECT_EQ(&back.context(), &context);
    EXPECT_EQ(back.beginTick(), 10u);
    EXPECT_EQ(back.endTick(), 20u);
    EXPECT_EQ(back.frameDescriptor(), 1);
    EXPECT_EQ(back.frameArchiver(), nullptr);
    EXPECT_EQ(back.size(), 0) << "a sample without its trie answers as the empty stack";
}

TEST(CallFrameTrie, ReadBackTrieIsBareUntilRelinked) {
    QLUniqueCallFrameArchiver trie;
    trie.archiveCallFrames(Stack{B, A});
    trie.archiveCallFrames(Stack{C, A});
    trie.archiveCallFrames(Stack{D, C, A});
    QLUniqueCallFrameArchiver back;
    ReadTrie(WriteTrie(trie), back);
    ASSERT_EQ(back.frameCount(), trie.frameCount());
    for (int d = 0; d < int(trie.frameCount()); ++d) {
        // Frame equality holds here although the child lists differ, so it does not take the
        // children into account.
        EXPECT_EQ(*back.frameWithDescriptor(d), *trie.frameWithDescriptor(d));
        EXPECT_TRUE(back.frameWithDescriptor(d)->childrenFrameDescriptors().empty());
        EXPECT_EQ(back.frameWithDescriptor(d)->frameArchiver(), nullptr);
    }
    EXPECT_EQ(back.rootCount(), 0u);
    EXPECT_EQ(back.stacksArchived(), 0);
    EXPECT_EQ(back.symbolSource(), nullptr);

    back.relink();
    for (int d = 0; d < int(trie.frameCount()); ++d) {
        EXPECT_EQ(back.frameWithDescriptor(d)->childrenFrameDescriptors(),
                  trie.frameWithDescriptor(d)->childrenFrameDescriptors());
        EXPECT_EQ(back.frameWithDescriptor(d)->frameArchiver(), &back);
    }
    // Stacks filed before are found again, new ones grow the trie.
    EXPECT_EQ(back.archiveCallFrames(Stack{D, C, A}), 3);
    EXPECT_EQ(back.frameCount(), 4u);
    // D has so far been filed only as a leaf below C. As an outermost frame it becomes a new root,
    // 4, and B beneath it is 5.
    EXPECT_EQ(back.archiveCallFrames(Stack{B, D}), 5);
    // Relinking a trie that already has its links, and has grown since, must leave its descriptors
    // valid.
    back.relink();
    EXPECT_EQ(back.archiveCallFrames(Stack{B, A}), 1);
}

TEST(CallFrameTrie, DamagedParentsAreRefusedWithoutHanging) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, int>> frames;
    };
    // With two frames the valid parents are -1, for a root, and an existing descriptor. The first
    // two cases are cycles, where following parents never reaches -1; the others point outside the
    // list on either side.
    const Case cases[] = {
        {"two frames naming each other", {{A, 1}, {B, 0}}},
        {"a frame naming itself", {{A, -1}, {B, 1}}},
        {"a parent past the end", {{A, -1}, {B, 7}}},
        {"a parent below -1", {{A, -2}}},
    };
    for (const Case& c : cases) {
        QLUniqueCallFrameArchiver trie;
        ReadTrie(TrieDocument(c.frames), trie);
        // Walks on the unchecked trie still end.
        for (int d = 0; d < int(trie.frameCount()); ++d) EXPECT_LE(trie._size(d), int(trie.frameCount())) << c.what;
        // Decoding accepts such a list without complaint; the refusal comes from relink.
        EXPECT_THROW(trie.relink(), QLException) << c.what;
    }
}

TEST(CallFrameTrie, RelinkedDuplicateFramesFileIntoTheFirst) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, int>> frames;
        Stack stack;
        int expected;
    };
    // Duplicates are legal input for relink. The look-up must settle on the lowest descriptor,
    // whether the twins are roots, head a child list or come after another child.
    const Case cases[] = {
        {"two roots with one address", {{A, -1}, {A, -1}}, Stack{A}, 0},
        {"two first children with one address", {{A, -1}, {B, 0}, {B, 0}}, Stack{B, A}, 1},
        {"two later children with one address", {{A, -1}, {B, 0}, {C, 0}, {C, 0}}, Stack{C, A}, 2},
    };
    for (const Case& c : cases) {
        QLUniqueCallFrameArchiver trie;
        ReadTrie(TrieDocument(c.frames), trie);
        trie.relink();
        EXPECT_EQ(trie.archiveCallFrames(c.stack), c.expected) << c.what;
        // An unchanged count shows that the stack was found and no third twin was added.
        EXPECT_EQ(trie.frameCount(), c.frames.size()) << c.what;
    }
}

// Many stacks over a small set of addresses, so that frames get many
// children and stacks share outer frames with the one before, filed in a
// trie and in a plain map of (caller, address); then the same after the trie
// is read back and relinked.
TEST(CallFrameTrie, FilingMatchesAPlainMapBeforeAndAfterRelink) {
    // Maps a caller's descriptor and an address to the frame's own descriptor, with -1 as the
    // caller of a root.
    std::map<std::pair<int, uint64_t>, int> plain;
    int plainFrames = 0;
    int64_t walked = 0, found = 0;
    auto plainFile = [&](const Stack& stack) {
        int d = -1;
        // Runs from the outermost frame to the leaf, as the trie does. The test comes before the
        // decrement, so the unsigned index stops at 0 without wrapping.
        for (std::size_t i = stack.size(); i-- > 0;) {
            const auto key = std::make_pair(d, stack[i]);
            const auto it = plain.find(key);
            if (it != plain.end()) {
                if (d != -1) ++found;
                d = it->second;
            } else {
                // New frames are numbered in the order they are met, which is what lets the
                // returned descriptors be compared directly with the trie's.
                d = plain[key] = plainFrames++;
            }
            ++walked;
        }
        return d;
    };
    // A fixed seed makes each run file the same stacks, so a reported stack number can be
    // reproduced.
    std::mt19937 random(7);
    auto makeStack = [&]() {
        // Between 1 and 12 frames, never empty. When the common path is chosen, the outer half is
        // overwritten from the end: with 5 frames, index 4 becomes 0x9000 and index 3 becomes
        // 0x9010.
        Stack stack(1 + random() % 12);
        for (uint64_t& address : stack) address = 0x1000 + (random() % 40) * 0x10;
        // Often the outer frames of a common path.
        if (random() % 2)
            for (std::size_t i = 0; i < stack.size() / 2; ++i) stack[stack.size() - 1 - i] = 0x9000 + i * 0x10;
        return stack;
    };
    QLUniqueCallFrameArchiver trie;
    for (int i = 0; i < 3000; ++i) {
        const Stack stack = makeStack();
        ASSERT_EQ(trie.archiveCallFrames(stack), plainFile(stack)) << "stack " << i;
    }
    EXPECT_EQ(trie.frameCount(), std::size_t(plainFrames));
    EXPECT_EQ(trie.framesWalked(), walked);
    EXPECT_EQ(trie.framesFound(), found);
    for (int d = 0; d < int(trie.frameCount()); ++d) {
        const int parent = trie.frameWithDescriptor(d)->parentFrameDescriptor();
        // Looks up every stored frame by its parent and address, so a wrong parent link shows even
        // where the returned descriptors agreed; at throws if the map has no such pair.
        EXPECT_EQ(plain.at(std::make_pair(parent, trie.frameWithDescriptor(d)->address())), d);
    }

    QLUniqueCallFrameArchiver back;
    ReadTrie(WriteTrie(trie), back);
    back.relink();
    // The counters are not archived and start from zero in the decoded trie, but its frames are
    // kept, so the map and its frame count carry over. The generator also runs on, so this round
    // files a fresh sequence of stacks.
    walked = found = 0;
    for (int i = 0; i < 3000; ++i) {
        const Stack stack = makeStack();
        ASSERT_EQ(back.archiveCallFrames(stack), plainFile(stack)) << "stack " << i << " after relink";
    }
    EXPECT_EQ(back.frameCount(), std::size_t(plainFrames));
    EXPECT_EQ(back.framesWalked(), walked);
    EXPECT_EQ(back.framesFound(), found);
}
