/*
 * Builds an instruction record from mnemonic and operand text, an address and a length; the
 * default form zeroes both numbers, and the rvalue form moves the caller's strings in where the
 * const reference form copies them.
 */
#include "QLDisassemblerX86/QLDisassemblyX86JNI.h"

#include <utility>

namespace QLDisassemblerLibX86 {

QLDisassemblyX86JNI::QLDisassemblyX86JNI() : address_(0), length_(0) {}

QLDisassemblyX86JNI::QLDisassemblyX86JNI(const std::string& mnemonic, const std::string& operands, uint64_t address,
                                         uint32_t length)
    : mnemonic_(mnemonic), operands_(operands), address_(address), length_(length) {}

QLDisassemblyX86JNI::QLDisassemblyX86JNI(std::string&& mnemonic, std::string&& operands, uint64_t address,
                                         uint32_t length)
    : mnemonic_(std::move(mnemonic)), operands_(std::move(operands)), address_(address), length_(length) {}

}  // namespace QLDisassemblerLibX86
