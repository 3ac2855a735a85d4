#include "Linux/QLDriverBufferCursor.h"

#include <limits>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLException.h"

namespace Quellora {

QLDriverBufferCursorMapped::QLDriverBufferCursorMapped(const std::string& path, uint64_t recordCount, uint64_t wordSize)
    : QLDriverBufferCursorMemory(path, recordCount, wordSize) {
    QLEffectiveUser root(0, 0);
    // The count comes with the file; a file shorter than it says (cut off,
    // or replaced meanwhile) would have the reads run past the mapping.
    const uint64_t width = is64Bit ? 8 : 4;
    bool ok = mapping_.open(path);
    if (ok) ok = recordCount <= mapping_.size() / width;
    if (!ok) {
        mapping_.close();
        QL_THROW("failed to open file \"" << path << "\"");
    }
    data = static_cast<const unsigned char*>(mapping_.data());
}

QLDriverBufferCursorMapped::~QLDriverBufferCursorMapped() = default;

}  // namespace Quellora
