/*
 * Decodes one 32-bit PowerPC instruction word into a mnemonic and operands, in a basic spelling
 * and a simplified one. disassemble looks the word up in the opcode table and copies the row's
 * facts into members, which the helpers then read and change instead of passing arguments. In each
 * pass the mnemonic and operand list are settled first, suffixes are appended, and operand texts
 * are rendered last. Words with an empty row, or that break a form rule checked at the end, come
 * out as a dc.l data word. Calls overwrite the shared members, so one object must not be used by
 * two threads at once.
 */
#include "QLDisassemblerPowerPC/QLDisassemblerPowerPC.h"

#include <cstring>

namespace QLDisassemblerLibPowerPC {

namespace {

// Indexed by a condition register bit number modulo 4; the quotient is the number of the CR field.
const char* const kConditionBitNames[4] = {"LT", "GT", "EQ", "SO"};

// Digits arrive lowest first, so they are buffered and copied back in reverse; ten places hold the
// largest value, 4294967295. The do loop makes 0 print one digit. Like the other writers it
// returns the position of the NUL, so that a following write continues the text.
char* WriteUnsignedDecimal(char* out, uint32_t value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *out++ = digits[--count];
    *out = '\0';
    return out;
}

// A register name: the prefix letter followed by the number ("r3", "f31").
char* WriteRegister(char* out, char prefix, uint32_t number) {
    *out++ = prefix;
    return WriteUnsignedDecimal(out, number & 31);
}

char* WriteText(char* out, const char* text) {
    while (*text) *out++ = *text++;
    *out = '\0';
    return out;
}

}  // namespace

QLDisassemblerPowerPC::QLDisassemblerPowerPC()
    : word_(0),
      operandFields_{},
      operandValues_{},
      operandTexts_{},
      operandCount_(0),
      processorType_(POWERPC_970),
      cpuInfo_{0.0f, 0.0f, 0.0f, 0, 0},
      isBranchConditional_(false),
      isBc_(false),
      isBcctr_(false),
      isBclr_(false),
      branchKind_(0),
      hintY_(0),
      hintAT_(0),
      entry_(nullptr),
      mnemonic_{},
      primary_(0),
      extended_(0),
      instructionFlags_(0),
      decodeFlags_(0),
      options_(0),
      mode64_(false),
      status_(0) {
    QLOpTableEntryPowerPC::init();
}

// A null text pointer skips that output. A mnemonic buffer that is given must hold
// sizeof(mnemonic_) bytes, because the whole array is copied whatever the length of the text. The
// return value is the status bits, 0 when the word decoded normally.
uint32_t QLDisassemblerPowerPC::disassemble(uint32_t word, QLProcessorTypePowerPC processorType, uint32_t options,
                                            char* mnemonic, char* operands, char* simplifiedMnemonic,
                                            char* simplifiedOperands, float& latency, float& throughput,
                                            QLDisasmStructPowerPC& result) {
    word_ = word;
    status_ = 0;
    options_ = options;
    entry_ = QLOpTableEntryPowerPC::getEntry(word);
    instructionFlags_ = entry_->instructionFlags_;
    decodeFlags_ = entry_->decodeFlags_;
    primary_ = entry_->primary_;
    extended_ = entry_->extended_;
    mode64_ = (options & OPTION_MODE64) != 0;
    branchKind_ = 0;
    hintY_ = 0;
    hintAT_ = 0;
    processorType_ = processorType;

    // This comes before the type is used as an index into the row's cpuInfo_. On this return the
    // caller's buffers, latency, throughput and result are left as they were.
    if (processorType != POWERPC_970 && processorType != CELL_PPU) {
        status_ |= STATUS_BAD_PROCESSOR;
        return status_;
    }

    for (QLOperandField& field : operandFields_) field = OPF_NONE;
    operandCount_ = 0;
    for (int i = 0; i < 5; ++i) {
        operandTexts_[i][0] = '\0';
        operandValues_[i] = 0;
    }

    if (instructionFlags_ == 0) {
        _writeInvalid(mnemonic, operands, simplifiedMnemonic, simplifiedOperands, latency, throughput, result);
        return status_;
    }

    // Works on a copy, since _decodeBasic changes the timing and flags for some forms and the
    // table row has to stay intact for later words.
    cpuInfo_ = entry_->cpuInfo_[processorType];
    isBc_ = primary_ == 16;
    isBcctr_ = _isRow(19, 528);
    isBclr_ = _isRow(19, 16);
    isBranchConditional_ = isBc_ || isBcctr_ || isBclr_;

    for (QLOperandField field : entry_->operands_) {
        if (field != OPF_NONE) operandFields_[operandCount_++] = field;
    }

    _decodeBasic();
    // Kept without suffixes so that the second pass can start from the bare name; starting from
    // mnemonic_ would append them twice and end a dotted form in two dots.
    char basicMnemonic[sizeof(mnemonic_)];
    std::memcpy(basicMnemonic, mnemonic_, sizeof(mnemonic_));
    _decodeAbsLinkDot();
    _decodeOperands(false);
    if (mnemonic) std::memcpy(mnemonic, mnemonic_, sizeof(mnemonic_));
    if (operands) _joinOperandTexts(operands);

    if (decodeFlags_ & D_EXT_MNE) {
        // Only texts and values are cleared. operandFields_ and operandCount_ stay, so a word
        // whose helper leaves the list alone gets its basic operands again.
        for (int i = 0; i < 5; ++i) {
            operandTexts_[i][0] = '\0';
            operandValues_[i] = 0;
        }
        std::memcpy(mnemonic_, basicMnemonic, sizeof(mnemonic_));
        // Conditional branches bypass the chain. For other words the chain stops at the first
        // helper that returns true, so their order matters, and _decodeMisc runs only when all of
        // them return false.
        if (isBranchConditional_) {
            _decodeBranchExtended();
        } else if (!(_decodeAddImmediate() || _decodeLogical() || _decodeCompare() || _decodeSubtractFrom() ||
                     _decodeRotateShiftWord() || _decodeRotateShiftDoubleWord() || _decodeMfsprMtspr() ||
                     _decodeConditionRegisterLogical() || _decodeTrap())) {
            _decodeMisc();
        }
        _decodeAbsLinkDot();
        if (isBranchConditional_) _decodeBranchPrediction();
        _decodeOperands(true);
    }

    if (simplifiedMnemonic) std::memcpy(simplifiedMnemonic, mnemonic_, sizeof(mnemonic_));
    if (simplifiedOperands) _joinOperandTexts(simplifiedOperands);
    // These are the operands of the last pass, so the simplified ones when D_EXT_MNE is set.
    // Entries past operandCount_ are not written, and callers must go by result.operandCount.
    for (int i = 0; i < operandCount_ && i < 5; ++i) {
        result.operandValues[i] = operandValues_[i];
        std::memcpy(result.operandTexts[i], operandTexts_[i], sizeof(operandTexts_[i]));
    }
    latency = cpuInfo_.latency;
    throughput = cpuInfo_.throughput;
    result.instructionClass = cpuInfo_.instructionClass;
    result.cpuFlags = cpuInfo_.cpuFlags;

    // The form checks run after the texts have been written; a word that fails goes through
    // _writeInvalid, which overwrites texts, timing and result.
    const int32_t ra = _extractIntFromField(OPF_RA);
    const int32_t rt = _extractIntFromField(OPF_RT);
    bool invalid = false;
    if ((decodeFlags_ & D_RA_ZERO_INV) && ra == 0) invalid = true;
    if ((decodeFlags_ & D_RA_EQ_RT_INV) && ra == rt) invalid = true;
    if ((decodeFlags_ & D_RA_RT_ZERO_INV) && ra == 0 && rt == 0) invalid = true;
    if (_isRow(31, 371)) {
        const int32_t tbr = _extractIntFromField(OPF_TBR);
        // Only 268 and 269, the lower and upper time base, are accepted for this row.
        if (tbr != 268 && tbr != 269) invalid = true;
    }
    if (_isRow(31, 597) && _checkLswiInv()) invalid = true;
    // Opcode 46 (lmw) loads rt through r31, so a base register numbered rt or higher would be
    // overwritten by its own load.
    if (primary_ == 46 && ra >= rt) invalid = true;
    // The low five bits of the extended opcode are 16 or more for the A-form arithmetic rows,
    // where register fields the instruction does not use have to be zero.
    if (primary_ == 63 && (extended_ & 31) >= 16 && !_aFormReservedFieldsEqualZero(entry_->operands_)) invalid = true;
    if (invalid) {
        _writeInvalid(mnemonic, operands, simplifiedMnemonic, simplifiedOperands, latency, throughput, result);
        return status_;
    }
    result.isUpdateForm = (decodeFlags_ & D_UPDATE) != 0;
    result.operandCount = operandCount_;
    return status_;
}

// Replaces whatever was produced so far by the raw word as a single operand; the word 0x1234 gives
// the text 0x00001234. That text takes at most 11 bytes with its NUL. STATUS_INVALID is added to
// the status, and a null text pointer is skipped here too.
void QLDisassemblerPowerPC::_writeInvalid(char* mnemonic, char* operands, char* simplifiedMnemonic,
                                          char* simplifiedOperands, float& latency, float& throughput,
                                          QLDisasmStructPowerPC& result) {
    status_ |= STATUS_INVALID;
    char text[16];
    _appendFieldToString(text, OPF_WORD, false);
    _setMnemonic("dc.l");
    if (mnemonic) std::memcpy(mnemonic, mnemonic_, sizeof(mnemonic_));
    if (operands) std::strcpy(operands, text);
    if (simplifiedMnemonic) std::memcpy(simplifiedMnemonic, mnemonic_, sizeof(mnemonic_));
    if (simplifiedOperands) std::strcpy(simplifiedOperands, text);
    result.operandValues[0] = static_cast<int32_t>(word_);
    std::memcpy(result.operandTexts[0], text, sizeof(text));
    result.instructionClass = 0;
    result.cpuFlags = 0;
    result.isUpdateForm = false;
    result.operandCount = 1;
    latency = 0.0f;
    throughput = 0.0f;
}

// Stops one character short of the array's size, so a long name is cut and the terminator still
// fits. _appendMnemonic keeps to the same limit.
void QLDisassemblerPowerPC::_setMnemonic(const char* text) {
    size_t length = 0;
    while (text[length] && length + 1 < sizeof(mnemonic_)) {
        mnemonic_[length] = text[length];
        ++length;
    }
    mnemonic_[length] = '\0';
}

void QLDisassemblerPowerPC::_appendMnemonic(const char* text) {
    size_t length = std::strlen(mnemonic_);
    while (*text && length + 1 < sizeof(mnemonic_)) mnemonic_[length++] = *text++;
    mnemonic_[length] = '\0';
}

// Packs the fields that are not OPF_NONE to the front, so that operandCount_ marks the end of the
// used slots. Only four can be set this way, and the fifth slot is emptied.
void QLDisassemblerPowerPC::_setOperands(QLOperandField a, QLOperandField b, QLOperandField c, QLOperandField d) {
    const QLOperandField list[4] = {a, b, c, d};
    for (QLOperandField& field : operandFields_) field = OPF_NONE;
    operandCount_ = 0;
    for (QLOperandField field : list) {
        if (field != OPF_NONE) operandFields_[operandCount_++] = field;
    }
}

void QLDisassemblerPowerPC::_joinOperandTexts(char* out) const {
    char* position = out;
    *position = '\0';
    // After the first operand, an empty text is dropped together with its comma; this is how a TH
    // field of 0 disappears from the list.
    for (int i = 0; i < operandCount_ && i < 5; ++i) {
        if (i == 0) {
            position = WriteText(position, operandTexts_[i]);
        } else if (operandTexts_[i][0] != '\0') {
            *position++ = ',';
            position = WriteText(position, operandTexts_[i]);
        }
    }
}

// Sets the table's name, then handles rows of opcode 31 where one more bit of the word selects a
// variant with its own name, operands or timing.
void QLDisassemblerPowerPC::_decodeBasic() {
    _setMnemonic(entry_->mnemonic_);
    if (primary_ != 31) return;
    // Bits are numbered from the most significant end, so bit n is shifted down by 31 - n: bit 6
    // by 25, bit 11 by 20.
    const bool bit6 = (word_ >> 25) & 1;
    const bool bit10 = (word_ >> 21) & 1;
    const bool bit11 = (word_ >> 20) & 1;
    if (_isRow(31, 19) && bit11) {
        _setMnemonic("mfocrf");
        if (operandCount_ < 5) operandFields_[operandCount_++] = OPF_CRM;
        // Only the 970 gets different figures here; CELL_PPU keeps those of the table row. The
        // mtocrf branch below changes both processors.
        if (processorType_ == POWERPC_970) {
            cpuInfo_.latency = 3.0f;
            cpuInfo_.throughput = 1.0f;
            cpuInfo_.cpuFlags = 0;
        }
    } else if (_isRow(31, 144) && bit11) {
        _setMnemonic("mtocrf");
        cpuInfo_.cpuFlags = 0;
        if (processorType_ == POWERPC_970) {
            cpuInfo_.latency = 3.0f;
            cpuInfo_.throughput = 1.0f;
        } else {
            cpuInfo_.latency = 1.0f;
            cpuInfo_.throughput = 1.0f;
        }
    } else if ((_isRow(31, 342) || _isRow(31, 374)) && bit6) {
        // Appending lets one branch serve both rows, each keeping its own table name in front of
        // the t.
        _appendMnemonic("t");
    } else if (_isRow(31, 822) && bit6) {
        _setMnemonic("dssall");
        _setOperands();
    } else if (_isRow(31, 1014) && bit10) {
        _setMnemonic("dcbzl");
    }
}

// The lowest bit means link for some rows and record for others, so the row's flags decide which
// suffix it gives. The order of the tests fixes the spelling: "b" with D_LINK, D_ABS and both low
// bits set becomes "bla".
void QLDisassemblerPowerPC::_decodeAbsLinkDot() {
    if ((decodeFlags_ & D_LINK) && (word_ & 1)) _appendMnemonic("l");
    if ((decodeFlags_ & D_ABS) && (word_ & 2)) _appendMnemonic("a");
    if ((decodeFlags_ & D_DOT) && (word_ & 1)) _appendMnemonic(".");
}

void QLDisassemblerPowerPC::_decodeOperands(bool simplified) {
    for (int i = 0; i < operandCount_ && i < 5; ++i) {
        _appendFieldToString(operandTexts_[i], operandFields_[i], simplified);
        operandValues_[i] = _extractIntFromField(operandFields_[i]);
    }
}

// Reads a field straight from the word, with no regard to the instruction it belongs to. Shifts
// here count from the least significant bit. Fields without a case, the computed ones among them,
// give 0.
int32_t QLDisassemblerPowerPC::_extractIntFromField(QLOperandField field) const {
    const uint32_t w = word_;
    switch (field) {
        case OPF_MB6:
        // A six-bit field whose top bit is stored apart, in the bit worth 32, where it already has
        // the right weight: low bits 3 with that bit set give 35.
        case OPF_ME6: return static_cast<int32_t>(((w >> 6) & 31) | (w & 32));
        // Here the top bit of the six sits in the bit worth 2 and is moved up four places to weigh
        // 32.
        case OPF_SH6: return static_cast<int32_t>(((w >> 11) & 31) | ((w << 4) & 32));
        case OPF_SPR:
        // The two five-bit halves are stored swapped. For 268 the word holds 12 in bits 16-20 and
        // 8 in bits 11-15, and 8 * 32 + 12 restores the number.
        case OPF_TBR: return static_cast<int32_t>(((w >> 16) & 31) | ((w >> 6) & 0x3E0));
        case OPF_AA: return static_cast<int32_t>((w >> 1) & 1);
        // The mask drops the two low flag bits before the sign is extended: 0xFFF9 becomes 0xFFF8,
        // which is -8.
        case OPF_BD: return static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFC));
        case OPF_BH: return static_cast<int32_t>((w >> 11) & 3);
        case OPF_BI:
        case OPF_CRBA:
        case OPF_FRA:
        case OPF_RA:
        case OPF_VA:
        case OPF_UIMM5: return static_cast<int32_t>((w >> 16) & 31);
        case OPF_BO:
        case OPF_CRBD:
        case OPF_FRT:
        case OPF_FRS:
        case OPF_RT:
        case OPF_RS:
        case OPF_TO:
        case OPF_VT:
        case OPF_VS: return static_cast<int32_t>((w >> 21) & 31);
        case OPF_CRBB:
        case OPF_FRB:
        case OPF_RB:
        case OPF_SH:
        case OPF_VB: return static_cast<int32_t>((w >> 11) & 31);
        case OPF_CRFD: return static_cast<int32_t>((w >> 23) & 7);
        case OPF_CRFS: return static_cast<int32_t>((w >> 18) & 7);
        case OPF_CRM: return static_cast<int32_t>((w >> 12) & 255);
        // Packs two operands in one value, displacement in the upper half and register in the
        // lower; 8 and r1 give 0x00080001. _appendFieldToString takes them apart again.
        case OPF_D_RA: return static_cast<int32_t>((w << 16) | ((w >> 16) & 31));
        // Same packing, but the shifts clear the two low bits of the displacement, which belong to
        // the opcode in this form.
        case OPF_DS_RA: return static_cast<int32_t>(((w >> 2) << 18) | ((w >> 16) & 31));
        case OPF_FM: return static_cast<int32_t>((w >> 17) & 255);
        case OPF_FRC:
        case OPF_MB:
        case OPF_VC: return static_cast<int32_t>((w >> 6) & 31);
        case OPF_IMM: return static_cast<int32_t>((w >> 12) & 15);
        case OPF_WORD: return static_cast<int32_t>(w);
        case OPF_L: return static_cast<int32_t>((w >> 21) & 1);
        case OPF_L_SYNC:
        case OPF_STRM:
        case OPF_TH: return static_cast<int32_t>((w >> 21) & 3);
        case OPF_L_MSR: return static_cast<int32_t>((w >> 16) & 1);
        case OPF_LEV: return static_cast<int32_t>((w >> 5) & 127);
        case OPF_LI:
            // 24-bit field of bits 6-29, sign-extended, times 4.
            return static_cast<int32_t>((w & 0x03FFFFFC) << 6) >> 6;
        case OPF_LK:
        case OPF_RC: return static_cast<int32_t>(w & 1);
        case OPF_ME: return static_cast<int32_t>((w >> 1) & 31);
        case OPF_NB: {
            const uint32_t nb = (w >> 11) & 31;
            // A byte count of 32 does not fit in five bits and is stored as 0.
            return static_cast<int32_t>(nb == 0 ? 32 : nb);
        }
        case OPF_OE: return static_cast<int32_t>((w >> 10) & 1);
        case OPF_OPCD: return static_cast<int32_t>(w >> 26);
        case OPF_SHB: return static_cast<int32_t>((w >> 6) & 15);
        case OPF_SIMM: return static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFF));
        case OPF_SR: return static_cast<int32_t>((w >> 16) & 15);
        case OPF_UIMM: return static_cast<int32_t>(w & 0xFFFF);
        // The left shift brings the field's top bit into the sign position and the right shift
        // extends it, so 31 reads as -1 and 15 stays 15.
        case OPF_SIMM5: return static_cast<int32_t>(w << 11) >> 27;
        default: return 0;
    }
}

