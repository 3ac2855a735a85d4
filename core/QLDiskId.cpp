/*
 * Identifies a disk by its name and the system it belongs to. Validity, description and archiving
 * are delegated to the shared named-resource base, with the disk's own wording passed in, and the
 * uniqueDiskId() overloads return references obtained from unique().
 */
#include "QLCore/QLDiskId.h"

#include "QLNamedResourceIdMembers.h"

namespace Quellora {

QLDiskId::QLDiskId() = default;

QLDiskId::QLDiskId(const QLSystemId& system, const std::string& name) : QLNamedResourceId(system, name) {}

QLDiskId::~QLDiskId() = default;

bool QLDiskId::isValid() const { return hasValidName(); }

std::ostream& QLDiskId::getDescription(std::ostream& os) const { return describeAs(os, "Disk", "INVALID DISK ID"); }

void QLDiskId::encodeWithArchiver(QLArchiver* archiver) const { encodeNameAndSystem(archiver); }

void QLDiskId::decodeWithUnarchiver(QLUnarchiver* unarchiver) { decodeNameAndSystem(unarchiver); }

const QLDiskId& QLDiskId::uniqueDiskId(const QLDiskId& disk) { return unique(disk); }

const QLDiskId& QLDiskId::uniqueDiskId(const QLSystemId& system, const std::string& name) {
    return unique(QLDiskId(system, name));
}

const QLDiskId& QLDiskId::invalidDiskId() { return invalid(); }

}  // namespace Quellora
