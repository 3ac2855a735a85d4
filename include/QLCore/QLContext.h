// Interned context of a sample: the sampled thread, the logical processor and
// the processor mode the sample was taken in. All samples taken in one context
// share one canonical instance.
#ifndef QLCORE_QLCONTEXT_H
#define QLCORE_QLCONTEXT_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <tuple>

#include "QLCore/QLChildIdentifier.h"
#include "QLCore/QLThreadId.h"

namespace Quellora {

class QLCORE_EXPORT QLContext : public QLChildIdentifier<QLContext, QLThreadId> {
public:
    enum ThreadState : int32_t { OTHER = 0, USER = 1, SUPERVISOR = 2, HYPERVISOR = 3 };

    // The invalid context: the invalid thread id, processor 0xFFFFFFFF, OTHER.
    QLContext();
    // Interns the thread id it is given.
    QLContext(const QLThreadId& thread, unsigned int processorIndex, const ThreadState& state);
    ~QLContext() override;

    // Setters are for contexts not yet hashed or interned; they leave the
    // cached hash alone.
    const QLThreadId& threadId() const { return parent(); }
    void setThreadId(const QLThreadId& thread);
    unsigned int processorIndex() const { return processorIndex_; }
    void setProcessorIndex(unsigned int processorIndex) { processorIndex_ = processorIndex; }
    ThreadState threadState() const { return state_; }
    void setThreadState(ThreadState state) { state_ = state; }
    bool isUser() const { return state_ == USER; }

    void encodeWithArchiver(QLArchiver* archiver) const override;
    virtual bool isValid() const;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    static const QLContext& uniqueContext(const QLContext& context);
    static const QLContext& uniqueContext(const QLThreadId& thread, unsigned int processorIndex,
                                          const ThreadState& state);
    static const QLContext& invalidContext();

private:
    friend class QLInternedIdentifier<QLContext>;

    auto fields() const { return std::tie(processorIndex_, state_); }
    // Contexts sort by thread first.
    auto orderFields() const { return std::tie(threadId(), processorIndex_, state_); }

    uint32_t processorIndex_;
    ThreadState state_;
};

}  // namespace Quellora

#endif
