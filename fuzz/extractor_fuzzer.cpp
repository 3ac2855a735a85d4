// Fuzz target: the bounds-checked binary reader. The input is the view, and
// read from its last byte backwards it is also the list of operations: reads
// of every width in both byte orders, LEB128 numbers, C strings, byte runs,
// peeks, skips, seeks, failures raised by the caller, copies and sub-views
// (driven the same way). Every answer is checked against a plain model of
// the reader: values decoded by hand, the cursor, and the sticky error (after
// the first failure every read answers 0 or empty and nothing moves).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "QLCore/QLDataExtractor.h"
#include "FuzzCheck.h"

namespace {

using Quellora::QLDataExtractor;

constexpr char kCheckSubject[] = "data extractor";

// The operations, taken from the input's end backwards; 0 once used up.
class Operations {
public:
    // Nothing is copied or owned, so the input must outlive this object. left_ counts the bytes
    // not yet taken.
    Operations(const uint8_t* data, size_t size) : data_(data), left_(size) {}

    bool empty() const { return left_ == 0; }
    // left_ drops before the access, so the first call answers the input's last byte. An operand
    // that runs out becomes 0 instead of reading before the buffer.
    uint8_t byte() { return left_ ? data_[--left_] : 0; }
    // The byte taken first ends up most significant. As bytes come from the end backwards, the
    // tail 01 00 00 00 00 00 00 00 gives 1.
    uint64_t u64() {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | byte();
        return value;
    }
    // A length or offset for a view of `size` bytes: small, near the end on
    // either side, or any 64-bit value.
    uint64_t amount(size_t size) {
        // The top two bits choose the kind and the low six the distance. With size 3, 0x05 gives
        // 5, 0x45 gives 3 - 5, which wraps to just below the top of the range, and 0x85 gives 8.
        const uint8_t b = byte();
        switch (b >> 6) {
            case 0: return b & 0x3f;
            case 1: return size - (b & 0x3f);  // may wrap to a huge value
            case 2: return size + (b & 0x3f);
            default: return u64();
        }
    }

private:
    const uint8_t* data_;
    size_t left_;
};

// What the reader should be: the view, the cursor and the first failure.
struct Model {
    const uint8_t* data;
    size_t size;
    // Stays at or below size: it moves only after a read, skip or seek has been found to fit.
    size_t offset;
    bool ok;
    // Means something only once ok is false, so checkState compares it only then.
    size_t errorOffset;
    QLDataExtractor::ByteOrder order;

    Model(const uint8_t* d, size_t s, QLDataExtractor::ByteOrder o)
        : data(d), size(s), offset(0), ok(true), errorOffset(0), order(o) {}

