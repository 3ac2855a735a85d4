#include "QLProfile/QLCallTree.h"

#include <algorithm>
#include <cstddef>
#include <iomanip>
#include <limits>
#include <new>
#include <sstream>
#include <typeinfo>

#include "QLCore/QLBoostConfig.h"
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/make_shared.hpp>

#include "QLCore/Internal/QLHugePageAllocator.h"
#include "QLCore/QLFormat.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLSystem.h"
#include "QLProfile/QLAbstractCallFrame.h"
#include "QLProfile/QLAbstractCallStackTenure.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLThread.h"
#include "QLProfile/QLUniqueCallStackTenure.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSourceFile.h"
#include "QLSymbol/QLSymbol.h"
#include "QLCallTreeTextWriter.h"
#include "QLOpenAddressTable.h"

namespace Quellora {

// The keys a build has computed for the frames of a store that files each
// distinct stack once in a trie per thread: such a frame resolves through
// its trie's symbol source at its look-up address (its own for a leaf, the
// byte before for a caller's return address), so its key is one of (source,
// look-up address), and resolving costs a symbol lookup that the many frames
// of one function in many stacks need not repeat.
class QLCallTree::FrameKeyCache {
public:
    // The slot of (source, address): its key when found is true.
    uint64_t* find(const void* source, uint64_t address, bool& found) {
        Slot probe;
        probe.source = source;
        probe.address = address;
        return &table_.findOrAdd(probe, found).key;
    }

private:
    // An unused slot's source: no object lies at an odd address.
    static const void* empty() { return reinterpret_cast<const void*>(uintptr_t(1)); }

    struct Slot {
        const void* source = empty();
        uint64_t address = 0;
        uint64_t key = 0;

        bool used() const { return source != empty(); }
        bool sameKey(const Slot& other) const { return source == other.source && address == other.address; }
        // A mix of both.
        uint64_t hash() const {
            uint64_t h = address ^ (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(source)) * 0x9e3779b97f4a7c15ull);
            h ^= h >> 33;
            h *= 0xff51afd7ed558ccdull;
            h ^= h >> 33;
            return h;
        }
    };

    QLOpenAddressTable<Slot> table_;
};

// The distinct stacks a build has counted so far, each by (thread root,
// trie, leaf descriptor), to the place of its count. Counting a stack seen
// before allocates nothing.
class QLCallTree::PendingIndex {
public:
    // The place stored for the key: its value when found is true, else a new
    // entry whose value the caller sets.
    uint32_t& find(const void* root, const void* trie, int leaf, bool& found) {
        Slot probe;
        probe.root = root;
        probe.trie = trie;
        probe.leaf = leaf;
        return table_.findOrAdd(probe, found).at;
    }

    void clear() { table_.clear(); }

private:
    // An unused slot has no root: every stack counted has one.
    struct Slot {
        const void* root = nullptr;
        const void* trie = nullptr;
        uint32_t at = 0;
        int leaf = 0;

        bool used() const { return root != nullptr; }
        bool sameKey(const Slot& other) const { return root == other.root && trie == other.trie && leaf == other.leaf; }
        uint64_t hash() const {
            uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(root));
            h = h * 0x9e3779b97f4a7c15ull + static_cast<uint64_t>(reinterpret_cast<uintptr_t>(trie));
            h = h * 0x9e3779b97f4a7c15ull + static_cast<uint64_t>(static_cast<uint32_t>(leaf));
            h ^= h >> 33;
            h *= 0xff51afd7ed558ccdull;
            h ^= h >> 33;
            return h;
        }
    };

    QLOpenAddressTable<Slot> table_;
};

// The memory of the tree's nodes below its roots: cut in turn from blocks
// that double from 64 KiB, those of 2 MiB and more on huge pages (see
// QLHugePageAllocator), so that tens of thousands of nodes take a few page
// faults rather than one per 4 KiB. A node's memory is never reused: all of
// it goes at once with the last of the tree and the nodes it handed out. A
// tree is built on one thread, as its nodes are, so the arena takes no lock.
class QLCallTree::NodeArena : private boost::noncopyable {
public:
    NodeArena() : next_(nullptr), end_(nullptr) {}
    ~NodeArena() {
        for (const Block& block : blocks_) QLHugePageAllocator<char>().deallocate(block.first, block.second);
    }

