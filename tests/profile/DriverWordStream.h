// Builds the event-buffer word streams of the stand-in sampling driver:
// samples, escape records with their arguments (time stamps split into two
// words on a 4-byte driver) and raw words, in either word width, with the
// place and kind of every record kept, so that a test knows where each one
// starts and what a reader should make of a stream cut anywhere.
#ifndef QLTESTS_DRIVERWORDSTREAM_H
#define QLTESTS_DRIVERWORDSTREAM_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace standin {

class WordStream {
public:
    struct Record {
        size_t begin;  // word index
        size_t end;
        bool escape;
        bool sample;  // a pair outside a trace's frames
    };

    explicit WordStream(unsigned wordSize) : wordSize_(wordSize) {}

    unsigned wordSize() const { return wordSize_; }
    uint64_t escapeWord() const { return wordSize_ == 8 ? ~uint64_t(0) : 0xffffffffu; }

    // Words as the driver writes them (the low bytes of the value in the
    // machine's order), outside any record bookkeeping.
    WordStream& word(uint64_t value) {
        char bytes[8];
        std::memcpy(bytes, &value, sizeof value);  // little-endian machine
        bytes_.append(bytes, wordSize_);
        return *this;
    }
    // A pair: a sample, or a frame inside a call-stack trace.
    WordStream& sample(uint64_t address, uint64_t event = 0) {
        return pair([&] { word(address).word(event); });
    }
    // An address with no event word after it (the end of a read).
    WordStream& loneAddress(uint64_t address) {
        return pair([&] { word(address); });
    }
    // The escape word, the code and the argument words as given.
    WordStream& escape(uint64_t code, std::initializer_list<uint64_t> arguments = {}) {
        if (code == 8) trace_ = 1;
        if (code == 9) trace_ = 0;
        return record(true, false, [&] {
            word(escapeWord()).word(code);
            for (uint64_t argument : arguments) word(argument);
        });
    }
    WordStream& timeStamp(uint64_t code, uint64_t stamp) {
        if (wordSize_ == 8) return escape(code, {stamp});
        return escape(code, {stamp >> 32, stamp & 0xffffffffu});
    }
    WordStream& cpu(uint64_t index) { return escape(2, {index}); }
    WordStream& context(uint64_t tid, uint64_t tgid) { return escape(1, {tid, tgid}); }
    WordStream& traceBegin() { return escape(8); }
    WordStream& traceEnd() { return escape(9); }
    WordStream& adapt(uint64_t factor) { return escape(104, {factor}); }
    // Oprofile's own records: the file of the following user-mode offsets,
    // the thread group of the current task, and the hypervisor and
    // instruction-based sampling marks.
    WordStream& cookie(uint64_t value) { return escape(3, {value}); }
    WordStream& tgid(uint64_t value) { return escape(7, {value}); }
    WordStream& xenEnter() { return escape(10); }
    WordStream& domain(uint64_t value) { return escape(11, {value}); }
    WordStream& ibsFetch() { return escape(13); }
    WordStream& ibsOp() { return escape(14); }
    WordStream& append(const WordStream& other) {
        for (const Record& r : other.records_)
            records_.push_back({r.begin + words(), r.end + words(), r.escape, r.sample});
        bytes_ += other.bytes_;
        return *this;
    }

    const std::string& bytes() const { return bytes_; }
    size_t words() const { return bytes_.size() / wordSize_; }
    const std::vector<Record>& records() const { return records_; }
    // The first `count` words.
    std::string prefix(size_t count) const { return bytes_.substr(0, count * wordSize_); }

private:
    template <typename Body>
    WordStream& pair(Body body) {
        const bool isSample = trace_ != 2;
        if (trace_ == 1) trace_ = 2;
        return record(false, isSample, body);
    }
    template <typename Body>
    WordStream& record(bool escape, bool isSample, Body body) {
        const size_t begin = words();
        body();
        records_.push_back({begin, words(), escape, isSample});
        return *this;
    }

    unsigned wordSize_;
    std::string bytes_;
    std::vector<Record> records_;
    int trace_ = 0;  // 0 outside a trace, 1 after its begin, 2 in its frames
};

}  // namespace standin

#endif
