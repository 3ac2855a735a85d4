// One node of a call tree: the call frames along one chain of calls that fall
// under one frame key, with the number of call stacks that pass through it
// (total weight) and end at it (self weight), and its children by frame key.
// A node keeps plain pointers to call frames of the samples its tree was
// built from: the owner of the tree keeps those samples and their store
// alive while it uses the tree. No lock: one thread at a time uses a tree.
#ifndef QLPROFILE_QLCALLTREENODE_H
#define QLPROFILE_QLCALLTREENODE_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/container/small_vector.hpp>
#include <boost/noncopyable.hpp>
#include <boost/operators.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLRange.h"

namespace Quellora {

class QLAbstractCallFrame;
class QLAbstractCallStackTenure;
class QLCallTree;
class QLSection;
class QLSymbol;

class QLPROFILE_EXPORT QLCallTreeNode : boost::addable<QLCallTreeNode>, private boost::noncopyable {
public:
    enum SortPredicate : int32_t {
        SortPredicateNone = 0,
        SortPredicateTotalWeight = 1,
        SortPredicateSelfWeight = 2,
        SortPredicateAddress = 3,
        SortPredicateSymbolName = 4,
        SortPredicateModuleName = 5
    };

    // Whether the first node's key is less than the second's; no tie-break.
    struct QLPROFILE_EXPORT NodeComparatorTotalWeight {
        bool operator()(const boost::shared_ptr<QLCallTreeNode>& a, const boost::shared_ptr<QLCallTreeNode>& b) const;
    };
    struct QLPROFILE_EXPORT NodeComparatorSelfWeight {
        bool operator()(const boost::shared_ptr<QLCallTreeNode>& a, const boost::shared_ptr<QLCallTreeNode>& b) const;
    };
    struct QLPROFILE_EXPORT NodeComparatorAddress {
        bool operator()(const boost::shared_ptr<QLCallTreeNode>& a, const boost::shared_ptr<QLCallTreeNode>& b) const;
    };
    // Names compare as unsigned bytes; on a common prefix the shorter first.
    struct QLPROFILE_EXPORT NodeComparatorSymbolName {
        bool operator()(const boost::shared_ptr<QLCallTreeNode>& a, const boost::shared_ptr<QLCallTreeNode>& b) const;
    };
    struct QLPROFILE_EXPORT NodeComparatorModuleName {
        bool operator()(const boost::shared_ptr<QLCallTreeNode>& a, const boost::shared_ptr<QLCallTreeNode>& b) const;
    };

    // No children, both weights 0. The tree outlives the node.
    QLCallTreeNode(QLCallTree& tree, const QLAbstractCallFrame* templateCallFrame);
    // The first frame added becomes the template frame.
    explicit QLCallTreeNode(QLCallTree& tree);
    virtual ~QLCallTreeNode();

    // Every child once, in no particular order.
    virtual void getChildren(std::vector<boost::shared_ptr<QLCallTreeNode>>& out) const;
    virtual void getSortedChildren(std::vector<boost::shared_ptr<QLCallTreeNode>>& out, const SortPredicate& predicate,
                                   bool reverse) const;
    virtual uint64_t numberOfChildren() const;
    virtual bool hasChildren() const;
    virtual double selfWeight() const;
    virtual double totalWeight() const;
    // The template frame on one line, without a line end: its address when
    // the tree is keyed by address (or the frame has no named symbol), the
    // demangled symbol name and the module name.
    virtual void getDescription(std::ostream& os) const;

    // The first frame that reached the node, or the one it was made with.
    const QLAbstractCallFrame* templateCallFrame() const { return templateCallFrame_; }
    // The template frame's address; 0 without one.
    uint64_t address() const;
    // The template frame's symbol and section with their address ranges;
    // empty pointers, and range untouched, without a template frame.
    boost::shared_ptr<QLSymbol> symbol(QLRange<unsigned long>& range) const;
    boost::shared_ptr<QLSection> section(QLRange<unsigned long>& range) const;
    // Demangled; empty without a frame or symbol.
    std::string symbolName() const;
    // Empty without a frame or section.
    std::string sectionName() const;
    // The registered module of the template frame's section; empty without
    // a frame, a section or a registered module.
    std::string moduleName() const;

    // Counts one call stack here (self weight too when frame is the stack's
    // innermost) and passes the stack on to the child of the next frame:
    // the callee in a top-down tree, the caller in a bottom-up one.
    void addCallFrame(const boost::shared_ptr<QLAbstractCallStackTenure>& tenure, const QLAbstractCallFrame* frame);
    // Adds other's weights and merges its children, by frame key, into this
    // node's. Throws QLException ("invalid_argument: Granularity mismatch."
    // or "invalid_argument: Topology mismatch."), changing nothing, when
    // the two trees differ.
    QLCallTreeNode& operator+=(const QLCallTreeNode& other);

    // A stable ascending sort under the predicate (none and unknown values
    // leave the order), then reversed when asked.
    static void sortCallTreeNodes(std::vector<boost::shared_ptr<QLCallTreeNode>>& nodes, const SortPredicate& predicate,
                                  bool reverse);

    const QLCallTree& tree() const { return tree_; }

protected:
    friend class QLCallTreeRootNode;
    friend class QLCallTreeTextWriter;

    // The child under a key, made (without a template frame) when missing.
    QLCallTreeNode& childForKey(uint64_t key) const;
    // Grows the path of one call stack, given innermost first, from this
    // node: frames[first] is counted at this node, then on towards index 0
    // (step -1, top-down) or the outermost frame (step +1, bottom-up).
    // Every step counts weight (the number of like stacks added at once).
    void addFrames(const std::vector<const QLAbstractCallFrame*>& frames, std::size_t first, int step, double weight);
    void mergeNode(const QLCallTreeNode& other) const;

    QLCallTree& tree_;
    // The children with their frame keys, in the order they came. Most
    // nodes have a few, found by a scan; a node with many also has an index
    // of the keys.
    struct ChildIndex;
    typedef boost::container::small_vector<std::pair<uint64_t, boost::shared_ptr<QLCallTreeNode>>, 1> Children;
    mutable Children children_;
    mutable std::unique_ptr<ChildIndex> index_;
    mutable const QLAbstractCallFrame* templateCallFrame_;
    mutable double selfWeight_;
    mutable double totalWeight_;
};

// The node's description.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLCallTreeNode& node);
// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLCallTreeNode>& node);

}  // namespace Quellora

#endif
