// Red-black tree keyed by ranges whose nodes also keep the lowest start and the
// highest end of their subtree, so that overlap, containment and nearest-range
// searches skip every subtree that cannot hold an answer.
#ifndef QLCORE_QLINTERVALTREE_H
#define QLCORE_QLINTERVALTREE_H

#include <cstdint>
#include <iterator>
#include <memory>
#include <ostream>
#include <type_traits>
#include <utility>
#include <vector>

#include "QLCore/QLException.h"
#include "QLCore/QLNodePool.h"
#include "QLCore/QLRange.h"
#include "QLCore/QLRedBlackTree.h"

namespace Quellora {

template <class K, class V>
class QLIntervalTree : public QLRedBlackTree<QLRange<K>, V> {
public:
    typedef QLRange<K> Range;
    typedef QLRedBlackTree<Range, V> Base;
    typedef typename Base::Node Node;
    typedef typename std::make_unsigned<K>::type UnsignedKey;

    class IntervalNode : public Node {
    public:
        IntervalNode(const Range& k, const V& v) : Node(k, v) {}

        IntervalNode* leftChild() const { return static_cast<IntervalNode*>(this->left); }
        IntervalNode* rightChild() const { return static_cast<IntervalNode*>(this->right); }
        IntervalNode* parentNode() const { return static_cast<IntervalNode*>(this->parent); }

        // The node's span [min endpoint, max endpoint) holds x.
        bool spanHolds(K x) const { return minEndpoint <= x && x < maxEndpoint; }

        void getDescription(std::ostream& os) const override {
            os << "key:" << this->key << " color:" << (this->color != Base::BLACK ? "red" : "black")
               << " min:" << minEndpoint << " max:" << maxEndpoint;
        }

        bool update() override { return updateSpan(); }

        // The node's span from its own range and its children's spans; true
        // when it changed.
        bool updateSpan() {
            K max = this->key.end();
            IntervalNode* l = leftChild();
            IntervalNode* r = rightChild();
            if (l && l->maxEndpoint > max) max = l->maxEndpoint;
            if (r && r->maxEndpoint > max) max = r->maxEndpoint;
            const K min = l ? l->minEndpoint : this->key.location();
            if (max == maxEndpoint && min == minEndpoint) return false;
            maxEndpoint = max;
            minEndpoint = min;
            return true;
        }

        // Brings the spans of the whole subtree up to date, children first.
        void updateSubtreeSpans() {
            if (IntervalNode* l = leftChild()) l->updateSubtreeSpans();
            if (IntervalNode* r = rightChild()) r->updateSubtreeSpans();
            updateSpan();
        }

        // Some node of this subtree overlapping r, or null: left subtree, right
        // subtree, then the node itself.
        IntervalNode* searchAnyOverlapping(const Range& r) const {
            const K rEnd = r.end();
            if (rEnd < minEndpoint || r.location() >= maxEndpoint) return nullptr;
            IntervalNode* l = leftChild();
            if (l && r.location() < l->maxEndpoint) {
                if (IntervalNode* hit = l->searchAnyOverlapping(r)) return hit;
            }
            IntervalNode* rc = rightChild();
            if (rc && rEnd >= rc->minEndpoint) {
                if (IntervalNode* hit = rc->searchAnyOverlapping(r)) return hit;
            }
            return this->key.overlaps(r) ? const_cast<IntervalNode*>(this) : nullptr;
        }

        // Some node of this subtree containing x, or null.
        IntervalNode* searchAnyOverlapping(K x) const {
            if (!spanHolds(x)) return nullptr;
            IntervalNode* l = leftChild();
            if (l && l->spanHolds(x)) {
                if (IntervalNode* hit = l->searchAnyOverlapping(x)) return hit;
            }
            IntervalNode* rc = rightChild();
            if (rc && rc->spanHolds(x)) {
                if (IntervalNode* hit = rc->searchAnyOverlapping(x)) return hit;
            }
            return this->key.contains(x) ? const_cast<IntervalNode*>(this) : nullptr;
        }

