// The library's load-time start, registered from its last module: the
// loader runs a module's own static initialisers after the load-time
// functions that module registers, so libmain, which starts the listener
// thread, is registered here, after every module's statics (the main
// module's, with those of the queue library it includes) are made.
#include "QLVeskProcess/QLVeskProcessExport.h"

extern "C" QLVESKPROCESS_EXPORT void libmain();

namespace {

__attribute__((constructor)) void startLibrary() { libmain(); }

}  // namespace
