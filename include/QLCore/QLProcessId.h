// Interned identifier of one process of one machine: the machine's system id,
// the native process id and an order (the start time in seconds since 1970)
// that tells apart two processes that had the same native id.
#ifndef QLCORE_QLPROCESSID_H
#define QLCORE_QLPROCESSID_H

#include "QLCore/QLCoreExport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/operators.hpp>

#include "QLCore/QLSystemId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLProcessId : public QLUniqueArchivable,
                    public QLUnarchivable,
                    boost::equality_comparable<QLProcessId>,
                    boost::less_than_comparable<QLProcessId> {
public:
    // The invalid value: the invalid system id, native id -1, order 0.
    QLProcessId();
    // Both intern the system id they are given.
    QLProcessId(const QLSystemId& system, int pid, unsigned long order);
    QLProcessId(const QLSystemId& system, int pid, const boost::posix_time::ptime& startTime);
    QLProcessId(const QLProcessId& other);
    QLProcessId& operator=(const QLProcessId& other);
    ~QLProcessId() override;

    const QLSystemId& asSystemId() const { return *system_; }
    int nativeIdentifier() const { return pid_; }
    uint64_t order() const { return order_; }

    bool isValid() const { return pid_ != -1 && system_->isValid(); }
    std::ostream& getDescription(std::ostream& os) const;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    static const QLProcessId& uniqueProcessId(const QLProcessId& process);
    static const QLProcessId& uniqueProcessId(const QLSystemId& system, int pid, unsigned long order);
    static const QLProcessId& uniqueProcessId(const QLSystemId& system, int pid,
                                              const boost::posix_time::ptime& startTime);
    static const QLProcessId& invalidProcessId();
    // The calling process: this machine, getpid() and, as its order, the
    // machine's boot time.
    static const QLProcessId& currentProcessId();

private:
    friend bool operator==(const QLProcessId& a, const QLProcessId& b);
    friend bool operator<(const QLProcessId& a, const QLProcessId& b);
    friend std::size_t hash_value(const QLProcessId& process);

    const QLSystemId* system_;
    int32_t pid_;
    uint64_t order_;
    mutable std::atomic<uint64_t> hash_;
    std::atomic<bool> current_;
};

QLCORE_EXPORT bool operator==(const QLProcessId& a, const QLProcessId& b);
QLCORE_EXPORT bool operator<(const QLProcessId& a, const QLProcessId& b);
QLCORE_EXPORT std::size_t hash_value(const QLProcessId& process);
QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLProcessId& process);

// The interned id of the process with native id pid on this machine, ordered
// by its start time; the invalid process id for -1, or for a running task
// whose start time cannot be read.
QLCORE_EXPORT const QLProcessId& QLProcessIdFromNativeIdentifier(int pid);

}  // namespace Quellora

#endif
