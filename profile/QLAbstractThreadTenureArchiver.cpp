#include "QLProfile/QLAbstractThreadTenureArchiver.h"

#include "QLIdentifierGathering.h"

namespace Quellora {

QLAbstractThreadTenureArchiver::QLAbstractThreadTenureArchiver() = default;

QLAbstractThreadTenureArchiver::~QLAbstractThreadTenureArchiver() = default;

void QLAbstractThreadTenureArchiver::getIdentifiers(SystemIdSet& systems, ProcessIdSet& processes,
                                                    ThreadIdSet& threads, ContextSet& contexts, ModuleIdSet&,
                                                    SectionIdSet&, SymbolIdSet&, FileIdSet&) const {
    for (const Sample& sample : samples_)
        QLIdentifierGathering::addContextIdentifiers(sample->context(), systems, processes, threads, contexts, false);
}

}  // namespace Quellora
