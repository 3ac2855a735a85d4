// The simplified (extended) mnemonics of QLDisassemblerPowerPC: branches,
// add immediate, logical moves, compares, subtracts, rotates and shifts,
// special-purpose register moves, condition-register logical and traps.
#include "QLDisassemblerPowerPC/QLDisassemblerPowerPC.h"

#include <cstring>

namespace QLDisassemblerLibPowerPC {

namespace {

// Both tables are indexed by BI % 4, the bit within a condition field, and each entry of the
// second negates the same entry of the first. BI 6 gives index 2, so "eq" or "ne", tested in
// condition field 1.
const char* const kTrueNames[4] = {"lt", "gt", "eq", "so"};
const char* const kFalseNames[4] = {"ge", "le", "ne", "ns"};

// The values index kRotateWordNames, so the two lists must keep the same order and length.
enum RotateWordForm {
    ROTW_NONE = 0,
    ROTW_INSLWI,
    ROTW_INSRWI,
    ROTW_ROTLW,
    ROTW_CLRRWI,
    ROTW_CLRLWI,
    ROTW_ROTLWI,
    ROTW_ROTRWI,
    ROTW_SLWI,
    ROTW_SRWI,
    ROTW_CLRLSLWI,
    ROTW_EXTRWI,
    ROTW_EXTLWI
};
// The empty first entry only fills the place of ROTW_NONE; _decodeRotateShiftWord returns before
// it could use it.
const char* const kRotateWordNames[] = {"",       "inslwi", "insrwi", "rotlw",    "clrrwi", "clrlwi", "rotlwi",
                                        "rotrwi", "slwi",   "srwi",   "clrlslwi", "extrwi", "extlwi"};

// Same pairing as for the word forms: each value is the position of its name in
// kRotateDoubleWordNames.
enum RotateDoubleWordForm {
    ROTD_NONE = 0,
    ROTD_CLRLDI,
    ROTD_ROTLDI,
    ROTD_ROTRDI,
    ROTD_SRDI,
    ROTD_EXTRDI,
    ROTD_CLRRDI,
    ROTD_SLDI,
    ROTD_EXTLDI,
    ROTD_CLRLSLDI,
    ROTD_INSRDI,
    ROTD_ROTLD
};
const char* const kRotateDoubleWordNames[] = {"",       "clrldi", "rotldi", "rotrdi",   "srdi",   "extrdi",
                                              "clrrdi", "sldi",   "extldi", "clrlsldi", "insrdi", "rotld"};

// TO is a mask of trap conditions: 16 less, 8 greater, 4 equal, 2 and 1 less and greater as
// unsigned numbers. Names therefore follow sums, such as 12 = 8 + 4 for "ge" and 5 = 4 + 1 for
// "lge". Any other mix gives null, and _decodeTrap then declines.
const char* TrapConditionName(int32_t to) {
    switch (to) {
        case 1: return "lgt";
        case 2: return "llt";
        case 4: return "eq";
        case 5: return "lge";
        case 6: return "lle";
        case 8: return "gt";
        case 12: return "ge";
        case 16: return "lt";
        case 20: return "le";
        case 24: return "ne";
        default: return nullptr;
    }
}

}  // namespace

// Finds which simplified form the shift and mask bounds of a word rotate fit, and recovers the
// operands n and b of that form. Several tests overlap, so their order decides the name. ROTW_NONE
// and ROTW_ROTLW leave n and b at 0.
int QLDisassemblerPowerPC::_rotateWordForm(int32_t& n, int32_t& b) const {
    const int32_t sh = _extractIntFromField(OPF_SH);
    const int32_t mb = _extractIntFromField(OPF_MB);
    const int32_t me = _extractIntFromField(OPF_ME);
    n = 0;
    b = 0;
    if (primary_ == 20) {  // rlwimi
        const int32_t count = me - mb + 1;
        // A count above 0 means the mask does not wrap round; 64-bit mode does not ask for that
        // here. Example: sh 24, mb 8, me 15 gives count 8 and 24 == 32 - 8, so inslwi with n 8, b
        // 8.
        if (sh == 32 - mb && (count > 0 || mode64_)) {
            n = count;
            b = mb;
            return ROTW_INSLWI;
        }
        // The field comes from the right end of the source here: sh 16, mb 8, me 15 gives 32 - (8
        // + 8) = 16, so insrwi with n 8, b 8.
        if (sh == 32 - (mb + count) && count > 0) {
            n = count;
            b = mb;
            return ROTW_INSRWI;
        }
        return ROTW_NONE;
    }
    if (primary_ == 23)  // rlwnm
        return (mb == 0 && me == 31) ? ROTW_ROTLW : ROTW_NONE;
    if (primary_ != 21)  // rlwinm
        return ROTW_NONE;
    // Tested first, so a rotate by 0 with the full mask (mb 0, me 31) becomes clrrwi with n 0,
    // although the next two tests would match it as well.
    if (sh == 0 && mb == 0) {
        n = 31 - me;
        return ROTW_CLRRWI;
    }
    if (sh == 0 && me == 31) {
        n = mb;
        return ROTW_CLRLWI;
    }
    if (mb == 0 && me == 31) {
        // Left rotations up to 16 keep their direction and larger ones are given as the shorter
        // right rotation: sh 24 becomes rotrwi 8.
        if (sh <= 16) {
            n = sh;
            return ROTW_ROTLWI;
        }
        n = 32 - sh;
        return ROTW_ROTRWI;
    }
    if (sh == 31 - me && mb == 0) {
        n = sh;
        return ROTW_SLWI;
    }
    // A right shift is a left rotation by the complement: mb 8 with sh 24 and me 31 is srwi 8.
    if (sh == 32 - mb && me == 31) {
        n = mb;
        return ROTW_SRWI;
    }
    // The bound keeps b, the number of bits cleared on the left before the shift, within a word.
    // Example: sh 4, mb 4, me 27 gives b 8, n 4.
    if (sh == 31 - me && mb + sh <= 31) {
        b = mb + sh;
        n = sh;
        return ROTW_CLRLSLWI;
    }
    // A sum of exactly 32 was taken as srwi above, so b is at least 1 here. Example: sh 16, mb 24
    // gives n 8 and b 16 + 24 - 32 = 8.
    if (me == 31 && sh + mb > 32) {
        n = 32 - mb;
        b = sh + mb - 32;
        return ROTW_EXTRWI;
    }
    // Takes whatever else starts its mask at bit 0, so it has to stay behind the slwi test.
    // Example: sh 8, me 7 gives n 8, b 8.
    if (mb == 0) {
        n = me + 1;
        b = sh;
        return ROTW_EXTLWI;
    }
    return ROTW_NONE;
}

// The doubleword counterpart of _rotateWordForm, with the same contract for n and b and the same
// dependence on test order.
int QLDisassemblerPowerPC::_rotateDoubleWordForm(int32_t& n, int32_t& b) const {
    const int32_t sh = _extractIntFromField(OPF_SH6);
    const int32_t mb = _extractIntFromField(OPF_MB6);
    const int32_t me = _extractIntFromField(OPF_ME6);
    const int32_t limit = mode64_ ? 64 : 63;
    n = 0;
    b = 0;
    if (primary_ != 30) return ROTD_NONE;
    // In the immediate forms the low bit of this four-bit opcode is the high bit of the six-bit
    // shift amount, so each form owns two values. The forms that rotate by a register, such as 8,
    // own one.
    switch (extended_) {
        case 0:
        case 1:  // rldicl
            if (sh == 0) {
                n = mb;
                return ROTD_CLRLDI;
            }
            if (mb == 0) {
                if (sh <= 32) {
                    n = sh;
                    return ROTD_ROTLDI;
                }
                n = 64 - sh;
                return ROTD_ROTRDI;
            }
            // With sh and mb both nonzero, a sum of 64 is a plain right shift (sh 56, mb 8 is srdi
            // 8). A larger sum extracts a field: sh 16, mb 56 gives n 8, b 8. A smaller one has no
            // simplified form.
            if (sh == 64 - mb) {
                n = mb;
                return ROTD_SRDI;
            }
            if (sh + mb > 64) {
                n = 64 - mb;
                b = sh + mb - 64;
                return ROTD_EXTRDI;
            }
            return ROTD_NONE;
        case 2:
        case 3:  // rldicr
            if (sh == 0) {
                n = 63 - me;
                return ROTD_CLRRDI;
            }
            // This must come before the extldi fallback, which accepts every remaining rldicr.
            // Example: sh 8, me 55 is sldi 8, while sh 8, me 7 is extldi with n 8, b 8.
            if (me == 63 - sh) {
                n = sh;
                return ROTD_SLDI;
            }
            n = me + 1;
            b = sh;
            return ROTD_EXTLDI;
        case 4:
        case 5:  // rldic
            if (sh + mb <= limit) {
                b = sh + mb;
                n = sh;
                return ROTD_CLRLSLDI;
            }
            return ROTD_NONE;
        case 6:
        case 7:  // rldimi
            // The count is what the shift and the mask start leave of 64 bits: sh 48, mb 8 gives n
            // = 64 - 56 = 8 at b 8.
            if (sh + mb <= limit) {
                n = 64 - (sh + mb);
                b = mb;
                return ROTD_INSRDI;
            }
            return ROTD_NONE;
        case 8:  // rldcl
            return mb == 0 ? ROTD_ROTLD : ROTD_NONE;
        default: return ROTD_NONE;
    }
}

// Sorts the BO field into nine kinds, stores kind and hints in the object, then builds the
// mnemonic and operand list from the kind. It has to run before _decodeBranchPrediction, which
// reads hintAT_ and hintY_ and appends to the mnemonic.
void QLDisassemblerPowerPC::_decodeBranchExtended() {
    const uint32_t bo = static_cast<uint32_t>(_extractIntFromField(OPF_BO));
    const uint32_t bi = static_cast<uint32_t>(_extractIntFromField(OPF_BI));
    const uint32_t y = bo & 1;
    uint32_t kind;
    uint32_t at = 0;
    uint32_t hintY = y;
    switch (bo) {
        case 0:
        case 1: kind = 1; break;
        case 2:
        case 3: kind = 2; break;
        case 4:
        case 5:
        case 6:
        case 7:
            kind = 3;
            // The two low bits of BO are the prediction hint: BO 14 gives 2 (not taken), BO 15
            // gives 3 (taken).
            at = bo & 3;
            break;
        case 8:
        case 9: kind = 4; break;
        case 10:
        case 11: kind = 5; break;
        case 12:
        case 13:
        case 14:
        case 15:
            kind = 6;
            at = bo & 3;
            break;
        case 16:
        case 17:
        case 24:
        case 25:
            kind = 7;
            // For the kinds that test only the counter the two hint bits lie apart, at values 8
            // and 1 of BO, and are joined here: BO 25 gives 2 + 1 = 3, BO 16 gives 0.
            at = ((bo & 8) ? 2 : 0) + y;
            break;
        case 18:
        case 19:
        case 26:
        case 27:
            kind = 8;
            at = ((bo & 8) ? 2 : 0) + y;
            break;
        default:
            kind = 9;
            hintY = mode64_ ? y : 0;
            break;
    }
    branchKind_ = kind;
    hintAT_ = at;
    hintY_ = hintY;

    // An always-taken bc keeps the mnemonic and operands it already has. The hints are stored
    // before this return, so the prediction step still finds them.
    if (isBc_ && kind == 9) return;
    const bool ctrKind = kind == 7 || kind == 8;
    // A branch to the counter register that also decrements it keeps its basic name, losing only a
    // zero BH operand. The exception is kind 7 or 8 in 64-bit mode with a hint of 2 or 3, which
    // goes on to a simplified name.
    if (isBcctr_ && (kind == 1 || kind == 2 || kind == 4 || kind == 5 || (ctrKind && !(mode64_ && at >= 2)))) {
        if (operandCount_ > 0 && operandFields_[operandCount_ - 1] == OPF_BH && _extractIntFromField(OPF_BH) == 0)
            operandFields_[--operandCount_] = OPF_NONE;
        return;
    }

    switch (kind) {
        case 1: _setMnemonic("bdnzf"); break;
        case 2: _setMnemonic("bdzf"); break;
        case 3:
            _setMnemonic("b");
            _appendMnemonic(kFalseNames[bi % 4]);
            break;
        case 4: _setMnemonic("bdnzt"); break;
        case 5: _setMnemonic("bdzt"); break;
        case 6:
            _setMnemonic("b");
            _appendMnemonic(kTrueNames[bi % 4]);
            break;
        case 7: _setMnemonic("bdnz"); break;
        case 8: _setMnemonic("bdz"); break;
        default: _setMnemonic("b"); break;
    }
    if (isBclr_)
        _appendMnemonic("lr");
    else if (isBcctr_)
        _appendMnemonic("ctr");

    // Saved now because the _setOperands calls below replace the list it is read from.
    const QLOperandField third = operandFields_[2];
    switch (kind) {
        case 1:
        case 2:
        case 4:
        case 5: _setOperands(OPF_BI, third); break;
        case 3:
        case 6:
            // BI below 4 means condition field 0, which is implied and left out. BI 6 lies in
            // field 1 and has to be shown.
            if (bi < 4)
                _setOperands(third);
            else
                _setOperands(OPF_BI, third);
            break;
        case 7:
        case 8: _setOperands(third); break;
        default: _setOperands(OPF_BH); break;
    }

    // A zero BH is the default and is dropped. A nonzero one in 64-bit mode is listed together
    // with BI, whatever list the switch chose.
    if ((isBclr_ || isBcctr_) && operandCount_ > 0 && operandFields_[operandCount_ - 1] == OPF_BH) {
        if (_extractIntFromField(OPF_BH) == 0)
            operandFields_[--operandCount_] = OPF_NONE;
        else if (mode64_)
            _setOperands(OPF_BI, OPF_BH);
    }
}

// Turns the stored hints into a suffix. The two-bit hint wins; a value of 0 or 1 falls through to
// the y bit.
void QLDisassemblerPowerPC::_decodeBranchPrediction() {
    if (hintAT_ == 3) {
        _appendMnemonic("++");
    } else if (hintAT_ == 2) {
        _appendMnemonic("--");
    } else if (hintY_ == 1) {
        // The y bit reverses the default guess, which is taken for backward and not taken for
        // forward branches. So y = 1 with a negative displacement gives "-". Branches through a
        // register have no displacement and default to not taken, hence "+".
        if (isBc_)
            _appendMnemonic(_extractIntFromField(OPF_BD) >= 0 ? "+" : "-");
        else
            _appendMnemonic("+");
    }
}

// Like the other bool methods below, it returns false before changing mnemonic or operands, so the
// basic form stays usable when no simplified one fits.
bool QLDisassemblerPowerPC::_decodeAddImmediate() {
    if (primary_ < 12 || primary_ > 15) return false;
    const int32_t ra = _extractIntFromField(OPF_RA);
    const int32_t simm = _extractIntFromField(OPF_SIMM);
    // RA 0 means the value zero here, not register 0, so the addition is just a load. This and the
    // lis test must precede the sign test, or a negative load would be named subi or subis.
    if (primary_ == 14 && ra == 0) {
        _setMnemonic("li");
        _setOperands(OPF_RT, OPF_NEG_SIMM);
        return true;
    }
    if (primary_ == 15 && ra == 0) {
        _setMnemonic("lis");
        _setOperands(OPF_RT, OPF_NEG_SIMM);
        return true;
    }
    if (simm >= 0) return false;
    static const char* const kNames[4] = {"subic", "subic.", "subi", "subis"};
    // The range check at the top keeps the index within 0 to 3; primary opcode 14 picks "subi".
    _setMnemonic(kNames[primary_ - 12]);
    _setOperands(OPF_RT, OPF_RA, OPF_NEG_SIMM);
    return true;
}

// Handles OR-type instructions whose operands make them a no-op, a copy or a complement: x | x is
// x, and its negation is "not". The register forms need both source registers equal.
bool QLDisassemblerPowerPC::_decodeLogical() {
    if (primary_ == 24) {
        if (_extractIntFromField(OPF_RA) != 0 || _extractIntFromField(OPF_RS) != 0 ||
            _extractIntFromField(OPF_UIMM) != 0)
            return false;
        _setMnemonic("nop");
        _setOperands();
        return true;
    }
    const bool isNor = _isRow(31, 124);
    const bool isOr = _isRow(31, 444);
    if (isNor || isOr) {
        if (_extractIntFromField(OPF_RS) != _extractIntFromField(OPF_RB)) return false;
        _setMnemonic(isNor ? "not" : "mr");
        _setOperands(OPF_RA, OPF_RS);
        return true;
    }
    const bool isVnor = _isRow(4, 1284);
    const bool isVor = _isRow(4, 1156);
    if (isVnor || isVor) {
        if (_extractIntFromField(OPF_VA) != _extractIntFromField(OPF_VB)) return false;
        _setMnemonic(isVnor ? "vnot" : "vmr");
        _setOperands(OPF_VT, OPF_VA);
        return true;
    }
    return false;
}

bool QLDisassemblerPowerPC::_decodeCompare() {
    const bool isCmp = _isRow(31, 0);
    const bool isCmpl = _isRow(31, 32);
    const bool isCmpi = primary_ == 11;
    const bool isCmpli = primary_ == 10;
    if (!(isCmp || isCmpl || isCmpi || isCmpli)) return false;
    // The name is put together from parts: "cmp", "l" for unsigned, "d" or "w" from the L bit, "i"
    // for immediate. An unsigned doubleword compare with an immediate becomes "cmpldi".
    _setMnemonic("cmp");
    if (isCmpl || isCmpli) _appendMnemonic("l");
    _appendMnemonic(_extractIntFromField(OPF_L) ? "d" : "w");
    if (isCmpi || isCmpli) _appendMnemonic("i");
    // Taking the last operand from the table row lets the register and immediate forms share the
    // code below. L needs no operand, as the name already tells the size.
    const QLOperandField fourth = entry_->operands_[3];
    if (_extractIntFromField(OPF_CRFD) != 0)
        _setOperands(OPF_CRFD, OPF_RA, fourth);
    else
        _setOperands(OPF_RA, fourth);
    return true;
}

bool QLDisassemblerPowerPC::_decodeSubtractFrom() {
    const char* name = nullptr;
    if (_isRow(31, 40))
        name = "sub";
    else if (_isRow(31, 8))
        name = "subc";
    else if (_isRow(31, 552))
        name = "subo";
    else if (_isRow(31, 520))
        name = "subco";
    if (!name) return false;
    _setMnemonic(name);
    // The basic instruction computes RB - RA, so the sources change places to read as a usual
    // subtraction. Opcodes 552 and 520 are 40 and 8 plus 512, the overflow bit.
    _setOperands(OPF_RT, OPF_RB, OPF_RA);
    return true;
}

bool QLDisassemblerPowerPC::_decodeRotateShiftWord() {
    if (primary_ != 20 && primary_ != 21 && primary_ != 23) return false;
    int32_t n = 0;
    int32_t b = 0;
    // Only the form is used here; n and b reach the operand list through the fields OPF_ROTW_N and
    // OPF_ROTW_B.
    const int form = _rotateWordForm(n, b);
    switch (form) {
        case ROTW_NONE: return false;
        case ROTW_ROTLW: _setOperands(OPF_RA, OPF_RS, OPF_RB); break;
        case ROTW_INSLWI:
        case ROTW_INSRWI:
        case ROTW_EXTRWI:
        case ROTW_EXTLWI: _setOperands(OPF_RA, OPF_RS, OPF_ROTW_N, OPF_ROTW_B); break;
        // This form is written with b before n, unlike the insert and extract forms above.
        case ROTW_CLRLSLWI: _setOperands(OPF_RA, OPF_RS, OPF_ROTW_B, OPF_ROTW_N); break;
        default: _setOperands(OPF_RA, OPF_RS, OPF_ROTW_N); break;
    }
    _setMnemonic(kRotateWordNames[form]);
    return true;
}

bool QLDisassemblerPowerPC::_decodeRotateShiftDoubleWord() {
    if (primary_ != 30) return false;
    int32_t n = 0;
    int32_t b = 0;
    const int form = _rotateDoubleWordForm(n, b);
    switch (form) {
        case ROTD_NONE: return false;
        case ROTD_ROTLD: _setOperands(OPF_RA, OPF_RS, OPF_RB); break;
        case ROTD_EXTRDI:
        case ROTD_EXTLDI:
        case ROTD_INSRDI: _setOperands(OPF_RA, OPF_RS, OPF_ROTD_N, OPF_ROTD_B); break;
        case ROTD_CLRLSLDI: _setOperands(OPF_RA, OPF_RS, OPF_ROTD_B, OPF_ROTD_N); break;
        default: _setOperands(OPF_RA, OPF_RS, OPF_ROTD_N); break;
    }
    _setMnemonic(kRotateDoubleWordNames[form]);
    return true;
}

// Gives moves to and from well-known special registers a name of their own; an unlisted number
// keeps the basic form. The cases are architectural numbers (8 is lr), so the field must arrive
// with its two swapped five-bit halves already in order.
bool QLDisassemblerPowerPC::_decodeMfsprMtspr() {
    const bool isMf = _isRow(31, 339);
    const bool isMt = _isRow(31, 467);
    if (!isMf && !isMt) return false;
    const int32_t spr = _extractIntFromField(OPF_SPR);
    const char* name = nullptr;
    switch (spr) {
        case 1: name = "xer"; break;
        case 8: name = "lr"; break;
        case 9: name = "ctr"; break;
        case 18: name = "dsisr"; break;
        case 19: name = "dar"; break;
        case 22: name = "dec"; break;
        case 25: name = "sdr1"; break;
        case 26: name = "srr0"; break;
        case 27: name = "srr1"; break;
        case 272:
        case 273:
        case 274:
        case 275: name = "sprg"; break;
        case 280: name = "asr"; break;
        case 282: name = "ear"; break;
        // The time base is written through 284 and 285 but read through 268 and 269, which
        // _decodeMisc handles as mftb. The processor version at 287 can only be read.
        case 284: name = isMt ? "tbl" : nullptr; break;
        case 285: name = isMt ? "tbu" : nullptr; break;
        case 287: name = isMf ? "pvr" : nullptr; break;
        default: break;
    }
    if (!name) return false;
    _setMnemonic(isMf ? "mf" : "mt");
    _appendMnemonic(name);
    const bool isSprg = spr >= 272 && spr <= 275;
    if (isMf)
        _setOperands(OPF_RT, isSprg ? OPF_SPRG : OPF_NONE);
    else if (isSprg)
        _setOperands(OPF_SPRG, OPF_RS);
    else
        _setOperands(OPF_RS);
    return true;
}

bool QLDisassemblerPowerPC::_decodeConditionRegisterLogical() {
    if (primary_ != 19) return false;
    const int32_t d = _extractIntFromField(OPF_CRBD);
    const int32_t a = _extractIntFromField(OPF_CRBA);
    const int32_t b = _extractIntFromField(OPF_CRBB);
    // A bit compared with itself gives a constant: equivalence always yields 1 (crset), exclusive
    // or always 0 (crclr). All three bit numbers must agree, so that one operand says everything.
    if ((_isRow(19, 289) || _isRow(19, 193)) && d == a && a == b) {
        _setMnemonic(_isRow(19, 289) ? "crset" : "crclr");
        _setOperands(OPF_CRBD);
        return true;
    }
    if ((_isRow(19, 449) || _isRow(19, 33)) && a == b) {
        _setMnemonic(_isRow(19, 449) ? "crmove" : "crnot");
        _setOperands(OPF_CRBD, OPF_CRBA);
        return true;
    }
    return false;
}

bool QLDisassemblerPowerPC::_decodeTrap() {
    const bool isTw = _isRow(31, 4);
    const bool isTd = _isRow(31, 68);
    const bool isTwi = primary_ == 3;
    const bool isTdi = primary_ == 2;
    if (!(isTw || isTd || isTwi || isTdi)) return false;
    const int32_t to = _extractIntFromField(OPF_TO);
    // TO 31 traps on every outcome, so the compared registers do not matter. In 64-bit mode they
    // are still listed if either is not register 0.
    if (isTw && to == 31) {
        _setMnemonic("trap");
        if (mode64_ && (_extractIntFromField(OPF_RA) != 0 || _extractIntFromField(OPF_RB) != 0))
            _setOperands(OPF_RA, OPF_RB);
        else
            _setOperands();
        return true;
    }
    const char* name = TrapConditionName(to);
    if (!name) return false;
    _setMnemonic((isTw || isTwi) ? "tw" : "td");
    _appendMnemonic(name);
    if (isTwi || isTdi) {
        _appendMnemonic("i");
        _setOperands(OPF_RA, OPF_SIMM);
    } else {
        _setOperands(OPF_RA, OPF_RB);
    }
    return true;
}

// Mostly drops operands that hold their default value, keeping the mnemonic; sync and mftb are
// also renamed by a field.
bool QLDisassemblerPowerPC::_decodeMisc() {
    if (_isRow(31, 146) || _isRow(31, 178)) {  // mtmsr, mtmsrd
        if (_extractIntFromField(OPF_L_MSR) != 0) return false;
        _setOperands(OPF_RS);
        return true;
    }
    if (_isRow(31, 306) || _isRow(31, 274)) {  // tlbie, tlbiel
        if (_extractIntFromField(OPF_L) != 0) return false;
        _setOperands(OPF_RB);
        return true;
    }
    if (_isRow(31, 598)) {  // sync
        static const char* const kNames[3] = {"sync", "lwsync", "ptesync"};
        const int32_t l = _extractIntFromField(OPF_L_SYNC);
        // Keeps the index inside the three names; the value 3 has none.
        if (l > 2) return false;
        _setMnemonic(kNames[l]);
        _setOperands();
        return true;
    }
    if (_isRow(31, 371)) {  // mftb
        const int32_t tbr = _extractIntFromField(OPF_TBR);
        if (tbr != 268 && tbr != 269) return false;
        _setMnemonic(tbr == 268 ? "mftb" : "mftbu");
        _setOperands(OPF_RT);
        return true;
    }
    if (primary_ == 17) {  // sc
        if (_extractIntFromField(OPF_LEV) != 0) return false;
        _setOperands();
        return true;
    }
    return false;
}

}  // namespace QLDisassemblerLibPowerPC
