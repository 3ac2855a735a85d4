// The root of one call tree: of a thread (filled with that thread's call
// stacks), of a process, of a system, or of everything together. The roots
// above a thread hold that thread's root as a subset root node and merge
// their subsets into children of their own the first time their children
// are asked for. A root node also writes its tree as text, one line per
// node. No lock: even the const queries may merge, so one thread at a time
// uses a tree.
#ifndef QLPROFILE_QLCALLTREEROOTNODE_H
#define QLPROFILE_QLCALLTREEROOTNODE_H

#include "QLProfile/QLProfileExport.h"

#include <ostream>
#include <set>
#include <vector>

#include "QLCore/QLProcessId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLCallTreeNode.h"

namespace Quellora {

class QLPROFILE_EXPORT QLCallTreeRootNode : public QLCallTreeNode {
public:
    // A thread's root, with the thread's process and system.
    QLCallTreeRootNode(QLCallTree& tree, const QLThreadId& threadId);
    // A process's root, with its system; the invalid thread id.
    QLCallTreeRootNode(QLCallTree& tree, const QLProcessId& processId);
    // A system's root; the invalid thread and process ids.
    QLCallTreeRootNode(QLCallTree& tree, const QLSystemId& systemId);
    // The root over everything; all three ids invalid.
    explicit QLCallTreeRootNode(QLCallTree& tree);
    ~QLCallTreeRootNode() override;

    // Merge the subset root nodes first.
    void getChildren(std::vector<boost::shared_ptr<QLCallTreeNode>>& out) const override;
    void getSortedChildren(std::vector<boost::shared_ptr<QLCallTreeNode>>& out, const SortPredicate& predicate,
                           bool reverse) const override;
    uint64_t numberOfChildren() const override;
    // True while subset root nodes are held; does not merge.
    bool hasChildren() const override;
    // The node's own weight plus that of every subset root node.
    double selfWeight() const override;
    double totalWeight() const override;
    // The tree below the root, one line per node (nothing for the root):
    // total and self weight in fields of 7, "| " per level below the
    // first, "+ " or "- " for a node with or without children, the node's
    // description. Children come from the smallest total weight up, equal
    // totals by address. A bottom-up tree shows its first level only.
    void getDescription(std::ostream& os) const override;

    // The interned ids the root stands for (invalid where it stands for
    // more than one).
    const QLThreadId& threadId() const { return threadId_; }
    const QLProcessId& processId() const { return processId_; }
    const QLSystemId& systemId() const { return systemId_; }

    // Adds one call stack, from its outermost frame (top-down) or its
    // innermost (bottom-up), and counts it at the root; a stack without
    // frames changes nothing.
    void addCallStack(const boost::shared_ptr<QLAbstractCallStackTenure>& tenure);
    // The same node again changes nothing.
    void addSubsetRootNode(const boost::shared_ptr<QLCallTreeRootNode>& node);
    // Merges the subset root nodes into this node's own children and drops
    // them; the weights answered stay the same.
    void _mergeSubNodes() const;
    // The line of node at depth (none at depth 0), then its children.
    void _getNestedNodeDescription(std::ostream& os, const boost::shared_ptr<QLCallTreeNode>& node, int depth) const;

    static void sortCallTreeRootNodes(std::vector<boost::shared_ptr<QLCallTreeRootNode>>& nodes,
                                      const QLCallTreeNode::SortPredicate& predicate, bool reverse);

private:
    friend class QLCallTree;
    // addCallStack over frames already taken, innermost first, for weight
    // like stacks at once.
    void addStackFrames(const std::vector<const QLAbstractCallFrame*>& frames, double weight);

    const QLThreadId& threadId_;
    const QLProcessId& processId_;
    const QLSystemId& systemId_;
    mutable std::set<boost::shared_ptr<QLCallTreeRootNode>> subsetRootNodes_;
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLCallTreeRootNode& node);
// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLCallTreeRootNode>& node);

}  // namespace Quellora

#endif
