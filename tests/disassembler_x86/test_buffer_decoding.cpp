// Whole-buffer decoding: batches of 512 decoder records join up exactly, the
// output vector is emptied first, texts come back lower-cased, undecodable
// and cut-off bytes become one-byte data records, the mode flag alone decides
// the decoding, addresses wrap as the decoder reports them, and windows below
// the full buffer (as used for buffers of 2^31 bytes or more) change nothing.
#include "QLDecodeX86Batches.h"
#include "QLDisassemblerX86/QLDisassemblerLibX86.h"
#include "X86TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

using namespace QLDisassemblerLibX86;
using X86Test::Record;

namespace {

// The first 96 KB of the C library's .text: far more than 512 instructions of
// every length.
const X86Test::Section& LibcCode() {
    // The file is read once, on the first call, and the tests then share the same section.
    static const X86Test::Section section = [] {
        X86Test::Section text = X86Test::ElfSection(X86Test::LoadedLibc(), ".text");
        // Taking the minimum prevents resize from padding a shorter section with zero bytes. The
        // cut can fall inside an instruction, whose remaining bytes then decode like any other
        // cut-off input.
        text.bytes.resize(std::min<size_t>(text.bytes.size(), 96 * 1024));
        return text;
    }();
    return section;
}

// Decodes one instruction at a time: at each position the first record of
// the next 15 bytes (the longest instruction), then on past it.
std::vector<Record> OneAtATime(uint64_t start, const std::string& bytes, bool is64Bit) {
    std::vector<Record> result;
    size_t position = 0;
    while (position < bytes.size()) {
        // substr shortens itself near the end of the buffer, so an instruction cut off there looks
        // the same here as in the whole-buffer run.
        const std::vector<Record> first = X86Test::Decode(start + position, bytes.substr(position, 15), is64Bit);
        // Without a record of non-zero length the position would not advance and the loop would
        // not end. Stopping early leaves fewer records, which the caller's size comparison
        // reports.
        if (first.empty() || first[0].length == 0) break;
        result.push_back(first[0]);
        position += first[0].length;
    }
    return result;
}

// Receives the raw decoder records from QLDecodeX86Batches and stores them as Record values. It
// lower-cases the texts itself so that they can be compared with the output of disassemble.
struct CollectingSink {
    std::vector<Record> records;
    void operator()(const _DecodedInst& d) {
        // The text is taken by its stored length instead of relying on a terminating zero.
        std::string mnemonic(reinterpret_cast<const char*>(d.mnemonic.p), d.mnemonic.length);
        std::string operands(reinterpret_cast<const char*>(d.operands.p), d.operands.length);
        // tolower is undefined for negative values other than EOF, hence the cast through unsigned
        // char.
        for (char& c : mnemonic) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : operands) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        records.push_back({d.offset, d.size, mnemonic, operands});
    }
};

TEST(BufferDecoding, ManyBatchesDecodeAsOneInstructionAtATime) {
    const X86Test::Section& text = LibcCode();
    if (text.bytes.empty()) GTEST_SKIP() << "the C library's .text could not be read";
    // The same bytes serve both modes. Read as 32-bit code they give other instructions, but these
    // have to join up just as exactly.
    for (const bool is64Bit : {true, false}) {
        SCOPED_TRACE(is64Bit ? "64-bit" : "32-bit");
        bool ok = false;
        const std::vector<Record> whole = X86Test::Decode(text.address, text.bytes, is64Bit, &ok);
        EXPECT_TRUE(ok);
        // Ensures that several batch borders are crossed. A full 96 KB has 98304 bytes, which even
        // at 15 bytes per instruction gives more than 6500 records.
        ASSERT_GT(whole.size(), 4 * kDecodeBatchSize);
        const std::vector<Record> single = OneAtATime(text.address, text.bytes, is64Bit);
        // Has to stop the test on a mismatch, since the loop below uses one index for both
        // vectors.
        ASSERT_EQ(whole.size(), single.size());
        for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(whole[i], single[i]) << "record " << i;

        // From here on the records are checked to tile the buffer: the first starts at its start,
        // each ends where the next begins, and the last ends at its end. A byte lost or decoded
        // twice at a batch border would break this chain.
        EXPECT_EQ(whole.front().address, text.address);
        for (size_t i = 0; i + 1 < whole.size(); ++i)
            ASSERT_EQ(whole[i].address + whole[i].length, whole[i + 1].address) << "record " << i;
        EXPECT_EQ(whole.back().address + whole.back().length, text.address + text.bytes.size());
    }
}