    // Answering 0 after a failure is what makes the error sticky: any read of one byte or more
    // then finds too little left, wherever the cursor stands.
    size_t remaining() const { return ok ? size - offset : 0; }
    void fail() {
        // Only the first failure records its place; later ones must leave it alone.
        if (ok) errorOffset = offset;
        ok = false;
    }
    // A fixed-size read: the value decoded by hand, or 0 and a failure.
    uint64_t read(size_t width, bool move = true) {
        // Comparing with what is left, instead of adding width to offset, cannot overflow.
        if (width > remaining()) {
            // A peek that finds too few bytes answers 0 without raising the error.
            if (move) fail();
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            // Takes the most significant byte first in either order. Bytes 34 12 in little-endian
            // order are visited as 12, then 34, giving 0x1234; in big-endian order they give
            // 0x3412.
            const size_t at = order == QLDataExtractor::LittleEndian ? offset + width - 1 - i : offset + i;
            value = value << 8 | data[at];
        }
        if (move) offset += width;
        return value;
    }
    // LEB128 of at most 10 bytes whose value fits in 64 bits.
    bool leb128(bool isSigned, uint64_t& result) {
        if (!ok) return false;
        // Ten groups of 7 bits need 70 bits, so the sum is kept whole here and its range is judged
        // afterwards.
        unsigned __int128 value = 0;
        size_t at = offset;
        unsigned shift = 0;
        // Starting with the continuation bit set lets the loop begin, and makes an empty remainder
        // end up in the failure below.
        uint8_t byte = 0x80;
        while ((byte & 0x80) && shift < 70 && at < size) {
            byte = data[at++];
            value |= static_cast<unsigned __int128>(byte & 0x7f) << shift;
            shift += 7;
        }
        // The cursor is written only at the very end, so each failing return leaves it at the
        // number's first byte.
        if (byte & 0x80) return fail(), false;  // cut off or longer than 10 bytes
        if (isSigned) {
            __int128 signedValue = static_cast<__int128>(value);
            // Bit 6 of the last byte is the sign. The single byte 0x7f gives 127 with shift 7, and
            // 127 - 128 is -1; the bytes 80 7f give 16256 - 16384, which is -128.
            if (byte & 0x40) signedValue -= static_cast<__int128>(1) << shift;
            if (signedValue < INT64_MIN || signedValue > INT64_MAX) return fail(), false;
            result = static_cast<uint64_t>(static_cast<int64_t>(signedValue));
        } else {
            // The tenth group starts at bit 63, so only its lowest bit fits. Padding with zero
            // groups is accepted: 80 00 reads as 0 and takes two bytes.
            if (value >> 64) return fail(), false;
            result = static_cast<uint64_t>(value);
        }
        offset = at;
        return true;
    }
};

void checkState(const QLDataExtractor& reader, const Model& model) {
    CHECK(reader.size() == model.size, "size changed");
    CHECK(reader.offset() == model.offset, "cursor");
    CHECK(reader.offset() <= reader.size(), "cursor past the end");
    CHECK(reader.ok() == model.ok, "error state");
    CHECK(reader.remaining() == model.remaining(), "remaining");
    // Follows remaining, so a failed reader counts as at its end even with bytes left after the
    // cursor.
    CHECK(reader.atEnd() == (model.remaining() == 0), "atEnd");
    CHECK(reader.byteOrder() == model.order, "byte order");
    if (model.ok) {
        CHECK(reader.error()[0] == '\0', "error text while ok");
    } else {
        CHECK(reader.error()[0] != '\0', "no error text after a failure");
        CHECK(reader.errorOffset() == model.errorOffset, "error offset");
    }
    CHECK(reader.view().size() == model.size, "view size");
    // The pointer of an empty view is not compared, only its size.
    CHECK(model.size == 0 || reinterpret_cast<const uint8_t*>(reader.view().data()) == model.data, "view bytes");
}

// A run of bytes the reader answered must be the one the model expects.
void checkBytes(std::string_view bytes, const Model& model, size_t at, size_t length) {
    CHECK(bytes.size() == length, "byte run length");
    if (length == 0) return;
    // Comparing addresses, not contents, shows that the run points into the view itself. Callers
    // pass the position before moving the model's cursor.
    CHECK(reinterpret_cast<const uint8_t*>(bytes.data()) == model.data + at, "byte run outside the view");
}

// Declared ahead because drive and driveSubView call each other.
void drive(QLDataExtractor& reader, Model& model, Operations& ops, int depth, int count);

// Reads a sub-view the same way, for a few operations, from its own model.
void driveSubView(QLDataExtractor& sub, bool valid, const Model& parent, uint64_t offset, uint64_t length,
                  Operations& ops, int depth) {
    // The pointer sum is formed only for a valid range. A refused one is modelled as an empty view
    // that has already failed at offset 0; either kind inherits the parent's byte order.
    Model model(valid ? parent.data + offset : nullptr, valid ? static_cast<size_t>(length) : 0, parent.order);
    if (!valid) model.fail();
    checkState(sub, model);
    // The depth limit bounds the recursion: a view made at depth 3 is checked but not driven. The
    // operations are shared, so what a sub-view takes is gone for its parent.
    if (depth < 3) drive(sub, model, ops, depth + 1, 1 + ops.byte() % 16);
}

void drive(QLDataExtractor& reader, Model& model, Operations& ops, int depth, int count) {
    for (int n = 0; n < count && !ops.empty(); ++n) {
        const uint8_t op = ops.byte();
        // Kept for the check after the switch that a failure leaves the cursor in place.
        const size_t before = model.offset;
        switch (op % 24) {
            // Both calls move their own cursor, so the condition has to be evaluated exactly once.
            // The same goes for the reads below.
            case 0: CHECK(reader.getU8() == model.read(1), "getU8"); break;
            case 1: CHECK(reader.getU16() == model.read(2), "getU16"); break;
            case 2: CHECK(reader.getU32() == model.read(4), "getU32"); break;
            case 3: CHECK(reader.getU64() == model.read(8), "getU64"); break;
            case 4: CHECK(reader.getS8() == static_cast<int8_t>(model.read(1)), "getS8"); break;
            case 5: CHECK(reader.getS16() == static_cast<int16_t>(model.read(2)), "getS16"); break;
            case 6: CHECK(reader.getS32() == static_cast<int32_t>(model.read(4)), "getS32"); break;
            case 7: CHECK(reader.getS64() == static_cast<int64_t>(model.read(8)), "getS64"); break;
            case 8: {
                const size_t width = ops.byte() % 10;
                const bool supported = width == 1 || width == 2 || width == 4 || width == 8;
                // Widths 0, 3, 5, 6, 7 and 9 must raise the error even when enough bytes are left.
                const uint64_t expected = supported ? model.read(width) : (model.fail(), 0);
                CHECK(reader.getUnsigned(width) == expected, "getUnsigned");
                break;
            }
            case 9: {
                const size_t width = size_t(1) << (ops.byte() % 4);
                const uint64_t expected = model.ok ? model.read(width, false) : 0;
                const uint64_t value = width == 1   ? reader.peekU8()
                                       : width == 2 ? reader.peekU16()
                                       : width == 4 ? reader.peekU32()
                                                    : reader.peekU64();
                CHECK(value == expected, "peek");
                break;
            }
            case 10: {
                uint64_t expected = 0;
                const bool ok = model.leb128(false, expected);
                CHECK(reader.getULEB128() == (ok ? expected : 0), "getULEB128");
                break;
            }
            case 11: {
                uint64_t expected = 0;
                // The signed result travels as its 64-bit two's complement pattern and is cast
                // back for the comparison.
                const bool ok = model.leb128(true, expected);
                CHECK(reader.getSLEB128() == (ok ? static_cast<int64_t>(expected) : 0), "getSLEB128");
                break;
            }
            case 12: {
                const std::string_view text = reader.getCString();
                // The search is limited to the remaining bytes, and skipped when there are none,
                // as the data pointer may then be null.
                const void* nul =
                    model.remaining() ? std::memchr(model.data + model.offset, 0, model.remaining()) : nullptr;
                if (!nul) {
                    model.fail();
                    CHECK(text.empty() && text.data() == nullptr, "getCString answer after a failure");
                    break;
                }
                const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - model.data) - model.offset;
                checkBytes(text, model, model.offset, length);
                CHECK(text.find('\0') == std::string_view::npos, "NUL inside a C string");
                // The cursor also passes the NUL, which is not part of the text: "ab" at offset 5
                // has length 2 and leaves the cursor at 8.
                model.offset += length + 1;
                break;
            }
            case 13: {
                const uint64_t length = ops.amount(model.size);
                const std::string_view bytes = reader.getBytes(length);
                // After a failure a length of 0 still takes the other branch, where it must be an
                // empty run and moves nothing.
                if (length > model.remaining()) {
                    model.fail();
                    CHECK(bytes.empty(), "getBytes answer after a failure");
                } else {
                    checkBytes(bytes, model, model.offset, static_cast<size_t>(length));
                    model.offset += static_cast<size_t>(length);
                }
                break;
            }
            case 14: {
                const uint64_t length = ops.amount(model.size);
                const bool moved = reader.skip(length);
                // ok is tested by itself because a skip of 0 would otherwise fit the 0 bytes
                // remaining after a failure.
                const bool fits = model.ok && length <= model.remaining();
                CHECK(moved == fits, "skip");
                if (fits)
                    model.offset += static_cast<size_t>(length);
                else
                    model.fail();
                break;
            }
            case 15: {
                const uint64_t offset = ops.amount(model.size);
                const bool moved = reader.seek(offset);
                // Seeking to size itself is allowed and leaves the cursor at the end. A refused
                // seek records the current cursor as error offset, not the target.
                const bool fits = model.ok && offset <= model.size;
                CHECK(moved == fits, "seek");
                if (fits)
                    model.offset = static_cast<size_t>(offset);
                else
                    model.fail();
                break;
            }
            case 16: {
                const uint64_t offset = ops.amount(model.size);
                const uint64_t length = ops.amount(model.size);
                // Subtracting after the first test avoids a wrapping sum: with size 10, offset 2
                // and length 2^64 - 1 would add up to 1 and seem to fit.
                const bool valid = offset <= model.size && length <= model.size - offset;
                CHECK(reader.validRange(offset, length) == valid, "validRange");
                CHECK(QLDataExtractor::validRange(offset, length, model.size) == valid, "static validRange");
                // The parent's cursor and error state play no part.
                QLDataExtractor sub = reader.subView(offset, length);
                driveSubView(sub, valid, model, offset, length, ops, depth);
                break;
            }
            case 17: {
                const uint64_t length = ops.amount(model.size);
                const bool valid = model.ok && length <= model.remaining();
                // The sub-view starts at the cursor as it was before the parent moves past it.
                const size_t at = model.offset;
                QLDataExtractor sub = reader.getSubView(length);
                if (valid)
                    model.offset += static_cast<size_t>(length);
                else
                    model.fail();
                // When the length does not fit, parent and sub-view both fail. The parent is
                // checked here, before the sub-view is driven.
                checkState(reader, model);
                driveSubView(sub, valid, model, at, length, ops, depth);
                break;
            }
            case 18:
                model.order = model.order == QLDataExtractor::LittleEndian ? QLDataExtractor::BigEndian
                                                                           : QLDataExtractor::LittleEndian;
                // Affects later reads and later sub-views only; it works after a failure too and
                // does not clear the error.
                reader.setByteOrder(model.order);
                CHECK(reader.isHostByteOrder() == (model.order == QLDataExtractor::hostByteOrder()), "isHostByteOrder");
                break;
            case 19:
                CHECK(!reader.fail("decoder finding"), "fail answers true");
                model.fail();
                break;
            case 20: {
                // A copy reads on its own: this reader stays as it was.
                QLDataExtractor copy = reader;
                // The copy takes over cursor, byte order and any earlier failure. The check after
                // the switch then compares the original with its own untouched model.
                Model copyModel = model;
                checkState(copy, copyModel);
                if (depth < 3) drive(copy, copyModel, ops, depth + 1, 1 + ops.byte() % 8);
                break;
            }
            default: {
                // An empty view from a null pointer with a size fails at once.
                QLDataExtractor none(nullptr, op, model.order);
                // Only op % 24 from 21 to 23 gets here, so op, used as the size, is never 0.
                CHECK(none.size() == 0 && none.getU8() == 0 && !none.ok(), "null view");
                break;
            }
        }
        checkState(reader, model);
        if (!model.ok) CHECK(model.offset == before, "a failed read moved the cursor");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The operation bytes are also part of the view, so one input byte can serve as both data and
    // instruction.
    Operations ops(data, size);
    const QLDataExtractor::ByteOrder order =
        ops.byte() & 1 ? QLDataExtractor::BigEndian : QLDataExtractor::LittleEndian;
    QLDataExtractor reader(data, size, order);
    Model model(data, size, order);
    checkState(reader, model);
    // The input size is a sufficient count, since each operation takes at least one byte; the loop
    // ends when they run out.
    drive(reader, model, ops, 0, static_cast<int>(size));
    return 0;
}
