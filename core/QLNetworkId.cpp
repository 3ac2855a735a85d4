/*
 * Identifies a network interface by its system and its name. The description and the archive form
 * come from the named-resource base, to which this class adds its own wording. A change to the
 * base's archive keys therefore changes how network ids are stored and read as well.
 */
#include "QLCore/QLNetworkId.h"

#include "QLNamedResourceIdMembers.h"

namespace Quellora {

QLNetworkId::QLNetworkId() = default;

QLNetworkId::QLNetworkId(const QLSystemId& system, const std::string& name) : QLNamedResourceId(system, name) {}

QLNetworkId::~QLNetworkId() = default;

bool QLNetworkId::isValid() const { return hasValidName(); }

std::ostream& QLNetworkId::getDescription(std::ostream& os) const {
    return describeAs(os, "Network", "INVALID NETWORK ID");
}

void QLNetworkId::encodeWithArchiver(QLArchiver* archiver) const { encodeNameAndSystem(archiver); }

void QLNetworkId::decodeWithUnarchiver(QLUnarchiver* unarchiver) { decodeNameAndSystem(unarchiver); }

const QLNetworkId& QLNetworkId::uniqueNetworkId(const QLNetworkId& network) { return unique(network); }

const QLNetworkId& QLNetworkId::uniqueNetworkId(const QLSystemId& system, const std::string& name) {
    return unique(QLNetworkId(system, name));
}

const QLNetworkId& QLNetworkId::invalidNetworkId() { return invalid(); }

}  // namespace Quellora
