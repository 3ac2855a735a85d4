/*
 * Prints a segment as its path, followed by the offset in hexadecimal unless it is 0, as in
 * "lib+0x1000".
 */
#include "QLProfile/QLSegment.h"

#include <ios>

namespace Quellora {

std::ostream& operator<<(std::ostream& os, const QLSegment& segment) {
    os << segment.path();
    if (segment.offset() != 0) {
        // Saved so that std::hex does not stick to the caller's stream.
        const std::ios_base::fmtflags flags = os.flags();
        os << "+0x" << std::hex << segment.offset();
        os.flags(flags);
    }
    return os;
}

}  // namespace Quellora