        // Appends every node of this subtree overlapping r, in location order.
        void searchAllOverlapping(const Range& r, std::vector<IntervalNode*>& nodes) const {
            const K rEnd = r.end();
            if (rEnd < minEndpoint || r.location() >= maxEndpoint) return;
            IntervalNode* l = leftChild();
            if (l && r.location() < l->maxEndpoint) l->searchAllOverlapping(r, nodes);
            if (this->key.overlaps(r)) nodes.push_back(const_cast<IntervalNode*>(this));
            IntervalNode* rc = rightChild();
            if (rc && rEnd >= rc->minEndpoint) rc->searchAllOverlapping(r, nodes);
        }

        // Distance of this node's range from x: 0 when it contains x, else the
        // gap to its start (x below its end) or from its end (x at or past it).
        UnsignedKey distanceTo(K x) const {
            if (this->key.contains(x)) return 0;
            const K end = this->key.end();
            if (x < end) return UnsignedKey(UnsignedKey(this->key.location()) - UnsignedKey(x));
            return UnsignedKey(UnsignedKey(x) - UnsignedKey(end));
        }

        // The nearer of best and the nodes of this subtree, visited in
        // pre-order; ties keep the node visited first. Visits the whole subtree
        // unless a node containing x turns up.
        IntervalNode* recursiveSearchNearest(K x, IntervalNode* best) const {
            IntervalNode* self = const_cast<IntervalNode*>(this);
            if (!best) {
                best = self;
            } else {
                if (this->key.contains(x)) return self;
                if (best->key.contains(x)) return best;
                if (distanceTo(x) < best->distanceTo(x)) best = self;
            }
            if (IntervalNode* l = leftChild()) best = l->recursiveSearchNearest(x, best);
            if (IntervalNode* r = rightChild()) best = r->recursiveSearchNearest(x, best);
            return best;
        }

        K minEndpoint = 0;
        K maxEndpoint = 0;
    };

    // In-order iterator over node pointers; past the last node it holds null,
    // which is also the end iterator.
    class IntervalNodeIter {
    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef IntervalNode* value_type;
        typedef std::ptrdiff_t difference_type;
        typedef IntervalNode* const* pointer;
        typedef IntervalNode* const& reference;

        IntervalNodeIter() = default;
        explicit IntervalNodeIter(IntervalNode* node) : node_(node) {}
        reference operator*() const { return node_; }
        IntervalNodeIter& operator++() {
            node_ = static_cast<IntervalNode*>(Base::successor(node_));
            return *this;
        }
        IntervalNodeIter operator++(int) {
            IntervalNodeIter old = *this;
            ++*this;
            return old;
        }
        bool operator==(const IntervalNodeIter& o) const { return node_ == o.node_; }
        bool operator!=(const IntervalNodeIter& o) const { return node_ != o.node_; }
        IntervalNode* node() const { return node_; }

    private:
        IntervalNode* node_ = nullptr;
    };

    typedef QLNodePool<IntervalNode> IntervalNodePool;

    QLIntervalTree() = default;  // the pool is made with the first node
    ~QLIntervalTree() override {
        intervalNodePool_.reset();
        this->root_ = nullptr;
    }

    IntervalNode* root() const { return static_cast<IntervalNode*>(this->root_); }

    // Brings every node's span up to date, children first, as the base's
    // updateAllNodes does, without a virtual call at each node.
    void updateAllNodes() {
        if (IntervalNode* n = root()) n->updateSubtreeSpans();
    }

    IntervalNodeIter beginNodes() const {
        return IntervalNodeIter(this->root_ ? static_cast<IntervalNode*>(Base::leftmost(this->root_)) : nullptr);
    }
    IntervalNodeIter endNodes() const { return IntervalNodeIter(); }

