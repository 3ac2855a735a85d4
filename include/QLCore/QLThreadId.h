// Interned identifier of one thread of one process: the process id, the
// kernel's thread id and an order (the start time in seconds since 1970) that
// tells apart two threads that had the same native id. Every thread can ask
// cheaply for its own id.
#ifndef QLCORE_QLTHREADID_H
#define QLCORE_QLTHREADID_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <ostream>
#include <tuple>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/ptime.hpp>

#include "QLCore/QLChildIdentifier.h"
#include "QLCore/QLProcessId.h"

namespace Quellora {

class QLCORE_EXPORT QLThreadId : public QLChildIdentifier<QLThreadId, QLProcessId> {
public:
    // The invalid value: the invalid process id, native id -1, order 0.
    QLThreadId();
    // Both intern the process id they are given.
    QLThreadId(const QLProcessId& process, long tid, unsigned long order);
    QLThreadId(const QLProcessId& process, long tid, const boost::posix_time::ptime& startTime);
    ~QLThreadId() override;

    const QLProcessId& asProcessId() const { return parent(); }
    const QLSystemId& asSystemId() const { return parent().asSystemId(); }
    long nativeIdentifier() const { return tid_; }
    uint64_t order() const { return order_; }

    bool isValid() const { return tid_ != -1 && asProcessId().isValid(); }
    std::ostream& getDescription(std::ostream& os) const;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    static const QLThreadId& uniqueThreadId(const QLThreadId& thread);
    static const QLThreadId& uniqueThreadId(const QLProcessId& process, long tid, unsigned long order);
    static const QLThreadId& uniqueThreadId(const QLProcessId& process, long tid,
                                            const boost::posix_time::ptime& startTime);
    static const QLThreadId& invalidThreadId();
    // The calling thread's id below currentProcessId(), made on the thread's
    // first call and then read from a per-thread slot: no lock, no system
    // call, no allocation (safe in a signal handler once the thread has
    // called it). A thread whose id cannot be made gets the invalid id.
    static const QLThreadId& currentThreadId();

private:
    friend class QLInternedIdentifier<QLThreadId>;

    auto fields() const { return std::tie(tid_, order_); }

    static const QLThreadId& _makeCurrentThreadId();

    int64_t tid_;
    uint64_t order_;
};

// The interned id of the thread tid within the process, ordered by its start
// time; the invalid thread id for -1, for a thread of another thread group,
// or for a running task whose start time cannot be read.
QLCORE_EXPORT const QLThreadId& QLThreadIdFromNativeIdentifier(const QLProcessId& process, int64_t tid);

}  // namespace Quellora

#endif
