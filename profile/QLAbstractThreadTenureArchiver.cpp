/*
 * Gathers the context identifiers of thread tenure samples, and nothing about code, since no call
 * frames are visited.
 */
#include "QLProfile/QLAbstractThreadTenureArchiver.h"

#include "QLIdentifierGathering.h"

namespace Quellora {

QLAbstractThreadTenureArchiver::QLAbstractThreadTenureArchiver() = default;

QLAbstractThreadTenureArchiver::~QLAbstractThreadTenureArchiver() = default;

// The unnamed sets are neither filled nor cleared, so whatever the caller had in them stays.
void QLAbstractThreadTenureArchiver::getIdentifiers(SystemIdSet& systems, ProcessIdSet& processes, ThreadIdSet& threads,
                                                    ContextSet& contexts, ModuleIdSet&, SectionIdSet&, SymbolIdSet&,
                                                    FileIdSet&) const {
    QLIdentifierGathering::addSampleContextIdentifiers(samples_, systems, processes, threads, contexts, false);
}

}  // namespace Quellora
