/*
 * Keeps the nodes of a call tree: self and total weights, children filed under 64-bit keys, and a
 * template frame that supplies name and address. Stacks come in through addFrames or addCallFrame,
 * which add weight to one node per frame and reach the next through childForKey, found or newly
 * created. mergeNode folds in another node's subtree by the same keys. Queries sort a copy of the
 * children, so the stored order stays that of creation. Merging is const because a root does it on
 * demand inside const queries.
 */
#include "QLProfile/QLCallTreeNode.h"

#include <algorithm>
#include <cstring>

#include "QLCore/QLException.h"
#include "QLProfile/QLAbstractCallFrame.h"
#include "QLProfile/QLAbstractCallStackTenure.h"
#include "QLProfile/QLCallTree.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"

#include <boost/unordered_map.hpp>

namespace Quellora {

namespace {

// Above this many children a node indexes their keys; below, a scan over
// the few keys is faster than any lookup and needs no memory.
const std::size_t kIndexFrom = 16;

// Unsigned bytes over the shorter length; on a common prefix the shorter
// name first.
bool nameLess(const std::string& a, const std::string& b) {
    // For "ab" and "abc" the common length is 2, memcmp gives 0 and the sizes decide: 2 < 3. An
    // empty name compares zero bytes and so precedes every other.
    const std::size_t common = std::min(a.size(), b.size());
    const int order = std::memcmp(a.data(), b.data(), common);
    if (order != 0) return order < 0;
    return a.size() < b.size();
}

}  // namespace

// Maps a child's key to its position in children_. This holds because children are appended and
// not moved or removed; code that reorders children_ would have to rebuild the map.
struct QLCallTreeNode::ChildIndex {
    // The key is its own hash.
    struct KeyHash {
        // Where size_t has 32 bits the upper half of the key is dropped. That can cost collisions
        // but gives no wrong match, as the map still compares whole keys.
        std::size_t operator()(uint64_t key) const { return static_cast<std::size_t>(key); }
    };
    boost::unordered_map<uint64_t, std::size_t, KeyHash> positions;
};

bool QLCallTreeNode::NodeComparatorTotalWeight::operator()(const boost::shared_ptr<QLCallTreeNode>& a,
                                                           const boost::shared_ptr<QLCallTreeNode>& b) const {
    return a->totalWeight() < b->totalWeight();
}

bool QLCallTreeNode::NodeComparatorSelfWeight::operator()(const boost::shared_ptr<QLCallTreeNode>& a,
                                                          const boost::shared_ptr<QLCallTreeNode>& b) const {
    return a->selfWeight() < b->selfWeight();
}

bool QLCallTreeNode::NodeComparatorAddress::operator()(const boost::shared_ptr<QLCallTreeNode>& a,
                                                       const boost::shared_ptr<QLCallTreeNode>& b) const {
    return a->address() < b->address();
}

bool QLCallTreeNode::NodeComparatorSymbolName::operator()(const boost::shared_ptr<QLCallTreeNode>& a,
                                                          const boost::shared_ptr<QLCallTreeNode>& b) const {
    return nameLess(a->symbolName(), b->symbolName());
}

bool QLCallTreeNode::NodeComparatorModuleName::operator()(const boost::shared_ptr<QLCallTreeNode>& a,
                                                          const boost::shared_ptr<QLCallTreeNode>& b) const {
    return nameLess(a->moduleName(), b->moduleName());
}

QLCallTreeNode::QLCallTreeNode(QLCallTree& tree, const QLAbstractCallFrame* templateCallFrame)
    : tree_(tree), templateCallFrame_(templateCallFrame), selfWeight_(0.0), totalWeight_(0.0) {}

QLCallTreeNode::QLCallTreeNode(QLCallTree& tree) : QLCallTreeNode(tree, nullptr) {}

// Defaulted here, where the full definition of ChildIndex is known for destroying the index.
QLCallTreeNode::~QLCallTreeNode() = default;

void QLCallTreeNode::getChildren(std::vector<boost::shared_ptr<QLCallTreeNode>>& out) const {
    out.clear();
    out.reserve(children_.size());
    for (const auto& child : children_) out.push_back(child.second);
}

void QLCallTreeNode::getSortedChildren(std::vector<boost::shared_ptr<QLCallTreeNode>>& out,
                                       const SortPredicate& predicate, bool reverse) const {
    getChildren(out);
    sortCallTreeNodes(out, predicate, reverse);
}

uint64_t QLCallTreeNode::numberOfChildren() const { return children_.size(); }

bool QLCallTreeNode::hasChildren() const { return !children_.empty(); }

double QLCallTreeNode::selfWeight() const { return selfWeight_; }

double QLCallTreeNode::totalWeight() const { return totalWeight_; }

void QLCallTreeNode::getDescription(std::ostream& os) const {
    if (!templateCallFrame_) return;
    const bool showAddress = tree_.granularity() == QLCallTree::GranularityAddress;
    // A node of a line tree stands for a line: its number goes beside the name.
    const bool showLine = tree_.granularity() == QLCallTree::GranularityLine;
    templateCallFrame_->getDescription(os, showAddress, true, true, false, false, false, false, showLine, true);
}

// The 0 for a node without a frame puts it first in an ascending address sort.
uint64_t QLCallTreeNode::address() const { return templateCallFrame_ ? templateCallFrame_->address() : 0; }

boost::shared_ptr<QLSymbol> QLCallTreeNode::symbol(QLRange<unsigned long>& range) const {
    if (!templateCallFrame_) return boost::shared_ptr<QLSymbol>();
    return templateCallFrame_->symbol(range);
}

boost::shared_ptr<QLSection> QLCallTreeNode::section(QLRange<unsigned long>& range) const {
    if (!templateCallFrame_) return boost::shared_ptr<QLSection>();
    return templateCallFrame_->section(range);
}

std::string QLCallTreeNode::symbolName() const {
    QLRange<unsigned long> range;
    const boost::shared_ptr<QLSymbol> found = symbol(range);
    return found ? found->demangledName() : std::string();
}

std::string QLCallTreeNode::sectionName() const {
    QLRange<unsigned long> range;
    const boost::shared_ptr<QLSection> found = section(range);
    return found ? found->name() : std::string();
}

// The module is reached through the section, so a frame without a section gives an empty name even
// if its address is known.
std::string QLCallTreeNode::moduleName() const {
    QLRange<unsigned long> range;
    const boost::shared_ptr<QLSection> found = section(range);
    if (!found) return std::string();
    const boost::shared_ptr<QLModule> module = QLModule::moduleWithId(found->sectionId().asModuleId());
    return module ? module->name() : std::string();
}

// Finds the child filed under key or appends a new one, so a key occurs once in children_. The
// returned reference survives later growth of the vector, since the node lives behind a shared
// pointer and just the pointers move.
QLCallTreeNode& QLCallTreeNode::childForKey(uint64_t key) const {
    if (index_) {
        auto found = index_->positions.find(key);
        if (found != index_->positions.end()) return *children_[found->second].second;
    } else {
        for (const auto& child : children_)
            if (child.first == key) return *child.second;
    }
    children_.emplace_back(key, tree_.makeNode());
    if (index_) {
        index_->positions.emplace(key, children_.size() - 1);
    } else if (children_.size() > kIndexFrom) {
        // The 17th child leads here: 17 > 16, so room for 34 keys is reserved and positions 0 to
        // 16 are entered, the new child included. From then on each append must add its position
        // too, or the next lookup would miss the child and create a duplicate.
        index_.reset(new ChildIndex);
        index_->positions.reserve(children_.size() * 2);
        for (std::size_t i = 0; i < children_.size(); ++i) index_->positions.emplace(children_[i].first, i);
    }
    return *children_.back().second;
}

// Books one stack along a path that starts at this node with frames[first], which must exist. Self
// weight goes to the node of frames[0], whichever way the walk runs. For {c, b, a} and weight 2,
// step -1 from index 2 builds the path a, b, c with a total of 2 on each and a self weight of 2 on
// c; step +1 from index 0 books the same sums on the path c, b, a.
void QLCallTreeNode::addFrames(const std::vector<const QLAbstractCallFrame*>& frames, std::size_t first, int step,
                               double weight) {
    QLCallTreeNode* node = this;
    std::size_t i = first;
    for (;;) {
        const QLAbstractCallFrame* frame = frames[i];
        if (i == 0) node->selfWeight_ += weight;
        node->totalWeight_ += weight;
        if (!node->templateCallFrame_) node->templateCallFrame_ = frame;
        // The end is tested before i moves: i is unsigned, and a step down from 0 would wrap to a
        // huge index.
        if (step < 0 ? i == 0 : i + 1 >= frames.size()) return;
        i = step < 0 ? i - 1 : i + 1;
        node = &node->childForKey(tree_.frameKey(frames[i]));
    }
}

// Counts one stack with weight 1 by following callee or caller links instead of an array. In a
// topology that is neither tree nor leaf, next stays null and just this node is counted.
void QLCallTreeNode::addCallFrame(const boost::shared_ptr<QLAbstractCallStackTenure>& tenure,
                                  const QLAbstractCallFrame* frame) {
    if (!tenure || !frame) return;
    const QLAbstractCallStack& stack = *tenure;
    const bool topDown = tree_.topology() == QLCallTree::TopologyTree;
    const bool bottomUp = tree_.topology() == QLCallTree::TopologyLeaf;
    // One node per step, not one call per frame: deep stacks must not
    // grow the machine stack.
    QLCallTreeNode* node = this;
    while (frame) {
        if (stack.isLeaf(*frame)) node->selfWeight_ += 1.0;
        node->totalWeight_ += 1.0;
        if (!node->templateCallFrame_) node->templateCallFrame_ = frame;
        const QLAbstractCallFrame* next = topDown ? stack.callee(*frame) : bottomUp ? stack.caller(*frame) : nullptr;
        if (!next) return;
        node = &node->childForKey(tree_.uniqueCallFrame(next));
        frame = next;
    }
}

void QLCallTreeNode::mergeNode(const QLCallTreeNode& other) const {
    // Both checks come before the first change, so a mismatch leaves this node's weights and
    // children as they were.
    if (tree_.granularity() != other.tree_.granularity()) QL_THROW("invalid_argument: Granularity mismatch.");
    if (tree_.topology() != other.tree_.topology()) QL_THROW("invalid_argument: Topology mismatch.");
    selfWeight_ += other.selfWeight();
    totalWeight_ += other.totalWeight();
    // The virtual query lets a root merge its own subsets first. Both
    // trees key frames alike, so each child's key is the one it is filed
    // under and need not be computed again.
    std::vector<boost::shared_ptr<QLCallTreeNode>> children;
    // Called for its effect on other.children_, which the loop reads directly. Without it, a
    // root's pending subsets would add their weights above but not their children.
    other.getChildren(children);
    for (const auto& child : other.children_) {
        QLCallTreeNode& mine = childForKey(child.first);
        if (!mine.templateCallFrame_) mine.templateCallFrame_ = child.second->templateCallFrame();
        mine.mergeNode(*child.second);
    }
}

QLCallTreeNode& QLCallTreeNode::operator+=(const QLCallTreeNode& other) {
    mergeNode(other);
    return *this;
}

// Sorts ascending and stably, so a second sort leaves its ties in the order of the first. Reversal
// comes afterwards and turns ties round as well: A, B, C with weights 1, 2, 2 come out as C, B, A.
void QLCallTreeNode::sortCallTreeNodes(std::vector<boost::shared_ptr<QLCallTreeNode>>& nodes,
                                       const SortPredicate& predicate, bool reverse) {
    switch (predicate) {
        // Returns before the reversal, so reverse has no effect here.
        case SortPredicateNone: return;
        case SortPredicateTotalWeight: std::stable_sort(nodes.begin(), nodes.end(), NodeComparatorTotalWeight()); break;
        case SortPredicateSelfWeight: std::stable_sort(nodes.begin(), nodes.end(), NodeComparatorSelfWeight()); break;
        case SortPredicateAddress: std::stable_sort(nodes.begin(), nodes.end(), NodeComparatorAddress()); break;
        case SortPredicateSymbolName: std::stable_sort(nodes.begin(), nodes.end(), NodeComparatorSymbolName()); break;
        case SortPredicateModuleName: std::stable_sort(nodes.begin(), nodes.end(), NodeComparatorModuleName()); break;
        default: break;
    }
    if (reverse) std::reverse(nodes.begin(), nodes.end());
}

std::ostream& operator<<(std::ostream& os, const QLCallTreeNode& node) {
    node.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLCallTreeNode>& node) {
    if (node) node->getDescription(os);
    return os;
}

}  // namespace Quellora
