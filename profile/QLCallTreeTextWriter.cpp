#include "QLCallTreeTextWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <locale>
#include <typeinfo>

#include "QLProfile/QLAbstractCallFrame.h"
#include "QLProfile/QLCallFrame.h"
#include "QLProfile/QLCallTree.h"
#include "QLProfile/QLCallTreeNode.h"
#include "QLProfile/QLCallTreeRootNode.h"
#include "QLProfile/QLUniqueCallFrame.h"
#include "QLProfile/QLUniqueCallFrameView.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSymbol.h"

namespace Quellora {

namespace {

// Buffered text goes to the stream once it is this long.
const std::size_t kFlushAt = std::size_t(64) << 10;

// The width of the weight fields.
const int kWeightWidth = 7;

// Frames whose text is the one QLAbstractCallFrame::getDescription makes.
bool describedByBase(const QLAbstractCallFrame& frame) {
    const std::type_info& type = typeid(frame);
    return type == typeid(QLUniqueCallFrame) || type == typeid(QLCallFrame) || type == typeid(QLUniqueCallFrameView);
}

}  // namespace

bool QLCallTreeTextWriter::handles(const std::ostream& os) {
    return os.flags() == (std::ios_base::dec | std::ios_base::skipws) && os.precision() == 6 && os.width() == 0 &&
           os.fill() == ' ' && os.getloc() == std::locale::classic();
}

QLCallTreeTextWriter::QLCallTreeTextWriter(std::ostream& os, const QLCallTree& tree)
    : os_(os),
      tree_(tree),
      showAddress_(tree.granularity() == QLCallTree::GranularityAddress),
      byLine_(tree.granularity() == QLCallTree::GranularityLine),
      leafView_(tree.topology() == QLCallTree::TopologyLeaf) {
    buffer_.reserve(kFlushAt + 4096);
    text_.imbue(os.getloc());
}

QLCallTreeTextWriter::~QLCallTreeTextWriter() {
    try {
        flush();
    } catch (...) {
        // A stream that throws has reported its state to whoever set it to.
    }
}

void QLCallTreeTextWriter::flush() {
    if (buffer_.empty()) return;
    os_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

void QLCallTreeTextWriter::writeNested(const QLCallTreeNode& node, int depth) {
    if (depth > 0) writeLine(node, depth);
    if (leafView_ && depth == 1) return;
    // The list of this depth is reused by every node at it, so it is walked
    // by index: the deeper calls below leave it alone.
    const std::size_t count = sortedChildren(node, depth).size();
    for (std::size_t i = 0; i < count; ++i) writeNested(*childLists_[std::size_t(depth)][i].node, depth + 1);
}

void QLCallTreeTextWriter::writeLine(const QLCallTreeNode& node, int depth) {
    appendWeight(node.totalWeight());
    appendWeight(node.selfWeight());
    buffer_ += ' ';
    // The depth marks, "| " a level, in one piece up to a depth of many
    // levels: a deep stack's lines would otherwise take an append a level.
    static const std::string marks = [] {
        std::string text;
        for (int level = 0; level < 256; ++level) text += "| ";
        return text;
    }();
    std::size_t levels = depth > 1 ? std::size_t(depth - 1) : 0;
    for (; levels > 256; levels -= 256) buffer_ += marks;
    buffer_.append(marks, 0, 2 * levels);
    buffer_ += node.hasChildren() ? "+ " : "- ";
    writeFrame(node);
    buffer_ += '\n';
    if (buffer_.size() >= kFlushAt) flush();
}

void QLCallTreeTextWriter::writeFrame(const QLCallTreeNode& node) {
    const QLAbstractCallFrame* const frame = node.templateCallFrame_;
    if (typeid(node) != typeid(QLCallTreeNode) || !frame || byLine_ || !describedByBase(*frame)) {
        text_.str(std::string());
        node.getDescription(text_);
        buffer_ += text_.str();
        return;
    }
    // QLAbstractCallFrame::getDescription with the address as the tree asks,
    // the demangled name and the module.
    QLRange<unsigned long> range;
    const boost::shared_ptr<QLSymbol> symbol = frame->symbol(range);
    if (showAddress_ || !symbol || symbol->visibility() == QLSymbol::QLSymbolVisibilityScavenged ||
        symbol->mangledName().empty()) {
        appendAddress(frame->address());
        buffer_ += ' ';
    }
    if (symbol) {
        buffer_ += demangledName(symbol);
        buffer_ += ' ';
    }
    const boost::shared_ptr<QLModule> module = frame->module();
    if (module) {
        buffer_ += " [";
        buffer_ += module->name();
        buffer_ += ']';
    }
}

const std::vector<QLCallTreeTextWriter::Child>& QLCallTreeTextWriter::sortedChildren(const QLCallTreeNode& node,
                                                                                     int depth) {
    if (childLists_.size() <= std::size_t(depth)) childLists_.resize(std::size_t(depth) + 1);
    std::vector<Child>& children = childLists_[std::size_t(depth)];
    children.clear();
    const std::type_info& type = typeid(node);
    if (type == typeid(QLCallTreeNode) || type == typeid(QLCallTreeRootNode)) {
        // A root's own children once its subsets are merged in, as its
        // getSortedChildren takes them. A stable sort by address and then
        // one by total weight put the children in the order of (total,
        // address, order they came in).
        if (type == typeid(QLCallTreeRootNode)) static_cast<const QLCallTreeRootNode&>(node)._mergeSubNodes();
        for (const auto& child : node.children_)
            children.push_back(Child{child.second->totalWeight(), child.second->address(), child.second.get()});
        std::stable_sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
            if (a.total < b.total) return true;
            if (b.total < a.total) return false;
            return a.address < b.address;
        });
        return children;
    }
    node.getSortedChildren(scratch_, QLCallTreeNode::SortPredicateAddress, false);
    QLCallTreeNode::sortCallTreeNodes(scratch_, QLCallTreeNode::SortPredicateTotalWeight, false);
    for (const auto& child : scratch_) children.push_back(Child{0.0, 0, child.get()});
    // The nodes stay alive in their parent; the list holds them meanwhile.
    return children;
}

