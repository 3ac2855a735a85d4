/*
 * Joins a context and tick interval with a stack of addresses, and finds a symbol source by itself
 * when none has been set.
 */
#include "QLProfile/QLCallStackTenure.h"

#include "QLCore/QLLogging.h"
#include "QLProfile/QLProcess.h"

namespace Quellora {

QLCallStackTenure::QLCallStackTenure() = default;

QLCallStackTenure::QLCallStackTenure(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick)
    : QLAbstractCallStackTenure(context, beginTick, endTick) {}

QLCallStackTenure::~QLCallStackTenure() = default;

void QLCallStackTenure::setSymbolSource(const QLSymbolSource* source) {
    // Releases the default, and the next line replaces the raw pointer to it. Passing null makes
    // the next symbolSource() call choose a default again.
    defaultSource_.reset();
    QLCallStack::setSymbolSource(source);
}

const QLSymbolSource* QLCallStackTenure::symbolSource() const {
    // User state selects the thread's process, and any other state the system's kernel process. A
    // failed search leaves the pointer null, so the next call searches again.
    if (symbolSource_) return symbolSource_;
    const QLThreadId& thread = context().threadId();
    if (context().threadState() == QLContext::USER) {
        defaultSource_ = QLProcess::processWithId(thread.asProcessId(), false, false);
        if (!defaultSource_) QL_LOG_DEBUG("failed to find default process symbol source for " << thread.asProcessId());
    } else {
        defaultSource_ = QLProcess::kernelProcessForSystem(thread.asSystemId(), false);
        if (!defaultSource_) QL_LOG_DEBUG("failed to find default kernel symbol source for " << thread.asSystemId());
    }
    // defaultSource_ keeps the object alive while this raw pointer is in use.
    symbolSource_ = defaultSource_.get();
    return symbolSource_;
}

void QLCallStackTenure::encodeWithArchiver(QLArchiver* archiver) const {
    // Both bases have a method of this name, so each is named explicitly; an unqualified call
    // would recurse.
    QLContextTenure::encodeWithArchiver(archiver);
    QLCallStack::encodeWithArchiver(archiver);
}

void QLCallStackTenure::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLContextTenure::decodeWithUnarchiver(unarchiver);
    QLCallStack::decodeWithUnarchiver(unarchiver);
}

std::ostream& operator<<(std::ostream& os, const QLCallStackTenure& tenure) {
    tenure.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLCallStackTenure>& tenure) {
    if (tenure) tenure->getDescription(os);
    return os;
}

}  // namespace Quellora
