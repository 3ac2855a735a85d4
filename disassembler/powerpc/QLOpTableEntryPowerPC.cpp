/*
 * Holds the PowerPC opcode table and finds the row for an instruction word. The table is built
 * once: the rows go into a vector, a map then gets pointers to them under a key of primary and
 * extended opcode, and the processor figures are written into the rows last. A lookup cuts the
 * same two opcodes from the word and forms the same key. It neither builds the table nor takes a
 * lock, so init must have finished first. Since the map points into the vector, adding or moving
 * rows after the map is filled would leave dangling pointers.
 */
#include "QLDisassemblerPowerPC/QLOpTableEntryPowerPC.h"

#include <cstring>

namespace QLDisassemblerLibPowerPC {

std::vector<QLOpTableEntryPowerPC> QLOpTableEntryPowerPC::opTableVector_;
std::unordered_map<int32_t, const QLOpTableEntryPowerPC*> QLOpTableEntryPowerPC::opTableMap_(11);
std::once_flag QLOpTableEntryPowerPC::initOnce_;

// Most masks leave out bit 0, which is not part of the opcode, and getEntry shifts their result
// right by one. The masks for 4, 58 and 62 reach down to bit 0 and are used unshifted.
const uint32_t QLOpTableEntryPowerPC::OP_0_MASK_ = 0x7FE;
const uint32_t QLOpTableEntryPowerPC::OP_4_MASK_ = 0x20;
const uint32_t QLOpTableEntryPowerPC::OP_4A_MASK_ = 0x3F;
const uint32_t QLOpTableEntryPowerPC::OP_4B_MASK_ = 0x7FF;
const uint32_t QLOpTableEntryPowerPC::OP_17_MASK_ = 0x2;
const uint32_t QLOpTableEntryPowerPC::OP_19_MASK_ = 0x7FE;
const uint32_t QLOpTableEntryPowerPC::OP_30_MASK_ = 0x1E;
const uint32_t QLOpTableEntryPowerPC::OP_31_MASK_ = 0x7FE;
const uint32_t QLOpTableEntryPowerPC::OP_58_MASK_ = 0x3;
const uint32_t QLOpTableEntryPowerPC::OP_59_MASK_ = 0x3E;
const uint32_t QLOpTableEntryPowerPC::OP_62_MASK_ = 0x3;
const uint32_t QLOpTableEntryPowerPC::OP_63_MASK_ = 0x7FE;

// The array starts zeroed and the copy stops one byte short, so the mnemonic stays terminated even
// when strncpy cuts it.
QLOpTableEntryPowerPC::QLOpTableEntryPowerPC(uint8_t primary, uint16_t extended, const char* mnemonic,
                                             QLOperandField op1, QLOperandField op2, QLOperandField op3,
                                             QLOperandField op4, QLOperandField op5, uint32_t instructionFlags,
                                             uint32_t decodeFlags)
    : primary_(primary),
      extended_(extended),
      mnemonic_{},
      operands_{op1, op2, op3, op4, op5},
      instructionFlags_(instructionFlags),
      decodeFlags_(decodeFlags) {
    // The rows are typed in by us and keep to 15 characters; never overrun anyway.
    std::strncpy(mnemonic_, mnemonic, sizeof(mnemonic_) - 1);
}

void QLOpTableEntryPowerPC::init() { std::call_once(initOnce_, &QLOpTableEntryPowerPC::_init); }

// Example: 0x7C632214 has primary opcode 31, and (0x214 >> 1) = 266, so the key is 0x1F010A.
// Primary opcodes without a case keep extended 0, and their rows must do the same.
const QLOpTableEntryPowerPC* QLOpTableEntryPowerPC::getEntry(uint32_t word) {
    const uint32_t primary = word >> 26;
    uint32_t extended = 0;
    switch (primary) {
        case 0: extended = (word & OP_0_MASK_) >> 1; break;
        case 17: extended = (word & OP_17_MASK_) >> 1; break;
        case 19: extended = (word & OP_19_MASK_) >> 1; break;
        case 30: extended = (word & OP_30_MASK_) >> 1; break;
        case 31: extended = (word & OP_31_MASK_) >> 1; break;
        case 59: extended = (word & OP_59_MASK_) >> 1; break;
        // Bit 0x20 marks the forms with a six-bit opcode, whose higher bits hold a register. The
        // others use eleven bits with that bit clear, so the two sets cannot collide.
        case 4: extended = (word & OP_4_MASK_) ? (word & OP_4A_MASK_) : (word & OP_4B_MASK_); break;
        case 58: extended = word & OP_58_MASK_; break;
        case 62: extended = word & OP_62_MASK_; break;
        case 63:
            extended = (word & OP_63_MASK_) >> 1;
            // For example, opcode 29 with FRC 2 reads as 2 * 32 + 29 = 93, and 93 & 31 gives back
            // 29.
            if ((extended & 31) >= 16) extended &= 31;  // A-form: the FRC field is not part of the opcode
            break;
        default: break;
    }
    const int32_t key = static_cast<int32_t>((primary << 16) | extended);
    auto it = opTableMap_.find(key);
    // An unknown opcode yields the first row, never null, so that row has to be the one for
    // invalid instructions.
    if (it == opTableMap_.end()) return &opTableVector_.front();
    return it->second;
}

void QLOpTableEntryPowerPC::_print(std::ostream& out) const {
    // The cast makes the stream print a number; a uint8_t would come out as a character.
    out << "pri: " << static_cast<unsigned>(primary_) << std::endl;
    out << "extend: " << static_cast<unsigned>(extended_) << std::endl;
    out << "mnemonic: " << mnemonic_ << std::endl;
    out << "I_PRIV: " << ((instructionFlags_ & I_PRIV) != 0) << std::endl;
    out << "I_OPT: " << ((instructionFlags_ & I_OPT) != 0) << std::endl;
    out << "I_PPC32: " << ((instructionFlags_ & I_PPC32) != 0) << std::endl;
    out << "I_PPC64: " << ((instructionFlags_ & I_PPC64) != 0) << std::endl;
    out << "I_VEC: " << ((instructionFlags_ & I_VEC) != 0) << std::endl;
    out << "D_EXT_MNE: " << ((decodeFlags_ & D_EXT_MNE) != 0) << std::endl;
    out << "D_RA_ZERO_INV: " << ((decodeFlags_ & D_RA_ZERO_INV) != 0) << std::endl;
    out << "D_RA_EQ_RT_INV: " << ((decodeFlags_ & D_RA_EQ_RT_INV) != 0) << std::endl;
    out << "D_RA_RT_ZERO_INV: " << ((decodeFlags_ & D_RA_RT_ZERO_INV) != 0) << std::endl;
    out << "D_RA_ZERO_IS_ZERO: " << ((decodeFlags_ & D_RA_ZERO_IS_ZERO) != 0) << std::endl;
    out << "D_DOT_REQ: " << ((decodeFlags_ & D_DOT_REQ) != 0) << std::endl;
    out << "D_DOT: " << ((decodeFlags_ & D_DOT) != 0) << std::endl;
    out << "D_LINK: " << ((decodeFlags_ & D_LINK) != 0) << std::endl;
    out << "D_ABS: " << ((decodeFlags_ & D_ABS) != 0) << std::endl;
}

void QLOpTableEntryPowerPC::_init() {
    // A construction that threw earlier (memory exhausted) may have left rows
    // behind; start over from an empty table.
    opTableMap_.clear();
    opTableVector_.clear();

    _initOpTableEntries();
    for (const QLOpTableEntryPowerPC& row : opTableVector_) {
        const int32_t key = static_cast<int32_t>((static_cast<uint32_t>(row.primary_) << 16) | row.extended_);
        // If two rows shared a key, the later one would replace the earlier in the map.
        opTableMap_[key] = &row;
    }
    // These come after the rows exist, as _setCpuInfo only fills in rows it finds.
    _initCpuInfoPowerPC970();
    _initCpuInfoCellPPU();
}

void QLOpTableEntryPowerPC::_setCpuInfo(QLCpuInfoStruct info, QLProcessorTypePowerPC type, uint8_t primary,
                                        uint16_t extended) {
    // Changes the row in place, so the map's pointers stay valid. An opcode pair without a row is
    // ignored silently.
    for (QLOpTableEntryPowerPC& row : opTableVector_) {
        if (row.primary_ == primary && row.extended_ == extended) {
            row.cpuInfo_[type] = info;
            return;
        }
    }
}

}  // namespace QLDisassemblerLibPowerPC