// Adds the fields that have to be computed rather than read, and passes all others to
// _extractIntFromField. A computed field gives 0 when the word's opcode is not one it is defined
// for, or when the rotate helper returns 0 for no matching form.
int32_t QLDisassemblerPowerPC::_getIntFromField(QLOperandField field) const {
    int32_t n = 0;
    int32_t b = 0;
    switch (field) {
        case OPF_ROTD_B:
        case OPF_ROTD_N:
            if (primary_ != 30 || _rotateDoubleWordForm(n, b) == 0) return 0;
            return field == OPF_ROTD_B ? b : n;
        case OPF_ROTW_B:
        case OPF_ROTW_N:
            if ((primary_ != 20 && primary_ != 21 && primary_ != 23) || _rotateWordForm(n, b) == 0) return 0;
            return field == OPF_ROTW_B ? b : n;
        case OPF_NEG_SIMM: {
            const int32_t simm = _extractIntFromField(OPF_SIMM);
            const int32_t magnitude = simm < 0 ? -simm : simm;
            if (primary_ == 12 || primary_ == 13) return magnitude;
            // An add of -8 written as a subtraction shows 8. With RA equal to 0 these two opcodes
            // load the immediate itself, so its sign is kept.
            if (primary_ == 14 || primary_ == 15) return _extractIntFromField(OPF_RA) != 0 ? magnitude : simm;
            return 0;
        }
        case OPF_SPRG:
            // The numbered registers start at SPR 272, so SPR 274 yields 2.
            if (_isRow(31, 339) || _isRow(31, 467)) return _extractIntFromField(OPF_SPR) - 272;
            return 0;
        default: return _extractIntFromField(field);
    }
}