    void* allocate(std::size_t bytes) {
        const std::size_t alignment = alignof(std::max_align_t);
        bytes = (bytes + alignment - 1) & ~(alignment - 1);
        if (bytes > static_cast<std::size_t>(end_ - next_)) grow(bytes);
        void* const at = next_;
        next_ += bytes;
        return at;
    }

private:
    typedef std::pair<char*, std::size_t> Block;
    static constexpr std::size_t kFirstBlock = std::size_t(64) << 10;
    static constexpr std::size_t kLargestBlock = std::size_t(32) << 20;

    void grow(std::size_t bytes) {
        std::size_t size = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().second * 2, kLargestBlock);
        if (size < bytes) size = bytes;
        char* const block = QLHugePageAllocator<char>().allocate(size);
        try {
            blocks_.emplace_back(block, size);
        } catch (...) {
            QLHugePageAllocator<char>().deallocate(block, size);
            throw;
        }
        next_ = block;
        end_ = block + size;
    }

    std::vector<Block> blocks_;
    char* next_;
    char* end_;
};

// Hands out arena memory and gives none back; each copy keeps the arena.
template <class T>
class QLCallTree::NodeAllocator {
public:
    typedef T value_type;

    explicit NodeAllocator(const boost::shared_ptr<NodeArena>& arena) : arena_(arena) {}
    template <class U>
    NodeAllocator(const NodeAllocator<U>& other) : arena_(other.arena_) {}

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(arena_->allocate(count * sizeof(T)));
    }
    void deallocate(T*, std::size_t) noexcept {}

    template <class U>
    bool operator==(const NodeAllocator<U>& other) const {
        return arena_ == other.arena_;
    }
    template <class U>
    bool operator!=(const NodeAllocator<U>& other) const {
        return arena_ != other.arena_;
    }

private:
    template <class U>
    friend class NodeAllocator;
    boost::shared_ptr<NodeArena> arena_;
};

boost::shared_ptr<QLCallTreeNode> QLCallTree::makeNode() {
    return boost::allocate_shared<QLCallTreeNode>(NodeAllocator<QLCallTreeNode>(nodeArena_), *this);
}

namespace {

const char* const kTopologyTexts[] = {"tree", "leaf"};
const char* const kGranularityTexts[] = {"address", "symbol", "module", "file", "line"};

uint64_t identity(const void* object) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)); }

std::string normalized(const std::string& text) {
    std::string copy(text);
    boost::algorithm::to_lower(copy);
    boost::algorithm::trim(copy);
    return copy;
}

template <class Id>
std::string unknownName(const Id& id) {
    std::ostringstream os;
    os << "unknown " << id;
    return os.str();
}

std::string processName(const QLProcessId& id) {
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithId(id, false, false);
    return process ? process->name() : unknownName(id);
}

std::string systemName(const QLSystemId& id) {
    const boost::shared_ptr<QLSystem> system = QLSystem::systemWithId(id);
    return system ? system->name() : unknownName(id);
}

template <class Id>
boost::shared_ptr<QLCallTreeRootNode> lookUp(
    const boost::unordered_map<Id, boost::shared_ptr<QLCallTreeRootNode>>& nodes, const Id& id) {
    auto found = nodes.find(id);
    return found == nodes.end() ? boost::shared_ptr<QLCallTreeRootNode>() : found->second;
}

template <class Id>
void keysOf(const boost::unordered_map<Id, boost::shared_ptr<QLCallTreeRootNode>>& nodes,
            boost::unordered_set<Id>& ids) {
    ids.clear();
    for (const auto& entry : nodes) ids.insert(entry.first);
}

template <class Id>
void sortedNodes(const boost::unordered_map<Id, boost::shared_ptr<QLCallTreeRootNode>>& map,
                 std::vector<boost::shared_ptr<QLCallTreeRootNode>>& nodes, const boost::unordered_set<Id>& ids,
                 const QLCallTreeNode::SortPredicate& predicate, bool reverse) {
    nodes.clear();
    for (const Id& id : ids) {
        auto found = map.find(id);
        if (found != map.end()) nodes.push_back(found->second);
    }
    QLCallTreeRootNode::sortCallTreeRootNodes(nodes, predicate, reverse);
}

}  // namespace

