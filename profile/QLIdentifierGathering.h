// The identifier gathering that the sample stores share: the systems,
// processes, threads and contexts a sample's context brings, and the
// modules, sections, symbols and source files its frames resolve to.
#ifndef QLPROFILE_QLIDENTIFIERGATHERING_H
#define QLPROFILE_QLIDENTIFIERGATHERING_H

#include <functional>
#include <vector>

#include <boost/unordered_set.hpp>

#include "QLCore/QLContext.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLSectionId.h"
#include "QLCore/QLSymbolId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"

namespace Quellora {

class QLAbstractCallFrame;
class QLAbstractCallStack;

class QLIdentifierGathering {
public:
    // What a frame's module is handed to: the store's module hook.
    typedef std::function<void(const QLModuleId&)> ModuleHook;

    // The context, then (each only when the one before was new) its thread,
    // the thread's process and the thread's system with the system's kernel
    // process. With rereadMappings, a newly added process that is registered
    // and has a debugger has its address-space map read again first.
    static void addContextIdentifiers(const QLContext& context, boost::unordered_set<QLSystemId>& systems,
                                      boost::unordered_set<QLProcessId>& processes,
                                      boost::unordered_set<QLThreadId>& threads,
                                      boost::unordered_set<QLContext>& contexts, bool rereadMappings);
    // Every frame of the stack, innermost first: a new symbol adds its id,
    // hands its module to the hook and adds its source files; a frame with
    // only a section hands the section's module to the hook. frames is
    // scratch space.
    static void addCallFrameIdentifiers(const QLAbstractCallStack& stack,
                                        std::vector<const QLAbstractCallFrame*>& frames,
                                        boost::unordered_set<QLSymbolId>& symbols,
                                        boost::unordered_set<QLFileId>& files, const ModuleHook& moduleHook);
    // A new module id, and the ids of all its sections when it is registered.
    static void addModuleIdentifiers(const QLModuleId& module, boost::unordered_set<QLModuleId>& modules,
                                     boost::unordered_set<QLSectionId>& sections);

    // addContextIdentifiers for the context of every sample of a store.
    template <class Samples>
    static void addSampleContextIdentifiers(const Samples& samples, boost::unordered_set<QLSystemId>& systems,
                                            boost::unordered_set<QLProcessId>& processes,
                                            boost::unordered_set<QLThreadId>& threads,
                                            boost::unordered_set<QLContext>& contexts, bool rereadMappings) {
        for (const typename Samples::value_type& sample : samples)
            addContextIdentifiers(sample->context(), systems, processes, threads, contexts, rereadMappings);
    }
    // addCallFrameIdentifiers for every sample of a store of call stacks.
    template <class Samples>
    static void addSampleCallFrameIdentifiers(const Samples& samples, boost::unordered_set<QLSymbolId>& symbols,
                                              boost::unordered_set<QLFileId>& files, const ModuleHook& moduleHook) {
        std::vector<const QLAbstractCallFrame*> frames;
        for (const typename Samples::value_type& sample : samples)
            addCallFrameIdentifiers(*sample, frames, symbols, files, moduleHook);
    }
};

}  // namespace Quellora

#endif