// minDigits pads hex only and never cuts: with 4, the value 0x1F prints 0x001F and 0x12345 prints
// in full. Decimal output ignores it.
char* QLDisassemblerPowerPC::_generateImmediateString(char* out, int32_t minDigits, uint32_t value, bool hex) {
    if (!hex) return WriteUnsignedDecimal(out, value);
    static const char kHexDigits[] = "0123456789ABCDEF";
    char digits[8];
    int count = 0;
    do {
        digits[count++] = kHexDigits[value & 15];
        value >>= 4;
    } while (value != 0);
    *out++ = '0';
    *out++ = 'x';
    for (int pad = count; pad < minDigits; ++pad) *out++ = '0';
    while (count > 0) *out++ = digits[--count];
    *out = '\0';
    return out;
}

// As a signed value, 0xFFFFFFF8 prints -0x0008 in four-digit hex, $-8 as relative decimal and -8
// as plain decimal. Hex is tested before relative, so the $ appears in decimal output only.
char* QLDisassemblerPowerPC::_appendIntToString(char* out, uint32_t value, bool isSigned, bool hex, bool fourDigits,
                                                bool relative) {
    const int32_t digits = fourDigits ? 4 : 8;
    if (!isSigned) return _generateImmediateString(out, digits, value, hex);
    const int32_t signedValue = static_cast<int32_t>(value);
    // Negating as unsigned keeps the smallest value, 0x80000000, from overflowing a signed
    // integer.
    const uint32_t magnitude = signedValue < 0 ? 0u - value : value;
    if (hex) {
        *out++ = signedValue > 0 ? '+' : '-';
        return _generateImmediateString(out, digits, magnitude, true);
    }
    if (relative) {
        *out++ = '$';
        *out++ = signedValue > 0 ? '+' : '-';
        return _generateImmediateString(out, digits, magnitude, false);
    }
    if (signedValue < 0) *out++ = '-';
    return _generateImmediateString(out, digits, magnitude, false);
}

