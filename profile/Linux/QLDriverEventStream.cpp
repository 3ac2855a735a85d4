/*
 * Finishes the escape records of a driver's word stream and describes the codes they may carry.
 * next() in the header handles pairs itself and calls escapeRecord once it has consumed an escape
 * word; that looks the code up through codeInfo to learn how many words follow.
 */
#include "Linux/QLDriverEventStream.h"

namespace Quellora {

namespace {

// Indexed by code minus 1, so the order matters and the unused number needs its empty entry: code
// 7 finds the seventh one, OP_CTX_TGID_CODE.
const QLDriverEventStream::CodeInfo LowCodes[] = {
    {"OP_CTX_SWITCH_CODE", 2, false},         {"OP_CPU_SWITCH_CODE", 1, false},
    {"OP_COOKIE_SWITCH_CODE", 1, false},      {"OP_KERNEL_ENTER_SWITCH_CODE", 0, false},
    {"OP_KERNEL_EXIT_SWITCH_CODE", 0, false}, {"OP_MODULE_LOADED_CODE", 0, false},
    {"OP_CTX_TGID_CODE", 1, false},           {"OP_TRACE_BEGIN_CODE", 0, false},
    {"OP_TRACE_END_CODE", 0, false},          {"OP_XEN_ENTER_SWITCH_CODE", 0, false},
    {"OP_DOMAIN_SWITCH_CODE", 1, false},      {nullptr, 0, false},  // 12 is not a code
    {"OP_IBS_FETCH_SAMPLE", 0, false},        {"OP_IBS_OP_SAMPLE", 0, false},
};

// Indexed from the first high code, so 104 finds the fifth entry.
const QLDriverEventStream::CodeInfo HighCodes[] = {
    {"OP_QL_CPU_SAMPLING_BEGIN_TIMESTAMP_CODE", 1, true}, {"OP_QL_CPU_SAMPLING_END_TIMESTAMP_CODE", 1, true},
    {"OP_QL_SAMPLE_BEGIN_TIMESTAMP_CODE", 1, true},       {"OP_QL_SAMPLE_END_TIMESTAMP_CODE", 1, true},
    {"OP_QL_ADAPT_SAMPLING_INTERVAL_CODE", 1, false},
};

constexpr uint64_t FirstHighCode = QLDriverEventStream::OP_QL_CPU_SAMPLING_BEGIN_TIMESTAMP_CODE;

}  // namespace

const QLDriverEventStream::CodeInfo* QLDriverEventStream::codeInfo(uint64_t code) {
    if (code >= 1 && code < 1 + sizeof LowCodes / sizeof LowCodes[0])
        return LowCodes[code - 1].name ? &LowCodes[code - 1] : nullptr;
    if (code >= FirstHighCode && code < FirstHighCode + sizeof HighCodes / sizeof HighCodes[0])
        return &HighCodes[code - FirstHighCode];
    return nullptr;
}

// The members build on one another in this order. With 8-byte words, 20 bytes give the extractor
// 16 bytes and the stream 2 words. The 4-byte escape value has its upper half clear because word()
// widens without sign.
QLDriverEventStream::QLDriverEventStream(const void* data, std::size_t bytes, unsigned wordSize, bool lowCodeBits)
    : extractor_(data, validWordSize(wordSize) ? bytes - bytes % wordSize : 0),
      wordSize_(validWordSize(wordSize) ? wordSize : 0),
      words_(wordSize_ ? bytes / wordSize_ : 0),
      index_(0),
      escape_(wordSize_ == 8 ? ~uint64_t(0) : uint64_t(0xffffffffu)),
      lowCodeBits_(lowCodeBits),
      finished_(false) {}

QLDriverEventStream::Kind QLDriverEventStream::escapeRecord(Record& record) {
    record.kind = Corrupt;
    record.fault = NoFault;
    record.code = 0;
    record.arguments[0] = record.arguments[1] = 0;
    if (!left(1)) {
        record.fault = UnterminatedEscape;
    } else {
        const uint64_t code = word();
        record.code = lowCodeBits_ ? (code & 0xffffffffu) : code;
        const CodeInfo* info = codeInfo(record.code);
        if (!info) {
            record.fault = UnknownCode;
        } else {
            record.kind = Escape;
            // A time stamp of a 4-byte driver comes in two words, high half first.
            const unsigned parts = info->timeStamp && wordSize_ == 4 ? 2 : 1;
            for (unsigned i = 0; i < info->arguments; ++i) {
                // Asks for both halves of a time stamp at once, so a lone high half is a missing
                // argument and is not consumed.
                if (!left(parts)) {
                    record.kind = Corrupt;
                    record.fault = MissingArgument;
                    break;
                }
                uint64_t value = word();
                // The words 1 and 2 make 0x100000002.
                if (parts == 2) value = (value << 32) | word();
                record.arguments[i] = value;
            }
        }
    }
    // The extractor is not moved along with the index; that is harmless because next() and
    // skipPairs() test finished_ before they touch it.
    if (record.kind == Corrupt) {
        finished_ = true;
        index_ = words_;
    }
    record.end = index_;
    return record.kind;
}

}  // namespace Quellora
