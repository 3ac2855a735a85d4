// Balanced search tree of (range, value) pairs ordered by the range's location,
// with pooled nodes and a per-node update hook that subclasses use to keep data
// about whole subtrees; the base of the interval tree under every range map.
#ifndef QLCORE_QLREDBLACKTREE_H
#define QLCORE_QLREDBLACKTREE_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <utility>

#include "QLCore/QLException.h"
#include "QLCore/QLNodePool.h"

namespace Quellora {

template <class Key, class Value>
class QLRedBlackTree {
public:
    enum { BLACK = 0, RED = 1 };

    class Node {
    public:
        Node(const Key& k, const Value& v) : key(k), value(v) {}
        virtual ~Node() = default;

        // "key:" <range> " color:" black|red
        virtual void getDescription(std::ostream& os) const {
            os << "key:" << key << " color:" << (color == BLACK ? "black" : "red");
        }
        // Takes over the other node's key and value; links and colour stay.
        virtual void copyFrom(const Node& other) {
            key = other.key;
            value = other.value;
        }
        // Recomputes data kept about the node's subtree; true when it changed.
        virtual bool update() { return false; }
        // Brings a whole subtree up to date, children first.
        virtual void recursiveUpdate() {
            if (left) left->recursiveUpdate();
            if (right) right->recursiveUpdate();
            update();
        }

        Key key;
        Value value;
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
        int32_t color = RED;
    };

    typedef QLNodePool<Node> NodePool;

    // The node pool is made with the first node: the many trees that stay
    // empty take no memory of their own.
    QLRedBlackTree() = default;
    virtual ~QLRedBlackTree() { root_ = nullptr; }
    QLRedBlackTree(const QLRedBlackTree&) = delete;
    QLRedBlackTree& operator=(const QLRedBlackTree&) = delete;

    virtual void insert(const Key& key, const Value& value) { insertNode(makeNode(key, value)); }

    // Unlinks a linked node and destroys one node object: the node itself, or,
    // when it has two children, its in-order successor, whose key and value it
    // takes over.
    virtual void deleteNode(Node* z) {
        Node* y = (z->left == nullptr || z->right == nullptr) ? z : leftmost(z->right);
        Node* x = y->left ? y->left : y->right;
        Node* xParent = y->parent;
        if (x) x->parent = xParent;
        if (!xParent)
            root_ = x;
        else if (y == xParent->left)
            xParent->left = x;
        else
            xParent->right = x;
        if (y != z) z->copyFrom(*y);
        Node* const walkStart = xParent;
        if (y->color == BLACK) deleteFixup(x, xParent);
        for (Node* n = walkStart; n; n = n->parent) n->update();
        --nodeCount_;
        destroyNode(y);
        if (debug_) verify();
    }

    virtual void clear() {
        destroyAllNodes();
        root_ = nullptr;
        nodeCount_ = 0;
    }

    // An outline: "-" and the root, then each subtree indented by two more.
    virtual void getDescription(std::ostream& os) const {
        os << "-";
        if (!root_) {
            os << std::endl;
            return;
        }
        os << " ";
        describeNodeLine(os, root_);
        getDescriptionFromNode(os, root_->left, 2);
        getDescriptionFromNode(os, root_->right, 2);
    }

    virtual Node* makeNode(const Key& key, const Value& value) {
        if (!nodePool_) nodePool_.reset(new NodePool(4));
        Node* node = nodePool_->construct(key, value);
        applyBlockSizeRule(*nodePool_, blockSize_);
        return node;
    }

    virtual void destroyNode(Node* node) { nodePool_->destroy(node); }

    virtual void destroyAllNodes() {
        if (nodePool_)
            nodePool_->reset(32);
        else
            nodePool_.reset(new NodePool(32));
    }

    // Throws QLException "logic_error: ..." on the first broken invariant.
    virtual void verify() const { verifyFromNode(root_); }

    // Links a node made by makeNode into the tree and rebalances.
    virtual void insertNode(Node* z) {
        Node* parent = nullptr;
        for (Node* n = root_; n;) {
            parent = n;
            n = z->key.location() < n->key.location() ? n->left : n->right;
        }
        linkNode(z, parent);
    }

    // Links a node made by makeNode below parent, which has to be the node
    // where a walk from the root by z's location (left when below a node's
    // location, else right) runs out, or null in an empty tree; rebalances.
    void linkNode(Node* z, Node* parent) { linkAndRebalance(z, parent, true); }

