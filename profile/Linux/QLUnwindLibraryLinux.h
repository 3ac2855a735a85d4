// What the profiler uses of the remote unwinding library beyond its headers:
// the search of a binary-search table of .eh_frame_hdr, which the library
// exports for x86-64 but does not declare.
#ifndef QLPROFILE_LINUX_QLUNWINDLIBRARYLINUX_H
#define QLPROFILE_LINUX_QLUNWINDLIBRARYLINUX_H

#include <libunwind.h>

extern "C" int _Ux86_64_dwarf_search_unwind_table(unw_addr_space_t as, unw_word_t ip, unw_dyn_info_t* di,
                                                  unw_proc_info_t* pi, int need_unwind_info, void* arg);

#endif
