/*
 * Gathers the identifiers that system call samples refer to: those of their contexts first, then
 * the symbols, files, modules and sections reached through their call frames.
 */
#include "QLProfile/QLAbstractSystemCallTenureArchiver.h"

#include "QLIdentifierGathering.h"

namespace Quellora {

QLAbstractSystemCallTenureArchiver::QLAbstractSystemCallTenureArchiver() = default;

QLAbstractSystemCallTenureArchiver::~QLAbstractSystemCallTenureArchiver() = default;

void QLAbstractSystemCallTenureArchiver::getIdentifiers(SystemIdSet& systems, ProcessIdSet& processes,
                                                        ThreadIdSet& threads, ContextSet& contexts,
                                                        ModuleIdSet& modules, SectionIdSet& sections,
                                                        SymbolIdSet& symbols, FileIdSet& files) const {
    // Fills only the four context sets; the other four are left to the call frame pass below, so
    // both calls are needed for a full result.
    QLIdentifierGathering::addSampleContextIdentifiers(samples_, systems, processes, threads, contexts, false);
    _getCallFrameIdentifiers(modules, sections, symbols, files);
}

void QLAbstractSystemCallTenureArchiver::_getModuleIdentifiers(const QLModuleId& module, ModuleIdSet& modules,
                                                               SectionIdSet& sections) const {
    QLIdentifierGathering::addModuleIdentifiers(module, modules, sections);
}

void QLAbstractSystemCallTenureArchiver::_getCallFrameIdentifiers(ModuleIdSet& modules, SectionIdSet& sections,
                                                                  SymbolIdSet& symbols, FileIdSet& files) const {
    // Each module the helper reports goes through _getModuleIdentifiers, which is handed both the
    // module set and the section set. The captured references are those of the caller's own sets.
    const QLIdentifierGathering::ModuleHook hook = [&](const QLModuleId& module) {
        _getModuleIdentifiers(module, modules, sections);
    };
    QLIdentifierGathering::addSampleCallFrameIdentifiers(samples_, symbols, files, hook);
}

}  // namespace Quellora
