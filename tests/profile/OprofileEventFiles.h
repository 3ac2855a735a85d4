// oprofile event description files written by the tests in the grammar the
// oprofile driver reads, for two processor types sharing an included type:
// events with and without filter fields, leading blanks, comments, counter
// lists and "cpuid", unit masks with value lines, includes inside a
// definition, a value line before any definition, lines of no pattern,
// duplicate names, unknown and missing unit masks, numbers beyond 32 bits.
#ifndef QLTESTS_OPROFILEEVENTFILES_H
#define QLTESTS_OPROFILEEVENTFILES_H

#include <filesystem>
#include <string>

#include "Files.h"

namespace oprofilefiles {

// The processor types: the one the stand-in driver reports, one whose files
// only include the shared type, and the shared type itself.
inline const char* mainType() { return "x86-64/family10"; }
inline const char* includingType() { return "x86-64/beta"; }
inline const char* sharedType() { return "x86-64/common"; }

// The oprofile patterns of an event line, for grep -P.
inline const char* eventPattern() {
    return "^[\\s]*event:((?:0x|0X)[0-9a-fA-F]+)[\\s]+counters:([^\\s]+)[\\s]+um:([^\\s]+)[\\s]+minimum:([0-9]+)[\\s]+"
           "name:([^\\s]+)[\\s]+:[\\s]*(.*)$|^[\\s]*event:((?:0x|0X)[0-9a-fA-F]+)[\\s]+counters:([^\\s]+)[\\s]+um:([^"
           "\\s]+)[\\s]+minimum:([0-9]+)[\\s]+filter:[0-9]+[\\s]+name:([^\\s]+)[\\s]+:[\\s]*(.*)$";
}
inline const char* unitMaskPattern() { return "^name:([^\\s]+)[\\s]+type:([^\\s]+)[\\s]+default:(.*)$"; }

inline bool writeType(const std::string& root, const std::string& type, const std::string& events,
                      const std::string& unitMasks) {
    std::filesystem::create_directories(root + "/" + type);
    return qltest::writeFile(root + "/" + type + "/events", events) &&
           qltest::writeFile(root + "/" + type + "/unit_masks", unitMasks);
}

// Writes the three types under root (made when missing).
inline bool write(const std::string& root) {
    return writeType(root, sharedType(),
                     "# events every type of the family has\n"
                     "event:0x3c counters:cpuid um:zero minimum:6000 name:CPU_CLK_UNHALTED : Clock cycles when not "
                     "halted\n"
                     "event:0xc0 counters:0,1,3 um:zero minimum:5 name:INST_RETIRED : number of instructions retired",
                     "name:zero type:mandatory default:0x0\n"
                     "\t0x0 No unit mask\n"
                     "name:moesi type:bitmask default:0x1f\n"
                     "\t0x10 (M)odified cache state\n"
                     "\t0x08 (O)wner cache state\n") &&
           writeType(root, mainType(),
                     "include:x86-64/common\n"
                     "  event:0x2e counters:0,1 um:llc,moesi minimum:6000 name:LLC_MISSES : Last level cache demand "
                     "requests that missed\n"
                     "event:0xc4 counters:0,1 um:zero minimum:500 filter:2 name:BR_INST_RETIRED : branch "
                     "instructions retired\n"
                     "#event:0xc5 counters:0,1 um:zero minimum:500 name:BR_MISS_PRED_RETIRED : not offered here\n"
                     "event:0x3d counters:0 um:zero minimum:6000 name:CPU_CLK_UNHALTED : the same name again\n"
                     "event:0x76 counters:0,1,2,3 um:nosuch minimum:3000 name:CPU_CLK : cycles under a second name\n"
                     "event:0x40 counters:1 um:, minimum:100 name:NO_MASK : names no unit mask\n"
                     "event:0x1000000c5 counters:0,40,2 um:zero minimum:99999999999 name:BIG : numbers beyond 32 bits\n"
                     "event:0x41 counters:0 um:zero minimum:100 name:\n"
                     "this line matches no pattern\n"
                     "\n"
                     "event: 0x42 counters:0 um:zero minimum:100 name:SPACED : a blank after event: is no event\n",
                     "\t0x55 a value before any definition\n"
                     "name:llc type:exclusive default:0x41\n"
                     "\t0x41 LLC misses\n"
                     "include:x86-64/common\n"
                     "\t0x4f LLC references, after the include\n"
                     "no pattern here either\n") &&
           writeType(root, includingType(), "include:x86-64/common\n", "include:x86-64/common\n");
}

}  // namespace oprofilefiles

#endif
