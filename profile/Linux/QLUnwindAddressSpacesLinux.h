// The user data of the unwinder's address spaces: one pointer kept per
// address space (the debugger that made it), so that accessors called with
// nothing but the address space find their debugger. The library has no such
// slot of its own; the table is shared by all debuggers under one lock.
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
};

}  // namespace Quellora

#endif
