// Whole-buffer x86 and x86-64 decoding for the front end: one shared record
// per instruction, in buffer order. Keeps no state between calls; calls on
// different vectors run in parallel.
#ifndef QLDISASSEMBLERX86_QLDISASSEMBLERLIBX86_H
#define QLDISASSEMBLERX86_QLDISASSEMBLERLIBX86_H

#include "QLDisassemblerX86/QLDisassemblerX86Export.h"

#include "QLDisassemblerX86/QLDisassemblyX86JNI.h"

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

namespace QLDisassemblerLibX86 {

typedef boost::shared_ptr<QLDisassemblyX86JNI> QLDisassemblyX86JNISharedPtr;
typedef std::vector<QLDisassemblyX86JNISharedPtr> QLDisassemblyX86JNISharedPtrVector;

// Empties `output`, then decodes the `length` bytes at `code` (all readable),
// whose first byte is at `startAddress`, as 64-bit code when is64Bit is true
// and as 32-bit code otherwise, appending one record per instruction. Bytes
// that do not decode, and an instruction cut off by the end of the buffer,
// come back as one-byte data records. Returns true when the decoder reported
// success for the last part of the buffer; on false `output` holds the
// records decoded before the failure.
QLDISASSEMBLERX86_EXPORT bool disassemble(const uint64_t& startAddress, const unsigned char* code, uint64_t length,
                                          bool is64Bit, QLDisassemblyX86JNISharedPtrVector& output);

}  // namespace QLDisassemblerLibX86

#endif