// Renders one operand as text and always leaves a terminated string in out, empty for a TH of 0.
// The caller provides the room, as no length is checked here.
void QLDisassemblerPowerPC::_appendFieldToString(char* out, QLOperandField field, bool simplified) const {
    const int32_t v = _getIntFromField(field);
    const uint32_t u = static_cast<uint32_t>(v);
    switch (field) {
        case OPF_RT:
        case OPF_RS:
        case OPF_RB: WriteRegister(out, 'r', u); return;
        case OPF_RA:
            // In rows with this flag an RA of 0 stands for the value zero, not for register r0.
            if ((decodeFlags_ & D_RA_ZERO_IS_ZERO) && v == 0)
                WriteText(out, "0");
            else
                WriteRegister(out, 'r', u);
            return;
        case OPF_FRA:
        case OPF_FRB:
        case OPF_FRC:
        case OPF_FRT:
        case OPF_FRS: WriteRegister(out, 'f', u); return;
        case OPF_VA:
        case OPF_VB:
        case OPF_VC:
        case OPF_VT:
        case OPF_VS: WriteRegister(out, 'v', u); return;
        case OPF_CRFD: WriteUnsignedDecimal(WriteText(out, "cr"), u); return;
        case OPF_CRFS:
            // This row (mcrfs) takes its source from a field of the floating-point status
            // register, so a cr prefix would name the wrong register.
            if (_isRow(63, 64))
                WriteUnsignedDecimal(out, u);
            else
                WriteUnsignedDecimal(WriteText(out, "cr"), u);
            return;
        case OPF_SR: WriteUnsignedDecimal(WriteText(out, "sr"), u); return;
        case OPF_BI:
        case OPF_CRBA:
        case OPF_CRBB:
        case OPF_CRBD:
            if (!simplified) {
                WriteUnsignedDecimal(out, u);
            } else {
                // Bit 6 is printed as 6 in the basic form and as cr1_EQ in the simplified one: 6 /
                // 4 is field 1, 6 % 4 is name 2. For branch kinds 3 and 6 only the field name,
                // cr1, is written.
                char* position = WriteUnsignedDecimal(WriteText(out, "cr"), u / 4);
                if (!(isBranchConditional_ && (branchKind_ == 3 || branchKind_ == 6))) {
                    *position++ = '_';
                    WriteText(position, kConditionBitNames[u % 4]);
                }
            }
            return;
        case OPF_D_RA:
        case OPF_DS_RA: {
            // Splits the packed pair: 0xFFF80001 gives displacement -8 and base 1, printed as
            // -8(r1), or -0x0008(r1) with OPTION_HEX_DISP.
            const int32_t displacement = static_cast<int16_t>(u >> 16);
            const uint32_t base = u & 0xFFFF;
            char* position = _appendIntToString(out, static_cast<uint32_t>(displacement), true,
                                                (options_ & OPTION_HEX_DISP) != 0, true, false);
            if ((decodeFlags_ & D_RA_ZERO_IS_ZERO) && base == 0) {
                WriteText(position, "(0)");
            } else {
                *position++ = '(';
                position = WriteRegister(position, 'r', base);
                WriteText(position, ")");
            }
            return;
        }
        case OPF_BD: _appendIntToString(out, u, true, (options_ & OPTION_HEX_BD) != 0, true, true); return;
        case OPF_LI: _appendIntToString(out, u, true, (options_ & OPTION_HEX_LI) != 0, false, true); return;
        // Unsigned immediates are hex whatever the options say, so 255 prints 0x00FF.
        case OPF_UIMM:
        case OPF_UIMM5: _appendIntToString(out, u, false, true, true, false); return;
        case OPF_WORD: _appendIntToString(out, u, false, true, false, false); return;
        case OPF_TH:
            if (v == 0)
                *out = '\0';
            else
                WriteUnsignedDecimal(out, u);
            return;
        default: _appendIntToString(out, u, true, false, false, false); return;
    }
}