TEST(BufferDecoding, WindowsSmallerThanTheBufferDecodeAsOnePass) {
    const X86Test::Section& text = LibcCode();
    if (text.bytes.empty()) GTEST_SKIP() << "the C library's .text could not be read";
    const auto* code = reinterpret_cast<const unsigned char*>(text.bytes.data());
    // Both sinks get the same bytes, one with the default window and one with the smallest, so a
    // difference can only come from moving the window.
    CollectingSink full, windowed;
    EXPECT_TRUE(QLDecodeX86Batches(text.address, code, text.bytes.size(), true, full));
    EXPECT_TRUE(QLDecodeX86Batches(text.address, code, text.bytes.size(), true, windowed, kDecodeMinWindow));
    // With more than eight windows' worth of bytes, the second run cannot finish within one
    // window.
    ASSERT_GT(text.bytes.size(), 8u * kDecodeMinWindow);
    EXPECT_EQ(full.records, windowed.records);
    // Ties the batch function to the public one: after lower-casing, both must give equal records.
    EXPECT_EQ(full.records, X86Test::Decode(text.address, text.bytes, true));
}

TEST(BufferDecoding, EmptyBufferGivesTrueAndEmptiesTheVector) {
    const unsigned char code[] = {0x90};
    QLDisassemblyX86JNISharedPtrVector records;
    // The vector is filled first, because finding it empty afterwards proves nothing unless it
    // held a record before.
    ASSERT_TRUE(disassemble(0x1000, code, 1, true, records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(disassemble(0x1000, code, 0, true, records));
    EXPECT_TRUE(records.empty());
    // The bytes of an empty buffer (an empty vector's data()) may be null.
    ASSERT_TRUE(disassemble(0x1000, code, 1, true, records));
    EXPECT_TRUE(disassemble(0x1000, nullptr, 0, true, records));
    EXPECT_TRUE(records.empty());
}

TEST(BufferDecoding, FailedFirstDecoderCallStillEmptiesTheVector) {
    const unsigned char code[] = {0x90, 0xc3};
    QLDisassemblyX86JNISharedPtrVector records;
    // 0x90 and 0xc3 are nop and ret, one byte each, hence two records to be cleared by the failing
    // call.
    ASSERT_TRUE(disassemble(0, code, 2, true, records));
    ASSERT_EQ(records.size(), 2u);
    // The decoder rejects a missing buffer.
    EXPECT_FALSE(disassemble(0, nullptr, 2, true, records));
    EXPECT_TRUE(records.empty());
}

TEST(BufferDecoding, RecordsAsTheDecoderReportsThem) {
    struct Case {
        const char* what;
        std::string bytes;
        bool is64Bit;
        // May list just the leading records; the loop then checks the rest only for reaching the
        // end of the buffer.
        std::vector<Record> expected;
    };
    // The strings are built with explicit lengths because some contain zero bytes:
    // "\x90\xe8\x00\x00" would otherwise end after two. In that case 0xe8 is a call that needs
    // four displacement bytes but has two, so it becomes a data record at 0x400001, and decoding
    // resumes at 0x400002, where 00 00 reads as an add.
    const Case cases[] = {
        {"upper-case texts come back lower-cased",
         std::string("\x48\x8b\x44\x24\x08\xf3\xa4", 7),
         true,
         {{0x400000, 5, "mov", "rax, [rsp+0x8]"}, {0x400005, 2, "rep movsb", ""}}},
        {"an instruction cut off by the end of the buffer",
         std::string("\x90\xe8\x00\x00", 4),
         true,
         {{0x400000, 1, "nop", ""}, {0x400001, 1, "db 0xe8", ""}, {0x400002, 2, "add", "[rax], al"}}},
        {"0x48 is an instruction in 32-bit code",
         std::string("\x48\xff\xc0", 3),
         false,
         {{0x400000, 1, "dec", "eax"}, {0x400001, 2, "inc", "eax"}}},
        {"0x48 is a prefix in 64-bit code", std::string("\x48\xff\xc0", 3), true, {{0x400000, 3, "inc", "rax"}}},
        {"endbr64, unknown to the decoder: four one-byte records",
         std::string("\xf3\x0f\x1e\xfa\xc3", 5),
         true,
         {{0x400000, 1, "db 0xf3", ""},
          {0x400001, 1, "db 0xf", ""},
          {0x400002, 1, "db 0x1e", ""},
          {0x400003, 1, "cli", ""},
          {0x400004, 1, "ret", ""}}},
        {"an encoding the decoder lacks (EVEX)",
         std::string("\x62\xf1\x7c\x48\x10\x01\xc3", 7),
         true,
         {{0x400000, 1, "db 0x62", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        const std::vector<Record> records = X86Test::Decode(0x400000, c.bytes, c.is64Bit, &ok);
        EXPECT_TRUE(ok);
        ASSERT_GE(records.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(records[i], c.expected[i]) << "record " << i;
        // For the EVEX case one record is listed, and the last record has to end at 0x400000 + 7,
        // which shows that decoding went on after the unknown byte.
        if (c.expected.size() < records.size()) {
            EXPECT_EQ(records.back().address + records.back().length, 0x400000 + c.bytes.size());
        }
    }
}

TEST(BufferDecoding, AllTextsAreLowerCase) {
    const X86Test::Section& text = LibcCode();
    if (text.bytes.empty()) GTEST_SKIP() << "the C library's .text could not be read";
    for (const bool is64Bit : {true, false}) {
        // The comparison with one-at-a-time decoding cannot reveal upper-case text, since both of
        // its sides come from the same function; this test looks at the characters themselves.
        for (const Record& r : X86Test::Decode(text.address, text.bytes, is64Bit)) {
            const auto upper = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
            ASSERT_TRUE(std::none_of(r.mnemonic.begin(), r.mnemonic.end(), upper)) << r;
            ASSERT_TRUE(std::none_of(r.operands.begin(), r.operands.end(), upper)) << r;
        }
    }
}

TEST(BufferDecoding, AddressesWrapAsTheDecoderReportsThem) {
    // Each nop is one byte, so record i belongs at start + i, and 1200 of them cross the batch
    // borders at 512 and 1024.
    const std::string nops(1200, '\x90');
    struct Case {
        const char* what;
        uint64_t start;
        bool is64Bit;
        // Applied to the expected address. With all bits set it changes nothing, and the wrap
        // comes from 64-bit unsigned addition.
        uint64_t mask;
    };
    // In the first two cases the low 32 bits reach zero at record 512, exactly where the second
    // batch starts: 0xfffffe00 + 0x200 = 2^32. In the third, zero comes at record 600, inside the
    // second batch, because 0xfffffffffffffda8 is 600 below 2^64.
    const Case cases[] = {
        {"32-bit code wraps at 2^32", 0xfffffe00u, false, 0xffffffffu},
        {"32-bit code above 4 GiB is reported modulo 2^32", 0x1fffffe00ull, false, 0xffffffffu},
        {"64-bit code across the top of the address space", 0xfffffffffffffda8ull, true, ~0ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        const std::vector<Record> records = X86Test::Decode(c.start, nops, c.is64Bit, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(records.size(), nops.size());
        for (size_t i = 0; i < records.size(); ++i)
            ASSERT_EQ(records[i].address, (c.start + i) & c.mask) << "record " << i;
    }
}

}  // namespace
