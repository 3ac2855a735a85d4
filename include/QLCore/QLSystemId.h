// Interned identifier of a machine: its unique identifier text and its boot
// time. The root of every identifier chain (process, thread, file, module,
// section, symbol, disk, network interface and processor ids).
#ifndef QLCORE_QLSYSTEMID_H
#define QLCORE_QLSYSTEMID_H

#include "QLCore/QLCoreExport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/operators.hpp>

#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLSystemId : public QLUniqueArchivable,
                   public QLUnarchivable,
                   boost::equality_comparable<QLSystemId>,
                   boost::less_than_comparable<QLSystemId> {
public:
    // The invalid value: empty identifier, order 0.
    QLSystemId();
    QLSystemId(const std::string& identifier, unsigned long order);
    QLSystemId(const std::string& identifier, const boost::posix_time::ptime& bootTime);
    // Copies every field: object id, cached hash and current flag included.
    QLSystemId(const QLSystemId& other);
    QLSystemId& operator=(const QLSystemId& other);
    ~QLSystemId() override;

    const std::string& nativeIdentifier() const { return identifier_; }
    uint64_t order() const { return order_; }

    bool isValid() const { return !identifier_.empty(); }
    std::ostream& getDescription(std::ostream& os) const;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    static const QLSystemId& uniqueSystemId(const QLSystemId& system);
    static const QLSystemId& uniqueSystemId(const std::string& identifier, unsigned long order);
    static const QLSystemId& uniqueSystemId(const std::string& identifier,
                                            const boost::posix_time::ptime& bootTime);
    static const QLSystemId& invalidSystemId();
    // This machine: its unique identifier and boot time. Throws when the boot
    // time cannot be read; the next call tries again.
    static const QLSystemId& currentSystemId();

private:
    friend bool operator==(const QLSystemId& a, const QLSystemId& b);
    friend bool operator<(const QLSystemId& a, const QLSystemId& b);
    friend std::size_t hash_value(const QLSystemId& system);

    std::string identifier_;
    uint64_t order_;
    // Written without a lock: concurrent first computations store one value.
    mutable std::atomic<uint64_t> hash_;
    // Turns true once, on the canonical id of this machine.
    std::atomic<bool> current_;
};

QLCORE_EXPORT bool operator==(const QLSystemId& a, const QLSystemId& b);
QLCORE_EXPORT bool operator<(const QLSystemId& a, const QLSystemId& b);
QLCORE_EXPORT std::size_t hash_value(const QLSystemId& system);
QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLSystemId& system);

}  // namespace Quellora

#endif