// Takes the table row's operands and not operandFields_, which simplification may have rewritten
// by then. A row that lists FRT, FRA and FRB, for example, requires FRC to be 0.
bool QLDisassemblerPowerPC::_aFormReservedFieldsEqualZero(const QLOperandField* fields) const {
    static const QLOperandField kFields[4] = {OPF_FRA, OPF_FRB, OPF_FRC, OPF_FRT};
    for (QLOperandField field : kFields) {
        bool isOperand = false;
        for (int i = 0; i < 5; ++i) isOperand = isOperand || fields[i] == field;
        if (!isOperand && _extractIntFromField(field) != 0) return false;
    }
    return true;
}

// Tells whether the base register is among those the load fills. The byte count is rounded up to
// whole registers, and numbering wraps from r31 to r0: 10 bytes from r30 fill r30, r31 and r0, so
// an RA of 0 is reported.
bool QLDisassemblerPowerPC::_checkLswiInv() const {
    const int32_t nb = _extractIntFromField(OPF_NB);
    const int32_t registers = (nb + 3) / 4;
    const int32_t ra = _extractIntFromField(OPF_RA);
    const int32_t rt = _extractIntFromField(OPF_RT);
    for (int32_t i = 0; i < registers; ++i) {
        if ((rt + i) % 32 == ra) return true;
    }
    return false;
}

}  // namespace QLDisassemblerLibPowerPC
