/*
 * Gives a machine an identity made of an identifier string and an order number, the number either
 * passed in or derived from the boot time. The static lookups build a temporary id, hand it to
 * unique() and return the reference that comes back. The local machine's id takes the same path,
 * from its own identifier and boot time. Archiving stores the two values as separate keyed
 * entries.
 */
#include "QLCore/QLSystemId.h"

#include "QLCore/QLArchiver.h"
#include "QLCore/QLNetworkUtils.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLUnarchiver.h"
#include "QLIdentifierOrder.h"
#include "QLInternedIdentifierMembers.h"

namespace Quellora {

namespace {
const std::string KeyNativeId("NativeId");
const std::string KeyOrder("Order");
}  // namespace

QLSystemId::QLSystemId() : order_(0), current_(false) {}

QLSystemId::QLSystemId(const std::string& identifier, unsigned long order)
    : identifier_(identifier), order_(order), current_(false) {}

QLSystemId::QLSystemId(const std::string& identifier, const boost::posix_time::ptime& bootTime)
    : identifier_(identifier), order_(QLOrderFromTime(bootTime)), current_(false) {}

QLSystemId::~QLSystemId() = default;

// The order is not printed, so ids that differ only in order read the same.
std::ostream& QLSystemId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID SYSTEM ID";
    return os << "System " << identifier_;
}

void QLSystemId::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeStringForKey(identifier_, KeyNativeId);
    archiver->encodeIntegerForKey(order_, KeyOrder);
}

// Reads in the order encodeWithArchiver writes: the XML unarchiver goes to the next start tag and
// throws if its name is not the key asked for.
void QLSystemId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    unarchiver->decodeStringForKey(KeyNativeId, identifier_);
    unarchiver->decodeIntegerForKey(KeyOrder, order_);
}

const QLSystemId& QLSystemId::uniqueSystemId(const QLSystemId& system) { return unique(system); }

const QLSystemId& QLSystemId::uniqueSystemId(const std::string& identifier, unsigned long order) {
    return unique(QLSystemId(identifier, order));
}

const QLSystemId& QLSystemId::uniqueSystemId(const std::string& identifier, const boost::posix_time::ptime& bootTime) {
    return unique(QLSystemId(identifier, bootTime));
}

const QLSystemId& QLSystemId::invalidSystemId() { return invalid(); }

const QLSystemId& QLSystemId::currentSystemId() {
    return current([]() -> const QLSystemId& {
        const std::string& identifier = LocalMachineUniqueIdentifier();
        const boost::posix_time::ptime& bootTime = LocalMachineBootTime();
        return uniqueSystemId(identifier, bootTime);
    });
}

}  // namespace Quellora
