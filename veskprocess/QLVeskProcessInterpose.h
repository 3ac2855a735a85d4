// What the signal-mask interposers leave for later: the entries they could
// only note where the caller may have been a signal handler.
#ifndef QLVESKPROCESS_QLVESKPROCESSINTERPOSE_H
#define QLVESKPROCESS_QLVESKPROCESSINTERPOSE_H

namespace Quellora {

// Writes the noted entries, oldest first, and how many could not be noted.
// Only from a thread that may log, never from a signal handler; one caller
// at a time (the listener, or the thread that stopped it).
void writeDeferredInterposeEntries();

}  // namespace Quellora

#endif
