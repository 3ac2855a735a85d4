// Internal layer over the system's Itanium-ABI demangler: libiberty's
// cplus_demangle plus free_demangled to release its answers. Linked
// statically into the libraries that demangle; none of it is exported.
#ifndef QLCORE_QLDEMANGLE_H
#define QLCORE_QLDEMANGLE_H

extern "C" {
#include <libiberty/demangle.h>

// Frees a text answered by cplus_demangle.
void free_demangled(char* demangled);
}

#endif
