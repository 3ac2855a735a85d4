// The accessor table the debugger gives the remote unwinder: the library's
// eight ptrace accessors in their order, then the look-up of the file mapped
// at an address of the target.
#ifndef QLPROFILE_LINUX_QLUNWINDACCESSORSLINUX_H
#define QLPROFILE_LINUX_QLUNWINDACCESSORSLINUX_H

#include <cstdint>

#include <libunwind.h>

namespace Quellora {

struct QLUnwindAccessorsLinux {
    typedef int (*GetElfPath)(unw_addr_space* as, uint64_t address, uint64_t* segmentBase, uint64_t* mapOffset,
                              char* path, uint64_t size);

    // Handed to unw_create_addr_space, which copies it.
    unw_accessors_t accessors;
    GetElfPath get_elf_path;
};

}  // namespace Quellora

#endif
