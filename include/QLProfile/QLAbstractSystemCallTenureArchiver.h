// The system-call sample store as sessions and the tracer see it: traced
// calls filed through archive, and the gathering of what their contexts and
// their callers' frames reference (no process mappings are read again).
#ifndef QLPROFILE_QLABSTRACTSYSTEMCALLTENUREARCHIVER_H
#define QLPROFILE_QLABSTRACTSYSTEMCALLTENUREARCHIVER_H

#include "QLProfile/QLProfileExport.h"

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLProfile/QLAbstractSystemCallTenure.h"
#include "QLProfile/QLSampleArchiver.h"

namespace Quellora {

class QLPROFILE_EXPORT QLAbstractSystemCallTenureArchiver
    : public QLSampleArchiver<boost::shared_ptr<QLAbstractSystemCallTenure>> {
public:
    ~QLAbstractSystemCallTenureArchiver() override;

    void getIdentifiers(SystemIdSet& systems, ProcessIdSet& processes, ThreadIdSet& threads, ContextSet& contexts,
                        ModuleIdSet& modules, SectionIdSet& sections, SymbolIdSet& symbols,
                        FileIdSet& files) const override;
    // Files one call: its number and the caller's frames, innermost first.
    virtual void archive(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick, int number,
                         const std::vector<uint64_t>& frames) = 0;
    virtual void _getModuleIdentifiers(const QLModuleId& module, ModuleIdSet& modules, SectionIdSet& sections) const;
    virtual void _getCallFrameIdentifiers(ModuleIdSet& modules, SectionIdSet& sections, SymbolIdSet& symbols,
                                          FileIdSet& files) const;

protected:
    QLAbstractSystemCallTenureArchiver();
};

}  // namespace Quellora

#endif
