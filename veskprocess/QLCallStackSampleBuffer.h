// The record format of a thread sampler's private sample file, with the fixed
// write buffer that the signal handler fills and the decoder that reads a
// finished file back.
//
// A record is 16 bytes of header (frames shared with the previous record's
// stack: u16, new frames: u16, flags: u32, tick: u64) followed by the new
// frames' code addresses, outermost first, all in host byte order. Shared
// prefixes make a repeated stack cost 16 bytes. The one flag, kWaiting, marks
// a thread that did not run since the record before: its time is counted at
// the stack it last had.
#ifndef QLVESKPROCESS_QLCALLSTACKSAMPLEBUFFER_H
#define QLVESKPROCESS_QLCALLSTACKSAMPLEBUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "QLCore/QLDataExtractor.h"

namespace Quellora {

class QLCallStackSampleBuffer {
public:
    static constexpr std::size_t kBufferSize = 32768;
    static constexpr std::size_t kMaxFrames = 512;
    static constexpr std::size_t kHeaderSize = 16;
    static constexpr uint32_t kWaiting = 1;

    QLCallStackSampleBuffer() noexcept { clear(); }

    // Empties the buffer and forgets the previous stack.
    void clear() noexcept {
        fill_ = 0;
        records_ = 0;
        previousDepth_ = 0;
        std::memset(previous_, 0, sizeof(previous_));
    }

    // Bytes of the record that `stack` (depth frames, outermost first) would
    // take after the previous stack.
    std::size_t recordSize(const uint64_t* stack, std::size_t depth) const noexcept {
        return kHeaderSize + 8 * (depth - sharedFrames(stack, depth));
    }

    // True when a record of `size` bytes no longer fits behind the fill.
    bool needsWriteOut(std::size_t size) const noexcept { return kBufferSize - fill_ < size; }

    // Appends the record of one sample; the caller writes the buffer out
    // first when needsWriteOut says so. Safe inside a signal handler: no
    // allocation, no locks, no library calls beyond memcpy.
    void append(uint64_t tick, const uint64_t* stack, std::size_t depth, uint32_t flags = 0) noexcept {
        if (depth > kMaxFrames) depth = kMaxFrames;
        const std::size_t shared = sharedFrames(stack, depth);
        const std::size_t added = depth - shared;
        const std::size_t size = kHeaderSize + 8 * added;
        if (needsWriteOut(size)) return;  // the caller broke its side of the contract; drop the sample
        uint8_t* const at = buffer_ + fill_;
        const uint16_t sharedField = static_cast<uint16_t>(shared);
        const uint16_t addedField = static_cast<uint16_t>(added);
        std::memcpy(at, &sharedField, 2);
        std::memcpy(at + 2, &addedField, 2);
        std::memcpy(at + 4, &flags, 4);
        std::memcpy(at + 8, &tick, 8);
        if (added != 0) {
            std::memcpy(at + kHeaderSize, stack + shared, 8 * added);
            std::memcpy(previous_ + shared, stack + shared, 8 * added);
        }
        previousDepth_ = depth;
        fill_ += size;
        ++records_;
    }

    // Appends a record of the previous stack again (16 bytes).
    void appendRepeat(uint64_t tick, uint32_t flags) noexcept { append(tick, previous_, previousDepth_, flags); }

    const uint8_t* data() const noexcept { return buffer_; }
    std::size_t fill() const noexcept { return fill_; }
    // Drops the buffered records (after a write-out, whether it succeeded or
    // not); the previous stack stays, since the file continues from it.
    void drain() noexcept {
        fill_ = 0;
        records_ = 0;
    }
    // Records in the buffer.
    std::size_t records() const noexcept { return records_; }
    // For tests of the write-out bound: pretends `fill` bytes are in use.
    void setFillForTesting(std::size_t fill) noexcept { fill_ = fill < kBufferSize ? fill : kBufferSize; }
    std::size_t previousDepth() const noexcept { return previousDepth_; }

private:
    std::size_t sharedFrames(const uint64_t* stack, std::size_t depth) const noexcept {
        std::size_t shared = 0;
        while (shared < depth && shared < previousDepth_ && stack[shared] == previous_[shared]) ++shared;
        return shared;
    }

    uint8_t buffer_[kBufferSize];
    std::size_t fill_;
    std::size_t records_;
    uint64_t previous_[kMaxFrames];
    std::size_t previousDepth_;
};

// Reads the records of a sample file. The file is the process's own, but a
// failed write-out may have cut it anywhere: decoding stops at the first
// record that runs past the end, holds more than 512 frames, or shares more
// frames than the stack reached so far holds; what precedes it is kept.
class QLCallStackSampleDecoder {
public:
    QLCallStackSampleDecoder(const void* data, std::size_t size) noexcept : extractor_(data, size) {}

    // Calls sink(tick, frames, depth, flags) for every record, frames
    // innermost first (valid only during the call). Answers true when the whole input
    // was read; false with error() set otherwise. Exceptions of the sink
    // pass through.
    template <class Sink>
    bool decode(Sink&& sink) {
        std::size_t depth = 0;
        uint64_t innermostFirst[QLCallStackSampleBuffer::kMaxFrames];
        while (!extractor_.atEnd()) {
            const std::size_t at = extractor_.offset();
            if (!extractor_.validRange(at, QLCallStackSampleBuffer::kHeaderSize)) {
                return _fail(at, "sample record header runs past the end of the file");
            }
            const uint16_t shared = extractor_.getU16();
            const uint16_t added = extractor_.getU16();
            const uint32_t flags = extractor_.getU32();
            const uint64_t tick = extractor_.getU64();
            if (shared > depth) return _fail(at, "sample record shares more frames than the previous stack holds");
            if (static_cast<std::size_t>(shared) + added > QLCallStackSampleBuffer::kMaxFrames) {
                return _fail(at, "sample record holds more than 512 frames");
            }
            if (!extractor_.validRange(extractor_.offset(), 8ull * added)) {
                return _fail(at, "sample record frames run past the end of the file");
            }
            for (std::size_t i = 0; i < added; ++i) stack_[shared + i] = extractor_.getU64();
            depth = static_cast<std::size_t>(shared) + added;
            for (std::size_t i = 0; i < depth; ++i) innermostFirst[i] = stack_[depth - 1 - i];
            sink(tick, static_cast<const uint64_t*>(innermostFirst), depth, flags);
        }
        return true;
    }

    const std::string& error() const noexcept { return error_; }
    // Offset of the record that stopped the decoder.
    std::size_t errorOffset() const noexcept { return errorOffset_; }

private:
    bool _fail(std::size_t offset, const char* reason) {
        errorOffset_ = offset;
        error_ = std::string(reason) + " (record at offset " + std::to_string(offset) + ")";
        return false;
    }

    QLDataExtractor extractor_;
    uint64_t stack_[QLCallStackSampleBuffer::kMaxFrames];
    std::string error_;
    std::size_t errorOffset_ = 0;
};

}  // namespace Quellora

#endif
