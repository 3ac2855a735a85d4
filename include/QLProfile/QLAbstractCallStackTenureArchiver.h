// The call-stack sample store as sessions and recorders see it: call-stack
// tenures filed through archive, and the gathering of what their contexts
// and frames reference (a referenced process's mappings are read again
// first, so that frames in modules mapped since resolve).
#ifndef QLPROFILE_QLABSTRACTCALLSTACKTENUREARCHIVER_H
#define QLPROFILE_QLABSTRACTCALLSTACKTENUREARCHIVER_H

#include "QLProfile/QLProfileExport.h"

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLProfile/QLAbstractCallStackTenure.h"
#include "QLProfile/QLSampleArchiver.h"

namespace Quellora {

class QLPROFILE_EXPORT QLAbstractCallStackTenureArchiver
    : public QLSampleArchiver<boost::shared_ptr<QLAbstractCallStackTenure>> {
public:
    ~QLAbstractCallStackTenureArchiver() override;

    void getIdentifiers(SystemIdSet& systems, ProcessIdSet& processes, ThreadIdSet& threads, ContextSet& contexts,
                        ModuleIdSet& modules, SectionIdSet& sections, SymbolIdSet& symbols,
                        FileIdSet& files) const override;
    // Files one sample; frames innermost first.
    virtual void archive(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick,
                         const std::vector<uint64_t>& frames) = 0;
    // A new module id with all its sections.
    virtual void _getModuleIdentifiers(const QLModuleId& module, ModuleIdSet& modules, SectionIdSet& sections) const;
    // What every frame of every sample resolves to.
    virtual void _getCallFrameIdentifiers(ModuleIdSet& modules, SectionIdSet& sections, SymbolIdSet& symbols,
                                          FileIdSet& files) const;

protected:
    QLAbstractCallStackTenureArchiver();
};

}  // namespace Quellora

#endif
