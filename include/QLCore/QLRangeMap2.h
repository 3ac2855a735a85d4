// Maps of non-overlapping half-open ranges of integer keys to values: setting a
// value over a range cuts whatever it overlaps, lookups find the entry that
// contains a location or the one nearest to it. Sections, symbols, relocations,
// debugging entries and line numbers are all resolved through these maps. A map
// that stops changing can be given a flat look-up index for its exact lookups.
#ifndef QLCORE_QLRANGEMAP2_H
#define QLCORE_QLRANGEMAP2_H

#include <cstdint>
#include <iomanip>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/operators.hpp>

#include "QLCore/QLException.h"
#include "QLCore/QLHugePageArenaAllocator.h"
#include "QLCore/QLIntervalTree.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLRange.h"

namespace Quellora {

// The operations every range map offers; Derived is the concrete map type.
template <class K, class V, class Derived>
class QLRangeMapBase {
public:
    typedef QLRange<K> Range;
    typedef std::vector<Range> QLRangeMapRangeVector;
    typedef std::vector<V> QLRangeMapValueVector;

    virtual ~QLRangeMapBase() = default;

    virtual void setRangesAndValues(const QLRangeMapRangeVector& ranges, const QLRangeMapValueVector& values,
                                    bool clear = false, bool unused = false) = 0;
    virtual void SWIG_getRanges(QLRangeMapRangeVector& ranges) const = 0;
    virtual void SWIG_getValues(QLRangeMapValueVector& values) const = 0;
    virtual int64_t size() const = 0;
    virtual bool isEmpty() const = 0;
    virtual void setValueForRange(const V& value, const Range& range) = 0;
    virtual const Range& rangeForLocation(const K& location, bool exact = true) const = 0;
    virtual const V& valueForLocation(const K& location, bool exact = true) const = 0;
    virtual const V& valueAndRangeForLocation(const K& location, Range& range, bool exact) const = 0;
    virtual void getRangesInRange(const Range& range, QLRangeMapRangeVector& ranges) const = 0;
    virtual void getValuesInRange(const Range& range, QLRangeMapValueVector& values) const = 0;
    virtual bool containsValueForLocation(const K& location) const = 0;
    virtual bool containsValueForRange(const Range& range) const = 0;
    virtual void removeRange(const Range& range) = 0;
    virtual void removeRangesShorterThan(K length) = 0;
    virtual void removeValue(const V& value) = 0;
    virtual void clear() = 0;
    virtual Range enclosingRange() const = 0;
    virtual void fillGapsInRange(const Range& range) = 0;
    virtual void getSubMapInRange(const Range& range, Derived& destination, bool append) const = 0;
    virtual void addOffset(const K& offset) = 0;
    virtual void subtractOffset(const K& offset) = 0;
    virtual void getDescription(std::ostream& os) const = 0;
};

template <class K, class V>
class QLRangeMap : public QLRangeMapBase<K, V, QLRangeMap<K, V>>,
                   boost::equality_comparable<QLRangeMap<K, V>,
                                              boost::addable<QLRangeMap<K, V>, boost::subtractable<QLRangeMap<K, V>>>> {
    typedef QLRangeMapBase<K, V, QLRangeMap<K, V>> Base;
    typedef boost::equality_comparable<QLRangeMap<K, V>,
                                       boost::addable<QLRangeMap<K, V>, boost::subtractable<QLRangeMap<K, V>>>>
        Operators;

public:
    typedef QLRange<K> Range;
    typedef typename Base::QLRangeMapRangeVector QLRangeMapRangeVector;
    typedef typename Base::QLRangeMapValueVector QLRangeMapValueVector;
    typedef QLIntervalTree<K, V> Tree;
    typedef typename Tree::IntervalNode IntervalNode;
    typedef typename Tree::IntervalNodeIter IntervalNodeIter;
    typedef typename std::make_unsigned<K>::type UnsignedKey;

    // In-order iterator over one member of the entries (their ranges or
    // their values).
    template <class T, auto Member>
    class NodeIteratorAdapter {
    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef T value_type;
        typedef std::ptrdiff_t difference_type;
        typedef const T* pointer;
        typedef const T& reference;
        explicit NodeIteratorAdapter(IntervalNodeIter it = IntervalNodeIter()) : it_(it) {}
        reference operator*() const { return (*it_)->*Member; }
        pointer operator->() const { return &((*it_)->*Member); }
        NodeIteratorAdapter& operator++() {
            ++it_;
            return *this;
        }
        NodeIteratorAdapter operator++(int) {
            NodeIteratorAdapter o = *this;
            ++it_;
            return o;
        }
        bool operator==(const NodeIteratorAdapter& o) const { return it_ == o.it_; }
        bool operator!=(const NodeIteratorAdapter& o) const { return it_ != o.it_; }

    private:
        IntervalNodeIter it_;
    };
    typedef NodeIteratorAdapter<Range, &IntervalNode::key> NodeIteratorKeyAdapter;
    typedef NodeIteratorAdapter<V, &IntervalNode::value> NodeIteratorDataAdapter;

    // Walks the entries in location order; *it is a copy of (range, value).
    // The map must not change while it is walked.
    class const_iterator {
    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef std::pair<Range, V> value_type;
        typedef std::ptrdiff_t difference_type;
        typedef const value_type* pointer;
        typedef value_type reference;
        explicit const_iterator(IntervalNodeIter it = IntervalNodeIter()) : keys_(it), values_(it) {}
        value_type operator*() const { return value_type(*keys_, *values_); }
        const Range& range() const { return *keys_; }
        const V& value() const { return *values_; }
        const_iterator& operator++() {
            ++keys_;
            ++values_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator o = *this;
            ++*this;
            return o;
        }
        bool operator==(const const_iterator& o) const { return keys_ == o.keys_ && values_ == o.values_; }
        bool operator!=(const const_iterator& o) const { return !(*this == o); }

    private:
        NodeIteratorKeyAdapter keys_;
        NodeIteratorDataAdapter values_;
    };
    typedef const_iterator iterator;

    QLRangeMap() = default;

    // Fills the map pair by pair as setValueForRange does; later pairs win.
    // The flag has no effect.
    QLRangeMap(const QLRangeMapRangeVector& ranges, const QLRangeMapValueVector& values, bool /*unused*/ = false) {
        if (ranges.size() != values.size()) QL_THROW("unequal number of values and ranges");
        for (std::size_t i = 0; i < ranges.size(); ++i) setValue(values[i], ranges[i]);
    }

    // An equal map with the debug flag off.
    QLRangeMap(const QLRangeMap& other) : Base(), Operators() { copyEntriesFrom(other); }

    // Replaces the entries by copies of the other map's; the debug flag stays.
    QLRangeMap& operator=(const QLRangeMap& other) {
        if (&other != this) {
            dropLookupIndex();
            tree_.clear();
            copyEntriesFrom(other);
        }
        return *this;
    }

    ~QLRangeMap() override = default;

    // Exchanges the entries (and look-up indexes) with another map in
    // constant time; each keeps its debug flag.
    void swap(QLRangeMap& other) {
        if (&other == this) return;
        tree_.swapNodes(other.tree_);
        index_.swap(other.index_);
        std::swap(ordered_, other.ordered_);
    }

    // ---- single entries ----

    int64_t size() const override { return tree_.nodeCount(); }
    bool isEmpty() const override { return tree_.nodeCount() == 0; }

    // Sets value over range, cutting back every entry it overlaps. A range of
    // non-positive length changes nothing.
    void setValueForRange(const V& value, const Range& range) override {
        if (index_) {
            // The arguments may refer into the index, which the change frees.
            const V v(value);
            const Range r(range);
            setValue(v, r);
            return;
        }
        setValue(value, range);
    }

    // Sets value over range only when no entry overlaps it, and answers
    // whether it did; otherwise the map stays as it was. The same as testing
    // containsValueForRange and then calling setValueForRange, in one walk
    // from the root: the entries that could overlap are the last one starting
    // at or below the range's start and the first one starting above it, and
    // the walk that finds them ends where the new entry goes. A range of
    // non-positive length, or one that runs past the largest key, is not set.
    bool setValueForFreeRange(const V& value, const Range& range) {
        if (!(range.length() > 0) || wraps(range)) return false;
        if (!ordered_) {
            if (containsValueForRange(range)) return false;
            setValueForRange(value, range);
            return true;
        }
        IntervalNode* parent = nullptr;
        if (firstOverlapping(range, &parent)) return false;
        // The node takes its copies before the index, which the arguments
        // may refer into, goes.
        IntervalNode* node = static_cast<IntervalNode*>(tree_.makeNode(range, value));
        dropLookupIndex();
        tree_.linkNode(node, parent);
        return true;
    }

    // Sets each pair's value over its range as setValueForRange would, pair
    // after pair. Pairs in location order that overlap neither one another
    // nor the entries (all of them, into an empty map) each go after the last
    // entry, without a walk from the root, and the subtree spans are computed
    // once for them all; the tree is the one setValueForRange would build.
    // Pairs are (range, value). Meant for filling a map that is then kept:
    // the appended nodes come from the huge-page arena.
    template <class Pairs>
    void setValuesForRangesInOrder(const Pairs& pairs) {
        typename Tree::Node* last = tree_.root() ? Tree::rightmost(tree_.root()) : nullptr;
        bool appending = ordered_ && (!last || tree_.root()->maxEndpoint == last->key.end());
        bool stale = false;
        if (appending) tree_.reserveLastingNodes(pairs.size());
        try {
            for (const auto& pair : pairs) {
                const Range& range = pair.first;
                if (appending &&
                    (!(range.length() > 0) || wraps(range) || (last && range.location() < last->key.end()))) {
                    if (stale) tree_.updateAllNodes();
                    stale = false;
                    appending = false;
                }
                if (!appending) {
                    setValueForRange(pair.second, range);
                    continue;
                }
                dropLookupIndex();
                typename Tree::Node* node = tree_.makeNode(range, pair.second);
                tree_.appendNodeWithoutUpdate(node, last);
                last = node;
                stale = true;
            }
        } catch (...) {
            if (stale) tree_.updateAllNodes();
            throw;
        }
        if (!stale) return;
        tree_.updateAllNodes();
        if (tree_.debug()) tree_.verify();
    }

    const Range& rangeForLocation(const K& location, bool exact = true) const override {
        if (exact && index_) {
            const typename LookupIndex::Entry* entry = index_->find(location);
            return entry ? entry->key : Range::EMPTY_RANGE;
        }
        const IntervalNode* node = exact ? findNode(location) : nearestNode(location);
        return node ? node->key : Range::EMPTY_RANGE;
    }

    const V& valueForLocation(const K& location, bool exact = true) const override {
        static const V missing{};
        if (exact && index_) {
            const typename LookupIndex::Entry* entry = index_->find(location);
            return entry ? entry->value : missing;
        }
        const IntervalNode* node = exact ? findNode(location) : nearestNode(location);
        if (node) return node->value;
        return missing;
    }

    const V& valueAndRangeForLocation(const K& location, Range& range, bool exact) const override {
        static const V missing{};
        if (exact && index_) {
            if (const typename LookupIndex::Entry* entry = index_->find(location)) {
                range = entry->key;
                return entry->value;
            }
            range.setValue(0, 0);
            return missing;
        }
        const IntervalNode* node = exact ? findNode(location) : nearestNode(location);
        if (node) {
            range = node->key;
            return node->value;
        }
        range.setValue(0, 0);
        return missing;
    }

    bool containsValueForLocation(const K& location) const override {
        if (index_) return index_->find(location) != nullptr;
        return findNode(location) != nullptr;
    }

    bool containsValueForRange(const Range& range) const override {
        if (neighboursDecide(range)) return firstOverlapping(range) != nullptr;
        const IntervalNode* root = tree_.root();
        return root && root->searchAnyOverlapping(range) != nullptr;
    }

    // Removes every part of the map that the range covers; the parts of cut
    // entries outside it stay with their values. A range of non-positive
    // length, or one that runs past the largest key, removes nothing.
    void removeRange(const Range& removed) override {
        // A copy: the argument may refer into the index, which the change frees.
        const Range range(removed);
        if (!(range.length() > 0) || wraps(range)) return;
        const K rs = range.location();
        const K re = range.end();
        for (;;) {
            IntervalNode* root = tree_.root();
            IntervalNode* node = root ? root->searchAnyOverlapping(range) : nullptr;
            if (!node) return;
            dropLookupIndex();
            const K es = node->key.location();
            const K ee = node->key.end();
            if (rs <= es && ee <= re) {
                tree_.deleteNode(node);
                continue;
            }
            const V value = node->value;
            tree_.deleteNode(node);
            if (rs <= es && re <= ee) {
                if (re != ee) insertEntry(Range(re, K(UnsignedKey(ee) - UnsignedKey(re))), value);
            } else if (rs >= es && re >= ee) {
                if (rs != es) insertEntry(Range(es, K(UnsignedKey(rs) - UnsignedKey(es))), value);
            } else {
                if (rs != es) insertEntry(Range(es, K(UnsignedKey(rs) - UnsignedKey(es))), value);
                if (re != ee) insertEntry(Range(re, K(UnsignedKey(ee) - UnsignedKey(re))), value);
            }
        }
    }

    void clear() override {
        dropLookupIndex();
        tree_.clear();
        ordered_ = true;
    }

    Range enclosingRange() const override {
        const IntervalNode* root = tree_.root();
        if (!root) return Range::EMPTY_RANGE;
        const K first = Tree::leftmost(tree_.root())->key.location();
        const K last = Tree::rightmost(tree_.root())->key.end();
        return Range(first, K(UnsignedKey(last) - UnsignedKey(first)));
    }

    const_iterator begin() const { return const_iterator(tree_.beginNodes()); }
    const_iterator end() const { return const_iterator(tree_.endNodes()); }

    // While on, the tree verifies itself after every node inserted or deleted.
    void setDebug(bool debug) { tree_.setDebug(debug); }
    bool debug() const { return tree_.debug(); }

    // The tree under the map, for inspection.
    const Tree& tree() const { return tree_; }

    // ---- look-up index ----

    // Builds a flat copy of the entries, in location order, that the exact
    // lookups (rangeForLocation, valueForLocation, valueAndRangeForLocation
    // with exact set, and containsValueForLocation) search instead of the
    // tree: a binary search in contiguous memory, with the same answers; what
    // they return refers into the copy. Every change of the entries drops the
    // index again. Building it is a change of the map: its owner serialises
    // it against all other use. False, and no index, when the entries are out
    // of location order (starts shifted past the end of the key type), where
    // the tree's own search is kept.
    bool buildLookupIndex() {
        dropLookupIndex();
        std::unique_ptr<LookupIndex> index(new LookupIndex());
        const std::size_t count = std::size_t(tree_.nodeCount());
        index->starts.reserve(count);
        index->entries.reserve(count);
        for (IntervalNodeIter it = tree_.beginNodes(); it != tree_.endNodes(); ++it) {
            const K start = (*it)->key.location();
            if (!index->starts.empty() && start < index->starts.back()) return false;
            index->starts.push_back(start);
            index->entries.push_back({(*it)->key, (*it)->value});
        }
        if (const IntervalNode* root = tree_.root()) {
            index->minEndpoint = root->minEndpoint;
            index->maxEndpoint = root->maxEndpoint;
        }
        index_ = std::move(index);
        return true;
    }

    // Whether exact lookups go through the index.
    bool hasLookupIndex() const { return index_ != nullptr; }

    // ---- bulk operations ----

    // The interface's last flag has no meaning for this map.
    void setRangesAndValues(const QLRangeMapRangeVector& ranges, const QLRangeMapValueVector& values,
                            bool clear = false, bool /*unused*/ = false) override {
        if (ranges.size() != values.size()) QL_THROW("unequal number of values and ranges");
        if (clear) this->clear();
        for (std::size_t i = 0; i < ranges.size(); ++i) setValueForRange(values[i], ranges[i]);
    }

    void SWIG_getRanges(QLRangeMapRangeVector& ranges) const override {
        ranges.clear();
        ranges.reserve(std::size_t(tree_.nodeCount()));
        ranges.insert(ranges.end(), NodeIteratorKeyAdapter(tree_.beginNodes()), NodeIteratorKeyAdapter());
    }

    void SWIG_getValues(QLRangeMapValueVector& values) const override {
        values.clear();
        values.reserve(std::size_t(tree_.nodeCount()));
        values.insert(values.end(), NodeIteratorDataAdapter(tree_.beginNodes()), NodeIteratorDataAdapter());
    }

    // The whole ranges of the entries overlapping range, in location order.
    void getRangesInRange(const Range& range, QLRangeMapRangeVector& ranges) const override {
        ranges.clear();
        forEachOverlapping(range, [&](IntervalNode* n) { ranges.push_back(n->key); });
    }

    void getValuesInRange(const Range& range, QLRangeMapValueVector& values) const override {
        values.clear();
        forEachOverlapping(range, [&](IntervalNode* n) { values.push_back(n->value); });
    }

    void removeRangesShorterThan(K length) override {
        QLRangeMapRangeVector ranges;
        getRangesShorterThan(length, ranges);
        for (const Range& r : ranges) removeRange(r);
    }

    void removeValue(const V& value) override {
        QLRangeMapRangeVector ranges;
        for (IntervalNodeIter it = tree_.beginNodes(); it != tree_.endNodes(); ++it)
            if ((*it)->value == value) ranges.push_back((*it)->key);
        for (const Range& r : ranges) removeRange(r);
    }

    // Stretches the entries overlapping range so that they cover all of it:
    // the first down to its start, each up to the next, the last up to its end.
    void fillGapsInRange(const Range& filled) override {
        // A copy: the argument may refer into the index, which the change frees.
        const Range range(filled);
        if (!tree_.root()) return;
        std::vector<IntervalNode*> nodes;
        tree_.root()->searchAllOverlapping(range, nodes);
        if (nodes.empty()) return;
        dropLookupIndex();
        // Only a range of positive length that ends above its start is sure
        // to stretch the entries within their gaps.
        if (!(range.length() > 0) || wraps(range)) ordered_ = false;
        IntervalNode* first = nodes.front();
        if (first->key.location() > range.location()) {
            const K end = first->key.end();
            first->key.setValue(range.location(), K(UnsignedKey(end) - UnsignedKey(range.location())));
        }
        for (std::size_t i = 1; i < nodes.size(); ++i) {
            Range& prev = nodes[i - 1]->key;
            prev.setLength(K(UnsignedKey(nodes[i]->key.location()) - UnsignedKey(prev.location())));
        }
        IntervalNode* last = nodes.back();
        if (last->key.end() < range.end())
            last->key.setLength(K(UnsignedKey(range.end()) - UnsignedKey(last->key.location())));
        // Bring the endpoints of every changed node and its ancestors up to
        // date; the last walk through a node comes after those of all its
        // changed descendants.
        for (IntervalNode* n : nodes)
            for (typename Tree::Node* a = n; a; a = a->parent) a->update();
    }

    // Copies the parts of the entries within range into destination, each set
    // with the destination's setValueForRange in location order. Without
    // append the destination is emptied first; with it, only the destination's
    // parts that the copied pieces overlap change.
    void getSubMapInRange(const Range& range, QLRangeMap& destination, bool append) const override {
        if (&destination == this) {
            QLRangeMap pieces;
            getSubMapInRange(range, pieces, false);
            if (append)
                destination += pieces;
            else
                destination = pieces;
            return;
        }
        if (!append) destination.clear();
        if (!tree_.root()) return;
        const K rs = range.location();
        const K re = range.end();
        forEachOverlapping(range, [&](IntervalNode* n) {
            const K s = n->key.location() < rs ? rs : n->key.location();
            const K e = n->key.end() > re ? re : n->key.end();
            destination.setValueForRange(n->value, Range(s, K(UnsignedKey(e) - UnsignedKey(s))));
        });
    }

    // Shift every entry; the caller keeps all shifted starts and ends within K.
    void addOffset(const K& offset) override { shift(UnsignedKey(offset)); }
    void subtractOffset(const K& offset) override { shift(UnsignedKey(UnsignedKey(0) - UnsignedKey(offset))); }

    // One line per entry: range " -> [" value type "] " value.
    void getDescription(std::ostream& os) const override {
        const std::ios_base::fmtflags flags = os.flags();
        const std::streamsize width = os.width();
        for (IntervalNodeIter it = tree_.beginNodes(); it != tree_.endNodes(); ++it) {
            std::ostringstream range;
            range << (*it)->key;
            os << std::left << range.str() << " -> [" << typeid(V).name() << "] " << (*it)->value << std::endl;
        }
        os.flags(flags);
        os.width(width);
    }

    virtual bool operator==(const QLRangeMap& other) const {
        if (&other == this) return true;
        if (other.size() != size()) return false;
        IntervalNodeIter a = tree_.beginNodes();
        IntervalNodeIter b = other.tree_.beginNodes();
        for (; a != tree_.endNodes() && b != other.tree_.endNodes(); ++a, ++b) {
            if (!((*a)->key == (*b)->key) || !((*a)->value == (*b)->value)) return false;
        }
        return true;
    }

    // Sets every entry of other over this map: other wins where they overlap.
    virtual QLRangeMap& operator+=(const QLRangeMap& other) {
        if (&other == this) return *this;
        // The other map's entries never overlap each other: into an empty map
        // they go as they are, without searching for overlaps.
        if (isEmpty()) {
            dropLookupIndex();
            copyEntriesFrom(other);
            return *this;
        }
        for (IntervalNodeIter it = other.tree_.beginNodes(); it != other.tree_.endNodes(); ++it)
            setValueForRange((*it)->value, (*it)->key);
        return *this;
    }

    // Removes every part of this map that other covers.
    virtual QLRangeMap& operator-=(const QLRangeMap& other) {
        if (&other == this) {
            clear();
            return *this;
        }
        for (IntervalNodeIter it = other.tree_.beginNodes(); it != other.tree_.endNodes(); ++it)
            removeRange((*it)->key);
        return *this;
    }

    // The last entry that ends strictly below the location.
    virtual const Range& rangeBeforeLocation(const K& location) const {
        const IntervalNode* node = nodeBefore(location);
        return node ? node->key : Range::EMPTY_RANGE;
    }
    virtual const V& valueAndRangeBeforeLocation(const K& location, Range& range) const {
        return valueAndRangeOf(nodeBefore(location), range);
    }
    // The first entry that starts above the location.
    virtual const Range& rangeAfterLocation(const K& location) const {
        const IntervalNode* node = nodeAfter(location);
        return node ? node->key : Range::EMPTY_RANGE;
    }
    virtual const V& valueAndRangeAfterLocation(const K& location, Range& range) const {
        return valueAndRangeOf(nodeAfter(location), range);
    }

    // The ranges of all entries strictly shorter than length, in location order.
    virtual void getRangesShorterThan(K length, QLRangeMapRangeVector& ranges) const {
        ranges.clear();
        for (IntervalNodeIter it = tree_.beginNodes(); it != tree_.endNodes(); ++it)
            if ((*it)->key.length() < length) ranges.push_back((*it)->key);
    }

private:
    void setValue(const V& value, const Range& range) {
        if (!(range.length() > 0)) {
            QL_LOG_DEBUG("attempt to set invalid length range " << range << " for [" << typeid(V).name() << "] "
                                                                << value);
            return;
        }
        if (wraps(range)) {
            QL_LOG_DEBUG("attempt to set range " << range << " that runs past the largest key for [" << typeid(V).name()
                                                 << "] " << value);
            return;
        }
        removeRange(range);
        insertEntry(range, value);
    }

    // A range whose end passes the largest key comes out ending below its
    // start; the map neither stores nor removes such a range.
    static bool wraps(const Range& range) { return !(range.location() < range.end()); }

    // Whether the entries next to the range's place alone can overlap it: in
    // an ordered map, for a range of positive length that does not wrap.
    bool neighboursDecide(const Range& range) const { return ordered_ && range.length() > 0 && !wraps(range); }

    // Where neighboursDecide holds: the first entry overlapping range, in
    // location order, or null. Those that could are the last entry starting
    // at or below the range's start and the first one starting above it; the
    // walk from the root that finds them ends at the node a new entry at the
    // range would go under, left in *parent when asked.
    IntervalNode* firstOverlapping(const Range& range, IntervalNode** parent = nullptr) const {
        const K start = range.location();
        IntervalNode* last = nullptr;
        IntervalNode* floor = nullptr;
        IntervalNode* ceiling = nullptr;
        for (IntervalNode* n = tree_.root(); n;) {
            last = n;
            if (start < n->key.location()) {
                ceiling = n;
                n = n->leftChild();
            } else {
                floor = n;
                n = n->rightChild();
            }
        }
        if (parent) *parent = last;
        if (floor && start < floor->key.end()) return floor;
        if (ceiling && ceiling->key.location() < range.end()) return ceiling;
        return nullptr;
    }

    void insertEntry(const Range& range, const V& value) {
        dropLookupIndex();
        tree_.insertNode(tree_.makeNode(range, value));
    }

    void dropLookupIndex() { index_.reset(); }

    // Into an empty map. The other map's nodes come in location order (but
    // for a map shifted past the end of the key type), so each new one goes
    // after the last: the tree takes the shape inserting them one by one
    // gives it, and the subtree spans are computed once rather than up the
    // right edge at every node. From a node out of order on, the rest are
    // inserted by a walk from the root, as they always were.
    void copyEntriesFrom(const QLRangeMap& other) {
        dropLookupIndex();
        ordered_ = other.ordered_;
        tree_.reserveNodes(std::size_t(other.size()));
        typename Tree::Node* last = nullptr;
        bool appending = true;
        try {
            for (IntervalNodeIter it = other.tree_.beginNodes(); it != other.tree_.endNodes(); ++it) {
                const Range& key = (*it)->key;
                if (appending && last && key.location() < last->key.location()) {
                    tree_.updateAllNodes();
                    appending = false;
                }
                typename Tree::Node* node = tree_.makeNode(key, (*it)->value);
                if (!appending) {
                    tree_.insertNode(node);
                    continue;
                }
                tree_.appendNodeWithoutUpdate(node, last);
                last = node;
            }
        } catch (...) {
            if (appending) tree_.updateAllNodes();
            throw;
        }
        if (!appending) return;
        tree_.updateAllNodes();
        if (tree_.debug()) tree_.verify();
    }

    template <class F>
    void forEachOverlapping(const Range& range, F f) const {
        if (neighboursDecide(range)) {
            const K end = range.end();
            for (IntervalNode* n = firstOverlapping(range); n && n->key.location() < end;
                 n = static_cast<IntervalNode*>(Tree::successor(n)))
                f(n);
            return;
        }
        if (!tree_.root()) return;
        std::vector<IntervalNode*> nodes;
        tree_.root()->searchAllOverlapping(range, nodes);
        for (IntervalNode* n : nodes) f(n);
    }

    void shift(UnsignedKey delta) {
        dropLookupIndex();
        const IntervalNode* previous = nullptr;
        for (IntervalNodeIter it = tree_.beginNodes(); it != tree_.endNodes(); ++it) {
            IntervalNode* n = *it;
            n->minEndpoint = K(UnsignedKey(n->minEndpoint) + delta);
            n->maxEndpoint = K(UnsignedKey(n->maxEndpoint) + delta);
            n->key.setLocation(K(UnsignedKey(n->key.location()) + delta));
            if (wraps(n->key) || (previous && n->key.location() < previous->key.end())) ordered_ = false;
            previous = n;
        }
    }

    const V& valueAndRangeOf(const IntervalNode* node, Range& range) const {
        if (node) {
            range = node->key;
            return node->value;
        }
        range.setValue(0, 0);
        static const V missing{};
        return missing;
    }

    // The entry containing x: the last entry starting at or below x, when it
    // reaches past x. One path from the root, one node per level.
    const IntervalNode* findNode(K x) const {
        const IntervalNode* n = tree_.root();
        if (!n || !n->spanHolds(x)) return nullptr;
        const IntervalNode* floor = nullptr;
        while (n) {
            if (x < n->key.location()) {
                n = n->leftChild();
            } else {
                floor = n;
                n = n->rightChild();
            }
        }
        return floor && floor->key.contains(x) ? floor : nullptr;
    }

    // The entry nearest to x: the one containing it; below the first entry the
    // first, at or past the last entry's end the last; in a gap between P and N
    // the nearer of the two, and on a tie the one that is the other's ancestor
    // in the tree (the one a walk down the spans from the root stops at).
    const IntervalNode* nearestNode(K x) const {
        const IntervalNode* n = tree_.root();
        if (!n) return nullptr;
        if (x < n->minEndpoint) return static_cast<const IntervalNode*>(Tree::leftmost(tree_.root()));
        if (x >= n->maxEndpoint) return static_cast<const IntervalNode*>(Tree::rightmost(tree_.root()));
        const IntervalNode* prev = nullptr;
        const IntervalNode* next = nullptr;
        while (n) {
            if (x < n->key.location()) {
                next = n;
                n = n->leftChild();
            } else {
                prev = n;
                n = n->rightChild();
            }
        }
        // x lies within [first start, last end), so prev exists, and when it
        // does not contain x its end is at or below x and next exists too.
        if (prev->key.contains(x) || !next) return prev;
        const UnsignedKey toPrev = UnsignedKey(UnsignedKey(x) - UnsignedKey(prev->key.end()));
        const UnsignedKey toNext = UnsignedKey(UnsignedKey(next->key.location()) - UnsignedKey(x));
        if (toPrev < toNext) return prev;
        if (toNext < toPrev) return next;
        return prev->right ? prev : next;
    }

    // The last entry whose end lies strictly below x.
    const IntervalNode* nodeBefore(K x) const {
        const IntervalNode* result = nullptr;
        for (const IntervalNode* n = tree_.root(); n;) {
            if (n->key.end() < x) {
                result = n;
                n = n->rightChild();
            } else {
                n = n->leftChild();
            }
        }
        return result;
    }

    // The first entry whose start lies strictly above x.
    const IntervalNode* nodeAfter(K x) const {
        const IntervalNode* result = nullptr;
        for (const IntervalNode* n = tree_.root(); n;) {
            if (n->key.location() > x) {
                result = n;
                n = n->leftChild();
            } else {
                n = n->rightChild();
            }
        }
        return result;
    }

    // The entries' starts in location order beside copies of the entries,
    // and the root's span as the index was built.
    struct LookupIndex {
        struct Entry {
            Range key;
            V value;
        };
        // Built once and kept until the map changes.
        std::vector<K, QLHugePageArenaAllocator<K>> starts;
        std::vector<Entry, QLHugePageArenaAllocator<Entry>> entries;
        K minEndpoint = 0;
        K maxEndpoint = 0;

        // As the tree's search: nothing outside the root's span, else the last
        // entry starting at or below x (the span's start is the first entry's
        // start, so there is one) when it contains x. The halving step keeps
        // the invariant first[0] <= x and compiles to a conditional move.
        const Entry* find(K x) const {
            if (!(minEndpoint <= x && x < maxEndpoint)) return nullptr;
            const K* first = starts.data();
            std::size_t n = starts.size();
            while (n > 1) {
                const std::size_t half = n / 2;
                first = first[half] <= x ? first + half : first;
                n -= half;
            }
            const Entry& entry = entries[std::size_t(first - starts.data())];
            return entry.key.contains(x) ? &entry : nullptr;
        }
    };

    Tree tree_;
    std::unique_ptr<LookupIndex> index_;
    // Set while every entry ends above its start and before the next one
    // starts, in the tree's order, so that the neighbours of a place are the
    // only entries that can overlap it. Only a shift across the end of the
    // key type breaks it; emptying the map restores it.
    bool ordered_ = true;
};

}  // namespace Quellora

#endif
