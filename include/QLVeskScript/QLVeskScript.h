// The C interface through which any program asks the running profiler to
// start and stop profiling, whether it is profiling, and which process it
// should profile. Use: VKConnect, any requests, VKDisconnect. Not for use from
// several threads at once; processes take turns through a record lock.
#ifndef QLVESKSCRIPT_QLVESKSCRIPT_H
#define QLVESKSCRIPT_QLVESKSCRIPT_H

#include "QLVeskScript/QLVeskScriptExport.h"
#include "QLVeskScript/QLScriptProtocol.h"

#ifdef __cplusplus
extern "C" {
#endif

// Takes the lock and checks that the profiler answers (about 5 s at most).
// Queues and a lock file that belong to neither this user nor root, and
// queues whose layout is damaged, are refused with -1 (-3 for the lock file)
// and the reason on standard error.
QLVESKSCRIPT_EXPORT int VKConnect(void);
QLVESKSCRIPT_EXPORT int _VKConnect(void);
// One round trip of any kind; `out` (may be null) receives the reply's value.
QLVESKSCRIPT_EXPORT int _VKSendMessage(int kind, int value, int* out);
// Releases the lock once the profiler answered.
QLVESKSCRIPT_EXPORT int VKDisconnect(void);
QLVESKSCRIPT_EXPORT int VKStartSession(void);
QLVESKSCRIPT_EXPORT int VKStopSession(void);
// `*active` is left unchanged when no reply arrives.
QLVESKSCRIPT_EXPORT int VKIsActive(int* active);
QLVESKSCRIPT_EXPORT int VKSetTargetProcess(int pid);
// `*pid` is -1 when no reply arrives.
QLVESKSCRIPT_EXPORT int VKGetTargetProcess(int* pid);
// Text of a result code; a constant string.
QLVESKSCRIPT_EXPORT const char* VKGetErrorDescription(int code);

// Limit in milliseconds on opening the queues, on sending a request and on
// waiting for the reply of every request but connect (30 000 by default; 0
// or less restores it). A request that runs into it gives -1.
QLVESKSCRIPT_EXPORT void _VKSetTimeLimit(int milliseconds);

#ifdef __cplusplus
}
#endif

#endif
