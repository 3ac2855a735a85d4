// Call trees over small tables of stacks resolved through a registered
// process: frame keys under each granularity, nodes grown top-down and
// bottom-up, merging, sorting, the root nodes of threads, processes and
// systems, and the exact text of both reports.
#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "QLCore/QLException.h"
#include "QLCore/QLFormat.h"
#include "QLCore/QLSystem.h"
#include "QLProfile/QLCallStackTenure.h"
#include "QLProfile/QLCallTree.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "QLSymbol/QLSourceFile.h"
#include "StoreTestSupport.h"

using namespace Quellora;
using namespace ProfileTest;
using ::testing::HasSubstr;

namespace {

typedef boost::shared_ptr<QLAbstractCallStackTenure> Tenure;
typedef std::vector<Tenure> Tenures;
typedef boost::shared_ptr<QLCallTreeNode> Node;

// Addresses in libstore.so: two in "first", two in "second", one in its
// section outside both symbols. Frames further out are looked up one byte
// before their address, so none sits on a symbol's first byte.
const uint64_t F1 = kUserTextAt + 0x22;
const uint64_t F2 = kUserTextAt + 0x28;
const uint64_t S1 = kUserTextAt + 0x44;
const uint64_t S2 = kUserTextAt + 0x48;
const uint64_t NONAME = kUserTextAt + 0x80;
// Lies in no section of the process, so it has neither a symbol nor a module and prints as its
// bare address and a blank.
const uint64_t NOWHERE = 0x1000;

// The base class supplies the thread, its registered process and the library whose symbols the
// addresses fall in. The helpers here turn tables of addresses into samples and trees into text,
// so a test can state its input and its expected report side by side.
class CallTreeTest : public StoreTest {
protected:
    // A sample of the thread (the test's own by default) with frames given
    // innermost first, resolving through the thread's registered process.
    Tenure stack(const std::vector<uint64_t>& frames, const QLThreadId* of = nullptr) {
        boost::shared_ptr<QLCallStackTenure> tenure(new QLCallStackTenure(context(QLContext::USER, of), 0, 1));
        tenure->setFrames(frames);
        // Samples are kept in the order they are made, so a test can name a frame through this
        // list: kept[2]->frameAtIndex(1) is the second frame of the third sample.
        kept.push_back(tenure);
        return tenure;
    }

    Tenures stacks(const std::vector<std::vector<uint64_t>>& table, const QLThreadId* of = nullptr) {
        Tenures out;
        for (const auto& frames : table) out.push_back(stack(frames, of));
        return out;
    }

    static std::string text(const QLCallTreeRootNode& node) {
        std::ostringstream os;
        node.getDescription(os);
        return os.str();
    }

    // Trees of the samples a store shares frames between print as trees of
    // plain samples of the same stacks do, in both topologies and at every
    // granularity, and weigh what the stacks with frames weigh.
    static void expectSameTrees(const Tenures& store, const Tenures& plain, double weight) {
        // The inner loop runs over address, symbol, module, file and line, in that order, so every
        // pair of stacks tables is compared in ten trees.
        for (auto topology : {QLCallTree::TopologyTree, QLCallTree::TopologyLeaf})
            for (int granularity = 0; granularity <= 4; ++granularity) {
                QLCallTree a(store, topology, QLCallTree::Granularity(granularity));
                QLCallTree b(plain, topology, QLCallTree::Granularity(granularity));
                EXPECT_EQ(text(*a.rootNode()), text(*b.rootNode())) << topology << " " << granularity;
                // The weight is checked against a number from the caller as well, since two trees
                // that lose the same sample would still print alike. Empty stacks weigh nothing,
                // so the caller leaves them out of this number.
                EXPECT_EQ(a.rootNode()->totalWeight(), weight) << topology << " " << granularity;
            }
    }

    // Tenures outlive the trees built from them.
    Tenures kept;
};

}  // namespace

