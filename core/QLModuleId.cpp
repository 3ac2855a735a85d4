/*
 * Identifies a module by its parent file and its architecture. The archive holds the parent's
 * fields inline plus the architecture as text, and decoding takes them in the same order. Both
 * uniqueModuleId overloads go through unique, which the two-argument form feeds with a temporary
 * id.
 */
#include "QLCore/QLModuleId.h"

#include "QLChildIdentifierMembers.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
const std::string KeyArch("Arch");
}  // namespace

QLModuleId::QLModuleId() : architecture_(QLArchitectureUnknown) {}

QLModuleId::QLModuleId(const QLFileId& file, const QLArchitecture& architecture)
    : QLChildIdentifier(file), architecture_(architecture) {}

QLModuleId::~QLModuleId() = default;

// The file alone decides: a module of unknown architecture is valid if its file id is.
bool QLModuleId::isValid() const { return asFileId().isValid(); }

std::ostream& QLModuleId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID MODULE ID";
    return describeParent(os << "Module \"" << ArchitectureToString(architecture_) << '"');
}

void QLModuleId::encodeWithArchiver(QLArchiver* archiver) const {
    encodeParentInline(archiver);
    archiver->encodeStringForKey(ArchitectureToString(architecture_), KeyArch);
}

void QLModuleId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    decodeParentInline(unarchiver);
    // An archive without the key resets the architecture to unknown, so a reused object does not
    // keep its earlier value.
    if (unarchiver->hasValueForKey(KeyArch)) {
        std::string text;
        unarchiver->decodeStringForKey(KeyArch, text);
        architecture_ = ArchitectureFromString(text);
    } else {
        architecture_ = QLArchitectureUnknown;
    }
}

const QLModuleId& QLModuleId::uniqueModuleId(const QLModuleId& module) { return unique(module); }

const QLModuleId& QLModuleId::uniqueModuleId(const QLFileId& file, const QLArchitecture& architecture) {
    return unique(QLModuleId(file, architecture));
}

const QLModuleId& QLModuleId::invalidModuleId() { return invalid(); }

}  // namespace Quellora
