// The lines of a call tree's nodes (weights, depth marks, frame text) as the
// nodes' stream output gives them, made in a buffer of its own and written
// to the stream in large pieces: the many lines of a large tree then cost no
// formatted stream output per field, and each symbol's demangled name is
// worked out once rather than once a line.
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

namespace Quellora {

class QLCallTree;
class QLCallTreeNode;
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

    void writeLine(const QLCallTreeNode& node, int depth);
    void writeFrame(const QLCallTreeNode& node);
    // The node's children, sorted, in the list kept for depth.
    const std::vector<Child>& sortedChildren(const QLCallTreeNode& node, int depth);
    void appendWeight(double weight);
    void appendAddress(uint64_t address);
    const std::string& demangledName(const boost::shared_ptr<QLSymbol>& symbol);

    std::ostream& os_;
    const QLCallTree& tree_;
    const bool showAddress_;
    const bool byLine_;
    const bool leafView_;
    std::string buffer_;
    std::vector<std::vector<Child>> childLists_;
    std::vector<boost::shared_ptr<QLCallTreeNode>> scratch_;
    boost::unordered_map<const QLSymbol*, Name> names_;
    std::ostringstream text_;
};

}  // namespace Quellora

#endif