TEST(CallTreeTexts, ConvertBothWays) {
    // Each text goes to both parsers. For a topology 2 means unknown and for a granularity 5 does,
    // so "tree" gives 0 and 5. Case and surrounding white space are ignored, but the word must
    // match whole: "leafs" and "lines" are unknown.
    struct Row {
        const char* text;
        int topology;
        int granularity;
    } rows[] = {
        {"tree", 0, 5},    {"  LEAF \t", 1, 5}, {"leafs", 2, 5}, {"address", 2, 0}, {"Symbol", 2, 1},
        {" module", 2, 2}, {"FILE ", 2, 3},     {"Line", 2, 4},  {"lines", 2, 5},   {"", 2, 5},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(QLCallTree::topologyFromString(row.text), row.topology) << row.text;
        EXPECT_EQ(QLCallTree::granularityFromString(row.text), row.granularity) << row.text;
    }
    // Values past the last name, and -1 below, must give "unknown" and not index outside the
    // names.
    const char* topologies[] = {"tree", "leaf", "unknown", "unknown"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(QLCallTree::topologyToString(QLCallTree::Topology(i)), topologies[i]);
    EXPECT_EQ(QLCallTree::topologyToString(QLCallTree::Topology(-1)), "unknown");
    const char* granularities[] = {"address", "symbol", "module", "file", "line", "unknown", "unknown"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(QLCallTree::granularityToString(QLCallTree::Granularity(i)), granularities[i]);
}

TEST_F(CallTreeTest, FrameKeysFollowTheGranularity) {
    // Lines: the reader gives every symbol's first four bytes line 42 of
    // /src/lines.c.
    const Tenure sample = stack({F1, kUserTextAt + 0x21, F2, S2, NONAME, NOWHERE});
    std::vector<const QLAbstractCallFrame*> frames;
    sample->getFrames(frames);
    int line = 0;
    // The file id is needed for the look-up below, and asking for it also loads the lines. The
    // line number is not checked here; it comes back as 42 in the line keys at the end.
    const QLFileId& linesFile = frames[0]->sourceLocation(line);
    ASSERT_TRUE(linesFile.isValid());
    // Loading the symbol's lines registered its source file.
    const boost::shared_ptr<QLSourceFile> source = QLSourceFile::sourceFileWithId(linesFile);
    ASSERT_TRUE(source);
    // The tree has no samples because a key depends on the frame and the granularity alone.
    auto keys = [&](QLCallTree::Granularity granularity) {
        QLCallTree tree(Tenures(), QLCallTree::TopologyTree, granularity);
        std::vector<uint64_t> out;
        for (const QLAbstractCallFrame* frame : frames) out.push_back(tree.uniqueCallFrame(frame));
        return out;
    };
    // A key is the address of the object a frame resolves to, so frames meet in one node exactly
    // when they resolve to the same object.
    const uint64_t first = uint64_t(uintptr_t(library.first.get()));
    const uint64_t second = uint64_t(uintptr_t(library.second.get()));
    const uint64_t module = uint64_t(uintptr_t(library.module.get()));
    EXPECT_EQ(keys(QLCallTree::GranularityAddress),
              (std::vector<uint64_t>{F1, kUserTextAt + 0x21, F2, S2, NONAME, NOWHERE}));
    // Without a symbol a frame keeps its address.
    EXPECT_EQ(keys(QLCallTree::GranularitySymbol),
              (std::vector<uint64_t>{first, first, first, second, NONAME, NOWHERE}));
    // A frame without a module gets key 0 and not its address, unlike a frame without a symbol.
    // Frames outside the known modules therefore share one node at this granularity.
    EXPECT_EQ(keys(QLCallTree::GranularityModule), (std::vector<uint64_t>{module, module, module, module, module, 0}));
    const uint64_t file = uint64_t(uintptr_t(source.get()));
    // F2 and S2 are not innermost, so they are looked up one byte back, at 0x27 and 0x47 from the
    // start of the text. Both are past the first four bytes of their symbols, so they have no
    // source file and get key 0.
    EXPECT_EQ(keys(QLCallTree::GranularityFile), (std::vector<uint64_t>{file, file, 0, 0, 0, 0}));
    EXPECT_EQ(keys(QLCallTree::GranularityLine), (std::vector<uint64_t>{file << 16 | 42, file << 16 | 42, 0, 0, 0, 0}));
}

TEST_F(CallTreeTest, ThreadTreesFromTablesOfStacks) {
    // "N+" marks a line with children, "N-" one without; each row is one
    // tree of the thread, written as its text.
    const std::string first = "first  [/usr/lib/libstore.so]";
    const std::string second = "second  [/usr/lib/libstore.so]";
    // Each expected line holds the total weight and the self weight, both seven wide, then one bar
    // per level and the marker. In "shared outer frames, two leaves" both stacks begin at S1 from
    // the outside, so S1 has total 2 and self 0, and the two leaves have 1 and 1. The bottom-up
    // row marks "first" with a plus because it has callers, but does not print them.
    struct Row {
        const char* what;
        QLCallTree::Topology topology;
        QLCallTree::Granularity granularity;
        std::vector<std::vector<uint64_t>> stacks;
        std::string text;
        double weight;
    } rows[] = {
        {"one frame",
         QLCallTree::TopologyTree,
         QLCallTree::GranularitySymbol,
         {{F1}},
         "      1      1 - " + first + "\n",
         1},
        {"empty stacks count nothing",
         QLCallTree::TopologyTree,
         QLCallTree::GranularitySymbol,
         {{}, {F1}, {}},
         "      1      1 - " + first + "\n",
         1},
        {"shared outer frames, two leaves",
         QLCallTree::TopologyTree,
         QLCallTree::GranularityAddress,
         {{F1, S1}, {F2, S1}},
         "      2      0 + 0x7f0000010044 " + second + "\n" + "      1      1 | - 0x7f0000010022 " + first + "\n" +
             "      1      1 | - 0x7f0000010028 " + first + "\n",
         2},
        {"one symbol, two addresses",
         QLCallTree::TopologyTree,
         QLCallTree::GranularitySymbol,
         {{F1, S1}, {F2, S1}},
         "      2      0 + " + second + "\n" + "      2      2 | - " + first + "\n",
         2},
        {"smallest total first, ties by address",
         QLCallTree::TopologyTree,
         QLCallTree::GranularityAddress,
         {{S2}, {F2}, {F1}, {F2}},
         "      1      1 - 0x7f0000010022 " + first + "\n" + "      1      1 - 0x7f0000010048 " + second + "\n" +
             "      2      2 - 0x7f0000010028 " + first + "\n",
         4},
        {"depth three",
         QLCallTree::TopologyTree,
         QLCallTree::GranularitySymbol,
         {{F1, S1, NONAME}},
         "      1      0 + 0x7f0000010080  [/usr/lib/libstore.so]\n      1      0 | + " + second +
             "\n      1      1 | | - " + first + "\n",
         1},
        {"bottom-up shows the innermost frames",
         QLCallTree::TopologyLeaf,
         QLCallTree::GranularitySymbol,
         {{F1, S1}, {F2, S2, NONAME}, {S1}},
         "      1      1 - " + second + "\n" + "      2      2 + " + first + "\n",
         3},
    };
    for (const Row& row : rows) {
        QLCallTree tree(stacks(row.stacks), row.topology, row.granularity);
        const boost::shared_ptr<QLCallTreeRootNode> root = tree.rootNodeForThreadId(thread);
        // An assertion that ends the test, because the root is dereferenced right after it.
        ASSERT_TRUE(root) << row.what;
        EXPECT_EQ(text(*root), row.text) << row.what;
        EXPECT_EQ(root->totalWeight(), row.weight) << row.what;
        // A thread's root counts all its stacks as self weight, while for a frame of a top-down
        // tree self weight counts just the stacks that end in it.
        EXPECT_EQ(root->selfWeight(), row.weight) << row.what;
    }
}

TEST_F(CallTreeTest, BottomUpChildrenAreCallers) {
    QLCallTree tree(stacks({{F1, S1, NONAME}, {F2, S2}, {S1, NONAME}}), QLCallTree::TopologyLeaf,
                    QLCallTree::GranularitySymbol);
    std::vector<Node> level;
    // Sorting by name puts "first" ahead of "second". By total weight it would be the other way
    // round, as "first" is innermost in two stacks and "second" in one.
    tree.rootNodeForThreadId(thread)->getSortedChildren(level, QLCallTreeNode::SortPredicateSymbolName, false);
    ASSERT_EQ(level.size(), 2u);
    EXPECT_EQ(level[0]->symbolName(), "first");
    // F1 and F2 share this node, and its template frame comes from F1, the first of them in the
    // samples.
    EXPECT_EQ(level[0]->templateCallFrame()->address(), F1);
    EXPECT_EQ(level[0]->totalWeight(), 2);
    EXPECT_EQ(level[0]->selfWeight(), 2);
    std::vector<Node> callers;
    level[0]->getChildren(callers);
    ASSERT_EQ(callers.size(), 1u);
    // S1 and S2 are callers of "first" in one stack each and merge by symbol, giving total 2. In a
    // bottom-up tree the self weight belongs to the innermost frame, so callers have 0.
    EXPECT_EQ(callers[0]->symbolName(), "second");
    EXPECT_EQ(callers[0]->totalWeight(), 2);
    EXPECT_EQ(callers[0]->selfWeight(), 0);
    EXPECT_EQ(callers[0]->numberOfChildren(), 1u);  // only one of them has a caller
}

TEST_F(CallTreeTest, SortingOrdersAndReverses) {
    // Six stacks give five nodes, because F2 occurs twice and so weighs 2 against 1 for the
    // others.
    QLCallTree tree(stacks({{S2}, {F2}, {F1}, {F2}, {NONAME}, {NOWHERE}}), QLCallTree::TopologyTree,
                    QLCallTree::GranularityAddress);
    std::vector<Node> nodes;
    tree.rootNodeForThreadId(thread)->getChildren(nodes);
    const std::vector<Node> before = nodes;
    auto addresses = [](const std::vector<Node>& list) {
        std::vector<uint64_t> out;
        for (const Node& node : list) out.push_back(node->address());
        return out;
    };
    // Without a predicate the list keeps its order even when a reversed one is asked for, and an
    // unknown predicate leaves it alone as well.
    QLCallTreeNode::sortCallTreeNodes(nodes, QLCallTreeNode::SortPredicateNone, true);
    EXPECT_EQ(nodes, before);
    QLCallTreeNode::sortCallTreeNodes(nodes, QLCallTreeNode::SortPredicate(9), false);
    EXPECT_EQ(nodes, before);
    QLCallTreeNode::sortCallTreeNodes(nodes, QLCallTreeNode::SortPredicateAddress, false);
    EXPECT_EQ(addresses(nodes), (std::vector<uint64_t>{NOWHERE, F1, F2, S2, NONAME}));
    QLCallTreeNode::sortCallTreeNodes(nodes, QLCallTreeNode::SortPredicateTotalWeight, false);
    // F2 goes last with weight 2. The four nodes of weight 1 stay in the address order of the sort
    // before.
    EXPECT_EQ(addresses(nodes), (std::vector<uint64_t>{NOWHERE, F1, S2, NONAME, F2}));
    // Reversed: largest first, equal weights in the opposite order.
    QLCallTreeNode::sortCallTreeNodes(nodes, QLCallTreeNode::SortPredicateTotalWeight, true);
    EXPECT_EQ(addresses(nodes), (std::vector<uint64_t>{F2, NONAME, S2, F1, NOWHERE}));
    // Names: no symbol sorts as the empty name, first.
    QLCallTreeNode::sortCallTreeNodes(nodes, QLCallTreeNode::SortPredicateSymbolName, false);
    // Nodes with equal names keep the order they had: NONAME was ahead of NOWHERE and F2 ahead of
    // F1 in the reversed list, and they still are. This expectation therefore depends on the sort
    // just before it, so the steps cannot be swapped freely.
    EXPECT_EQ(addresses(nodes), (std::vector<uint64_t>{NONAME, NOWHERE, F2, F1, S2}));
    QLCallTreeNode::sortCallTreeNodes(nodes, QLCallTreeNode::SortPredicateModuleName, false);
    // Only NOWHERE has no module, and its empty name sorts before any other. The remaining four
    // share one module name, so just the two ends are checked.
    EXPECT_EQ(nodes.front()->address(), NOWHERE);
    EXPECT_EQ(nodes.front()->moduleName(), "");
    EXPECT_EQ(nodes.back()->moduleName(), "/usr/lib/libstore.so");
}

TEST_F(CallTreeTest, NamesCompareAsBytes) {
    // Three symbols of a module of their own, named to show byte order and
    // prefixes: "Zeta" < "alpha" < "alphabet".
    const QLModuleId& id = qltest::ModuleId("/usr/lib/libnames.so");
    qltest::CountingReader reader(id, std::vector<unsigned char>(0x2000, 0x00));
    const int text = reader.addSection(
        ".text", QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_READABLE | QLSection::ATTRIBUTE_EXECUTABLE,
        QLRange<unsigned long>(0x1000, 0x100), QLRange<long>(0x1000, 0x100));
    // The symbols lie at rising addresses in exactly the opposite of the expected name order, so a
    // sort by address could not pass for one by name. "Zeta" comes first since 'Z' is 0x5a and 'a'
    // is 0x61, and "alpha" precedes "alphabet" as its prefix.
    reader.addSymbol(text, QLRange<int>(0x00, 0x10), "alphabet");
    reader.addSymbol(text, QLRange<int>(0x20, 0x10), "alpha");
    reader.addSymbol(text, QLRange<int>(0x40, 0x10), "Zeta");
    qltest::RegisterModule(id, "libnames.so", reader.sections());
    const unsigned long at = 0x7f0000020000ul;
    // Maps the new section into the fixture's process, clear of the library's text, so that at + 4
    // falls in "alphabet", at + 0x24 in "alpha" and at + 0x44 in "Zeta".
    user->setSectionAtAddressRange(reader.sections()[std::size_t(text)], QLRange<unsigned long>(at, 0x100));
    QLCallTree tree(stacks({{at + 4}, {at + 0x24}, {at + 0x44}}), QLCallTree::TopologyTree,
                    QLCallTree::GranularitySymbol);
    std::vector<Node> nodes;
    tree.rootNodeForThreadId(thread)->getSortedChildren(nodes, QLCallTreeNode::SortPredicateSymbolName, false);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0]->symbolName(), "Zeta");
    EXPECT_EQ(nodes[1]->symbolName(), "alpha");
    EXPECT_EQ(nodes[2]->symbolName(), "alphabet");
    EXPECT_EQ(nodes[2]->sectionName(), ".text");
    // This is the name given when the module was registered, not the path in its id.
    EXPECT_EQ(nodes[2]->moduleName(), "libnames.so");
}

