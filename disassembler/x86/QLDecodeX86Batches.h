// Internal: the batch loop behind whole-buffer decoding. Decodes a buffer of
// any length with diStorm into one array of 512 records (fewer for a short
// buffer) at a time and hands every record, in order, to a sink. Not installed.
#ifndef QLDISASSEMBLERX86_QLDECODEX86BATCHES_H
#define QLDISASSEMBLERX86_QLDECODEX86BATCHES_H

#include <distorm3/distorm.h>

#include <cstdint>
#include <memory>

namespace QLDisassemblerLibX86 {

// Records per decoder call.
constexpr unsigned kDecodeBatchSize = 512;
// The most bytes one decoder call is offered: the decoder takes a signed
// 32-bit count.
constexpr int32_t kDecodeMaxWindow = 0x7fffffff;
// A window this large always holds a whole batch (512 instructions of at most
// 15 bytes), so a call offered less than the rest of the buffer stops at its
// 512th record and never at the window's end, and a buffer of any length
// decodes as in one pass.
constexpr int32_t kDecodeMinWindow = kDecodeBatchSize * 15;

// Decodes `length` bytes at `code`, the first at `startAddress`, calling
// sink(const _DecodedInst&) for each record. Each call of the decoder starts
// where the last record of the call before ended. `window` caps the count
// offered to one call (only tests lower it, never below kDecodeMinWindow).
// Returns true when the last decoder call reported success.
template <class Sink>
bool QLDecodeX86Batches(uint64_t startAddress, const unsigned char* code, uint64_t length, bool is64Bit, Sink& sink,
                        int32_t window = kDecodeMaxWindow) {
    // Nothing to decode is a success (and the bytes of an empty buffer may
    // be a null pointer, which the decoder refuses).
    if (length == 0) return true;
    if (window < kDecodeMinWindow) window = kDecodeMinWindow;
    // About 86 KiB of records: on the heap, so that decoding runs on threads
    // with small stacks. A short buffer needs no more places than bytes.
    const unsigned places = length < kDecodeBatchSize ? static_cast<unsigned>(length) : kDecodeBatchSize;
    const std::unique_ptr<_DecodedInst[]> records(new _DecodedInst[places]);
    _DecodedInst* const batch = records.get();
    const _DecodeType mode = is64Bit ? Decode64Bits : Decode32Bits;
    uint64_t address = startAddress;
    const unsigned char* position = code;
    uint64_t remaining = length;
    _DecodeResult result;
    unsigned int count;
    do {
        const int32_t offered = remaining > static_cast<uint64_t>(window) ? window : static_cast<int32_t>(remaining);
        count = 0;
        result = distorm_decode64(address, position, offered, mode, batch, places, &count);
        if ((result != DECRES_SUCCESS && result != DECRES_MEMORYERR) || count == 0) break;
        for (unsigned int i = 0; i < count; ++i) sink(batch[i]);
        // The decoder reports 32-bit code at addresses taken modulo 2^32, so
        // the bytes used are counted modulo 2^32 too.
        const _DecodedInst& last = batch[count - 1];
        const uint32_t consumed = static_cast<uint32_t>(last.offset + last.size - address);
        if (consumed == 0 || consumed > static_cast<uint32_t>(offered)) {
            result = DECRES_INPUTERR;  // a decoder answer that does not fit its input
            break;
        }
        remaining -= consumed;
        position += consumed;
        address += consumed;
    } while (remaining > 0);
    return result == DECRES_SUCCESS;
}

}  // namespace QLDisassemblerLibX86

#endif
