// Interned identifier of one process of one machine: the machine's system id,
// the native process id and an order (the start time in seconds since 1970)
// that tells apart two processes that had the same native id.
#ifndef QLCORE_QLPROCESSID_H
#define QLCORE_QLPROCESSID_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <ostream>
#include <tuple>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/ptime.hpp>

#include "QLCore/QLChildIdentifier.h"
#include "QLCore/QLRelaxedAtomic.h"
#include "QLCore/QLSystemId.h"

namespace Quellora {

class QLCORE_EXPORT QLProcessId : public QLChildIdentifier<QLProcessId, QLSystemId> {
public:
    // The invalid value: the invalid system id, native id -1, order 0.
    QLProcessId();
    // Both intern the system id they are given.
    QLProcessId(const QLSystemId& system, int pid, unsigned long order);
    QLProcessId(const QLSystemId& system, int pid, const boost::posix_time::ptime& startTime);
    ~QLProcessId() override;

    const QLSystemId& asSystemId() const { return parent(); }
    int nativeIdentifier() const { return pid_; }
    uint64_t order() const { return order_; }

    bool isValid() const { return pid_ != -1 && asSystemId().isValid(); }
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
    friend class QLInternedIdentifier<QLProcessId>;

    auto fields() const { return std::tie(pid_, order_); }
    static bool bothCurrent(const QLProcessId& a, const QLProcessId& b) {
        return a.current_.load() && b.current_.load();
    }

    int32_t pid_;
    uint64_t order_;
    // Set only on the canonical id of the calling process.
    QLRelaxedAtomic<bool> current_;
};

// The interned id of the process with native id pid on this machine, ordered
// by its start time; the invalid process id for -1, or for a running task
// whose start time cannot be read.
QLCORE_EXPORT const QLProcessId& QLProcessIdFromNativeIdentifier(int pid);

}  // namespace Quellora

#endif