TEST_F(CallTreeTest, NodesWithoutAFrameAnswerNothing) {
    QLCallTree tree(Tenures(), QLCallTree::TopologyTree, QLCallTree::GranularityAddress);
    QLCallTreeNode node(tree);
    // The look-ups must leave the range as it was when there is no frame to ask. It starts with a
    // value that a reset to zero would change.
    QLRange<unsigned long> range(3, 4);
    EXPECT_EQ(node.templateCallFrame(), nullptr);
    EXPECT_EQ(node.address(), 0u);
    EXPECT_FALSE(node.symbol(range));
    EXPECT_FALSE(node.section(range));
    EXPECT_EQ(range, QLRange<unsigned long>(3, 4));
    EXPECT_EQ(node.symbolName(), "");
    EXPECT_EQ(node.sectionName(), "");
    EXPECT_EQ(node.moduleName(), "");
    EXPECT_EQ(Text(node), "");
    EXPECT_FALSE(node.hasChildren());
}

TEST_F(CallTreeTest, AddCallFrameWalksTheStack) {
    // The node operation itself, from a frame in the middle of a stack.
    QLCallTree down(Tenures(), QLCallTree::TopologyTree, QLCallTree::GranularityAddress);
    QLCallTree up(Tenures(), QLCallTree::TopologyLeaf, QLCallTree::GranularityAddress);
    const Tenure sample = stack({F1, S1, NONAME});
    QLCallTreeNode fromMiddle(down), fromLeaf(up);
    // Top-down, the walk goes from the given frame towards the innermost one: S1, then F1. The
    // caller NONAME lies outside the starting point and is not visited.
    fromMiddle.addCallFrame(sample, sample->frameAtIndex(1));
    fromLeaf.addCallFrame(sample, sample->frameAtIndex(0));
    EXPECT_EQ(fromMiddle.address(), S1);
    // Each node on the walk gains total weight, but self weight goes to F1, where the stack ends.
    EXPECT_EQ(fromMiddle.selfWeight(), 0);
    EXPECT_EQ(fromMiddle.totalWeight(), 1);
    std::vector<Node> children;
    fromMiddle.getChildren(children);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->address(), F1);
    EXPECT_EQ(children[0]->selfWeight(), 1);
    EXPECT_FALSE(children[0]->hasChildren());
    // Bottom-up, the walk runs outwards from F1 through S1 to NONAME, and the self weight stays
    // with the innermost frame it began at.
    EXPECT_EQ(fromLeaf.selfWeight(), 1);
    fromLeaf.getChildren(children);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->address(), S1);
    // The vector that holds the node also receives its children, so this relies on the parent
    // keeping the node alive while the vector's content is replaced.
    children[0]->getChildren(children);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->address(), NONAME);
    EXPECT_FALSE(children[0]->hasChildren());
}

