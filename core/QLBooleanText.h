// The archive's reading of boolean texts: "true" in any letter case, or "1".
#ifndef QLCORE_QLBOOLEANTEXT_H
#define QLCORE_QLBOOLEANTEXT_H

#include <string>

namespace Quellora {

inline bool BooleanFromText(const std::string& text) {
    if (text.size() == 1) return text[0] == '1';
    if (text.size() != 4) return false;
    static const char lower[] = "true";
    for (size_t i = 0; i < 4; ++i) {
        const char c = text[i];
        if (c != lower[i] && c != lower[i] - ('a' - 'A')) return false;
    }
    return true;
}

}  // namespace Quellora

#endif
