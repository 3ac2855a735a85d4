// One decoded x86 instruction as the front end sees it: lower-case mnemonic
// and operand texts, the address of its first byte and its length in bytes.
// Filled once when made and never changed afterwards.
#ifndef QLDISASSEMBLERX86_QLDISASSEMBLYX86JNI_H
#define QLDISASSEMBLERX86_QLDISASSEMBLYX86JNI_H

#include "QLDisassemblerX86/QLDisassemblerX86Export.h"

#include <cstdint>
#include <string>

namespace QLDisassemblerLibX86 {

class QLDISASSEMBLERX86_EXPORT QLDisassemblyX86JNI {
public:
    QLDisassemblyX86JNI();
    QLDisassemblyX86JNI(const std::string& mnemonic, const std::string& operands, uint64_t address, uint32_t length);
    // Takes the texts over without copying them.
    QLDisassemblyX86JNI(std::string&& mnemonic, std::string&& operands, uint64_t address, uint32_t length);

    const std::string& mnemonic() const { return mnemonic_; }
    const std::string& operands() const { return operands_; }
    uint64_t address() const { return address_; }
    uint32_t length() const { return length_; }

private:
    std::string mnemonic_;
    std::string operands_;
    uint64_t address_;
    uint32_t length_;
};

}  // namespace QLDisassemblerLibX86

#endif