TEST_F(CallTreeTest, MergingChecksGranularityThenTopology) {
    const Tenures samples = stacks({{F1, S1}, {F2, S1}});
    QLCallTree address(samples, QLCallTree::TopologyTree, QLCallTree::GranularityAddress);
    // Differs from the target in both settings, so the message about granularity shows which check
    // comes first. The next tree differs in topology alone and reaches the second check.
    QLCallTree symbolLeaf(samples, QLCallTree::TopologyLeaf, QLCallTree::GranularitySymbol);
    QLCallTree addressLeaf(samples, QLCallTree::TopologyLeaf, QLCallTree::GranularityAddress);
    const boost::shared_ptr<QLCallTreeRootNode> target = address.rootNodeForThreadId(thread);
    const std::string before = text(*target);
    try {
        *target += *symbolLeaf.rootNodeForThreadId(thread);
        ADD_FAILURE() << "merged across granularities";
    } catch (const QLException& e) {
        EXPECT_STREQ(e.what(), "invalid_argument: Granularity mismatch.");
    }
    try {
        *target += *addressLeaf.rootNodeForThreadId(thread);
        ADD_FAILURE() << "merged across topologies";
    } catch (const QLException& e) {
        EXPECT_STREQ(e.what(), "invalid_argument: Topology mismatch.");
    }
    // Both refusals must come before anything is added: a merge that failed halfway would change
    // the text or the weight of the target.
    EXPECT_EQ(text(*target), before);
    EXPECT_EQ(target->totalWeight(), 2);
}

