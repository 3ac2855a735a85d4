/*
 * Fills one table of libdwarf function pointers, opening the shared library at the first request
 * rather than at program start. functions() passes load() to a fill-once helper, and load() opens
 * the library and binds each pointer by its exported name.
 */
#include "DwarfLibrary.h"

#include "QLCore/Internal/QLDynamicLibrary.h"

namespace Quellora {
namespace DwarfLibrary {

namespace {

void load(Functions& f) {
    // The name programs link it under, so a program that links libdwarf
    // itself shares the copy (and the hook) it already holds.
    const QLDynamicLibrary library("libdwarf.so.1");
    // Each string must match the exported symbol. The field beside it takes its type from the
    // libdwarf header, so pairing a name with another field would call one function through
    // another's signature.
    library.bind("dwarf_elf_init", f.dwarf_elf_init);
    library.bind("dwarf_object_init", f.dwarf_object_init);
    library.bind("dwarf_finish", f.dwarf_finish);
    library.bind("dwarf_object_finish", f.dwarf_object_finish);
    library.bind("dwarf_set_reloc_application", f.dwarf_set_reloc_application);
    library.bind("dwarf_dealloc", f.dwarf_dealloc);
    library.bind("dwarf_errmsg", f.dwarf_errmsg);
    library.bind("dwarf_errno", f.dwarf_errno);
    library.bind("dwarf_next_cu_header", f.dwarf_next_cu_header);
    library.bind("dwarf_siblingof", f.dwarf_siblingof);
    library.bind("dwarf_attr", f.dwarf_attr);
    library.bind("dwarf_whatform", f.dwarf_whatform);
    library.bind("dwarf_global_formref", f.dwarf_global_formref);
    library.bind("dwarf_formudata", f.dwarf_formudata);
    library.bind("dwarf_formstring", f.dwarf_formstring);
    library.bind("dwarf_srclang", f.dwarf_srclang);
    library.bind("dwarf_srcfiles", f.dwarf_srcfiles);
    library.bind("dwarf_srclines_b", f.dwarf_srclines_b);
    library.bind("dwarf_srclines_from_linecontext", f.dwarf_srclines_from_linecontext);
    library.bind("dwarf_srclines_dealloc_b", f.dwarf_srclines_dealloc_b);
    library.bind("dwarf_lineaddr", f.dwarf_lineaddr);
    library.bind("dwarf_lineno", f.dwarf_lineno);
    library.bind("dwarf_lineendsequence", f.dwarf_lineendsequence);
    library.bind("dwarf_line_srcfileno", f.dwarf_line_srcfileno);
    // This symbol is a variable, not a function: the field receives the address of the
    // process-wide pointer, so a caller can read or clear the hook itself.
    library.bind("_dwarf_get_elf_flags_func_ptr", f.elfFlagsHook);
}

}  // namespace

const Functions& functions() { return QLDynamicLibrary::filledOnce<Functions, load>(); }

}  // namespace DwarfLibrary
}  // namespace Quellora
