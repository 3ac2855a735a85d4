// Ordering of NUL-terminated texts by content (strcmp), so that a map keyed by
// text pointers finds a key from any pointer to equal text.
#ifndef QLDISASSEMBLERX86_LESSTHANSTRINGCOMPARE_H
#define QLDISASSEMBLERX86_LESSTHANSTRINGCOMPARE_H

#include <cstring>

namespace QLDisassemblerLibX86 {

struct lessThanStringCompare {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

}  // namespace QLDisassemblerLibX86

#endif
