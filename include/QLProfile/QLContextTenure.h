// A tenure taken in one execution context: the sampled thread, the processor
// and the thread state, held as the one interned QLContext instance, so that
// tenures of the same context share it and own nothing.
#ifndef QLPROFILE_QLCONTEXTTENURE_H
#define QLPROFILE_QLCONTEXTTENURE_H

#include "QLProfile/QLProfileExport.h"

#include "QLCore/QLContext.h"
#include "QLProfile/QLTenure.h"

namespace Quellora {

class QLPROFILE_EXPORT QLContextTenure : public QLTenure {
public:
    // Ticks 0 and 0 in the invalid context.
    QLContextTenure();
    // Interns the context.
    QLContextTenure(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick);
    ~QLContextTenure() override;

    // "Context" (the context object), then the tenure's time stamps.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Reads "Context" into a fresh context, interns it, then the time
    // stamps. A context that a document with object uniquing wrote earlier
    // in full and refers to here reads back as that context.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    // Interns the context and keeps the interned instance.
    virtual void setContext(const QLContext& context);
    virtual const QLContext& context() const;

private:
    const QLContext* context_;
};

}  // namespace Quellora

#endif
