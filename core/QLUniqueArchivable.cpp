#include "QLCore/QLUniqueArchivable.h"

namespace Quellora {

std::atomic<uint32_t> QLUniqueArchivable::nextObjId_{0};

// The atomic increment keeps ids unique when objects are made on many threads.
QLUniqueArchivable::QLUniqueArchivable() : objectId_(nextObjId_.fetch_add(1) + 1) {}

QLUniqueArchivable::~QLUniqueArchivable() = default;

}  // namespace Quellora