TEST_F(CallTreeTest, MergingAddsWeightsAndTakesTheOtherTreesFrames) {
    // This makes kept[0]; the next line makes kept[1] from {F2, S1} and kept[2] from {S2, NONAME}.
    // The template checks below depend on that order.
    QLCallTree mine(stacks({{F1, S1}}), QLCallTree::TopologyTree, QLCallTree::GranularitySymbol);
    QLCallTree theirs(stacks({{F2, S1}, {S2, NONAME}}), QLCallTree::TopologyTree, QLCallTree::GranularitySymbol);
    const boost::shared_ptr<QLCallTreeRootNode> target = mine.rootNodeForThreadId(thread);
    *target += *theirs.rootNodeForThreadId(thread);
    EXPECT_EQ(target->totalWeight(), 3);
    std::vector<Node> children;
    // Nodes sort by the address of their template frame, so "second" at S1 comes before the
    // nameless frame at the higher address.
    target->getSortedChildren(children, QLCallTreeNode::SortPredicateAddress, false);
    ASSERT_EQ(children.size(), 2u);
    // "second" was mine: its template stays; the nameless caller is new and
    // carries the other tree's frame.
    EXPECT_EQ(children[0]->templateCallFrame(), kept[0]->frameAtIndex(1));
    EXPECT_EQ(children[0]->totalWeight(), 2);
    EXPECT_EQ(children[1]->templateCallFrame(), kept[2]->frameAtIndex(1));
    // The symbol name between address and module is empty, which leaves two blanks in a row.
    EXPECT_EQ(Text(*children[1]), "0x7f0000010080  [/usr/lib/libstore.so]");
    std::vector<Node> leaves;
    children[0]->getChildren(leaves);
    ASSERT_EQ(leaves.size(), 1u);
    // F1 and F2 are both "first", so the two leaves under "second" become one with self weight 1 +
    // 1, and the template from the target's own sample stays.
    EXPECT_EQ(leaves[0]->selfWeight(), 2);
    EXPECT_EQ(leaves[0]->templateCallFrame(), kept[0]->frameAtIndex(0));
}

TEST_F(CallTreeTest, ProcessSystemAndOverallRootsMergeTheirThreadsOnce) {
    const QLThreadId& other = ThreadId(userId, 302);
    Tenures samples = stacks({{F1, S1}, {F2, S1}});
    const Tenures more = stacks({{F1, S2}, {S1}, {F1, S1}}, &other);
    // The other thread's three samples go between the first two, so the tree has to sort
    // interleaved samples by thread and cannot count on runs of the same one.
    samples.insert(samples.begin() + 1, more.begin(), more.end());
    QLCallTree tree(samples, QLCallTree::TopologyTree, QLCallTree::GranularitySymbol);
    for (const boost::shared_ptr<QLCallTreeRootNode>& root :
         {tree.rootNodeForProcessId(userId), tree.rootNodeForSystemId(ThisSystem()), tree.rootNode()}) {
        ASSERT_TRUE(root);
        EXPECT_TRUE(root->hasChildren());
        EXPECT_EQ(root->totalWeight(), 5);
        EXPECT_EQ(root->numberOfChildren(), 1u);  // everything under "second"
        // The total is asked for again after the children have been read. If that merged the
        // thread trees a second time, it would be 10 instead of 2 + 3 = 5.
        EXPECT_EQ(root->totalWeight(), 5);
        EXPECT_EQ(root->selfWeight(), 5);
        std::vector<Node> children;
        root->getChildren(children);
        EXPECT_EQ(children[0]->totalWeight(), 5);
        // Of the five stacks just {S1} ends in "second"; the other four go on into "first".
        EXPECT_EQ(children[0]->selfWeight(), 1);
    }
    EXPECT_EQ(tree.rootNodeForProcessId(userId)->processId(), userId);
    // A root above the thread level has no thread to name, so it answers with the invalid id. The
    // overall root does the same for its system.
    EXPECT_EQ(tree.rootNodeForProcessId(userId)->threadId(), QLThreadId::invalidThreadId());
    EXPECT_EQ(tree.rootNodeForThreadId(other)->processId(), userId);
    EXPECT_EQ(tree.rootNodeForThreadId(other)->systemId(), ThisSystem());
    EXPECT_EQ(tree.rootNode()->systemId(), QLSystemId::invalidSystemId());
    // The same thread root twice is counted once.
    QLCallTreeRootNode twice(tree, userId);
    twice.addSubsetRootNode(tree.rootNodeForThreadId(thread));
    // Adding a root that is already in the set must have no effect: the weight stays 2, both
    // before and after the children are built, and does not become 4.
    twice.addSubsetRootNode(tree.rootNodeForThreadId(thread));
    EXPECT_EQ(twice.totalWeight(), 2);
    EXPECT_EQ(twice.numberOfChildren(), 1u);
    EXPECT_EQ(twice.totalWeight(), 2);
    EXPECT_FALSE(QLCallTreeRootNode(tree).hasChildren());
}

