// Fuzz target: the PowerPC scavenger over words it has never seen. The first
// input byte picks the architecture (bit 0: ppc64, else ppc), whether a
// symbol already lies in the section (bit 1) and the byte order of the words
// (bit 2: host order, else swapped); the next two bytes give the offset asked
// (from the section's start, up to a few bytes past its end), the next two
// the symbol's start (its length is 1 plus the first byte's top five bits);
// the rest is the section's code. The image and
// the checks are those of ScavengerFuzzing.h.
#include <cstddef>
#include <cstdint>

#include "ScavengerFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const bool is64Bit = data[0] & 1;
    const bool swap = !(data[0] & 4);
    const bool withSymbol = data[0] & 2;
    const int offset = int(data[1] | (data[2] << 8));
    const Quellora::QLRange<int> symbolRange(int(data[3] | (data[4] << 8)), 1 + int(data[0] >> 3));
    const Quellora::QLArchitecture architecture = is64Bit ? Quellora::QLArchitecturePPC64 : Quellora::QLArchitecturePPC;
    return qlfuzz::fuzzScavenger("PowerPC scavenger", "/fuzz/powerpc_scavenger.a", architecture, swap, data + 5,
                                 size - 5, offset, withSymbol, symbolRange);
}
