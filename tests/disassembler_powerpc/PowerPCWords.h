// Encoders of PowerPC instruction words for the decoder tests, one per
// instruction form (fields in ISA order, bit 0 the most significant bit).
#ifndef QLTESTS_POWERPCWORDS_H
#define QLTESTS_POWERPCWORDS_H

#include <cstdint>

namespace PowerPCWords {

// Each encoder shifts its fields into place and ORs them into one 32-bit word, with the opcode
// from bit 26 up counted from the low end. Register and opcode arguments are not masked, so an
// oversized one spills into its neighbour; displacements are trimmed. D(14, 3, 1, -8) gives
// 0x3861FFF8.
inline uint32_t D(uint32_t op, uint32_t rt, uint32_t ra, int32_t d) {
    return op << 26 | rt << 21 | ra << 16 | (static_cast<uint32_t>(d) & 0xFFFF);
}
inline uint32_t DS(uint32_t op, uint32_t rt, uint32_t ra, int32_t ds, uint32_t xo) {
    // The mask drops the low two bits of ds, because xo sits there.
    return op << 26 | rt << 21 | ra << 16 | (static_cast<uint32_t>(ds) & 0xFFFC) | xo;
}
inline uint32_t X(uint32_t op, uint32_t rt, uint32_t ra, uint32_t rb, uint32_t xo, uint32_t rc = 0) {
    return op << 26 | rt << 21 | ra << 16 | rb << 11 | xo << 1 | rc;
}
inline uint32_t M(uint32_t op, uint32_t rs, uint32_t ra, uint32_t sh, uint32_t mb, uint32_t me, uint32_t rc = 0) {
    return op << 26 | rs << 21 | ra << 16 | sh << 11 | mb << 6 | me << 1 | rc;
}
// MD form: xo is the 3-bit extended opcode; mbe the 6-bit mb or me field.
inline uint32_t MD(uint32_t rs, uint32_t ra, uint32_t sh, uint32_t mbe, uint32_t xo, uint32_t rc = 0) {
    // Both six-bit fields are split. The low five bits of sh go to bit 11 and its sixth to bit 1,
    // so sh 33 sets 0x800 and 0x2; the sixth bit of mbe stays at bit 5.
    return 30u << 26 | rs << 21 | ra << 16 | (sh & 31) << 11 | (mbe & 31) << 6 | (mbe & 32) | xo << 2 |
           ((sh >> 5) & 1) << 1 | rc;
}
inline uint32_t B(uint32_t bo, uint32_t bi, int32_t bd, uint32_t aa = 0, uint32_t lk = 0) {
    return 16u << 26 | bo << 21 | bi << 16 | (static_cast<uint32_t>(bd) & 0xFFFC) | aa << 1 | lk;
}
inline uint32_t I(int32_t li, uint32_t aa = 0, uint32_t lk = 0) {
    return 18u << 26 | (static_cast<uint32_t>(li) & 0x03FFFFFC) | aa << 1 | lk;
}
inline uint32_t XL(uint32_t bt, uint32_t ba, uint32_t bb, uint32_t xo, uint32_t lk = 0) {
    return X(19, bt, ba, bb, xo, lk);
}
inline uint32_t Spr(uint32_t rt, uint32_t spr, uint32_t xo) {
    // The two five-bit halves of the SPR number are stored swapped, low half first.
    return 31u << 26 | rt << 21 | (spr & 31) << 16 | ((spr >> 5) & 31) << 11 | xo << 1;
}
inline uint32_t A(uint32_t op, uint32_t frt, uint32_t fra, uint32_t frb, uint32_t frc, uint32_t xo, uint32_t rc = 0) {
    return op << 26 | frt << 21 | fra << 16 | frb << 11 | frc << 6 | xo << 1 | rc;
}
inline uint32_t VX(uint32_t vt, uint32_t va, uint32_t vb, uint32_t xo) {
    return 4u << 26 | vt << 21 | va << 16 | vb << 11 | xo;
}
inline uint32_t VA(uint32_t vt, uint32_t va, uint32_t vb, uint32_t vc, uint32_t xo) {
    return 4u << 26 | vt << 21 | va << 16 | vb << 11 | vc << 6 | xo;
}

}  // namespace PowerPCWords

#endif
