// The user data of the unwinder's address spaces: one pointer kept per
// address space (the debugger that made it), so that accessors called with
// nothing but the address space find their debugger. The library has no such
// slot of its own; the table is shared by all debuggers under one lock. And
// the caching of an address space that one thread walks with at a time.
#ifndef QLPROFILE_LINUX_QLUNWINDADDRESSSPACESLINUX_H
#define QLPROFILE_LINUX_QLUNWINDADDRESSSPACESLINUX_H

struct unw_addr_space;

namespace Quellora {

// Internal to the library; its tests link the library's objects.
class QLUnwindAddressSpacesLinux {
public:
    // Stores data for the address space (null removes the entry).
    static void setAuxData(unw_addr_space* as, void* data);
    // The stored pointer; null when none was stored.
    static void* auxData(unw_addr_space* as);
    // Has the address space cache what it learns of the frames it steps
    // through without the lock of a cache shared by threads, which masks
    // every signal and restores them around each step (two system calls).
    // Only for an address space that no two threads walk with at once. The
    // library cannot be asked for that: the policy is set where the address
    // space holds it, found as the library itself sets the others, and
    // only in a library that keeps no caches per thread. Otherwise the
    // shared cache stays. True when the cache goes unlocked.
    static bool cacheForOneThread(unw_addr_space* as);
};

}  // namespace Quellora

#endif
