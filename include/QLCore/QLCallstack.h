// Capture of the calling thread's call stack as text, with Itanium-ABI names
// demangled.
#ifndef QLCORE_QLCALLSTACK_H
#define QLCORE_QLCALLSTACK_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Quellora {

QLCORE_EXPORT bool GetCallstack(std::vector<std::string>& frames, bool demangle, uint64_t skip);
QLCORE_EXPORT bool GetCallstackDescription(std::ostream& os, bool demangle, uint64_t indent, uint64_t skip);
QLCORE_EXPORT void DemangleSymbol(const std::string& text, std::string& output);

}  // namespace Quellora

#endif
