#include "QLCore/QLModuleId.h"

#include "QLCore/QLArchiver.h"
#include "QLCore/QLIdentifierHash.h"
#include "QLCore/QLUnarchiver.h"
#include "QLCore/Internal/QLInternSet.h"

namespace Quellora {

namespace {
const std::string KeyArch("Arch");

QLInternSet<QLModuleId>& moduleIds() {
    return QLInternSet<QLModuleId>::instance();
}
QLInternSet<QLModuleId>& moduleIdsAtLoad = moduleIds();

// The architecture code as a signed number, for ordering and hashing.
int64_t signedCode(const QLArchitecture& architecture) {
    return static_cast<int8_t>(architecture);
}
}  // namespace

QLModuleId::QLModuleId()
    : file_(&QLFileId::invalidFileId()), architecture_(QLArchitectureUnknown), hash_(0) {}

QLModuleId::QLModuleId(const QLFileId& file, const QLArchitecture& architecture)
    : file_(&QLFileId::uniqueFileId(file)), architecture_(architecture), hash_(0) {}

QLModuleId::QLModuleId(const QLModuleId& other)
    : QLUniqueArchivable(other),
      QLUnarchivable(other),
      file_(other.file_),
      architecture_(other.architecture_),
      hash_(other.hash_.load(std::memory_order_relaxed)) {}

QLModuleId& QLModuleId::operator=(const QLModuleId& other) {
    QLUniqueArchivable::operator=(other);
    file_ = other.file_;
    architecture_ = other.architecture_;
    hash_.store(other.hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

QLModuleId::~QLModuleId() = default;

bool QLModuleId::isValid() const {
    return file_->isValid();
}

std::ostream& QLModuleId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID MODULE ID";
    os << "Module \"" << ArchitectureToString(architecture_) << "\"; ";
    return file_->getDescription(os);
}

void QLModuleId::encodeWithArchiver(QLArchiver* archiver) const {
    file_->encodeWithArchiver(archiver);
    archiver->encodeStringForKey(ArchitectureToString(architecture_), KeyArch);
}

void QLModuleId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLFileId file;
    file.decodeWithUnarchiver(unarchiver);
    file_ = &QLFileId::uniqueFileId(file);
    if (unarchiver->hasValueForKey(KeyArch)) {
        std::string text;
        unarchiver->decodeStringForKey(KeyArch, text);
        architecture_ = ArchitectureFromString(text);
    } else {
        architecture_ = QLArchitectureUnknown;
    }
}

const QLModuleId& QLModuleId::uniqueModuleId(const QLModuleId& module) {
    return moduleIds().intern(module);
}

const QLModuleId& QLModuleId::uniqueModuleId(const QLFileId& file, const QLArchitecture& architecture) {
    return moduleIds().internMade([&] { return QLModuleId(file, architecture); });
}

const QLModuleId& QLModuleId::invalidModuleId() {
    static const QLModuleId& invalid = uniqueModuleId(QLFileId::invalidFileId(), QLArchitectureUnknown);
    return invalid;
}

bool operator==(const QLModuleId& a, const QLModuleId& b) {
    if (&a == &b) return true;
    return a.architecture_ == b.architecture_ && *a.file_ == *b.file_;
}

bool operator<(const QLModuleId& a, const QLModuleId& b) {
    if (&a == &b) return false;
    if (a.architecture_ != b.architecture_) return signedCode(a.architecture_) < signedCode(b.architecture_);
    return *a.file_ < *b.file_;
}

std::size_t hash_value(const QLModuleId& module) {
    uint64_t h = module.hash_.load(std::memory_order_relaxed);
    if (h) return h;
    QLHashCombine(h, hash_value(*module.file_));
    QLHashCombine(h, static_cast<uint64_t>(signedCode(module.architecture_)));
    module.hash_.store(h, std::memory_order_relaxed);
    return h;
}

std::ostream& operator<<(std::ostream& os, const QLModuleId& module) {
    return module.getDescription(os);
}

}  // namespace Quellora
