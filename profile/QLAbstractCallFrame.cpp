#include "QLAbstractCallFrame.h"

#include <ios>

#include "QLCore/QLFormat.h"
#include "QLModule.h"
#include "QLSection.h"
#include "QLSymbol.h"

namespace Quellora {

QLAbstractCallFrame::~QLAbstractCallFrame() = default;

void QLAbstractCallFrame::getDescription(std::ostream& os, bool showAddress, bool showSymbol, bool demangled,
                                         bool showSymbolSize, bool showVisibility, bool showType, bool showFile,
                                         bool showLine, bool showModule) const {
    QLRange<unsigned long> range;
    const boost::shared_ptr<QLSymbol> symbol = this->symbol(range);
    const std::ios_base::fmtflags flags = os.flags();

    if (showAddress || !symbol || symbol->visibility() == QLSymbol::QLSymbolVisibilityScavenged ||
        symbol->mangledName().empty()) {
        os.setf(std::ios_base::hex, std::ios_base::basefield);
        os.setf(std::ios_base::showbase);
        os << address() << " ";
        os.flags(flags);
    }
    if (showSymbol && symbol) os << (demangled ? symbol->demangledName() : symbol->mangledName()) << " ";
    if (showSymbolSize && symbol) os << "[" << FormatSizeBytes(range.length()) << "] ";
    if ((showVisibility || showType) && symbol) {
        os << "[";
        if (showVisibility) symbol->getVisibilityDescription(os);
        if (showVisibility && showType) os << ", ";
        if (showType) symbol->getTypeDescription(os);
        os << "]";
    }
    if (showFile || showLine) {
        int line = -1;
        const QLFileId& file = sourceLocation(line);
        os << " @";
        if (showFile && file.isValid()) os << file.path();
        if (showLine) os << ":" << line;
        os << " ";
    }
    if (showModule) {
        const boost::shared_ptr<QLModule> module = this->module();
        if (module) os << " [" << module->name() << "]";
    }
}

bool operator==(const QLAbstractCallFrame& a, const QLAbstractCallFrame& b) {
    return a.address() == b.address();
}

std::ostream& operator<<(std::ostream& os, const QLAbstractCallFrame& frame) {
    frame.getDescription(os, true, true, true, false, false, false, false, false, true);
    return os;
}

}  // namespace Quellora
