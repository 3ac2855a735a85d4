/*
 * Answers symbol lookups for a kernel section by copying entries from its module's symbol map into
 * the section's own map. A lookup tries the section's map first and turns to the module on a miss;
 * a bulk load copies the entire module map. Both paths store through adoptSymbol while holding
 * lock_, and mapLock_ is taken after lock_, never before it.
 */
#include "QLProfile/QLKernelSectionLinux.h"

#include <mutex>
#include <shared_mutex>

#include "QLCore/QLException.h"
#include "QLProfile/QLKernelModuleLinux.h"

namespace Quellora {

QLKernelSectionLinux::QLKernelSectionLinux(const QLKernelModuleLinux& module, const QLSectionId& id,
                                           const std::string& name, const unsigned int& attributes,
                                           const QLRange<unsigned long>& addressRange,
                                           const QLRange<long>& fileOffsetRange)
    : QLSection(id, name, attributes, addressRange, fileOffsetRange), module_(module) {}

QLKernelSectionLinux::~QLKernelSectionLinux() = default;

boost::shared_ptr<QLSymbol> QLKernelSectionLinux::symbolAtSectionOffset(int offset, QLRange<int>& range,
                                                                        bool /*scavenge*/) const {
    {
        std::shared_lock<std::shared_mutex> read(mapLock_);
        const boost::shared_ptr<QLSymbol>& cached = symbolMap_.valueAndRangeForLocation(offset, range, true);
        // The return value is copied before the read lock is released. The lock must end with this
        // block, since adoptSymbol later takes mapLock_ exclusively and would deadlock against it.
        if (cached) return cached;
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    {
        // Another thread may have copied it meanwhile.
        std::shared_lock<std::shared_mutex> read(mapLock_);
        const boost::shared_ptr<QLSymbol>& cached = symbolMap_.valueAndRangeForLocation(offset, range, true);
        if (cached) return cached;
    }
    // The module's map is complete before any section is looked up in and
    // only read from then on.
    QLRange<int> found;
    // The offset is passed on unchanged, so section and module offsets count from the same origin.
    const boost::shared_ptr<QLSymbol> symbol = module_.symbolAtOffset(offset, found);
    if (symbol) {
        adoptSymbol(symbol, found);
        range = found;
        return symbol;
    }
    // A miss is not stored, so asking again for the same offset takes lock_ and searches the
    // module again.
    range.setValue(0, 0);
    return boost::shared_ptr<QLSymbol>();
}

void QLKernelSectionLinux::_loadDefinedSymbols() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const QLKernelModuleLinux::SymbolRangeMap& symbols = module_.symbolRangeMap();
    // Entries without a symbol are skipped. mapLock_ is taken per symbol, so cached lookups can
    // proceed between insertions.
    for (QLKernelModuleLinux::SymbolRangeMap::const_iterator it = symbols.begin(); it != symbols.end(); ++it)
        if (it.value()) adoptSymbol(it.value(), it.range());
}

void QLKernelSectionLinux::adoptSymbol(const boost::shared_ptr<QLSymbol>& symbol, const QLRange<int>& range) const {
    if (!QLSymbol::symbolWithId(symbol->symbolId())) {
        try {
            QLSymbol::registerSymbol(symbol);
        } catch (const QLException&) {
            // Registered by another object meanwhile: the module's symbol is
            // used all the same, as when the id was taken before.
        }
    }
    symbol->setSymbolOwner(&module_);
    // Locked only after the owner is set, so a reader finding the symbol here sees its owner.
    std::unique_lock<std::shared_mutex> write(mapLock_);
    symbolMap_.setValueForRange(symbol, range);
}

}  // namespace Quellora
