/*
 * Gathers the distinct ids that contexts and call stacks refer to, adding them to sets owned by
 * the caller. Contexts lead to threads, processes and systems; frames lead to symbols, source
 * files and modules; modules lead to sections. The sets double as a record of what was handled, so
 * the same ones should be passed from call to call: an id already present cuts off the work that
 * depends on it.
 */
#include "QLIdentifierGathering.h"

#include "QLProfile/QLAbstractCallFrame.h"
#include "QLProfile/QLAbstractCallStack.h"
#include "QLCore/QLLogging.h"
#include "QLProfile/QLDebugger.h"
#include "QLSymbol/QLModule.h"
#include "QLProfile/QLProcess.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSourceLocationMap.h"
#include "QLSymbol/QLSymbol.h"

namespace Quellora {

void QLIdentifierGathering::addContextIdentifiers(const QLContext& context, boost::unordered_set<QLSystemId>& systems,
                                                  boost::unordered_set<QLProcessId>& processes,
                                                  boost::unordered_set<QLThreadId>& threads,
                                                  boost::unordered_set<QLContext>& contexts, bool rereadMappings) {
    // Each insert guards the wider level after it. A second context on a known thread adds only
    // itself, and a new thread of a known process adds the context and the thread, without another
    // section map read. A context with an invalid thread id is still recorded.
    if (!contexts.insert(context).second) return;
    const QLThreadId& thread = context.threadId();
    if (!thread.isValid()) return;
    if (!threads.insert(thread).second) return;
    const QLProcessId& processId = thread.asProcessId();
    if (!processes.insert(processId).second) return;
    if (rereadMappings) {
        // Frames that miss the process's own section map go to its
        // debugger's map: reading it now also resolves modules mapped since.
        const boost::shared_ptr<QLProcess> process = QLProcess::processWithId(processId, false, true);
        if (process) {
            const boost::shared_ptr<QLDebugger> debugger = process->debugger();
            if (debugger) {
                QL_LOG_DEBUG("updating section map for process " << process->name() << " ["
                                                                 << processId.nativeIdentifier() << "]");
                debugger->sectionMap(true);
            }
        }
    }
    const QLSystemId& system = thread.asSystemId();
    if (!systems.insert(system).second) return;
    // Reached once per new system, this adds the kernel's process id although no context need have
    // named it.
    const boost::shared_ptr<QLProcess> kernel = QLProcess::kernelProcessForSystem(system, false);
    if (kernel) processes.insert(kernel->processId());
}

void QLIdentifierGathering::addCallFrameIdentifiers(const QLAbstractCallStack& stack,
                                                    std::vector<const QLAbstractCallFrame*>& frames,
                                                    boost::unordered_set<QLSymbolId>& symbols,
                                                    boost::unordered_set<QLFileId>& files,
                                                    const ModuleHook& moduleHook) {
    stack.getFrames(frames);
    std::vector<QLFileId> fileIds;
    for (const QLAbstractCallFrame* frame : frames) {
        QLRange<unsigned long> range;
        const boost::shared_ptr<QLSymbol> symbol = frame->symbol(range);
        if (symbol) {
            const QLSymbolId& id = symbol->symbolId();
            // A symbol seen before has already had its module and source files reported, so the
            // frame needs nothing more.
            if (!symbols.insert(id).second) continue;
            // Called per new symbol, not per new module: two symbols of one module report it
            // twice, so the hook must accept repeats, as addModuleIdentifiers does.
            moduleHook(id.asModuleId());
            fileIds.clear();
            symbol->sourceLocationMap().getSourceFileIds(fileIds);
            files.insert(fileIds.begin(), fileIds.end());
            continue;
        }
        // Without a symbol, the section can still name the module. No set filters this path, so
        // each such frame calls the hook again.
        const boost::shared_ptr<QLSection> section = frame->section(range);
        if (section) moduleHook(section->sectionId().asModuleId());
    }
}

void QLIdentifierGathering::addModuleIdentifiers(const QLModuleId& moduleId, boost::unordered_set<QLModuleId>& modules,
                                                 boost::unordered_set<QLSectionId>& sections) {
    // The id is recorded before the lookup, so a module that cannot be found stays in the set and
    // is not looked up again.
    if (!modules.insert(moduleId).second) return;
    const boost::shared_ptr<QLModule> module = QLModule::moduleWithId(moduleId);
    if (!module) return;
    for (const boost::shared_ptr<QLSection>& section : module->sections())
        if (section) sections.insert(section->sectionId());
}

}  // namespace Quellora
