// The open-file and stack limits the user started veskscript with, before it
// raised its own: carried across the tool's one restart in its environment,
// and given back to the program that exec launches, which runs with the
// limits the user had, not the tool's.
#ifndef VESKSCRIPT_QLUSERLIMITS_H
#define VESKSCRIPT_QLUSERLIMITS_H

namespace Quellora {

class QLUserLimits {
public:
    // Takes the limits from the environment a restart left (and removes them
    // from it, so no program launched later sees them), else from the
    // process. True when they came from a restart.
    static bool load();
    // Leaves the limits in the environment for the restarted tool.
    static void saveForRestart();
    // Gives the calling process the user's limits; false (errno set) when
    // one cannot be set.
    static bool restore();
};

}  // namespace Quellora

#endif
