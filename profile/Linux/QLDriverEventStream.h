// The word stream of an oprofile-style kernel sampling driver's event buffer,
// read record by record: two-word records (an address and its event word)
// and escape records (the all-ones word, a code word and the code's
// argument words). Words are 4 or 8 bytes in the machine's byte order; a
// trailing partial word is not part of the stream, and a record never
// continues past the stream's end: one that is cut off, or an undefined
// code, makes the stream corrupt from there on.
//
// The stream is read through a bounds-checked extractor over bytes the
// caller owns; it never allocates and never throws, whatever the bytes are.
// What a reader makes of the records (samples, frames, thread and processor
// switches) is the reader's own business.
#ifndef QLPROFILE_LINUX_QLDRIVEREVENTSTREAM_H
#define QLPROFILE_LINUX_QLDRIVEREVENTSTREAM_H

#include <cstddef>
#include <cstdint>

#include "QLCore/QLDataExtractor.h"

namespace Quellora {

class QLDriverEventStream {
public:
    // The escape codes the drivers send.
    enum Code : uint32_t {
        OP_CTX_SWITCH_CODE = 1,                         // tid, then tgid (own driver) or cookie (oprofile)
        OP_CPU_SWITCH_CODE = 2,                         // processor index
        OP_COOKIE_SWITCH_CODE = 3,                      // file cookie
        OP_KERNEL_ENTER_SWITCH_CODE = 4,                //
        OP_KERNEL_EXIT_SWITCH_CODE = 5,                 //
        OP_MODULE_LOADED_CODE = 6,                      //
        OP_CTX_TGID_CODE = 7,                           // tgid
        OP_TRACE_BEGIN_CODE = 8,                        //
        OP_TRACE_END_CODE = 9,                          //
        OP_XEN_ENTER_SWITCH_CODE = 10,                  //
        OP_DOMAIN_SWITCH_CODE = 11,                     // domain id
        OP_IBS_FETCH_SAMPLE = 13,                       //
        OP_IBS_OP_SAMPLE = 14,                          //
        OP_QL_CPU_SAMPLING_BEGIN_TIMESTAMP_CODE = 100,  // time stamp
        OP_QL_CPU_SAMPLING_END_TIMESTAMP_CODE = 101,    // time stamp
        OP_QL_SAMPLE_BEGIN_TIMESTAMP_CODE = 102,        // time stamp
        OP_QL_SAMPLE_END_TIMESTAMP_CODE = 103,          // time stamp
        OP_QL_ADAPT_SAMPLING_INTERVAL_CODE = 104,       // the driver's cumulative interval factor
    };

    // What a defined code carries.
    struct CodeInfo {
        const char* name;    // "OP_CTX_SWITCH_CODE" and so on
        unsigned arguments;  // argument values (a time stamp is one value)
        bool timeStamp;      // the argument is a 64-bit time stamp (two words on a 4-byte driver)
    };

    enum Kind : uint8_t {
        End,      // no record left
        Pair,     // address and event word
        Escape,   // a defined code and its arguments
        Corrupt,  // the stream is corrupt here: see `fault`
    };

    enum Fault : uint8_t {
        NoFault,
        UnterminatedEscape,  // the escape word is the last word
        MissingArgument,     // a defined code whose arguments the stream cuts off
        UnknownCode,         // an undefined code
    };

    struct Record {
        Kind kind = End;
        Fault fault = NoFault;
        // Pair: the address and the event word (0 when the stream ends after
        // the address).
        uint64_t address = 0;
        uint64_t event = 0;
        // Escape, and Corrupt with a code: the code as compared (the whole
        // word, or its low 32 bits) and the argument values read, in order.
        uint64_t code = 0;
        uint64_t arguments[2] = {0, 0};
        // Word indexes: where the record starts and the word after it (for a
        // corrupt record, the end of the stream).
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    // The defined code's description; null for an undefined one.
    static const CodeInfo* codeInfo(uint64_t code);
    // A width the stream can be read at: 4 or 8 bytes.
    static bool validWordSize(uint64_t wordSize) { return wordSize == 4 || wordSize == 8; }

    // The stream of `bytes` bytes at `data` in words of `wordSize` bytes (4 or
    // 8; any other width gives an empty stream). With `lowCodeBits` a code is
    // its word's low 32 bits, else the whole word must match.
    QLDriverEventStream(const void* data, std::size_t bytes, unsigned wordSize, bool lowCodeBits = false);

    // The next record. A Corrupt record is the last one: every later call,
    // like every call at the end, answers End.
    Record next() {
        Record record;
        next(record);
        return record;
    }
    // The same into a record the caller keeps (only the fields of the kind
    // answered are set): pairs, most of a stream, take the short way.
    Kind next(Record& record) {
        record.begin = index_;
        if (finished_ || index_ >= words_) {
            record.kind = End;
            record.end = index_;
            return End;
        }
        const uint64_t first = word();
        if (first == escape_) return escapeRecord(record);
        record.kind = Pair;
        record.address = first;
        record.event = left(1) ? word() : 0;
        record.end = index_;
        return Pair;
    }

    // Skips the two-word records up to the next escape word or the end (a
    // lone address at the end counts as one) and answers how many there
    // were: the short way for a reader that only counts them.
    std::size_t skipPairs() {
        if (finished_) return 0;
        return wordSize_ == 8 ? skipPairsOf<uint64_t>() : skipPairsOf<uint32_t>();
    }

    // Whole words of the stream, and words consumed so far.
    std::size_t wordCount() const { return words_; }
    std::size_t index() const { return index_; }
    unsigned wordSize() const { return wordSize_; }
    uint64_t escapeWord() const { return escape_; }

private:
    template <typename Word>
    std::size_t skipPairsOf() {
        std::size_t pairs = 0;
        while (index_ < words_) {
            const Word first = sizeof(Word) == 8 ? extractor_.peekU64() : extractor_.peekU32();
            if (first == static_cast<Word>(escape_)) break;
            const std::size_t step = words_ - index_ >= 2 ? 2 : 1;
            extractor_.skip(step * sizeof(Word));
            index_ += step;
            ++pairs;
        }
        return pairs;
    }

    // The rest of an escape record whose escape word was just read.
    Kind escapeRecord(Record& record);

    uint64_t word() {
        ++index_;
        return wordSize_ == 8 ? extractor_.getU64() : extractor_.getU32();
    }
    bool left(std::size_t count) const { return words_ - index_ >= count; }

    QLDataExtractor extractor_;
    unsigned wordSize_;
    std::size_t words_;
    std::size_t index_;
    uint64_t escape_;
    bool lowCodeBits_;
    bool finished_;
};

}  // namespace Quellora

#endif
