// The common type of every call-stack sample: a context tenure (which thread,
// processor and thread state, over which ticks) that is also a call stack.
// Sample stores, call trees and session data work on this type alone.
#ifndef QLPROFILE_QLABSTRACTCALLSTACKTENURE_H
#define QLPROFILE_QLABSTRACTCALLSTACKTENURE_H

#include "QLProfile/QLProfileExport.h"

#include "QLProfile/QLAbstractCallStack.h"
#include "QLProfile/QLContextTenure.h"

namespace Quellora {

class QLPROFILE_EXPORT QLAbstractCallStackTenure : public QLContextTenure, public virtual QLAbstractCallStack {
public:
    // Ticks 0 and 0 in the invalid context.
    QLAbstractCallStackTenure();
    QLAbstractCallStackTenure(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick);
    ~QLAbstractCallStackTenure() override;
};

}  // namespace Quellora

#endif