TEST_F(CallTreeTest, RootNodesSortByWeightOnly) {
    const QLThreadId& b = ThreadId(userId, 302);
    const QLThreadId& c = ThreadId(userId, 303);
    // The three threads end up with 2, 3 and 1 samples, so their order by weight differs from the
    // order in which they are listed.
    Tenures samples = stacks({{F1}, {F1}});
    for (const Tenure& t : stacks({{F1}, {F1}, {F1}}, &b)) samples.push_back(t);
    for (const Tenure& t : stacks({{F1}}, &c)) samples.push_back(t);
    QLCallTree tree(samples, QLCallTree::TopologyTree, QLCallTree::GranularitySymbol);
    std::vector<boost::shared_ptr<QLCallTreeRootNode>> nodes = {
        tree.rootNodeForThreadId(thread), tree.rootNodeForThreadId(b), tree.rootNodeForThreadId(c)};
    const std::vector<boost::shared_ptr<QLCallTreeRootNode>> before = nodes;
    // Roots have no frame to compare by address or name, so these predicates leave the list as it
    // is.
    for (auto predicate : {QLCallTreeNode::SortPredicateAddress, QLCallTreeNode::SortPredicateSymbolName,
                           QLCallTreeNode::SortPredicateModuleName}) {
        QLCallTreeRootNode::sortCallTreeRootNodes(nodes, predicate, false);
        EXPECT_EQ(nodes, before);
    }
    // The reversal applies even where the predicate does not tell the roots apart, so the list
    // comes out mirrored.
    QLCallTreeRootNode::sortCallTreeRootNodes(nodes, QLCallTreeNode::SortPredicateAddress, true);
    EXPECT_EQ(nodes, (std::vector<boost::shared_ptr<QLCallTreeRootNode>>{before[2], before[1], before[0]}));
    // Thread 999 has no samples and so no root; it must be dropped and not appear as a null entry.
    boost::unordered_set<QLThreadId> ids = {thread, b, c, ThreadId(userId, 999)};
    tree.getSortedRootNodesForThreadIds(nodes, ids, QLCallTreeNode::SortPredicateTotalWeight, true);
    // The output list held three roots already and is replaced, not extended. The same root
    // objects come back, largest weight first: 3, 2, 1.
    EXPECT_EQ(nodes, (std::vector<boost::shared_ptr<QLCallTreeRootNode>>{before[1], before[0], before[2]}));
}

TEST_F(CallTreeTest, EmptyTreeReportsOnlyItsBanners) {
    QLCallTree tree(Tenures(), QLCallTree::TopologyLeaf, QLCallTree::GranularityLine);
    EXPECT_EQ(tree.rootNode()->totalWeight(), 0);
    EXPECT_FALSE(tree.rootNode()->hasChildren());
    // Starts with an entry in it, so the check shows that the set is emptied even when the tree
    // has no threads to report.
    boost::unordered_set<QLThreadId> threads = {thread};
    tree.getThreadIds(threads);
    EXPECT_TRUE(threads.empty());
    std::ostringstream full, summary;
    full << tree;
    tree.getSummaryDescription(summary);
    EXPECT_EQ(full.str(), std::string(80, '=') + "\nProfile - Leaf\n" + std::string(80, '=') + "\n");
    // The summary ends with a blank line even without any system, while the full report stops at
    // its banner.
    EXPECT_EQ(summary.str(), std::string(80, '=') + "\nSystems and Processes\n" + std::string(80, '=') + "\n\n");
    std::ostringstream none;
    none << boost::shared_ptr<QLCallTree>();
    EXPECT_EQ(none.str(), "");
}