void QLCallTreeTextWriter::appendWeight(double weight) {
    char text[64];
    int length;
    // A whole count below 10^6 is its digits under the default precision;
    // anything else goes as the stream's %g would.
    if (weight >= 0.0 && weight < 1e6 && !std::signbit(weight) && weight == std::floor(weight)) {
        uint32_t value = static_cast<uint32_t>(weight);
        char digits[16];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        length = 0;
        while (count > 0) text[length++] = digits[--count];
    } else {
        length = std::snprintf(text, sizeof text, "%.*g", 6, weight);
        if (length < 0 || length >= static_cast<int>(sizeof text)) length = 0;
    }
    if (length < kWeightWidth) buffer_.append(std::size_t(kWeightWidth - length), ' ');
    buffer_.append(text, std::size_t(length));
}

void QLCallTreeTextWriter::appendAddress(uint64_t address) {
    // Hexadecimal with the base shown, which the stream leaves off zero.
    if (address == 0) {
        buffer_ += '0';
        return;
    }
    char text[24];
    int at = sizeof text;
    while (address != 0) {
        text[--at] = "0123456789abcdef"[address & 0xf];
        address >>= 4;
    }
    text[--at] = 'x';
    text[--at] = '0';
    buffer_.append(text + at, sizeof text - std::size_t(at));
}

const std::string& QLCallTreeTextWriter::demangledName(const boost::shared_ptr<QLSymbol>& symbol) {
    Name& name = names_[symbol.get()];
    if (!name.symbol) {
        name.symbol = symbol;
        name.text = symbol->demangledName();
    }
    return name.text;
}

}  // namespace Quellora