    // Links a node made by makeNode after last, the tree's last node (null
    // in an empty tree), when no node's location is above z's: the tree takes
    // the shape insertNode gives it, without the walk from the root. The
    // nodes' subtree data are left as they are, to be brought up to date
    // once by updateAllNodes when the last node is in.
    void appendNodeWithoutUpdate(Node* z, Node* last) { linkAndRebalance(z, last, false); }

    // Brings the subtree data of every node up to date, children first.
    void updateAllNodes() {
        if (root_) root_->recursiveUpdate();
    }

private:
    void linkAndRebalance(Node* z, Node* parent, bool updateNodes) {
        z->parent = parent;
        z->left = z->right = nullptr;
        z->color = RED;
        if (!parent)
            root_ = z;
        else if (z->key.location() < parent->key.location())
            parent->left = z;
        else
            parent->right = z;

        // A new node's first update always counts as a change, so that its
        // ancestors learn of it even when its own data happen to equal the
        // defaults it was made with (a (0, 0) key in an interval tree).
        if (updateNodes) z->update();
        bool changed = true;
        Node* last = z;
        while (z != root_ && z->parent->color == RED) {
            Node* p = z->parent;
            Node* g = p->parent;
            Node* u = (p == g->left) ? g->right : g->left;
            if (u && u->color == RED) {
                p->color = BLACK;
                u->color = BLACK;
                g->color = RED;
                if (updateNodes) p->update();
                z = g;
                changed = updateNodes && z->update();
                last = z;
                continue;
            }
            if (p == g->left && z == p->right) {
                rotateLeft(p, updateNodes);
                z = p;
                p = z->parent;
            } else if (p == g->right && z == p->left) {
                rotateRight(p, updateNodes);
                z = p;
                p = z->parent;
            }
            p->color = BLACK;
            g->color = RED;
            changed = (p == g->left) ? rotateRight(g, updateNodes) : rotateLeft(g, updateNodes);
            last = p;
            break;
        }
        if (changed && updateNodes) {
            for (Node* n = last->parent; n; n = n->parent)
                if (!n->update()) break;
        }
        root_->color = BLACK;
        ++nodeCount_;
        if (debug_ && updateNodes) verify();
    }

public:
    // Checks the subtree's red-black invariants and returns its black height.
    int verifyFromNode(const Node* n) const {
        if (!n) return 1;
        if (n->color != BLACK && n->color != RED) QL_THROW("logic_error: Verify failed (1)");
        if (n->color == RED) {
            if (n->left && n->left->color != BLACK) QL_THROW("logic_error: Verify failed (2)");
            if (n->right && n->right->color != BLACK) QL_THROW("logic_error: Verify failed (3)");
        }
        const int lh = verifyFromNode(n->left);
        const int rh = verifyFromNode(n->right);
        if (lh != rh) QL_THROW("logic_error: Verify failed (4)");
        return lh + (n->color == BLACK ? 1 : 0);
    }

    void getDescriptionFromNode(std::ostream& os, const Node* n, int indent) const {
        for (int i = 0; i < indent; ++i) os << ' ';
        os << "-";
        if (!n) {
            os << std::endl;
            return;
        }
        os << " ";
        describeNodeLine(os, n);
        getDescriptionFromNode(os, n->left, indent + 2);
        getDescriptionFromNode(os, n->right, indent + 2);
    }

    Node* root() const { return root_; }
    int32_t nodeCount() const { return nodeCount_; }
    bool debug() const { return debug_; }
    void setDebug(bool debug) { debug_ = debug; }
    uint64_t blockSize() const { return blockSize_; }
    const NodePool& nodePool() const {
        static const NodePool unused(4);
        return nodePool_ ? *nodePool_ : unused;
    }

    // Exchanges the nodes (and the pools that own them) with another tree;
    // each keeps its debug flag.
    void swapNodes(QLRedBlackTree& other) {
        std::swap(nodePool_, other.nodePool_);
        std::swap(blockSize_, other.blockSize_);
        std::swap(root_, other.root_);
        std::swap(nodeCount_, other.nodeCount_);
    }

