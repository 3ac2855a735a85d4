#include "QLProfile/QLCallFrame.h"

#include <cstdint>

#include "QLProfile/QLCallStack.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"

namespace Quellora {

QLCallFrame::QLCallFrame(const QLCallStack& stack, int index) : stack_(stack), index_(index) {}

QLCallFrame::~QLCallFrame() = default;

uint64_t QLCallFrame::address() const {
    return stack_.addresses()[static_cast<std::size_t>(index_)];
}

boost::shared_ptr<QLSymbol> QLCallFrame::symbol(QLRange<unsigned long>& range) const {
    // Through the virtual look-up, so that a tenure's default source applies.
    return symbolThrough(stack_.symbolSource(), range);
}

boost::shared_ptr<QLSection> QLCallFrame::section(QLRange<unsigned long>& range) const {
    return sectionThrough(stack_.symbolSource(), range);
}

boost::shared_ptr<QLModule> QLCallFrame::module() const {
    return moduleThrough(stack_.symbolSource());
}

const QLFileId& QLCallFrame::sourceLocation(int& line) const {
    return sourceLocationOfSymbol(line);
}

}  // namespace Quellora
