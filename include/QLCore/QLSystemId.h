// Interned identifier of a machine: its unique identifier text and its boot
// time. The root of every identifier chain (process, thread, file, module,
// section, symbol, disk, network interface and processor ids).
#ifndef QLCORE_QLSYSTEMID_H
#define QLCORE_QLSYSTEMID_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/ptime.hpp>

#include "QLCore/QLInternedIdentifier.h"
#include "QLCore/QLRelaxedAtomic.h"

namespace Quellora {

class QLCORE_EXPORT QLSystemId : public QLInternedIdentifier<QLSystemId> {
public:
    // The invalid value: empty identifier, order 0.
    QLSystemId();
    QLSystemId(const std::string& identifier, unsigned long order);
    QLSystemId(const std::string& identifier, const boost::posix_time::ptime& bootTime);
    ~QLSystemId() override;

    const std::string& nativeIdentifier() const { return identifier_; }
    uint64_t order() const { return order_; }

    bool isValid() const { return !identifier_.empty(); }
    std::ostream& getDescription(std::ostream& os) const;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    static const QLSystemId& uniqueSystemId(const QLSystemId& system);
    static const QLSystemId& uniqueSystemId(const std::string& identifier, unsigned long order);
    static const QLSystemId& uniqueSystemId(const std::string& identifier, const boost::posix_time::ptime& bootTime);
    static const QLSystemId& invalidSystemId();
    // This machine: its unique identifier and boot time. Throws when the boot
    // time cannot be read; the next call tries again.
    static const QLSystemId& currentSystemId();

private:
    friend class QLInternedIdentifier<QLSystemId>;

    auto fields() const { return std::tie(identifier_, order_); }
    // The smaller order sorts first, whatever the identifiers.
    auto orderFields() const { return std::tie(order_, identifier_); }
    static bool bothCurrent(const QLSystemId& a, const QLSystemId& b) { return a.current_.load() && b.current_.load(); }

    std::string identifier_;
    uint64_t order_;
    // Turns true once, on the canonical id of this machine; copies of it
    // carry it from then on.
    QLRelaxedAtomic<bool> current_;
};

}  // namespace Quellora

#endif
