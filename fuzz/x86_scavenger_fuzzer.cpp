// Fuzz target: the x86 scavenger over code it has never seen. The first
// input byte picks the mode (bit 0: 64-bit) and whether a symbol already
// lies in the section (bit 1); the next two bytes give the offset asked
// (from the section's start, up to a few bytes past its end) and the next
// two the symbol's start and length; the rest is the section's code. The image and
// the checks are those of ScavengerFuzzing.h.
#include <cstddef>
#include <cstdint>

#include "ScavengerFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const bool is64Bit = data[0] & 1;
    const bool withSymbol = data[0] & 2;
    const int offset = int(data[1] | (data[2] << 8));
    const Quellora::QLRange<int> symbolRange(int(data[3] | (data[4] << 8)), 1 + int(data[0] >> 2));
    const Quellora::QLArchitecture architecture =
        is64Bit ? Quellora::QLArchitectureX86_64 : Quellora::QLArchitectureI386;
    return qlfuzz::fuzzScavenger("x86 scavenger", "/fuzz/x86_scavenger.a", architecture, false, data + 5, size - 5,
                                 offset, withSymbol, symbolRange);
}
