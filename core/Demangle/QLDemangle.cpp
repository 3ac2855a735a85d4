/*
 * Gives demangled names back to the malloc heap with free.
 */
#include "QLDemangle.h"

#include <cstdlib>

// Null does nothing; pass each answer at most once.
extern "C" void free_demangled(char* demangled) { std::free(demangled); }
