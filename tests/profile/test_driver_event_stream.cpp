// The driver event-buffer word stream read record by record, in both word
// widths: samples, escape records with their arguments, split time stamps,
// and the three ways a stream turns corrupt.
#include <gtest/gtest.h>

#include "DriverWordStream.h"
#include "Linux/QLDriverEventStream.h"

using namespace Quellora;
using Stream = QLDriverEventStream;

namespace {

std::vector<Stream::Record> readAll(const std::string& bytes, unsigned wordSize, bool lowCodeBits = false) {
    Stream stream(bytes.data(), bytes.size(), wordSize, lowCodeBits);
    std::vector<Stream::Record> records;
    for (Stream::Record r = stream.next(); r.kind != Stream::End; r = stream.next()) records.push_back(r);
    // Once ended (or corrupt), a stream stays ended.
    EXPECT_EQ(stream.next().kind, Stream::End);
    EXPECT_EQ(stream.index(), stream.wordCount());
    return records;
}

TEST(DriverEventStream, ReadsEveryCodeWithItsArgumentsInBothWidths) {
    for (unsigned w : {4u, 8u}) {
        SCOPED_TRACE("word size " + std::to_string(w));
        standin::WordStream words(w);
        words.context(1234, 1200).cpu(3).escape(3, {0xabc}).escape(4).escape(5).escape(6).escape(7, {1200});
        words.traceBegin().sample(0x401000, 7).sample(0x402000).traceEnd().escape(10).escape(11, {2});
        words.escape(13).escape(14);
        for (uint64_t code = 100; code <= 103; ++code) words.timeStamp(code, 0x100000002ull + code);
        words.adapt(4).loneAddress(0x403000);
        const std::vector<Stream::Record> records = readAll(words.bytes(), w);
        ASSERT_EQ(records.size(), words.records().size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].begin, words.records()[i].begin) << i;
            EXPECT_EQ(records[i].end, words.records()[i].end) << i;
            EXPECT_EQ(records[i].kind, words.records()[i].escape ? Stream::Escape : Stream::Pair) << i;
        }
        EXPECT_EQ(records[0].code, 1u);
        EXPECT_EQ(records[0].arguments[0], 1234u);
        EXPECT_EQ(records[0].arguments[1], 1200u);
        EXPECT_EQ(records[1].arguments[0], 3u);
        EXPECT_EQ(records[8].address, 0x401000u);
        EXPECT_EQ(records[8].event, 7u);
        EXPECT_EQ(records[12].code, 11u);
        EXPECT_EQ(records[12].arguments[0], 2u);
        // The time stamps come whole, from one word or two.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(records[15 + i].arguments[0], 0x100000002ull + 100 + i);
        EXPECT_EQ(records[19].code, 104u);
        EXPECT_EQ(records[19].arguments[0], 4u);
        EXPECT_EQ(records[20].address, 0x403000u);
        EXPECT_EQ(records[20].event, 0u);
        EXPECT_STREQ(Stream::codeInfo(104)->name, "OP_QL_ADAPT_SAMPLING_INTERVAL_CODE");
    }
}

TEST(DriverEventStream, TheEdgeCasesOfTheFormat) {
    struct Case {
        const char* what;
        unsigned wordSize;
        std::vector<uint64_t> words;  // each written in the case's width
        std::string extra;            // raw bytes after the words
        Stream::Kind last;
        Stream::Fault fault;
        uint64_t value;  // the last record's address, argument or code
        size_t records;
    };
    const std::vector<Case> cases = {
        {"processor switch", 4, {0xffffffff, 2, 3}, "", Stream::Escape, Stream::NoFault, 3, 1},
        {"a split time stamp", 4, {0xffffffff, 102, 1, 2}, "", Stream::Escape, Stream::NoFault, 0x100000002ull, 1},
        {"only the escape word", 8, {~0ull}, "", Stream::Corrupt, Stream::UnterminatedEscape, 0, 1},
        {"only an address", 8, {0x1234}, "", Stream::Pair, Stream::NoFault, 0x1234, 1},
        {"code 12", 4, {0xffffffff, 12, 5, 6}, "", Stream::Corrupt, Stream::UnknownCode, 12, 1},
        {"code 105", 8, {1, 2, ~0ull, 105}, "", Stream::Corrupt, Stream::UnknownCode, 105, 2},
        {"code 0", 8, {~0ull, 0}, "", Stream::Corrupt, Stream::UnknownCode, 0, 1},
        {"context switch without its group",
         4,
         {0xffffffff, 1, 77},
         "",
         Stream::Corrupt,
         Stream::MissingArgument,
         1,
         1},
        {"half a time stamp", 4, {0xffffffff, 100, 1}, "", Stream::Corrupt, Stream::MissingArgument, 100, 1},
        {"adapt without its factor", 8, {~0ull, 104}, "", Stream::Corrupt, Stream::MissingArgument, 104, 1},
        // A code is the whole word for the windowed buffer: high bits make it
        // undefined.
        {"a code with high bits",
         8,
         {~0ull, 0x100000002ull, 3},
         "",
         Stream::Corrupt,
         Stream::UnknownCode,
         0x100000002ull,
         1},
        {"a partial word is dropped",
         4,
         {0x10, 0x20},
         std::string("\xff\xff", 2),
         Stream::Pair,
         Stream::NoFault,
         0x10,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin::WordStream words(c.wordSize);
        for (uint64_t word : c.words) words.word(word);
        const std::vector<Stream::Record> records = readAll(words.bytes() + c.extra, c.wordSize);
        ASSERT_EQ(records.size(), c.records);
        const Stream::Record& last = records.back();
        EXPECT_EQ(last.kind, c.last);
        EXPECT_EQ(last.fault, c.fault);
        const uint64_t value = last.kind == Stream::Pair     ? last.address
                               : last.kind == Stream::Escape ? last.arguments[0]
                                                             : last.code;
        EXPECT_EQ(value, c.value);
    }
    // The same twelve bytes as 8-byte words: one word that is no escape, a
    // sample with event 0; the last four bytes are not part of the stream.
    standin::WordStream four(4);
    four.word(0xffffffff).word(2).word(3);
    const std::vector<Stream::Record> wide = readAll(four.bytes(), 8);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].kind, Stream::Pair);
    EXPECT_EQ(wide[0].address, 0x00000002ffffffffull);
    EXPECT_EQ(wide[0].event, 0u);
    // The decoders compare only a code's low 32 bits.
    standin::WordStream high(8);
    high.word(~0ull).word(0x100000002ull).word(3);
    const std::vector<Stream::Record> low = readAll(high.bytes(), 8, true);
    ASSERT_EQ(low.size(), 1u);
    EXPECT_EQ(low[0].kind, Stream::Escape);
    EXPECT_EQ(low[0].code, 2u);
    // A width the format does not have reads as an empty stream.
    EXPECT_TRUE(readAll(four.bytes(), 2).empty());
    EXPECT_TRUE(readAll(four.bytes(), 0).empty());
}

}  // namespace
