// The scheduling-interval sample store as sessions and the tracer see it:
// thread tenures filed through archive, and the gathering of the systems,
// processes, threads and contexts they name (they reference no code).
#ifndef QLPROFILE_QLABSTRACTTHREADTENUREARCHIVER_H
#define QLPROFILE_QLABSTRACTTHREADTENUREARCHIVER_H

#include "QLProfile/QLProfileExport.h"

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLProfile/QLAbstractThreadTenure.h"
#include "QLProfile/QLSampleArchiver.h"

namespace Quellora {

class QLPROFILE_EXPORT QLAbstractThreadTenureArchiver
    : public QLSampleArchiver<boost::shared_ptr<QLAbstractThreadTenure>> {
public:
    ~QLAbstractThreadTenureArchiver() override;

    // Leaves the module, section, symbol and source-file sets as they are.
    void getIdentifiers(SystemIdSet& systems, ProcessIdSet& processes, ThreadIdSet& threads, ContextSet& contexts,
                        ModuleIdSet& modules, SectionIdSet& sections, SymbolIdSet& symbols,
                        FileIdSet& files) const override;
    virtual void archive(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick,
                         QLAbstractThreadTenure::EndReason reason, int priority) = 0;

protected:
    QLAbstractThreadTenureArchiver();
};

}  // namespace Quellora

#endif
