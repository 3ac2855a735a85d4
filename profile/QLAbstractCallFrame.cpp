#include "QLProfile/QLAbstractCallFrame.h"

#include <ios>

#include "QLCore/QLFormat.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSourceLocationMap.h"
#include "QLSymbol/QLSymbol.h"
#include "QLProfile/QLSymbolSource.h"

namespace Quellora {

namespace {

// A frame that stands for another at the address it is looked up at; only
// its address is ever asked.
class LookupFrame : public QLAbstractCallFrame {
public:
    explicit LookupFrame(uint64_t address) : address_(address) {}
    uint64_t address() const override { return address_; }
    boost::shared_ptr<QLSymbol> symbol(QLRange<unsigned long>& range) const override {
        range.setValue(0, 0);
        return boost::shared_ptr<QLSymbol>();
    }
    boost::shared_ptr<QLSection> section(QLRange<unsigned long>& range) const override {
        range.setValue(0, 0);
        return boost::shared_ptr<QLSection>();
    }
    boost::shared_ptr<QLModule> module() const override { return boost::shared_ptr<QLModule>(); }
    const QLFileId& sourceLocation(int& line) const override {
        line = -1;
        return QLFileId::invalidFileId();
    }

private:
    const uint64_t address_;
};

// The frame to hand the symbol source: the frame itself when it is looked
// up at its own address, else a stand-in at the address looked up.
template <class Resolve>
auto resolveAt(const QLAbstractCallFrame& frame, uint64_t lookupAddress, Resolve resolve) {
    if (lookupAddress == frame.address()) return resolve(frame);
    return resolve(LookupFrame(lookupAddress));
}

}  // namespace

QLAbstractCallFrame::~QLAbstractCallFrame() = default;

// Frames that hold return addresses override this, as QLCallFrame does with the byte before: a
// call can be the last instruction of its function, and the address after it would then fall in
// the next one.
uint64_t QLAbstractCallFrame::lookupAddress() const { return address(); }

// Looks the address up exactly as given, because LookupFrame keeps the base lookupAddress().
// QLCallFrame::lookupAddress() calls this to decide on its own adjustment, so asking through that
// frame instead would recurse.
bool QLAbstractCallFrame::isSignalTrampoline(const QLSymbolSource* source, uint64_t address) {
    if (!source) return false;
    QLRange<unsigned long> range;
    const boost::shared_ptr<QLSymbol> symbol = source->symbolForCallFrame(LookupFrame(address), range);
    if (!symbol) return false;
    // The C library's x86-64 restorer and the vDSO's 32-bit ones.
    const std::string& name = symbol->mangledName();
    return name == "__restore_rt" || name == "__kernel_rt_sigreturn" || name == "__kernel_sigreturn";
}

boost::shared_ptr<QLSymbol> QLAbstractCallFrame::symbolThrough(const QLSymbolSource* source,
                                                               QLRange<unsigned long>& range) const {
    if (source)
        return resolveAt(*this, lookupAddress(),
                         [&](const QLAbstractCallFrame& frame) { return source->symbolForCallFrame(frame, range); });
    // The range is cleared too, so that a caller reusing one range object does not read the result
    // of an earlier look-up.
    range.setValue(0, 0);
    return boost::shared_ptr<QLSymbol>();
}

boost::shared_ptr<QLSection> QLAbstractCallFrame::sectionThrough(const QLSymbolSource* source,
                                                                 QLRange<unsigned long>& range) const {
    if (source)
        return resolveAt(*this, lookupAddress(),
                         [&](const QLAbstractCallFrame& frame) { return source->sectionForCallFrame(frame, range); });
    range.setValue(0, 0);
    return boost::shared_ptr<QLSection>();
}

boost::shared_ptr<QLModule> QLAbstractCallFrame::moduleThrough(const QLSymbolSource* source) const {
    if (!source) return boost::shared_ptr<QLModule>();
    QLRange<unsigned long> range;
    // The module comes from the identifier of the section that holds the look-up address; an
    // address in no known section therefore has no module. The range is needed only to make the
    // call.
    const boost::shared_ptr<QLSection> section =
        resolveAt(*this, lookupAddress(),
                  [&](const QLAbstractCallFrame& frame) { return source->sectionForCallFrame(frame, range); });
    if (!section) return boost::shared_ptr<QLModule>();
    return QLModule::moduleWithId(section->sectionId().asModuleId());
}

const QLFileId& QLAbstractCallFrame::sourceLocationOfSymbol(int& line) const {
    QLRange<unsigned long> range;
    // The call also fills range, whose location is the base of the offset below. It needs "this->"
    // because the local variable of the same name already hides the method here.
    const boost::shared_ptr<QLSymbol> symbol = this->symbol(range);
    if (!symbol) {
        line = -1;
        return QLFileId::invalidFileId();
    }
    // The offset in the symbol, taken on the low 32 bits.
    const int offset = static_cast<int32_t>(static_cast<uint32_t>(lookupAddress() - range.location()));
    // For a symbol at 0x401000 and a look-up address of 0x401014 the map is asked about offset 20.
    // When it has no entry, line keeps the value the caller gave it, so callers should set it
    // beforehand.
    const QLSourceLocationMap<int>& map = symbol->sourceLocationMap();
    // The first file, in file-id order, whose line table holds the offset.
    if (!map.containsValueForLocation(offset)) return QLFileId::invalidFileId();
    line = map.sourceLineAtOffset(offset);
    // The interned instance outlives the symbol whose map holds the key.
    return QLFileId::uniqueFileId(map.sourceFileAtOffset(offset));
}

void QLAbstractCallFrame::getDescription(std::ostream& os, bool showAddress, bool showSymbol, bool demangled,
                                         bool showSymbolSize, bool showVisibility, bool showType, bool showFile,
                                         bool showLine, bool showModule) const {
    QLRange<unsigned long> range;
    const boost::shared_ptr<QLSymbol> symbol = this->symbol(range);
    // Hex and showbase stay set on a stream until changed, so the flags are restored after the
    // address; otherwise the line number further down would print in hex as well.
    const std::ios_base::fmtflags flags = os.flags();

    // The address is printed even when not asked for if there is no usable name, so that the frame
    // can still be told apart in the output.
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
        // Stays -1 when no symbol or line is found, and is then printed as ":-1" if lines are
        // shown.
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

// Only addresses count: frames of different processes or stacks are equal when their addresses
// are.
bool operator==(const QLAbstractCallFrame& a, const QLAbstractCallFrame& b) { return a.address() == b.address(); }

std::ostream& operator<<(std::ostream& os, const QLAbstractCallFrame& frame) {
    // The flags follow the parameter order: address, symbol and demangled name on; size,
    // visibility, type, file and line off; module on.
    frame.getDescription(os, true, true, true, false, false, false, false, false, true);
    return os;
}

}  // namespace Quellora
