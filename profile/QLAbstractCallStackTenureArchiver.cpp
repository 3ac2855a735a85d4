/*
 * Gathers the identifiers that the call stack samples in samples_ refer to, in two passes: one
 * over their contexts, then one over their call frames, which reports modules through a hook.
 */
#include "QLProfile/QLAbstractCallStackTenureArchiver.h"

#include "QLIdentifierGathering.h"

namespace Quellora {

QLAbstractCallStackTenureArchiver::QLAbstractCallStackTenureArchiver() = default;

QLAbstractCallStackTenureArchiver::~QLAbstractCallStackTenureArchiver() = default;

void QLAbstractCallStackTenureArchiver::getIdentifiers(SystemIdSet& systems, ProcessIdSet& processes,
                                                       ThreadIdSet& threads, ContextSet& contexts, ModuleIdSet& modules,
                                                       SectionIdSet& sections, SymbolIdSet& symbols,
                                                       FileIdSet& files) const {
    // The last argument is true here, while the archivers for system calls and thread tenures pass
    // false, so this line cannot simply be shared with them.
    QLIdentifierGathering::addSampleContextIdentifiers(samples_, systems, processes, threads, contexts, true);
    _getCallFrameIdentifiers(modules, sections, symbols, files);
}

void QLAbstractCallStackTenureArchiver::_getModuleIdentifiers(const QLModuleId& module, ModuleIdSet& modules,
                                                              SectionIdSet& sections) const {
    QLIdentifierGathering::addModuleIdentifiers(module, modules, sections);
}

void QLAbstractCallStackTenureArchiver::_getCallFrameIdentifiers(ModuleIdSet& modules, SectionIdSet& sections,
                                                                 SymbolIdSet& symbols, FileIdSet& files) const {
    // The frame helper takes no module or section set, so the hook carries both by reference; it
    // must not be kept beyond this call.
    const QLIdentifierGathering::ModuleHook hook = [&](const QLModuleId& module) {
        _getModuleIdentifiers(module, modules, sections);
    };
    QLIdentifierGathering::addSampleCallFrameIdentifiers(samples_, symbols, files, hook);
}

}  // namespace Quellora
