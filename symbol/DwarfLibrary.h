// libdwarf for the DWARF reader, loaded on first use: a program that never
// reads a line table neither maps nor binds it at start. The reader calls
// libdwarf only through these pointers, never by name.
#ifndef QLSYMBOL_DWARFLIBRARY_H
#define QLSYMBOL_DWARFLIBRARY_H

#include <libdwarf/libdwarf.h>

// libdwarf 20210528 keeps, process-wide, the function through which it asks
// libelf for section flags: dwarf_elf_init sets it and nothing resets it, so
// a later dwarf_object_init calls it with the callback object in place of its
// own (and crashes). The reader's callback path clears it for its own set-up.
extern "C" int (*_dwarf_get_elf_flags_func_ptr)(void*, Dwarf_Half, Dwarf_Unsigned*, Dwarf_Unsigned*, int*);

namespace Quellora {
namespace DwarfLibrary {

// The libdwarf functions in use, each under its own name, and the address of
// that process-wide hook.
struct Functions {
    decltype(&::dwarf_elf_init) dwarf_elf_init;
    decltype(&::dwarf_object_init) dwarf_object_init;
    decltype(&::dwarf_finish) dwarf_finish;
    decltype(&::dwarf_object_finish) dwarf_object_finish;
    decltype(&::dwarf_set_reloc_application) dwarf_set_reloc_application;
    decltype(&::dwarf_dealloc) dwarf_dealloc;
    decltype(&::dwarf_errmsg) dwarf_errmsg;
    decltype(&::dwarf_errno) dwarf_errno;
    decltype(&::dwarf_next_cu_header) dwarf_next_cu_header;
    decltype(&::dwarf_siblingof) dwarf_siblingof;
    decltype(&::dwarf_attr) dwarf_attr;
    decltype(&::dwarf_whatform) dwarf_whatform;
    decltype(&::dwarf_global_formref) dwarf_global_formref;
    decltype(&::dwarf_formudata) dwarf_formudata;
    decltype(&::dwarf_formstring) dwarf_formstring;
    decltype(&::dwarf_srclang) dwarf_srclang;
    decltype(&::dwarf_srcfiles) dwarf_srcfiles;
    decltype(&::dwarf_srclines_b) dwarf_srclines_b;
    decltype(&::dwarf_srclines_from_linecontext) dwarf_srclines_from_linecontext;
    decltype(&::dwarf_srclines_dealloc_b) dwarf_srclines_dealloc_b;
    decltype(&::dwarf_lineaddr) dwarf_lineaddr;
    decltype(&::dwarf_lineno) dwarf_lineno;
    decltype(&::dwarf_lineendsequence) dwarf_lineendsequence;
    decltype(&::dwarf_line_srcfileno) dwarf_line_srcfileno;
    decltype(&::_dwarf_get_elf_flags_func_ptr) elfFlagsHook;
};

// The functions of libdwarf, loaded once per process (thread-safe). Throws
// QLException when libdwarf cannot be loaded or lacks one of them; a later
// call tries again.
const Functions& functions();

}  // namespace DwarfLibrary
}  // namespace Quellora

#endif
