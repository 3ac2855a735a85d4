// Interned context of a sample: the sampled thread, the logical processor and
// the processor mode the sample was taken in. All samples taken in one context
// share one canonical instance.
#ifndef QLCORE_QLCONTEXT_H
#define QLCORE_QLCONTEXT_H

#include "QLCore/QLCoreExport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <boost/operators.hpp>

#include "QLCore/QLThreadId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLContext : public QLUniqueArchivable,
                  public QLUnarchivable,
                  boost::equality_comparable<QLContext>,
                  boost::less_than_comparable<QLContext> {
public:
    enum ThreadState : int32_t { OTHER = 0, USER = 1, SUPERVISOR = 2, HYPERVISOR = 3 };

    // The invalid context: the invalid thread id, processor 0xFFFFFFFF, OTHER.
    QLContext();
    // Interns the thread id it is given.
    QLContext(const QLThreadId& thread, unsigned int processorIndex, const ThreadState& state);
    QLContext(const QLContext& other);
    QLContext& operator=(const QLContext& other);
    ~QLContext() override;

    // Setters are for contexts not yet hashed or interned; they leave the
    // cached hash alone.
    const QLThreadId& threadId() const { return *thread_; }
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
    friend bool operator==(const QLContext& a, const QLContext& b);
    friend bool operator<(const QLContext& a, const QLContext& b);
    friend std::size_t hash_value(const QLContext& context);

    mutable std::atomic<uint64_t> hash_;
    const QLThreadId* thread_;
    uint32_t processorIndex_;
    ThreadState state_;
};

QLCORE_EXPORT bool operator==(const QLContext& a, const QLContext& b);
QLCORE_EXPORT bool operator<(const QLContext& a, const QLContext& b);
QLCORE_EXPORT std::size_t hash_value(const QLContext& context);

}  // namespace Quellora

#endif