QLCallTree::QLCallTree(const std::vector<boost::shared_ptr<QLAbstractCallStackTenure>>& tenures, Topology topology,
                       Granularity granularity)
    : topology_(topology),
      granularity_(granularity),
      nodeArena_(new NodeArena),
      systemRootNodes_(11),
      processRootNodes_(11),
      threadRootNodes_(11),
      keyCache_(new FrameKeyCache),
      warnedGranularity_(false) {
    rootNode_.reset(new QLCallTreeRootNode(*this));
    const bool walks = topology == TopologyTree || topology == TopologyLeaf;
    if (!walks) QL_LOG_WARNING("unsupported topology: " << static_cast<int32_t>(topology));
    // Samples of a store that files each distinct stack once (and names it
    // by its trie and leaf) are counted per distinct stack and added once
    // with their count, in the order their stacks first came: every node
    // then gets the weights, the template frame and the place among its
    // siblings that adding the samples one by one gives it. Other samples
    // are added one by one, after the stacks counted before them.
    struct Pending {
        QLCallTreeRootNode* root;
        const QLUniqueCallStackTenure* tenure;
        double count;
    };
    std::vector<Pending> pending;
    PendingIndex pendingIndex;
    // Only the frames of a store's tries are worth keeping keys for; other
    // stores make new frames for every sample.
    auto flush = [&] {
        cacheKeys_ = true;
        for (const Pending& p : pending) {
            cacheSource_ = p.tenure->symbolSource();
            p.tenure->getFrames(scratchFrames_);
            p.root->addStackFrames(scratchFrames_, p.count);
        }
        cacheKeys_ = false;
        pending.clear();
        pendingIndex.clear();
    };
    // Samples come thread by thread in runs, so the last thread's root is
    // tried before the map.
    const QLThreadId* lastThread = nullptr;
    QLCallTreeRootNode* lastRoot = nullptr;
    for (const boost::shared_ptr<QLAbstractCallStackTenure>& tenure : tenures) {
        if (!tenure) continue;
        const QLThreadId& threadId = tenure->context().threadId();
        if (&threadId != lastThread) {
            boost::shared_ptr<QLCallTreeRootNode>& threadRoot = threadRootNodes_[threadId];
            if (!threadRoot) {
                threadRoot.reset(new QLCallTreeRootNode(*this, threadId));
                const QLProcessId& processId = threadId.asProcessId();
                boost::shared_ptr<QLCallTreeRootNode>& processRoot = processRootNodes_[processId];
                if (!processRoot) processRoot.reset(new QLCallTreeRootNode(*this, processId));
                processRoot->addSubsetRootNode(threadRoot);
                const QLSystemId& systemId = processId.asSystemId();
                boost::shared_ptr<QLCallTreeRootNode>& systemRoot = systemRootNodes_[systemId];
                if (!systemRoot) systemRoot.reset(new QLCallTreeRootNode(*this, systemId));
                systemRoot->addSubsetRootNode(threadRoot);
                rootNode_->addSubsetRootNode(threadRoot);
            }
            lastThread = &threadId;
            lastRoot = threadRoot.get();
        }
        if (!walks) continue;
        const QLUniqueCallStackTenure* unique = dynamic_cast<const QLUniqueCallStackTenure*>(tenure.get());
        if (unique && unique->frameArchiver()) {
            // Places are 32-bit: a full list is added before it overflows.
            if (pending.size() == std::numeric_limits<uint32_t>::max()) flush();
            bool found = false;
            uint32_t& at = pendingIndex.find(lastRoot, unique->frameArchiver(), unique->frameDescriptor(), found);
            if (found) {
                pending[at].count += 1.0;
            } else {
                at = static_cast<uint32_t>(pending.size());
                pending.push_back(Pending{lastRoot, unique, 1.0});
            }
            continue;
        }
        flush();
        tenure->getFrames(scratchFrames_);
        lastRoot->addStackFrames(scratchFrames_, 1.0);
    }
    flush();
    keyCache_.reset();
    cacheKeys_ = false;
    scratchFrames_ = std::vector<const QLAbstractCallFrame*>();
}

QLCallTree::~QLCallTree() = default;

void QLCallTree::warnGranularity() const {
    if (warnedGranularity_) return;
    warnedGranularity_ = true;
    QL_LOG_WARNING("unsupported granularity: " << static_cast<int32_t>(granularity_));
}