    static Node* leftmost(Node* n) {
        while (n->left) n = n->left;
        return n;
    }
    static Node* rightmost(Node* n) {
        while (n->right) n = n->right;
        return n;
    }
    static Node* successor(Node* n) {
        if (n->right) return leftmost(n->right);
        Node* p = n->parent;
        while (p && n == p->right) {
            n = p;
            p = p->parent;
        }
        return p;
    }
    static Node* predecessor(Node* n) {
        if (n->left) return rightmost(n->left);
        Node* p = n->parent;
        while (p && n == p->left) {
            n = p;
            p = p->parent;
        }
        return p;
    }

protected:
    // After every makeNode: when the pool has just taken a block (its next size
    // doubled past ours), grow ours by half while it is at most 50 and make it
    // the pool's next block size. From a new tree: 4, 6, 9, 13, 19, 28, 42, 63, 63...
    template <class Pool>
    static void applyBlockSizeRule(Pool& pool, uint64_t& blockSize) {
        if (pool.nextSize() > blockSize) {
            if (blockSize <= 50) blockSize = blockSize * 3 / 2;
            pool.setNextSize(blockSize);
        }
    }

    // The line of one node in the outline (after the dash and blank).
    virtual void describeNodeLine(std::ostream& os, const Node* n) const {
        os << n->key << " (" << (n->color == RED ? "red" : "black") << ")" << std::endl;
    }

    // Rotations keep the in-order sequence; the node that moves down is updated
    // before the one that moves up (unless updateNodes is false). They answer
    // whether either update changed.
    bool rotateLeft(Node* x, bool updateNodes = true) {
        Node* y = x->right;
        x->right = y->left;
        if (y->left) y->left->parent = x;
        y->parent = x->parent;
        if (!x->parent)
            root_ = y;
        else if (x == x->parent->left)
            x->parent->left = y;
        else
            x->parent->right = y;
        y->left = x;
        x->parent = y;
        if (!updateNodes) return false;
        const bool down = x->update();
        const bool up = y->update();
        return down || up;
    }
    bool rotateRight(Node* x, bool updateNodes = true) {
        Node* y = x->left;
        x->left = y->right;
        if (y->right) y->right->parent = x;
        y->parent = x->parent;
        if (!x->parent)
            root_ = y;
        else if (x == x->parent->right)
            x->parent->right = y;
        else
            x->parent->left = y;
        y->right = x;
        x->parent = y;
        if (!updateNodes) return false;
        const bool down = x->update();
        const bool up = y->update();
        return down || up;
    }

    void deleteFixup(Node* x, Node* xParent) {
        if (x == root_) {
            if (x) x->color = BLACK;
            return;
        }
        for (;;) {
            if (x && x->color == RED) {
                x->color = BLACK;
                return;
            }
            if (x == xParent->left) {
                Node* w = xParent->right;
                if (!w) QL_THROW("x's sibling should not be null");
                if (w->color == RED) {
                    w->color = BLACK;
                    xParent->color = RED;
                    rotateLeft(xParent);
                    w = xParent->right;
                }
                if ((!w->left || w->left->color == BLACK) && (!w->right || w->right->color == BLACK)) {
                    w->color = RED;
                    x = xParent;
                    xParent = x->parent;
                    if (x == root_) {
                        x->color = BLACK;
                        return;
                    }
                    continue;
                }
                if (!w->right || w->right->color == BLACK) {
                    w->left->color = BLACK;
                    w->color = RED;
                    rotateRight(w);
                    w = xParent->right;
                }
                w->color = xParent->color;
                xParent->color = BLACK;
                if (w->right) w->right->color = BLACK;
                rotateLeft(xParent);
                root_->color = BLACK;
                return;
            } else {
                Node* w = xParent->left;
                if (!w) QL_THROW("x's sibling should not be null");
                if (w->color == RED) {
                    w->color = BLACK;
                    xParent->color = RED;
                    rotateRight(xParent);
                    w = xParent->left;
                }
                if ((!w->left || w->left->color == BLACK) && (!w->right || w->right->color == BLACK)) {
                    w->color = RED;
                    x = xParent;
                    xParent = x->parent;
                    if (x == root_) {
                        x->color = BLACK;
                        return;
                    }
                    continue;
                }
                if (!w->left || w->left->color == BLACK) {
                    w->right->color = BLACK;
                    w->color = RED;
                    rotateLeft(w);
                    w = xParent->left;
                }
                w->color = xParent->color;
                xParent->color = BLACK;
                if (w->left) w->left->color = BLACK;
                rotateRight(xParent);
                root_->color = BLACK;
                return;
            }
        }
    }

    std::unique_ptr<NodePool> nodePool_;
    uint64_t blockSize_ = 4;
    Node* root_ = nullptr;
    int32_t nodeCount_ = 0;
    bool debug_ = false;
};

}  // namespace Quellora

#endif
