// Start-up repairs of the process environment: raise the open-file and stack
// soft limits, and fall back to the "C" locale when the configured one is
// unusable. Programs call these first thing in main and re-execute themselves
// when a limit changed, so that the new limit applies from the start.
#ifndef QLCORE_QLINIT_H
#define QLCORE_QLINIT_H

#include "QLCore/QLCoreExport.h"

namespace Quellora {

// True when the soft RLIMIT_NOFILE was raised to the hard limit.
QLCORE_EXPORT bool FixOpenFileLimit();
// True when the soft RLIMIT_STACK was raised, to unlimited or else to the hard limit.
QLCORE_EXPORT bool FixStackLimit();
// Sets LANG to "C" when the environment's locale cannot be built.
QLCORE_EXPORT void FixLocale();

}  // namespace Quellora

#endif
