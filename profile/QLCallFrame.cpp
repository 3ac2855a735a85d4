#include "QLProfile/QLCallFrame.h"

#include <cstdint>

#include "QLProfile/QLCallStack.h"
#include "QLProfile/QLSymbolSource.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"

namespace Quellora {

QLCallFrame::QLCallFrame(const QLCallStack& stack, int index) : stack_(stack), index_(index) {}

QLCallFrame::~QLCallFrame() = default;

uint64_t QLCallFrame::address() const { return stack_.addresses()[static_cast<std::size_t>(index_)]; }

uint64_t QLCallFrame::lookupAddress() const {
    const uint64_t address = this->address();
    if (exact_ < 0) {
        const QLSymbolSource* const source = stack_.symbolSource();
        if (!source) return address;  // nothing is looked up without one
        // The innermost frame is where the thread stopped. A frame just
        // outside a signal-return trampoline is where the signal interrupted
        // it; the trampoline's own address is its first instruction.
        exact_ = index_ <= 0 || address == 0 || isSignalTrampoline(source, address) ||
                 isSignalTrampoline(source, stack_.addresses()[static_cast<std::size_t>(index_ - 1)]);
    }
    return exact_ ? address : address - 1;
}

boost::shared_ptr<QLSymbol> QLCallFrame::symbol(QLRange<unsigned long>& range) const {
    // Through the virtual look-up, so that a tenure's default source applies.
    return symbolThrough(stack_.symbolSource(), range);
}

boost::shared_ptr<QLSection> QLCallFrame::section(QLRange<unsigned long>& range) const {
    return sectionThrough(stack_.symbolSource(), range);
}

boost::shared_ptr<QLModule> QLCallFrame::module() const { return moduleThrough(stack_.symbolSource()); }

const QLFileId& QLCallFrame::sourceLocation(int& line) const { return sourceLocationOfSymbol(line); }

}  // namespace Quellora
