// Operand kinds of a PowerPC instruction word: fields taken straight from the
// word (0-57) and operands computed by the simplified-mnemonic decoders (58-63).
#ifndef QLDISASSEMBLERPOWERPC_QLOPERANDFIELD_H
#define QLDISASSEMBLERPOWERPC_QLOPERANDFIELD_H

#include <cstdint>

namespace QLDisassemblerLibPowerPC {

// Tells the decoder which operand to extract and print: an op-table row lists up to five of these
// kinds, and the simplified forms name up to four through _setOperands.
enum QLOperandField : uint32_t {
    // Zero, so a value-initialised operand list reads as empty; also the default for arguments
    // left out of _setOperands.
    OPF_NONE = 0,
    OPF_MB6 = 1,
    OPF_ME6 = 2,
    OPF_SH6 = 3,
    // The word stores the two five-bit halves of this number swapped: SPR 8 is encoded as 0x100.
    OPF_SPR = 4,
    OPF_TBR = 5,
    OPF_AA = 6,
    OPF_BD = 7,
    OPF_BH = 8,
    OPF_BI = 9,
    OPF_BO = 10,
    OPF_CRBA = 11,
    OPF_CRBB = 12,
    OPF_CRBD = 13,
    OPF_CRFD = 14,
    OPF_CRFS = 15,
    OPF_CRM = 16,
    OPF_D_RA = 17,
    // The DS field omits the two low zero bits of the displacement, so a field of 2 means 8 bytes.
    OPF_DS_RA = 18,
    OPF_FM = 19,
    OPF_FRA = 20,
    OPF_FRB = 21,
    OPF_FRC = 22,
    OPF_FRT = 23,
    OPF_FRS = 24,
    OPF_IMM = 25,
    OPF_WORD = 26,
    OPF_L = 27,
    OPF_L_SYNC = 28,
    OPF_L_MSR = 29,
    OPF_LEV = 30,
    OPF_LI = 31,
    OPF_LK = 32,
    OPF_MB = 33,
    OPF_ME = 34,
    OPF_NB = 35,
    OPF_OE = 36,
    OPF_OPCD = 37,
    OPF_RA = 38,
    OPF_RB = 39,
    OPF_RC = 40,
    OPF_RT = 41,
    OPF_RS = 42,
    OPF_SH = 43,
    OPF_SHB = 44,
    OPF_SIMM = 45,
    OPF_SR = 46,
    OPF_STRM = 47,
    OPF_TH = 48,
    OPF_TO = 49,
    OPF_UIMM = 50,
    OPF_VA = 51,
    OPF_VB = 52,
    OPF_VC = 53,
    OPF_VT = 54,
    OPF_VS = 55,
    OPF_SIMM5 = 56,
    OPF_UIMM5 = 57,
    OPF_ROTD_B = 58,
    OPF_ROTD_N = 59,
    OPF_ROTW_B = 60,
    // Can differ from the encoded rotate count: a word shift right by 8 is a rotate left by 24.
    OPF_ROTW_N = 61,
    // Subtracting 8 is encoded as adding -8, hence the negated immediate.
    OPF_NEG_SIMM = 62,
    OPF_SPRG = 63
};

}  // namespace QLDisassemblerLibPowerPC

#endif
