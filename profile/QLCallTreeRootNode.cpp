/*
 * Forms the top of a call tree for a thread, a process, a system or none of these, and prints what
 * lies below. Stacks enter through addCallStack or addStackFrames, which pick the starting end by
 * topology. Other roots can be attached as subsets: their weights count at once, while their
 * children are merged in by the first query that needs them, which empties the subset list. Text
 * goes through QLCallTreeTextWriter if it handles the stream, otherwise line by line.
 */
#include "QLProfile/QLCallTreeRootNode.h"

#include <iomanip>

#include "QLProfile/QLAbstractCallStackTenure.h"
#include "QLProfile/QLCallTree.h"
#include "QLCallTreeTextWriter.h"

namespace Quellora {

// Each id is derived from an earlier one, so the class must declare threadId_, processId_ and
// systemId_ in this order: members are initialised in declaration order.
QLCallTreeRootNode::QLCallTreeRootNode(QLCallTree& tree, const QLThreadId& threadId)
    : QLCallTreeNode(tree),
      threadId_(QLThreadId::uniqueThreadId(threadId)),
      processId_(threadId_.asProcessId()),
      systemId_(threadId_.asSystemId()) {}

QLCallTreeRootNode::QLCallTreeRootNode(QLCallTree& tree, const QLProcessId& processId)
    : QLCallTreeNode(tree),
      threadId_(QLThreadId::invalidThreadId()),
      processId_(QLProcessId::uniqueProcessId(processId)),
      systemId_(processId_.asSystemId()) {}

QLCallTreeRootNode::QLCallTreeRootNode(QLCallTree& tree, const QLSystemId& systemId)
    : QLCallTreeNode(tree),
      threadId_(QLThreadId::invalidThreadId()),
      processId_(QLProcessId::invalidProcessId()),
      systemId_(QLSystemId::uniqueSystemId(systemId)) {}

QLCallTreeRootNode::QLCallTreeRootNode(QLCallTree& tree)
    : QLCallTreeNode(tree),
      threadId_(QLThreadId::invalidThreadId()),
      processId_(QLProcessId::invalidProcessId()),
      systemId_(QLSystemId::invalidSystemId()) {}

QLCallTreeRootNode::~QLCallTreeRootNode() = default;

void QLCallTreeRootNode::getChildren(std::vector<boost::shared_ptr<QLCallTreeNode>>& out) const {
    _mergeSubNodes();
    QLCallTreeNode::getChildren(out);
}

void QLCallTreeRootNode::getSortedChildren(std::vector<boost::shared_ptr<QLCallTreeNode>>& out,
                                           const SortPredicate& predicate, bool reverse) const {
    _mergeSubNodes();
    QLCallTreeNode::getSortedChildren(out, predicate, reverse);
}

uint64_t QLCallTreeRootNode::numberOfChildren() const {
    _mergeSubNodes();
    return QLCallTreeNode::numberOfChildren();
}

// Does not merge: a pending subset answers the question by its presence alone.
bool QLCallTreeRootNode::hasChildren() const { return !subsetRootNodes_.empty() || QLCallTreeNode::hasChildren(); }

// The sum is the same before and after a merge: an own weight of 2 with subsets of 3 and 5 gives
// 10, and afterwards selfWeight_ is 10 with no subsets left to add.
double QLCallTreeRootNode::selfWeight() const {
    double weight = selfWeight_;
    for (const auto& node : subsetRootNodes_) weight += node->selfWeight();
    return weight;
}

double QLCallTreeRootNode::totalWeight() const {
    double weight = totalWeight_;
    for (const auto& node : subsetRootNodes_) weight += node->totalWeight();
    return weight;
}

void QLCallTreeRootNode::addCallStack(const boost::shared_ptr<QLAbstractCallStackTenure>& tenure) {
    if (!tenure) return;
    // The buffer is reused, so its contents last only until the next stack is added.
    std::vector<const QLAbstractCallFrame*>& frames = tree_.scratchFrames_;
    tenure->getFrames(frames);
    addStackFrames(frames, 1.0);
}

// With frames {c, b, a}, where c is the innermost, a leaf topology files the stack under child c
// and a tree topology under child a. An empty stack adds no weight.
void QLCallTreeRootNode::addStackFrames(const std::vector<const QLAbstractCallFrame*>& frames, double weight) {
    if (frames.empty()) return;
    const QLCallTree::Topology topology = tree_.topology();
    if (topology == QLCallTree::TopologyLeaf) {
        childForKey(tree_.frameKey(frames.front())).addFrames(frames, 0, +1, weight);
    } else if (topology == QLCallTree::TopologyTree) {
        childForKey(tree_.frameKey(frames.back())).addFrames(frames, frames.size() - 1, -1, weight);
    } else {
        // No direction to walk: the stack is left out (the tree warned).
        return;
    }
    selfWeight_ += weight;
    totalWeight_ += weight;
}

// While pending, a node added twice counts once, and stacks it gains later still count. The merge
// copies its weights, so what it gains after that no longer reaches this root.
void QLCallTreeRootNode::addSubsetRootNode(const boost::shared_ptr<QLCallTreeRootNode>& node) {
    if (node) subsetRootNodes_.insert(node);
}

void QLCallTreeRootNode::_mergeSubNodes() const {
    if (subsetRootNodes_.empty()) return;
    // Taken out first: the merge asks this node's weights, which must not
    // count the subsets a second time.
    std::set<boost::shared_ptr<QLCallTreeRootNode>> subsets;
    subsets.swap(subsetRootNodes_);
    // Every subset is a thread root of the same tree, so no merge throws.
    for (const auto& node : subsets) mergeNode(*node);
}

void QLCallTreeRootNode::getDescription(std::ostream& os) const {
    if (QLCallTreeTextWriter::handles(os)) {
        QLCallTreeTextWriter writer(os, tree_);
        writer.writeNested(*this, 0);
        writer.flush();
        return;
    }
    std::vector<boost::shared_ptr<QLCallTreeNode>> children;
    // The second sort is stable, so ties in weight stay in address order: 5 at 0x30, 5 at 0x10 and
    // 2 at 0x20 print as 2, then 5 at 0x10, then 5 at 0x30.
    getSortedChildren(children, SortPredicateAddress, false);
    sortCallTreeNodes(children, SortPredicateTotalWeight, false);
    for (const auto& child : children) _getNestedNodeDescription(os, child, 1);
}

void QLCallTreeRootNode::_getNestedNodeDescription(std::ostream& os, const boost::shared_ptr<QLCallTreeNode>& node,
                                                   int depth) const {
    if (!node) return;
    if (QLCallTreeTextWriter::handles(os)) {
        QLCallTreeTextWriter writer(os, tree_);
        writer.writeNested(*node, depth);
        writer.flush();
        return;
    }
    if (depth > 0) {
        // std::right would stay set on the caller's stream, so the flags are put back. The width
        // applies to one output and then resets itself.
        const std::ios_base::fmtflags flags = os.flags();
        os << std::right << std::setw(7) << node->totalWeight() << std::setw(7) << node->selfWeight();
        os.flags(flags);
        os << ' ';
        for (int level = 1; level < depth; ++level) os << "| ";
        os << (node->hasChildren() ? "+ " : "- ") << *node << '\n';
    }
    // In a leaf topology the nodes at depth 1 are listed without their callers, which makes the
    // text a flat list; the plus sign still shows that callers exist.
    if (tree_.topology() == QLCallTree::TopologyLeaf && depth == 1) return;
    std::vector<boost::shared_ptr<QLCallTreeNode>> children;
    node->getSortedChildren(children, SortPredicateAddress, false);
    sortCallTreeNodes(children, SortPredicateTotalWeight, false);
    for (const auto& child : children) _getNestedNodeDescription(os, child, depth + 1);
}

// A vector of root pointers does not convert to one of base pointers, hence the copy. The static
// cast back holds because plain contains just the pointers taken from nodes.
void QLCallTreeRootNode::sortCallTreeRootNodes(std::vector<boost::shared_ptr<QLCallTreeRootNode>>& nodes,
                                               const QLCallTreeNode::SortPredicate& predicate, bool reverse) {
    std::vector<boost::shared_ptr<QLCallTreeNode>> plain(nodes.begin(), nodes.end());
    QLCallTreeNode::sortCallTreeNodes(plain, predicate, reverse);
    nodes.clear();
    for (const auto& node : plain) nodes.push_back(boost::static_pointer_cast<QLCallTreeRootNode>(node));
}

std::ostream& operator<<(std::ostream& os, const QLCallTreeRootNode& node) {
    node.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLCallTreeRootNode>& node) {
    if (node) node->getDescription(os);
    return os;
}

}  // namespace Quellora
