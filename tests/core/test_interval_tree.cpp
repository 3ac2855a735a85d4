/*
 * Exercises an interval tree keyed by ranges: overlap and nearest searches, the lowest and highest
 * endpoint each node keeps for its subtree, verification, the text outline and the node pool.
 * Small trees are built with fill(), and search results are judged by the keys of the nodes found.
 * The second number of a range is its length and the end is excluded, so R(20, 10) covers 20 to
 * 29. Insertion order matters, because it shapes the tree and can decide which of several
 * candidates a search returns.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "QLCore/QLIntervalTree.h"
#include "RangeTestValue.h"

using Quellora::QLException;
using Quellora::QLRange;

namespace {

typedef Quellora::QLIntervalTree<int, RangeTestValue> Tree;
typedef Tree::IntervalNode INode;
typedef QLRange<int> R;

void fill(Tree& tree, std::initializer_list<R> ranges) {
    int id = 0;
    for (const R& r : ranges) tree.insert(r, RangeTestValue(id++));
}

// Keeps the order in which the search delivered the nodes, so comparing the result also checks
// that order.
std::vector<R> keys(const std::vector<INode*>& nodes) {
    std::vector<R> out;
    for (INode* n : nodes) out.push_back(n->key);
    return out;
}

}  // namespace

TEST(QLIntervalTree, OverlapSearches) {
    Tree tree;
    tree.setDebug(true);
    fill(tree, {R(0, 10), R(20, 10), R(40, 10)});
    struct {
        // As an example, R(29, 12) covers 29 to 40 and so meets the last unit of [20, 30) and the
        // first of [40, 50).
        R query;
        std::vector<R> all;
    } cases[] = {
        {R(5, 40), {R(0, 10), R(20, 10), R(40, 10)}},
        {R(10, 10), {}},  // touches both neighbours, overlaps neither
        {R(25, 0), {}},   // zero length overlaps nothing
        {R(29, 12), {R(20, 10), R(40, 10)}},
        {R(-5, 6), {R(0, 10)}},
        {R(50, 100), {}},
    };
    for (auto& c : cases) {
        std::vector<INode*> found;
        tree.root()->searchAllOverlapping(c.query, found);
        EXPECT_EQ(keys(found), c.all) << c.query;
        // Several nodes may qualify here, so the check asks only for some overlapping node, or
        // null when there is none.
        INode* any = tree.root()->searchAnyOverlapping(c.query);
        if (c.all.empty())
            EXPECT_EQ(any, nullptr) << c.query;
        else
            EXPECT_TRUE(any && any->key.overlaps(c.query)) << c.query;
    }
    struct {
        int x;
        // A value of -1 means no hit, which is unambiguous because no key in the tree starts
        // there.
        int hitLocation;
    } points[] = {{0, 0}, {9, 0}, {10, -1}, {25, 20}, {49, 40}, {50, -1}, {-1, -1}};
    for (auto& p : points) {
        INode* hit = tree.root()->searchAnyOverlapping(p.x);
        EXPECT_EQ(hit ? hit->key.location() : -1, p.hitLocation) << p.x;
    }
}

TEST(QLIntervalTree, AnyOverlappingPrefersTheLeftSubtree) {
    Tree tree;
    tree.setDebug(true);
    fill(tree, {R(10, 10), R(0, 15)});  // overlapping ranges are allowed in the tree
    // Both keys contain 12, so the case proves something only while the matching root has the
    // other match in its left subtree.
    ASSERT_EQ(tree.root()->key, R(10, 10));
    EXPECT_EQ(tree.root()->searchAnyOverlapping(R(12, 1))->key, R(0, 15));
}

TEST(QLIntervalTree, ZeroLengthNodeIsFoundOnlyByNearest) {
    Tree tree;
    tree.setDebug(true);
    fill(tree, {R(0, 10), R(20, 0), R(40, 10)});
    std::vector<INode*> found;
    // The query covers 15 to 24 and so spans the empty range at 20, yet must not report it; the
    // other two keys lie outside.
    tree.root()->searchAllOverlapping(R(15, 10), found);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(tree.root()->searchAnyOverlapping(20), nullptr);
    EXPECT_EQ(tree.searchNearest(20)->key, R(20, 0));
    EXPECT_EQ(tree.searchNearest(21)->key, R(20, 0));
}

TEST(QLIntervalTree, NearestDependsOnInsertionOrderOnlyForTies) {
    struct {
        int x;
        // Only 15 is a tie: it is 5 past the end of [0, 10) and 5 before the start of [20, 30).
        // There the range inserted first, which is the root of a two-node tree, wins.
        R first;
        R second;
    } cases[] = {
        // x, answer when [0,10) was inserted first, answer when [20,30) was
        {10, R(0, 10), R(0, 10)},  {100, R(20, 10), R(20, 10)}, {0, R(0, 10), R(0, 10)},
        {-7, R(0, 10), R(0, 10)},  {12, R(0, 10), R(0, 10)},    {18, R(20, 10), R(20, 10)},
        {15, R(0, 10), R(20, 10)}, {30, R(20, 10), R(20, 10)},  {25, R(20, 10), R(20, 10)},
    };
    Tree a, b;
    fill(a, {R(0, 10), R(20, 10)});
    fill(b, {R(20, 10), R(0, 10)});
    for (auto& c : cases) {
        EXPECT_EQ(a.searchNearest(c.x)->key, c.first) << c.x;
        EXPECT_EQ(b.searchNearest(c.x)->key, c.second) << c.x;
    }
    Tree empty;
    EXPECT_EQ(empty.searchNearest(5), nullptr);
}

TEST(QLIntervalTree, EndpointsFollowEveryChange) {
    Tree tree;
    tree.setDebug(true);  // verifies both red-black and endpoint invariants
    // Since 211 is prime, the 200 starts are all different and arrive in scattered order, with
    // lengths from 1 to 13. The start 0 comes from i = 0 and is the minimum expected below.
    for (int i = 0; i < 200; ++i) tree.insert(R((i * 37) % 211, 1 + i % 13), RangeTestValue(i));
    EXPECT_EQ(tree.root()->minEndpoint, 0);
    while (tree.root()) tree.deleteNode(tree.root());

    // A (0, 0) key still counts for its ancestors' endpoints.
    fill(tree, {R(10, 10), R(0, 0)});
    EXPECT_EQ(tree.root()->minEndpoint, 0);
}

TEST(QLIntervalTree, VerifyReportsStaleEndpoints) {
    struct {
        const char* message;
        bool max;
    } cases[] = {
        {"logic_error: Node's max endpoint was not updated properly", true},
        {"logic_error: Node's min endpoint was not updated properly", false},
    };
    for (auto& c : cases) {
        Tree tree;
        fill(tree, {R(10, 10), R(0, 5), R(30, 5)});
        // The tree must pass before it is damaged, so that the later exception can come only from
        // the changed endpoint: the right child's max goes from 35 to 36, or the root's min from 0
        // to 1.
        tree.verify();
        (c.max ? tree.root()->rightChild()->maxEndpoint : tree.root()->minEndpoint) += 1;
        try {
            tree.verify();
            ADD_FAILURE() << "no exception";
        } catch (const QLException& e) {
            EXPECT_EQ(e.message, c.message);
            EXPECT_EQ(e.file, "QLIntervalTree");
        }
    }
}

TEST(QLIntervalTree, OutlineShowsEndpoints) {
    Tree tree;
    fill(tree, {R(16, 16), R(0, 8)});
    std::ostringstream os;
    // Keys print in hexadecimal but min and max in decimal. The root's min of 0 comes from its
    // left child and its max of 32 from its own end; a lone dash marks an absent child, left
    // before right.
    tree.getDescription(os);
    EXPECT_EQ(os.str(),
              "- [      0x10,       0x20) (black min:0 max:32)\n"
              "  - [         0,        0x8) (red min:0 max:8)\n"
              "    -\n"
              "    -\n"
              "  -\n");
    std::ostringstream node;
    tree.root()->getDescription(node);
    EXPECT_EQ(node.str(), "key:[      0x10,       0x20) color:black min:0 max:32");
}

TEST(QLIntervalTree, ClearRenewsThePoolAndDestroysValues) {
    Tree tree;
    tree.setDebug(true);
    for (int i = 0; i < 50; ++i) tree.insert(R(i, 1), RangeTestValue(i));
    tree.clear();
    // Clearing drops the nodes but must keep the debug setting.
    EXPECT_TRUE(tree.debug());
    EXPECT_EQ(tree.nodeCount(), 0);
    EXPECT_EQ(tree.intervalNodePool().liveCount(), 0u);
    tree.insert(R(1, 1), RangeTestValue(1));
    EXPECT_EQ(tree.intervalNodePool().lastBlockSize(), 32u);
    // A node made but never linked goes with the pool.
    tree.makeNode(R(5, 5), RangeTestValue(5));
}
