// Bounds-checked reader of binary data over a borrowed byte view: integers in
// a chosen byte order, LEB128 numbers, C strings, byte runs and sub-views.
// Every outside binary input (ELF, archives, DWARF, perf.data, driver and
// message buffers) is decoded through it.
//
// Errors are sticky: the first failing read records where it happened and why
// (a static string), answers 0 or empty and leaves the cursor where it was;
// every later read then answers 0 or empty without moving, remaining() is 0
// and atEnd() is true, so a decode loop ends by itself and checks ok() once.
// Reads never allocate, never throw and never touch a byte outside the view.
// The view is not owned: the bytes must outlive the extractor and its
// sub-views. Copying an extractor is cheap and gives an independent cursor.
#ifndef QLCORE_QLDATAEXTRACTOR_H
#define QLCORE_QLDATAEXTRACTOR_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace Quellora {

class QLDataExtractor {
public:
    enum ByteOrder : uint8_t { LittleEndian, BigEndian };

    // The order of the machine this code runs on.
    static constexpr ByteOrder hostByteOrder() noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return BigEndian;
#else
        return LittleEndian;
#endif
    }

    // True when `offset` and `length` name bytes inside a view of `size`
    // bytes (an empty range at the very end included). Never overflows.
    static constexpr bool validRange(uint64_t offset, uint64_t length, uint64_t size) noexcept {
        return offset <= size && length <= size - offset;
    }

    // An empty view: every read fails.
    QLDataExtractor() noexcept : QLDataExtractor(nullptr, 0, hostByteOrder()) {}

    // A view of `size` bytes at `data` (a null `data` gives an empty view).
    // Offsets and lengths passed in are 64-bit so that values read from a
    // file never narrow on the way.
    QLDataExtractor(const void* data, std::size_t size, ByteOrder order = hostByteOrder()) noexcept
        : data_(data ? static_cast<const uint8_t*>(data) : emptyBytes()),
          size_(data ? size : 0),
          offset_(0),
          limit_(size_),
          errorOffset_(0),
          error_(nullptr),
          order_(order) {}

    explicit QLDataExtractor(std::string_view bytes, ByteOrder order = hostByteOrder()) noexcept
        : QLDataExtractor(bytes.data(), bytes.size(), order) {}
    explicit QLDataExtractor(const std::vector<uint8_t>& bytes, ByteOrder order = hostByteOrder()) noexcept
        : QLDataExtractor(bytes.data(), bytes.size(), order) {}
    explicit QLDataExtractor(const std::string& bytes, ByteOrder order = hostByteOrder()) noexcept
        : QLDataExtractor(bytes.data(), bytes.size(), order) {}
    // The view would outlive a temporary container.
    QLDataExtractor(std::vector<uint8_t>&&, ByteOrder = hostByteOrder()) = delete;
    QLDataExtractor(std::string&&, ByteOrder = hostByteOrder()) = delete;

    ByteOrder byteOrder() const noexcept { return order_; }
    void setByteOrder(ByteOrder order) noexcept { order_ = order; }
    bool isHostByteOrder() const noexcept { return order_ == hostByteOrder(); }

    // Size of the view, cursor position, bytes left to read (0 after an
    // error), and whether nothing is left.
    std::size_t size() const noexcept { return size_; }
    std::size_t offset() const noexcept { return offset_; }
    std::size_t remaining() const noexcept { return limit_ - offset_; }
    bool atEnd() const noexcept { return offset_ == limit_; }

    // The whole view.
    std::string_view view() const noexcept { return std::string_view(reinterpret_cast<const char*>(data_), size_); }

    // True when [offset, offset + length) lies inside this view.
    bool validRange(uint64_t offset, uint64_t length) const noexcept { return validRange(offset, length, size_); }

    // Error state: ok() until a read fails; error() is the first failure's
    // reason ("" while ok), errorOffset() the offset where that read started.
    bool ok() const noexcept { return error_ == nullptr; }
    const char* error() const noexcept { return error_ ? error_ : ""; }
    std::size_t errorOffset() const noexcept { return errorOffset_; }

    // Records a decoder's own finding (a static string) at the cursor, with
    // the same sticky effect as a failed read; a first error is kept.
    // Answers false, to end the caller's branch in one statement.
    bool fail(const char* reason) noexcept {
        failAt(offset_, reason);
        return false;
    }

    // Fixed-size integers in the extractor's byte order.
    uint8_t getU8() noexcept { return read<uint8_t>("truncated u8"); }
    uint16_t getU16() noexcept { return read<uint16_t>("truncated u16"); }
    uint32_t getU32() noexcept { return read<uint32_t>("truncated u32"); }
    uint64_t getU64() noexcept { return read<uint64_t>("truncated u64"); }
    int8_t getS8() noexcept { return static_cast<int8_t>(read<uint8_t>("truncated s8")); }
    int16_t getS16() noexcept { return static_cast<int16_t>(read<uint16_t>("truncated s16")); }
    int32_t getS32() noexcept { return static_cast<int32_t>(read<uint32_t>("truncated s32")); }
    int64_t getS64() noexcept { return static_cast<int64_t>(read<uint64_t>("truncated s64")); }

    // An unsigned integer of 1, 2, 4 or 8 bytes (an address or offset whose
    // size the data gives); other sizes fail with "unsupported integer size".
    uint64_t getUnsigned(std::size_t byteSize) noexcept {
        switch (byteSize) {
            case 1: return getU8();
            case 2: return getU16();
            case 4: return getU32();
            case 8: return getU64();
            default: fail("unsupported integer size"); return 0;
        }
    }

    // The same integers at the cursor without moving; 0 when fewer bytes
    // remain or after an error, which leaves the error state as it was.
    uint8_t peekU8() const noexcept { return peek<uint8_t>(); }
    uint16_t peekU16() const noexcept { return peek<uint16_t>(); }
    uint32_t peekU32() const noexcept { return peek<uint32_t>(); }
    uint64_t peekU64() const noexcept { return peek<uint64_t>(); }

    // Unsigned LEB128 of at most 10 bytes whose value fits in 64 bits.
    uint64_t getULEB128() noexcept {
        std::size_t at = offset_;
        if (at < limit_ && data_[at] < 0x80) {  // one byte: most values
            offset_ = at + 1;
            return data_[at];
        }
        uint64_t result = 0;
        for (unsigned shift = 0;; shift += 7) {
            if (at == limit_) return failAt(offset_, "truncated ULEB128"), 0;
            const uint8_t byte = data_[at++];
            const uint64_t low = byte & 0x7f;
            if (shift == 63) {  // tenth byte: bit 63 only, and the last
                if (low > 1) return failAt(offset_, "ULEB128 overflows 64 bits"), 0;
                if (byte & 0x80) return failAt(offset_, "ULEB128 too long"), 0;
            }
            result |= low << shift;
            if (!(byte & 0x80)) break;
        }
        offset_ = at;
        return result;
    }

    // Signed LEB128 of at most 10 bytes whose value fits in 64 bits.
    int64_t getSLEB128() noexcept {
        std::size_t at = offset_;
        uint64_t result = 0;
        unsigned shift = 0;
        uint8_t byte;
        do {
            if (at == limit_) return failAt(offset_, "truncated SLEB128"), 0;
            byte = data_[at++];
            const uint64_t low = byte & 0x7f;
            if (shift == 63) {  // tenth byte: bit 63, then sign copies only
                if (low != 0 && low != 0x7f) return failAt(offset_, "SLEB128 overflows 64 bits"), 0;
                if (byte & 0x80) return failAt(offset_, "SLEB128 too long"), 0;
            }
            result |= low << shift;
            shift += 7;
        } while (byte & 0x80);
        if (shift < 64 && (byte & 0x40)) result |= ~uint64_t(0) << shift;
        offset_ = at;
        return static_cast<int64_t>(result);
    }

    // A NUL-terminated string: the bytes before the NUL, inside the view;
    // the cursor moves past the NUL. No NUL before the end is an error.
    std::string_view getCString() noexcept {
        const std::size_t left = limit_ - offset_;
        const void* nul = left ? std::memchr(data_ + offset_, 0, left) : nullptr;
        if (!nul) return failAt(offset_, "unterminated string"), std::string_view();
        const std::size_t length = static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - (data_ + offset_));
        const std::string_view text(reinterpret_cast<const char*>(data_ + offset_), length);
        offset_ += length + 1;
        return text;
    }

    // The next `length` bytes, inside the view.
    std::string_view getBytes(uint64_t length) noexcept {
        if (length > limit_ - offset_) return failAt(offset_, "truncated bytes"), std::string_view();
        const std::string_view bytes(reinterpret_cast<const char*>(data_ + offset_), static_cast<std::size_t>(length));
        offset_ += static_cast<std::size_t>(length);
        return bytes;
    }

    // Moves the cursor forward by `length` bytes, or to `offset` (the end
    // included). False, without moving, past the end or after an error.
    bool skip(uint64_t length) noexcept {
        if (!ok()) return false;
        if (length > limit_ - offset_) return fail("skip past end");
        offset_ += static_cast<std::size_t>(length);
        return true;
    }
    bool seek(uint64_t offset) noexcept {
        if (!ok()) return false;
        if (offset > size_) return fail("seek past end");
        offset_ = static_cast<std::size_t>(offset);
        return true;
    }

    // An extractor over [offset, offset + length) of this view with the same
    // byte order, offsets counted from its start; this cursor does not move
    // and its error state plays no part. Out of range, the answer is an
    // empty extractor failed with "sub-view out of range".
    QLDataExtractor subView(uint64_t offset, uint64_t length) const noexcept {
        if (!validRange(offset, length)) return failed("sub-view out of range");
        return QLDataExtractor(data_ + offset, static_cast<std::size_t>(length), order_);
    }

    // The next `length` bytes as a sub-view (a record of known size), the
    // cursor moving past them. When they are not there, or after an error,
    // both this extractor and the answer fail with "truncated sub-view".
    QLDataExtractor getSubView(uint64_t length) noexcept {
        if (!ok() || length > limit_ - offset_) {
            failAt(offset_, "truncated sub-view");
            return failed("truncated sub-view");
        }
        const QLDataExtractor sub(data_ + offset_, static_cast<std::size_t>(length), order_);
        offset_ += static_cast<std::size_t>(length);
        return sub;
    }