    Node* makeNode(const Range& key, const V& value) override {
        if (!intervalNodePool_) intervalNodePool_.reset(new IntervalNodePool(4));
        IntervalNode* node = intervalNodePool_->construct(key, value);
        Base::applyBlockSizeRule(*intervalNodePool_, intervalBlockSize_);
        return node;
    }

    // Room for `count` more nodes, about to be made one after another, in
    // one block of the pool.
    void reserveNodes(std::size_t count) {
        if (count == 0) return;
        if (!intervalNodePool_) intervalNodePool_.reset(new IntervalNodePool(4));
        intervalNodePool_->reserve(count);
    }

    // The same for nodes that stay as long as the tree: their block comes
    // from the huge-page arena.
    void reserveLastingNodes(std::size_t count) {
        if (count == 0) return;
        if (!intervalNodePool_) intervalNodePool_.reset(new IntervalNodePool(4));
        intervalNodePool_->reserveLasting(count);
    }

    void destroyNode(Node* node) override { intervalNodePool_->destroy(static_cast<IntervalNode*>(node)); }

    void destroyAllNodes() override {
        if (intervalNodePool_)
            intervalNodePool_->reset(32);
        else
            intervalNodePool_.reset(new IntervalNodePool(32));
    }

    void verify() const override {
        Base::verifyFromNode(this->root_);
        verifyFromNode(root());
    }

    // Checks the endpoint invariant of every node of a subtree.
    void verifyFromNode(const IntervalNode* n) const {
        if (!n) return;
        const IntervalNode* l = n->leftChild();
        const IntervalNode* r = n->rightChild();
        K max = n->key.end();
        if (l && l->maxEndpoint > max) max = l->maxEndpoint;
        if (r && r->maxEndpoint > max) max = r->maxEndpoint;
        if (n->maxEndpoint != max) QL_THROW("logic_error: Node's max endpoint was not updated properly");
        const K min = l ? l->minEndpoint : n->key.location();
        if (n->minEndpoint != min) QL_THROW("logic_error: Node's min endpoint was not updated properly");
        verifyFromNode(l);
        verifyFromNode(r);
    }

    // The node nearest to x, or null for an empty tree. Works for overlapping
    // ranges too; within a gap it walks the subtree of the deepest node whose
    // span holds x, and ties go to the node visited first.
    IntervalNode* searchNearest(K x) const {
        IntervalNode* n = root();
        if (!n) return nullptr;
        if (x < n->minEndpoint) return static_cast<IntervalNode*>(Base::leftmost(n));
        if (x >= n->maxEndpoint) return static_cast<IntervalNode*>(Base::rightmost(n));
        for (;;) {
            IntervalNode* l = n->leftChild();
            IntervalNode* r = n->rightChild();
            if (l && l->spanHolds(x))
                n = l;
            else if (r && r->spanHolds(x))
                n = r;
            else
                break;
        }
        return n->recursiveSearchNearest(x, nullptr);
    }

    // Exchanges the nodes with another tree in constant time.
    void swapNodes(QLIntervalTree& other) {
        Base::swapNodes(other);
        std::swap(intervalNodePool_, other.intervalNodePool_);
        std::swap(intervalBlockSize_, other.intervalBlockSize_);
    }

    uint64_t intervalBlockSize() const { return intervalBlockSize_; }
    const IntervalNodePool& intervalNodePool() const {
        static const IntervalNodePool unused(4);
        return intervalNodePool_ ? *intervalNodePool_ : unused;
    }

protected:
    void describeNodeLine(std::ostream& os, const Node* node) const override {
        const IntervalNode* n = static_cast<const IntervalNode*>(node);
        os << n->key << " (" << (n->color == Base::RED ? "red" : "black") << " min:" << n->minEndpoint
           << " max:" << n->maxEndpoint << ")" << std::endl;
    }

    std::unique_ptr<IntervalNodePool> intervalNodePool_;
    uint64_t intervalBlockSize_ = 4;
};

}  // namespace Quellora

#endif
