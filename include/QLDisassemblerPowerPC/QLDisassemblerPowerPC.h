// Decoder of one 32-bit PowerPC or AltiVec instruction word into mnemonic and
// operand text (plain and simplified forms), cost figures and a result record.
// One instance serves one thread at a time; instances decode in parallel.
#ifndef QLDISASSEMBLERPOWERPC_QLDISASSEMBLERPOWERPC_H
#define QLDISASSEMBLERPOWERPC_QLDISASSEMBLERPOWERPC_H

#include "QLDisassemblerPowerPC/QLDisassemblerPowerPCExport.h"

#include "QLDisassemblerPowerPC/QLCpuInfoStruct.h"
#include "QLDisassemblerPowerPC/QLDisasmStructPowerPC.h"
#include "QLDisassemblerPowerPC/QLOpTableEntryPowerPC.h"
#include "QLDisassemblerPowerPC/QLOperandField.h"
#include "QLDisassemblerPowerPC/QLProcessorTypePowerPC.h"

#include <cstdint>

namespace QLDisassemblerLibPowerPC {

class QLDISASSEMBLERPOWERPC_EXPORT QLDisassemblerPowerPC {
public:
    // Option bits of disassemble().
    enum : uint32_t {
        OPTION_HEX_BD = 1,    // conditional-branch displacements in signed hexadecimal
        OPTION_HEX_LI = 2,    // branch displacements in signed hexadecimal
        OPTION_HEX_DISP = 4,  // D and DS displacements in signed hexadecimal
        OPTION_MODE64 = 8     // 64-bit mode for a few simplified forms
    };
    // Status bits returned by disassemble().
    enum : uint32_t { STATUS_INVALID = 1, STATUS_BAD_PROCESSOR = 2 };

    QLDisassemblerPowerPC();

    // Decodes `word`. Mnemonic buffers take 32 bytes, operand buffers at least
    // 21; a null buffer is skipped. Returns 0, STATUS_INVALID (printed as data)
    // or STATUS_BAD_PROCESSOR (nothing written).
    uint32_t disassemble(uint32_t word, QLProcessorTypePowerPC processorType, uint32_t options, char* mnemonic,
                         char* operands, char* simplifiedMnemonic, char* simplifiedOperands, float& latency,
                         float& throughput, QLDisasmStructPowerPC& result);

private:
    void _decodeBasic();
    void _decodeAbsLinkDot();
    void _decodeOperands(bool simplified);
    int32_t _extractIntFromField(QLOperandField field) const;
    int32_t _getIntFromField(QLOperandField field) const;
    void _appendFieldToString(char* out, QLOperandField field, bool simplified) const;
    static char* _appendIntToString(char* out, uint32_t value, bool isSigned, bool hex, bool fourDigits, bool relative);
    static char* _generateImmediateString(char* out, int32_t minDigits, uint32_t value, bool hex);
    bool _aFormReservedFieldsEqualZero(const QLOperandField* fields) const;
    bool _checkLswiInv() const;

    void _decodeBranchExtended();
    bool _decodeAddImmediate();
    bool _decodeLogical();
    bool _decodeCompare();
    bool _decodeSubtractFrom();
    bool _decodeRotateShiftWord();
    bool _decodeRotateShiftDoubleWord();
    bool _decodeMfsprMtspr();
    bool _decodeConditionRegisterLogical();
    bool _decodeTrap();
    bool _decodeMisc();
    void _decodeBranchPrediction();

    // The simplified rotate form of the current word with its n and b
    // operands; shared by the form decoders and the operand computation.
    int _rotateWordForm(int32_t& n, int32_t& b) const;
    int _rotateDoubleWordForm(int32_t& n, int32_t& b) const;

    bool _isRow(uint8_t primary, uint16_t extended) const { return primary_ == primary && extended_ == extended; }
    void _setOperands(QLOperandField a = OPF_NONE, QLOperandField b = OPF_NONE, QLOperandField c = OPF_NONE,
                      QLOperandField d = OPF_NONE);
    void _setMnemonic(const char* text);
    void _appendMnemonic(const char* text);
    void _joinOperandTexts(char* out) const;
    void _writeInvalid(char* mnemonic, char* operands, char* simplifiedMnemonic, char* simplifiedOperands,
                       float& latency, float& throughput, QLDisasmStructPowerPC& result);

    uint32_t word_;
    QLOperandField operandFields_[6];
    int32_t operandValues_[5];
    char operandTexts_[5][16];
    uint8_t operandCount_;
    QLProcessorTypePowerPC processorType_;
    QLCpuInfoStruct cpuInfo_;
    bool isBranchConditional_;
    bool isBc_;
    bool isBcctr_;
    bool isBclr_;
    uint32_t branchKind_;
    uint32_t hintY_;
    uint32_t hintAT_;
    const QLOpTableEntryPowerPC* entry_;
    char mnemonic_[32];
    uint8_t primary_;
    uint16_t extended_;
    uint32_t instructionFlags_;
    uint32_t decodeFlags_;
    uint32_t options_;
    bool mode64_;
    uint32_t status_;
};

}  // namespace QLDisassemblerLibPowerPC

#endif
