// Per-thread property maps, keyed by thread id, that other threads can read.
// Service threads of the system mark themselves through them (excluded from
// profiling, owned by a given class) when they start, before their own work.
#ifndef QLCORE_QLTHREADPROPERTIES_H
#define QLCORE_QLTHREADPROPERTIES_H

#include "QLCore/QLCoreExport.h"

#include <functional>
#include <string>

#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLThreadId.h"

namespace Quellora {

// Boolean property: true for threads that must not be profiled.
extern QLCORE_EXPORT const std::string KeyThreadExcludeFromProfile;
// Text property: the class name of the object that owns the thread.
extern QLCORE_EXPORT const std::string KeyThreadOwnerClass;

// The calling thread's own map, made on its first call and kept until the
// process exits; the caller reads and writes it directly. Other threads copy
// it under the table's lock: a thread that changes its map once others may
// read it does so through UpdateCurrentThreadProperties.
QLCORE_EXPORT QLPropertyMap& CurrentThreadProperties();

// Changes the calling thread's own map under the lock that readers take.
QLCORE_EXPORT void UpdateCurrentThreadProperties(const std::function<void(QLPropertyMap&)>& change);

// Replaces the entries of properties with a copy of the thread's map (empty
// when the thread has stored nothing yet; its entry is then made).
QLCORE_EXPORT void GetThreadProperties(const QLThreadId& thread, QLPropertyMap& properties);

}  // namespace Quellora

#endif