TEST_F(CallTreeTest, ReportsListThreadsFromTheFewestSamplesUp) {
    // The threads are registered because the expected summary reads their names through
    // threadWithId, which must find them.
    RegisterThread(thread);
    const QLThreadId& other = ThreadId(userId, 302);
    RegisterThread(other);
    // A thread of a process nobody registered.
    const QLProcessId& ghostProcess = ProcessId(400);
    const QLThreadId& ghost = ThreadId(ghostProcess, 401);
    // Thread 302 gets three samples, thread 301 two and the ghost one. They enter the tree in that
    // order, the opposite of the order the reports must list them in.
    Tenures samples = stacks({{F1, S1}, {F1, S1}, {F2}}, &other);
    for (const Tenure& t : stacks({{F1, S1}, {F2}})) samples.push_back(t);
    samples.push_back(stack({NOWHERE}, &ghost));
    QLCallTree tree(samples, QLCallTree::TopologyTree, QLCallTree::GranularitySymbol);
    boost::unordered_set<QLThreadId> ids;
    tree.getThreadIds(ids);
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_FALSE(tree.rootNodeForThreadId(ThreadId(userId, 999)));
    // Asking for a thread without samples gave null. The count is taken once more to show that the
    // question did not create an entry.
    tree.getThreadIds(ids);
    EXPECT_EQ(ids.size(), 3u);
    tree.getThreadIdsForProcessId(ids, userId);
    // The set still held the ghost thread from the call before, so this also checks that the old
    // ids are removed.
    EXPECT_EQ(ids, (boost::unordered_set<QLThreadId>{thread, other}));
    boost::unordered_set<QLProcessId> processes;
    tree.getProcessIdsForSystemId(processes, ThisSystem());
    EXPECT_EQ(processes, (boost::unordered_set<QLProcessId>{userId, ghostProcess}));

    std::ostringstream ghostName;
    // A process that is not registered is named "unknown" followed by its id, in both reports.
    ghostName << "unknown " << ghostProcess;
    const std::string dashes(80, '-');
    const std::string first = "first  [/usr/lib/libstore.so]";
    const std::string second = "second  [/usr/lib/libstore.so]";
    std::ostringstream full;
    tree.getDescription(full);
    // The threads run from the fewest samples up, and so do the nodes inside each tree. Thread 301
    // has two outer nodes of weight 1, and there "first" leads because F2 is below S1.
    EXPECT_EQ(full.str(),
              std::string(80, '=') + "\nProfile - Tree\n" + std::string(80, '=') + "\n" + dashes +
                  "\n| Total|  Self| " + ghostName.str() + " - Thread [401] - 1 samples - Tree view\n" + dashes +
                  "\n      1      1 - 0x1000 \n" + dashes +
                  "\n| Total|  Self| user - Thread [301] - 2 samples - Tree view\n" + dashes + "\n      1      1 - " +
                  first + "\n      1      0 + " + second + "\n      1      1 | - " + first + "\n" + dashes +
                  "\n| Total|  Self| user - Thread [302] - 3 samples - Tree view\n" + dashes + "\n      1      1 - " +
                  first + "\n      2      0 + " + second + "\n      2      2 | - " + first + "\n");

    const boost::shared_ptr<QLSystem> system = QLSystem::systemWithId(ThisSystem());
    // Whether this system is registered depends on the setup, so the expected name is worked out
    // for both cases.
    const std::string systemName = system ? system->name() : "unknown " + Text(ThisSystem());
    std::ostringstream summary;
    tree.getSummaryDescription(summary);
    // Each level is indented by two more blanks and its weights add up to the level above: 2 + 3 =
    // 5 for the user process, and 1 + 5 = 6 for the system. The ghost thread has no registered
    // object, so its line is the weight alone.
    EXPECT_EQ(summary.str(), std::string(80, '=') + "\nSystems and Processes\n" + std::string(80, '=') + "\n" +
                                 "      6 " + systemName + " [" + Text(ThisSystem()) + "]\n" + "        1 " +
                                 ghostName.str() + " [400]\n" + "          1\n" + "        5 user [300]\n" +
                                 "          2 " + QLThread::threadWithId(thread)->name() + " [301]\n" + "          3 " +
                                 QLThread::threadWithId(other)->name() + " [302]\n\n");
}

TEST_F(CallTreeTest, WeightsUseTheStreamsNumberForm) {
    // 1234567 call stacks, summed by doubling into a node of their frame.
    QLCallTree tree(stacks({{F1}}), QLCallTree::TopologyTree, QLCallTree::GranularitySymbol);
    const boost::shared_ptr<QLCallTreeRootNode> one = tree.rootNodeForThreadId(thread);
    const Node sum(new QLCallTreeNode(tree, kept[0]->frameAtIndex(0)));
    // Bit 20 is the highest one set in 1234567, which lies between 2^20 and 2^21. Each pass
    // doubles the sum and adds one stack if the bit is set, so the weight runs 1, 2, 4, 9 and
    // onwards, reaching the number in 21 passes. The doubling merges a node into itself, so the
    // merge must cope with both sides being the same object.
    for (int bit = 20; bit >= 0; --bit) {
        *sum += *sum;
        if ((1234567 >> bit) & 1) *sum += *one;
    }
    std::ostringstream os;
    os << std::left;
    // The thread's root was added to a node of the frame, so the frame "first" shows up twice: as
    // the node itself and as the child taken over from the root.
    one->_getNestedNodeDescription(os, sum, 1);
    // Six significant digits are the stream's default. The result is eleven characters long, more
    // than the column of seven, so the two weights run together.
    EXPECT_EQ(os.str(),
              "1.23457e+061.23457e+06 + first  [/usr/lib/libstore.so]\n"
              "1.23457e+061.23457e+06 | - first  [/usr/lib/libstore.so]\n");
    EXPECT_TRUE(os.flags() & std::ios::left);
    os.str("");
    // Emptying the text does not reset the flags, so left alignment is still on. The weights are
    // right-aligned all the same, while the fixed form and the precision are taken from the
    // stream.
    os << std::fixed << std::setprecision(1);
    const Node single(new QLCallTreeNode(tree, kept[0]->frameAtIndex(0)));
    *single += *one;
    one->_getNestedNodeDescription(os, single, 1);
    EXPECT_EQ(os.str(),
              "    1.0    1.0 + first  [/usr/lib/libstore.so]\n    1.0    1.0 | - first  [/usr/lib/libstore.so]\n");
}

