#include "QLDisassemblerX86/QLDisassemblerLibX86.h"

#include "QLCore/Internal/QLHugePageAllocator.h"
#include "QLDecodeX86Batches.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <vector>

namespace QLDisassemblerLibX86 {

namespace {

using Quellora::kHugePageBytes;
using Quellora::QLAdviseHugePages;
using Quellora::QLHugePageAllocator;

typedef std::vector<QLDisassemblyX86JNI, QLHugePageAllocator<QLDisassemblyX86JNI>> RecordBlock;

// Appends one record per decoder record, both texts lower-cased.
class RecordSink {
public:
    explicit RecordSink(RecordBlock& records) : records_(records) {}

    void operator()(const _DecodedInst& decoded) {
        records_.emplace_back(LowerCase(decoded.mnemonic), LowerCase(decoded.operands), decoded.offset, decoded.size);
    }

private:
    // The decoder writes ASCII only; lower-casing it needs no locale. Texts
    // that fit a string's own buffer take no allocation.
    static std::string LowerCase(const _WString& text) {
        const size_t length = text.length < MAX_TEXT_SIZE ? text.length : MAX_TEXT_SIZE - 1;
        std::string lower(length, '\0');
        for (size_t i = 0; i < length; ++i) {
            const unsigned char c = text.p[i];
            lower[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        return lower;
    }

    RecordBlock& records_;
};

// Records reserved before decoding: code averages more than four bytes an
// instruction, and reserved pages that stay unused are never touched, so a
// large buffer is decoded without moving its records. Past this cap (a buffer
// of 256 MiB) the block grows as it goes.
constexpr uint64_t kMaxReservedRecords = uint64_t(1) << 26;

}  // namespace

bool disassemble(const uint64_t& startAddress, const unsigned char* code, uint64_t length, bool is64Bit,
                 QLDisassemblyX86JNISharedPtrVector& output) {
    output.clear();
    // Every record of a call lives in one block; each shared pointer keeps
    // the block alive.
    const auto block = boost::make_shared<RecordBlock>();
    block->reserve(static_cast<size_t>(std::min(length / 4 + 1, kMaxReservedRecords)));
    RecordSink sink(*block);
    const bool succeeded = QLDecodeX86Batches(startAddress, code, length, is64Bit, sink);
    output.reserve(block->size());
    // The pointers of a large buffer fill hundreds of megabytes as well.
    const size_t pointerBytes = output.capacity() * sizeof(QLDisassemblyX86JNISharedPtr);
    if (pointerBytes >= 2 * kHugePageBytes) QLAdviseHugePages(output.data(), pointerBytes);
    for (QLDisassemblyX86JNI& record : *block) output.emplace_back(block, &record);
    return succeeded;
}

}  // namespace QLDisassemblerLibX86
