/*
 * Checks a red-black tree keyed by integer ranges, reading its nodes, colours and node pool
 * directly. Two helpers turn a tree into a list of ids or a text outline, which the tests compare
 * with expected values after insertions and deletions. Several tests switch on the debug flag,
 * under which an insertion verifies the tree, so a broken invariant surfaces as an exception. The
 * verification test recolours nodes by hand to provoke each numbered failure.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "QLCore/QLRedBlackTree.h"
#include "QLCore/QLRange.h"
#include "RangeTestValue.h"

using Quellora::QLException;
using Quellora::QLRange;

namespace {

typedef Quellora::QLRedBlackTree<QLRange<int>, RangeTestValue> Tree;
typedef Tree::Node Node;

std::vector<int> inOrderIds(const Tree& tree) {
    std::vector<int> ids;
    // An empty tree has a null root, which is handled here so that leftmost is not asked for a
    // node below it.
    if (!tree.root()) return ids;
    for (Node* n = Tree::leftmost(tree.root()); n; n = Tree::successor(n)) ids.push_back(n->value.id);
    return ids;
}

std::string outline(const Tree& tree) {
    std::ostringstream os;
    tree.getDescription(os);
    return os.str();
}

// A missing exception is recorded as a failure without ending the test. An exception of another
// type is not caught here and passes on to the caller.
void expectThrows(const std::function<void()>& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const QLException& e) {
        EXPECT_EQ(e.message, message);
        EXPECT_EQ(e.file, "QLRedBlackTree");
    }
}

}  // namespace

TEST(QLRedBlackTree, EqualLocationsKeepInsertionOrder) {
    Tree tree;
    tree.setDebug(true);
    // Equal keys must go after those already present, and the rebalancing must not swap them: the
    // walk has to give 1, 2, 3.
    for (int id : {1, 2, 3}) tree.insert(QLRange<int>(5, 1), RangeTestValue(id));
    tree.insert(QLRange<int>(-3, 1), RangeTestValue(0));
    tree.insert(QLRange<int>(9, 1), RangeTestValue(4));
    EXPECT_EQ(inOrderIds(tree), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(tree.nodeCount(), 5);
}

TEST(QLRedBlackTree, DeletingNodeWithTwoChildrenKeepsTheObjectWithItsSuccessorsData) {
    Tree tree;
    tree.setDebug(true);
    for (int i = 0; i < 7; ++i) tree.insert(QLRange<int>(i * 10, 5), RangeTestValue(i));
    Node* z = tree.root();
    ASSERT_TRUE(z->left && z->right);
    Node* successor = Tree::successor(z);
    // Id and key are copied before the deletion, because the successor's data moves into z and one
    // node object returns to the pool.
    const int successorId = successor->value.id;
    const QLRange<int> successorKey = successor->key;
    const int oldId = z->value.id;
    tree.deleteNode(z);
    EXPECT_EQ(tree.root(), z);  // still linked, at the same place
    EXPECT_EQ(z->value.id, successorId);
    EXPECT_EQ(z->key, successorKey);
    std::vector<int> expected;
    for (int i = 0; i < 7; ++i)
        if (i != oldId) expected.push_back(i);
    EXPECT_EQ(inOrderIds(tree), expected);
    // One node object went back to the pool.
    EXPECT_EQ(tree.nodePool().liveCount(), 6u);
}

TEST(QLRedBlackTree, OutlineAndEmptyTree) {
    Tree tree;
    tree.insert(QLRange<int>(0x10, 0x10), RangeTestValue(1));
    // Each level indents by two spaces, a bare dash stands for an empty child, and the left child
    // comes before the right. Bounds are hexadecimal, padded to ten characters, and the end is
    // location plus length: 0x10 + 0x10 gives 0x20.
    EXPECT_EQ(outline(tree), "- [      0x10,       0x20) (black)\n  -\n  -\n");
    tree.insert(QLRange<int>(0x30, 1), RangeTestValue(2));
    EXPECT_EQ(outline(tree),
              "- [      0x10,       0x20) (black)\n  -\n  - [      0x30,       0x31) (red)\n    -\n    -\n");
    std::ostringstream node;
    tree.root()->getDescription(node);
    EXPECT_EQ(node.str(), "key:[      0x10,       0x20) color:black");

    tree.deleteNode(tree.root()->right);
    tree.deleteNode(tree.root());
    EXPECT_EQ(tree.root(), nullptr);
    EXPECT_EQ(tree.nodeCount(), 0);
    EXPECT_EQ(outline(tree), "-\n");
    // A null node verifies as 1, so an empty subtree already counts one black level.
    EXPECT_EQ(tree.verifyFromNode(tree.root()), 1);
}

TEST(QLRedBlackTree, PoolBlocksGrowByHalfUpToALimitAndRestartAt32AfterClear) {
    Tree tree;
    // Node number (1-based) that starts each new block, and that block's size.
    const std::vector<std::pair<int, size_t>> expected = {{1, 4},   {5, 6},   {11, 9},   {20, 13},  {33, 19},
                                                          {52, 28}, {80, 42}, {122, 63}, {185, 63}, {248, 63}};
    std::vector<std::pair<int, size_t>> seen;
    size_t blocks = 0;
    for (int i = 1; i <= 250; ++i) {
        tree.insert(QLRange<int>(i, 1), RangeTestValue());
        // A changed block count means that this insertion opened the block, so i is its first
        // node.
        if (tree.nodePool().blockCount() != blocks) {
            blocks = tree.nodePool().blockCount();
            seen.emplace_back(i, tree.nodePool().lastBlockSize());
        }
    }
    EXPECT_EQ(seen, expected);

    tree.setDebug(true);
    tree.clear();
    EXPECT_TRUE(tree.debug());
    EXPECT_EQ(tree.nodeCount(), 0);
    EXPECT_EQ(tree.nodePool().blockCount(), 0u);
    tree.insert(QLRange<int>(1, 1), RangeTestValue());
    EXPECT_EQ(tree.nodePool().lastBlockSize(), 32u);
    // The block of 32 takes nodes 1 to 32, so node 33 opens the next one.
    for (int i = 2; i <= 33; ++i) tree.insert(QLRange<int>(i, 1), RangeTestValue());
    EXPECT_EQ(tree.nodePool().lastBlockSize(), 63u);  // the size the tree had kept
}

TEST(QLRedBlackTree, FreedNodesAreReused) {
    Tree tree;
    std::vector<Node*> nodes;
    for (int i = 0; i < 100; ++i) tree.insert(QLRange<int>(i, 1), RangeTestValue(i));
    const size_t blocks = tree.nodePool().blockCount();
    for (int round = 0; round < 10; ++round) {
        // Half of the 100 nodes go and as many come back, so the live count never exceeds 100 and
        // no round should need another block.
        for (int i = 0; i < 50; ++i) tree.deleteNode(tree.root());
        for (int i = 0; i < 50; ++i) tree.insert(QLRange<int>(1000 + i, 1), RangeTestValue(i));
    }
    EXPECT_EQ(tree.nodePool().blockCount(), blocks);
    EXPECT_EQ(tree.nodePool().liveCount(), 100u);
    tree.setDebug(true);
    tree.verify();
}

TEST(QLRedBlackTree, VerifyReportsEachBrokenInvariant) {
    struct Case {
        const char* message;
        std::function<void(Tree&)> tamper;
    } cases[] = {
        {"logic_error: Verify failed (1)", [](Tree& t) { t.root()->left->color = 7; }},
        {"logic_error: Verify failed (2)",
         [](Tree& t) {
             t.root()->color = Tree::RED;
             t.root()->left->color = Tree::RED;
         }},
        {"logic_error: Verify failed (3)",
         [](Tree& t) {
             t.root()->color = Tree::RED;
             t.root()->left->color = Tree::BLACK;
             t.root()->right->color = Tree::RED;
         }},
        {"logic_error: Verify failed (4)", [](Tree& t) { t.root()->left->color = Tree::RED; }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.message);
        Tree tree;
        for (int i = 0; i < 3; ++i) tree.insert(QLRange<int>(i, 1), RangeTestValue(i));
        // With both children black, the two sides have equal black counts and verify passes, so
        // each failure below comes from the tampering alone. Reddening just the left child then
        // leaves one side a black node short, which is failure 4.
        tree.root()->left->color = Tree::BLACK;
        tree.root()->right->color = Tree::BLACK;
        tree.verify();
        c.tamper(tree);
        expectThrows([&] { tree.verify(); }, c.message);
    }

    // With the debug flag on, the next insertion finds the fault, also when it
    // lands far from it.
    Tree tree;
    tree.setDebug(true);
    for (int at : {10, 20, 30, 5}) tree.insert(QLRange<int>(at, 1), RangeTestValue(at));
    // The fourth insertion turns 10 and 30 black and adds 5 as a red child of 10. Making 10 red
    // puts two reds in a row, while 100 is inserted on the other side of the root.
    Node* ten = tree.root()->left;
    ASSERT_EQ(ten->key.location(), 10);
    ASSERT_EQ(ten->left->color, Tree::RED);
    ten->color = Tree::RED;
    expectThrows([&] { tree.insert(QLRange<int>(100, 1), RangeTestValue(9)); }, "logic_error: Verify failed (2)");
}