uint64_t QLCallTree::uniqueCallFrame(const QLAbstractCallFrame* frame) const {
    if (!frame) return 0;
    switch (granularity_) {
        case GranularityAddress: return frame->address();
        case GranularitySymbol: {
            QLRange<unsigned long> range;
            const boost::shared_ptr<QLSymbol> symbol = frame->symbol(range);
            return symbol ? identity(symbol.get()) : frame->address();
        }
        case GranularityModule: return identity(frame->module().get());
        case GranularityFile:
        case GranularityLine: {
            int line = -1;
            const QLFileId& file = frame->sourceLocation(line);
            if (!file.isValid()) return 0;
            const uint64_t source = identity(QLSourceFile::sourceFileWithId(file).get());
            if (granularity_ == GranularityFile) return source;
            return (source << 16) | static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(line)));
        }
        default: warnGranularity(); return 0;
    }
}

uint64_t QLCallTree::frameKey(const QLAbstractCallFrame* frame) const {
    if (!keyCache_ || !cacheKeys_) return uniqueCallFrame(frame);
    bool found = false;
    uint64_t* key = keyCache_->find(cacheSource_, frame->lookupAddress(), found);
    if (!found) *key = uniqueCallFrame(frame);
    return *key;
}

std::string QLCallTree::topologyToString(Topology topology) {
    return topology >= TopologyTree && topology <= TopologyLeaf ? kTopologyTexts[topology] : "unknown";
}

std::string QLCallTree::granularityToString(Granularity granularity) {
    return granularity >= GranularityAddress && granularity <= GranularityLine ? kGranularityTexts[granularity]
                                                                               : "unknown";
}

QLCallTree::Topology QLCallTree::topologyFromString(const std::string& text) {
    const std::string word = normalized(text);
    for (int i = TopologyTree; i <= TopologyLeaf; ++i)
        if (word == kTopologyTexts[i]) return static_cast<Topology>(i);
    return TopologyUnknown;
}

QLCallTree::Granularity QLCallTree::granularityFromString(const std::string& text) {
    const std::string word = normalized(text);
    for (int i = GranularityAddress; i <= GranularityLine; ++i)
        if (word == kGranularityTexts[i]) return static_cast<Granularity>(i);
    return GranularityUnknown;
}

boost::shared_ptr<QLCallTreeRootNode> QLCallTree::rootNodeForThreadId(const QLThreadId& id) const {
    return lookUp(threadRootNodes_, id);
}

boost::shared_ptr<QLCallTreeRootNode> QLCallTree::rootNodeForProcessId(const QLProcessId& id) const {
    return lookUp(processRootNodes_, id);
}

boost::shared_ptr<QLCallTreeRootNode> QLCallTree::rootNodeForSystemId(const QLSystemId& id) const {
    return lookUp(systemRootNodes_, id);
}

void QLCallTree::getThreadIds(boost::unordered_set<QLThreadId>& ids) const { keysOf(threadRootNodes_, ids); }

void QLCallTree::getProcessIds(boost::unordered_set<QLProcessId>& ids) const { keysOf(processRootNodes_, ids); }

void QLCallTree::getSystemIds(boost::unordered_set<QLSystemId>& ids) const { keysOf(systemRootNodes_, ids); }

void QLCallTree::getThreadIdsForProcessId(boost::unordered_set<QLThreadId>& ids, const QLProcessId& processId) const {
    ids.clear();
    for (const auto& entry : threadRootNodes_)
        if (entry.first.asProcessId() == processId) ids.insert(entry.first);
}

void QLCallTree::getProcessIdsForSystemId(boost::unordered_set<QLProcessId>& ids, const QLSystemId& systemId) const {
    ids.clear();
    for (const auto& entry : processRootNodes_)
        if (entry.first.asSystemId() == systemId) ids.insert(entry.first);
}

void QLCallTree::getSortedRootNodesForThreadIds(std::vector<boost::shared_ptr<QLCallTreeRootNode>>& nodes,
                                                const boost::unordered_set<QLThreadId>& ids,
                                                const QLCallTreeNode::SortPredicate& predicate, bool reverse) const {
    sortedNodes(threadRootNodes_, nodes, ids, predicate, reverse);
}

void QLCallTree::getSortedRootNodesForProcessIds(std::vector<boost::shared_ptr<QLCallTreeRootNode>>& nodes,
                                                 const boost::unordered_set<QLProcessId>& ids,
                                                 const QLCallTreeNode::SortPredicate& predicate, bool reverse) const {
    sortedNodes(processRootNodes_, nodes, ids, predicate, reverse);
}

