// Call trees over sampled call stacks: one for every thread, process and
// system the samples came from and one over all of them, built in one step
// from call-stack tenures (such as a session's call-stack block), top-down
// from the outermost frame or bottom-up from the innermost, with frames
// made one node by address, symbol, module, source file or source line.
// The tree does not keep the tenures, but its nodes keep plain pointers to
// their frames: the tenures and the store holding their frames must outlive
// the tree. No lock: a tree is built and used by one thread at a time.
#ifndef QLPROFILE_QLCALLTREE_H
#define QLPROFILE_QLCALLTREE_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>

#include "QLCore/QLProcessId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLCallTreeNode.h"
#include "QLProfile/QLCallTreeRootNode.h"

namespace Quellora {

class QLAbstractCallFrame;
class QLAbstractCallStackTenure;

class QLPROFILE_EXPORT QLCallTree : private boost::noncopyable {
public:
    enum Topology : int32_t {
        TopologyTree = 0,  // top-down: from the outermost frame to the callees
        TopologyLeaf = 1,  // bottom-up: from the innermost frame to the callers
        TopologyUnknown = 2
    };
    // What makes two frames one node.
    enum Granularity : int32_t {
        GranularityAddress = 0,
        GranularitySymbol = 1,
        GranularityModule = 2,
        GranularityFile = 3,
        GranularityLine = 4,
        GranularityUnknown = 5
    };

    // Builds every root node from the tenures, in their order. A topology
    // other than tree or leaf builds no paths (WARNING "unsupported
    // topology: <value>", once); a granularity outside address to line
    // keys every frame 0 (WARNING "unsupported granularity: <value>", once
    // per tree).
    QLCallTree(const std::vector<boost::shared_ptr<QLAbstractCallStackTenure>>& tenures, Topology topology,
               Granularity granularity);
    ~QLCallTree();

    Topology topology() const { return topology_; }
    Granularity granularity() const { return granularity_; }
    // The frame key under the tree's granularity: the address; the identity
    // of the symbol (the address without one); of the module (0 without
    // one); of the registered source file (0 without one); that identity
    // shifted left by 16 bits OR the line. Frames with one key share a node.
    uint64_t uniqueCallFrame(const QLAbstractCallFrame* frame) const;

    // "tree", "leaf" / "address", "symbol", "module", "file", "line";
    // "unknown" for other values.
    static std::string topologyToString(Topology topology);
    static std::string granularityToString(Granularity granularity);
    // Lower-cased and trimmed first; other text gives the unknown value.
    static Topology topologyFromString(const std::string& text);
    static Granularity granularityFromString(const std::string& text);

    boost::shared_ptr<QLCallTreeRootNode> rootNode() const { return rootNode_; }
    // Empty pointers for ids without a root node; nothing is added.
    boost::shared_ptr<QLCallTreeRootNode> rootNodeForThreadId(const QLThreadId& id) const;
    boost::shared_ptr<QLCallTreeRootNode> rootNodeForProcessId(const QLProcessId& id) const;
    boost::shared_ptr<QLCallTreeRootNode> rootNodeForSystemId(const QLSystemId& id) const;

    void getThreadIds(boost::unordered_set<QLThreadId>& ids) const;
    void getProcessIds(boost::unordered_set<QLProcessId>& ids) const;
    void getSystemIds(boost::unordered_set<QLSystemId>& ids) const;
    void getThreadIdsForProcessId(boost::unordered_set<QLThreadId>& ids, const QLProcessId& processId) const;
    void getProcessIdsForSystemId(boost::unordered_set<QLProcessId>& ids, const QLSystemId& systemId) const;

    // The root nodes of the ids that have one, sorted.
    void getSortedRootNodesForThreadIds(std::vector<boost::shared_ptr<QLCallTreeRootNode>>& nodes,
                                        const boost::unordered_set<QLThreadId>& ids,
                                        const QLCallTreeNode::SortPredicate& predicate, bool reverse) const;
    void getSortedRootNodesForProcessIds(std::vector<boost::shared_ptr<QLCallTreeRootNode>>& nodes,
                                         const boost::unordered_set<QLProcessId>& ids,
                                         const QLCallTreeNode::SortPredicate& predicate, bool reverse) const;
    void getSortedRootNodesForSystemIds(std::vector<boost::shared_ptr<QLCallTreeRootNode>>& nodes,
                                        const boost::unordered_set<QLSystemId>& ids,
                                        const QLCallTreeNode::SortPredicate& predicate, bool reverse) const;

    // The "Profile - Tree" (or "Leaf") banner, then every thread's tree
    // under its banner, from the fewest samples up.
    void getDescription(std::ostream& os) const;
    // The "Systems and Processes" banner and one line per system, process
    // and thread with its sample count, from the fewest up. An
    // unregistered process or system is named "unknown" and its id.
    void getSummaryDescription(std::ostream& os) const;

private:
    friend class QLCallTreeNode;
    friend class QLCallTreeRootNode;
    class FrameKeyCache;
    class PendingIndex;
    class NodeArena;
    template <class T>
    class NodeAllocator;

    // A child node for this tree, cut from the tree's arena.
    boost::shared_ptr<QLCallTreeNode> makeNode();

    // uniqueCallFrame through the build's cache while the frames of a
    // store's trie are added (cacheSource_ their symbol source).
    uint64_t frameKey(const QLAbstractCallFrame* frame) const;
    void warnGranularity() const;

    Topology topology_;
    Granularity granularity_;
    // Kept alive by every node made from it as well.
    boost::shared_ptr<NodeArena> nodeArena_;
    boost::shared_ptr<QLCallTreeRootNode> rootNode_;
    boost::unordered_map<QLSystemId, boost::shared_ptr<QLCallTreeRootNode>> systemRootNodes_;
    boost::unordered_map<QLProcessId, boost::shared_ptr<QLCallTreeRootNode>> processRootNodes_;
    boost::unordered_map<QLThreadId, boost::shared_ptr<QLCallTreeRootNode>> threadRootNodes_;
    // Alive while the tree is built.
    std::unique_ptr<FrameKeyCache> keyCache_;
    bool cacheKeys_ = false;
    const void* cacheSource_ = nullptr;
    std::vector<const QLAbstractCallFrame*> scratchFrames_;
    mutable bool warnedGranularity_;
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLCallTree& tree);
// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLCallTree>& tree);

}  // namespace Quellora

#endif
