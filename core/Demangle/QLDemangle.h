// Internal layer over the system's Itanium-ABI demangler: libiberty's
// cplus_demangle plus free_demangled to release its answers. Linked
// statically into the libraries that demangle; none of it is exported.
#ifndef QLCORE_QLDEMANGLE_H
#define QLCORE_QLDEMANGLE_H

// libiberty declares its own basename unless told that the C library has
// one; that declaration clashes with <cstring>'s C++ overloads.
#ifndef HAVE_DECL_BASENAME
#define HAVE_DECL_BASENAME 1
#endif

extern "C" {
#include <libiberty/demangle.h>

// Frees a text answered by cplus_demangle.
void free_demangled(char* demangled);
}

#endif