void QLCallTree::getSortedRootNodesForSystemIds(std::vector<boost::shared_ptr<QLCallTreeRootNode>>& nodes,
                                                const boost::unordered_set<QLSystemId>& ids,
                                                const QLCallTreeNode::SortPredicate& predicate, bool reverse) const {
    sortedNodes(systemRootNodes_, nodes, ids, predicate, reverse);
}

void QLCallTree::getDescription(std::ostream& os) const {
    const std::string view = topology_ == TopologyTree ? "Tree" : "Leaf";
    os << FormatHeader("Profile - " + view, '=');
    boost::unordered_set<QLThreadId> ids;
    getThreadIds(ids);
    std::vector<boost::shared_ptr<QLCallTreeRootNode>> nodes;
    getSortedRootNodesForThreadIds(nodes, ids, QLCallTreeNode::SortPredicateTotalWeight, false);
    // The threads' trees written as each root's own description writes them,
    // by one writer, which then resolves each frame's text once for all.
    std::unique_ptr<QLCallTreeTextWriter> writer;
    if (QLCallTreeTextWriter::handles(os)) writer.reset(new QLCallTreeTextWriter(os, *this));
    for (const boost::shared_ptr<QLCallTreeRootNode>& node : nodes) {
        std::ostringstream weight;
        weight << node->totalWeight();
        std::ostringstream title;
        title << "|" << std::setw(6) << "Total"
              << "|" << std::setw(6) << "Self"
              << "| " << processName(node->threadId().asProcessId()) << " - Thread ["
              << node->threadId().nativeIdentifier() << "]"
              << " - " << weight.str() << " samples - " << view << " view";
        os << FormatHeader(title.str(), '-');
        if (writer && typeid(*node) == typeid(QLCallTreeRootNode)) {
            writer->writeNested(*node, 0);
            writer->flush();
        } else {
            node->getDescription(os);
        }
    }
}

void QLCallTree::getSummaryDescription(std::ostream& os) const {
    os << FormatHeader("Systems and Processes", '=');
    const std::ios_base::fmtflags flags = os.flags();
    os << std::right;
    boost::unordered_set<QLSystemId> systemIds;
    getSystemIds(systemIds);
    std::vector<boost::shared_ptr<QLCallTreeRootNode>> systems;
    getSortedRootNodesForSystemIds(systems, systemIds, QLCallTreeNode::SortPredicateTotalWeight, false);
    for (const boost::shared_ptr<QLCallTreeRootNode>& system : systems) {
        os << std::setw(7) << system->totalWeight() << " " << systemName(system->systemId()) << " ["
           << system->systemId() << "]\n";
        boost::unordered_set<QLProcessId> processIds;
        getProcessIdsForSystemId(processIds, system->systemId());
        std::vector<boost::shared_ptr<QLCallTreeRootNode>> processes;
        getSortedRootNodesForProcessIds(processes, processIds, QLCallTreeNode::SortPredicateTotalWeight, false);
        for (const boost::shared_ptr<QLCallTreeRootNode>& process : processes) {
            os << "  " << std::setw(7) << process->totalWeight() << " " << processName(process->processId()) << " ["
               << process->processId().nativeIdentifier() << "]\n";
            boost::unordered_set<QLThreadId> threadIds;
            getThreadIdsForProcessId(threadIds, process->processId());
            std::vector<boost::shared_ptr<QLCallTreeRootNode>> threads;
            getSortedRootNodesForThreadIds(threads, threadIds, QLCallTreeNode::SortPredicateTotalWeight, false);
            for (const boost::shared_ptr<QLCallTreeRootNode>& thread : threads) {
                os << "    " << std::setw(7) << thread->totalWeight();
                const boost::shared_ptr<QLThread> registered = QLThread::threadWithId(thread->threadId(), false, false);
                if (registered) os << " " << registered->name() << " [" << thread->threadId().nativeIdentifier() << "]";
                os << "\n";
            }
        }
    }
    os << "\n";
    os.flags(flags);
}

std::ostream& operator<<(std::ostream& os, const QLCallTree& tree) {
    tree.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLCallTree>& tree) {
    if (tree) tree->getDescription(os);
    return os;
}

}  // namespace Quellora
