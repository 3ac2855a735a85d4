// The lines of a call tree's nodes (weights, depth marks, frame text) as the
// nodes' stream output gives them, made in a buffer of its own and written
// to the stream in large pieces: the many lines of a large tree then cost no
// formatted stream output per field, and each symbol's demangled name is
// worked out once rather than once a line, as is what a trie frame's line
// shows of its symbol and module at each address.
#ifndef QLPROFILE_QLCALLTREETEXTWRITER_H
#define QLPROFILE_QLCALLTREETEXTWRITER_H

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>

#include "QLOpenAddressTable.h"

namespace Quellora {

class QLAbstractCallFrame;
class QLCallTree;
class QLCallTreeNode;
class QLModule;
class QLSymbol;

class QLCallTreeTextWriter : private boost::noncopyable {
public:
    // Whether the stream is in the state the writer assumes: no format flag
    // but the defaults, precision 6, blank fill, no width pending and the
    // classic locale. Any other stream takes the nodes' own output.
    static bool handles(const std::ostream& os);

    QLCallTreeTextWriter(std::ostream& os, const QLCallTree& tree);
    // Writes what is still buffered.
    ~QLCallTreeTextWriter();

    // The node's line at depth (none at depth 0), then its children's, from
    // the smallest total weight up, equal totals by address; only the first
    // level of a bottom-up tree.
    void writeNested(const QLCallTreeNode& node, int depth);
    // Hands the buffered text to the stream.
    void flush();

private:
    struct Child {
        double total;
        uint64_t address;
        const QLCallTreeNode* node;
    };
    struct Name {
        boost::shared_ptr<QLSymbol> symbol;  // keeps the key's object alive
        std::string text;
    };
    // What a line shows of a trie frame's symbol and module, worked out once
    // for each symbol source and look-up address: a source answers the same
    // at one address every time, and the frames of a process's threads, of
    // a recursion's levels, of the callers of one function, stand at the
    // same addresses over and over.
    struct Resolved {
        bool showAddress;                    // no symbol, a scavenged one or one without a name
        const std::string* name;             // the demangled name, in names_; null without a symbol
        boost::shared_ptr<QLModule> module;  // null without one
    };
    // The place in resolved_ of a source and address; an unused slot has no
    // source (a frame without one is not kept here).
    struct ResolvedSlot {
        const void* source = nullptr;
        uint64_t address = 0;
        std::size_t at = 0;

        bool used() const { return source != nullptr; }
        bool sameKey(const ResolvedSlot& other) const { return source == other.source && address == other.address; }
        uint64_t hash() const {
            uint64_t h = address ^ (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(source)) * 0x9e3779b97f4a7c15ull);
            h ^= h >> 33;
            h *= 0xff51afd7ed558ccdull;
            h ^= h >> 33;
            return h;
        }
    };

    void writeLine(const QLCallTreeNode& node, int depth);
    void writeFrame(const QLCallTreeNode& node);
    // The node's children, sorted, in the list kept for depth.
    const std::vector<Child>& sortedChildren(const QLCallTreeNode& node, int depth);
    void appendWeight(double weight);
    void appendAddress(uint64_t address);
    const std::string& demangledName(const boost::shared_ptr<QLSymbol>& symbol);
    const Resolved& resolved(const QLAbstractCallFrame& frame, const void* source);

    std::ostream& os_;
    const QLCallTree& tree_;
    const bool showAddress_;
    const bool byLine_;
    const bool leafView_;
    std::string buffer_;
    std::vector<std::vector<Child>> childLists_;
    std::vector<boost::shared_ptr<QLCallTreeNode>> scratch_;
    boost::unordered_map<const QLSymbol*, Name> names_;
    QLOpenAddressTable<ResolvedSlot> resolvedIndex_;
    std::vector<Resolved> resolved_;
    std::ostringstream text_;
};

}  // namespace Quellora

#endif
