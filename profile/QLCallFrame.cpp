#include "QLCallFrame.h"

#include <cstdint>

#include "QLCallStack.h"
#include "QLModule.h"
#include "QLSection.h"
#include "QLSourceLocationMap.h"
#include "QLSymbol.h"
#include "QLSymbolSource.h"

namespace Quellora {

QLCallFrame::QLCallFrame(const QLCallStack& stack, int index) : stack_(stack), index_(index) {}

QLCallFrame::~QLCallFrame() = default;

uint64_t QLCallFrame::address() const {
    return stack_.addresses()[static_cast<std::size_t>(index_)];
}

boost::shared_ptr<QLSymbol> QLCallFrame::symbol(QLRange<unsigned long>& range) const {
    // Through the virtual look-up, so that a tenure's default source applies.
    const QLSymbolSource* source = stack_.symbolSource();
    if (source) return source->symbolForCallFrame(*this, range);
    range.setValue(0, 0);
    return boost::shared_ptr<QLSymbol>();
}

boost::shared_ptr<QLSection> QLCallFrame::section(QLRange<unsigned long>& range) const {
    const QLSymbolSource* source = stack_.symbolSource();
    if (source) return source->sectionForCallFrame(*this, range);
    range.setValue(0, 0);
    return boost::shared_ptr<QLSection>();
}

boost::shared_ptr<QLModule> QLCallFrame::module() const {
    const QLSymbolSource* source = stack_.symbolSource();
    if (!source) return boost::shared_ptr<QLModule>();
    QLRange<unsigned long> range;
    const boost::shared_ptr<QLSection> section = source->sectionForCallFrame(*this, range);
    if (!section) return boost::shared_ptr<QLModule>();
    return QLModule::moduleWithId(section->sectionId().asModuleId());
}

const QLFileId& QLCallFrame::sourceLocation(int& line) const {
    QLRange<unsigned long> range;
    const boost::shared_ptr<QLSymbol> symbol = this->symbol(range);
    if (!symbol) {
        line = -1;
        return QLFileId::invalidFileId();
    }
    // The offset in the symbol, taken on the low 32 bits.
    const int offset = static_cast<int32_t>(static_cast<uint32_t>(address() - range.location()));
    const QLSourceLocationMap<int>& map = symbol->sourceLocationMap();
    // The first file, in file-id order, whose line table holds the offset.
    if (!map.containsValueForLocation(offset)) return QLFileId::invalidFileId();
    line = map.sourceLineAtOffset(offset);
    // The interned instance outlives the symbol whose map holds the key.
    return QLFileId::uniqueFileId(map.sourceFileAtOffset(offset));
}

}  // namespace Quellora