TEST_F(CallTreeTest, UnsupportedSettingsWarnAndStayWhole) {
    const Tenures samples = stacks({{F1, S1, NONAME}, {F2, S2}, {}, {NOWHERE}});
    std::string log = qltest::LogCapture::during([&] {
        QLCallTree tree(samples, QLCallTree::TopologyTree, QLCallTree::Granularity(7));
        // Every frame has key 0: one child per level.
        EXPECT_EQ(text(*tree.rootNodeForThreadId(thread)),
                  "      3      1 + 0x7f0000010080  [/usr/lib/libstore.so]\n"
                  "      2      1 | + second  [/usr/lib/libstore.so]\n"
                  "      1      1 | | - first  [/usr/lib/libstore.so]\n");
    });
    // One warning for the whole tree, not one for each frame that gets key 0. The expected text
    // above follows from the shared key: the outermost frames of the three stacks with frames meet
    // in one node, two stacks go one level deeper and one goes a third, and each node shows the
    // first sample's frame.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_THAT(log, HasSubstr("WARNING"));
    EXPECT_THAT(log, HasSubstr("unsupported granularity: 7"));

    log = qltest::LogCapture::during([&] {
        QLCallTree tree(samples, QLCallTree::Topology(5), QLCallTree::GranularityAddress);
        // The thread still gets its root, so callers need not test for null, but no frames are
        // added and the weight stays 0.
        ASSERT_TRUE(tree.rootNodeForThreadId(thread));
        EXPECT_EQ(tree.rootNode()->totalWeight(), 0);
        EXPECT_EQ(tree.rootNode()->numberOfChildren(), 0u);
    });
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_THAT(log, HasSubstr("unsupported topology: 5"));
}

// One address that is a leaf in one stack and a caller's return address in
// another: on the first byte of "second", where a call at the very end of
// the code before it would return. The leaf is in "second"; the caller's
// call lies in the byte before, which no symbol covers. Each frame keeps
// its own answer, in whichever order the build meets them.
TEST_F(CallTreeTest, AnAddressThatIsALeafAndAReturnAddressResolvesBothWays) {
    const uint64_t secondStart = kUserTextAt + 0x40;
    // In one stack the address is innermost and is looked up as it is, in the other it is a caller
    // and is looked up at 0x3f from the start of the text. Both orders are tried because an answer
    // kept from the first use would be wrong for the second.
    const std::vector<std::vector<std::vector<uint64_t>>> orders = {
        {{secondStart, S2}, {F1, secondStart, NONAME}},
        {{F1, secondStart, NONAME}, {secondStart, S2}},
    };
    for (const auto& table : orders) {
        // A new store for each order, so that frames kept from the first cannot settle the answers
        // of the second.
        QLUniqueCallStackTenureArchiver store;
        for (const auto& frames : table) store.archive(context(QLContext::USER), 0, 1, frames);
        const Tenures plain = stacks(table);
        for (int granularity = 0; granularity <= 4; ++granularity) {
            QLCallTree a(store.samples(), QLCallTree::TopologyTree, QLCallTree::Granularity(granularity));
            QLCallTree b(plain, QLCallTree::TopologyTree, QLCallTree::Granularity(granularity));
            EXPECT_EQ(text(*a.rootNode()), text(*b.rootNode())) << granularity;
        }
        QLCallTree symbols(store.samples(), QLCallTree::TopologyTree, QLCallTree::GranularitySymbol);
        EXPECT_THAT(text(*symbols.rootNode()), HasSubstr("second"));
    }
}

// One frame of a trie (the first byte of "second", with the same caller)
// where a thread stopped, where it called "first" and where a signal
// interrupted it: each sample looks it up as its place there asks, as a
// plain sample of the same addresses does. The call lies in the byte before,
// which no symbol covers.
TEST_F(CallTreeTest, AFrameSharedByStacksResolvesByItsPlaceInEach) {
    // The frame outside this symbol was interrupted by a signal and made no call, so its address
    // is the instruction to resume at and is looked up without stepping back a byte. That is why
    // "interrupted" expects "second" where "calling" expects no symbol.
    library.reader.addSymbol(library.text, QLRange<int>(0x60, 0x10), "__restore_rt");
    const uint64_t secondStart = kUserTextAt + 0x40, restorer = kUserTextAt + 0x64;
    // Each stack with the names its frames resolve to.
    struct Row {
        // Frames are listed innermost first, and "?" stands for a frame without a symbol.
        std::vector<uint64_t> frames;
        std::vector<std::string> names;
    };
    const Row stopped{{secondStart, NONAME}, {"second", "?"}};
    const Row calling{{F1, secondStart, NONAME}, {"first", "?", "?"}};
    const Row interrupted{{restorer, secondStart, NONAME}, {"__restore_rt", "second", "?"}};
    // Different samples come first in these tables, so whichever use of the shared frame is met
    // first must not decide the answer for the others.
    const std::vector<std::vector<Row>> tables = {
        {stopped, calling}, {calling, stopped}, {stopped, calling, interrupted}, {interrupted, calling, stopped}};
    for (const auto& rows : tables) {
        QLUniqueCallStackTenureArchiver store;
        std::vector<std::vector<uint64_t>> table;
        for (const Row& row : rows) {
            store.archive(context(QLContext::USER), 0, 1, row.frames);
            table.push_back(row.frames);
        }
        // Checks the names sample by sample before the trees are compared, as the shared frame has
        // to answer differently depending on which sample asks.
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(SymbolNames(*store.samples()[i]), rows[i].names) << i;
        expectSameTrees(store.samples(), stacks(table), double(rows.size()));
    }
}

TEST_F(CallTreeTest, UniqueStoreSamplesGiveTheSameTrees) {
    // The same stacks through the store that shares frames between samples
    // (and whose frame keys the build keeps) and through plain samples.
    // Frames further out sit where the plain samples' look-up one byte back
    // finds what the shared frames find at the address itself.
    const std::vector<std::vector<uint64_t>> table = {{F1, S2, NONAME}, {F2, S2, NONAME}, {F1, S2, NONAME}, {S1}, {}};
    QLUniqueCallStackTenureArchiver store;
    for (const auto& frames : table) store.archive(context(QLContext::USER), 0, 1, frames);
    expectSameTrees(store.samples(), stacks(table), 4);
}