private:
    static const uint8_t* emptyBytes() noexcept { return reinterpret_cast<const uint8_t*>(""); }

    static uint8_t swapBytes(uint8_t v) noexcept { return v; }
    static uint16_t swapBytes(uint16_t v) noexcept { return __builtin_bswap16(v); }
    static uint32_t swapBytes(uint32_t v) noexcept { return __builtin_bswap32(v); }
    static uint64_t swapBytes(uint64_t v) noexcept { return __builtin_bswap64(v); }

    template <class T>
    T decode(std::size_t at) const noexcept {
        T value;
        std::memcpy(&value, data_ + at, sizeof value);
        return order_ == hostByteOrder() ? value : swapBytes(value);
    }

    template <class T>
    T read(const char* reason) noexcept {
        if (sizeof(T) > limit_ - offset_) return failAt(offset_, reason), T(0);
        const T value = decode<T>(offset_);
        offset_ += sizeof(T);
        return value;
    }

    template <class T>
    T peek() const noexcept {
        return sizeof(T) > limit_ - offset_ ? T(0) : decode<T>(offset_);
    }

    // Keeps the first error and stops all further reads.
    [[gnu::cold, gnu::noinline]] void failAt(std::size_t at, const char* reason) noexcept {
        if (!error_) {
            error_ = reason;
            errorOffset_ = at;
        }
        limit_ = offset_;
    }

    QLDataExtractor failed(const char* reason) const noexcept {
        QLDataExtractor empty(nullptr, 0, order_);
        empty.failAt(0, reason);
        return empty;
    }

    const uint8_t* data_;
    std::size_t size_;
    std::size_t offset_;
    std::size_t limit_;  // end of readable bytes: size_, or offset_ once failed
    std::size_t errorOffset_;
    const char* error_;
    ByteOrder order_;
};

}  // namespace Quellora

#endif
