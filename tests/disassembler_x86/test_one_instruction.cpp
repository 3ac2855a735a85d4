// One instruction with its cost figures: the record of the first instruction,
// repeated string instructions taking the figures of the string instruction,
// lock-prefixed and unknown mnemonics without figures, the results that leave
// the record unchanged, the empty input, the two modes side by side, the
// one-time filling of the table under concurrent first constructions, and
// agreement with the whole-buffer decoder over real code.
#include "QLDisassemblerX86/QLDisassemblerLibX86.h"
#include "QLDisassemblerX86/QLDisassemblerX86.h"
#include "X86TestSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace QLDisassemblerLibX86;

namespace {

// The using declaration makes the inherited table public under this name. The table is static, so
// tests reach it as TableView::instructionMap_ without making an object.
class TableView : public QLDisassemblerX86 {
public:
    using QLDisassemblerX86::instructionMap_;
    TableView() : QLDisassemblerX86(true) {}
};

// Every byte is 0xab, so a field the decoder left unwritten shows up instead of passing for a
// zero.
QLDisasmStructX86 Sentinel() {
    QLDisasmStructX86 record;
    std::memset(&record, 0xab, sizeof(record));
    return record;
}

// Compares raw bytes rather than fields, so a write anywhere in the record is noticed, including
// one past the end of a text.
bool SameBytes(const QLDisasmStructX86& a, const QLDisasmStructX86& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Decodes `bytes` in 64-bit mode at 0x1000.
int Decode(const std::string& bytes, QLDisasmStructX86& record, QLProcessorTypeX86 type = X86_PENTIUM_M,
           bool is64Bit = true) {
    // A new decoder for each call, so no case depends on the mode of the one before. The result is
    // 0 when a record was written and 1 when the arguments were refused.
    const QLDisassemblerX86 decoder(is64Bit);
    return decoder.disassemble(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                               0x1000, record, type);
}

struct Expected {
    const char* what;
    // A plain literal ends at its first zero byte, so a row whose code contains one needs the form
    // that gives the length.
    std::string bytes;
    QLProcessorTypeX86 type;
    const char* mnemonic;
    const char* operands;
    uint32_t size;
    float costs[3];
    int instructionClass;
    int instructionFlags;
};

TEST(OneInstruction, RecordsAndFigures) {
    // The processor type chooses the costs only: the two nop rows have the same bytes, class 7 and
    // flags 0, but costs of 0, 0, 0 and 1, 0.5, 0.
    const Expected cases[] = {
        {"two nops: the first", std::string("\x90\x90", 2), X86_PENTIUM_M, "nop", "", 1, {0, 0, 0}, 7, 0},
        {"nop under processor type 1", std::string("\x90\x90", 2), X86_PENTIUM_4, "nop", "", 1, {1, 0.5f, 0}, 7, 0},
        {"add under processor type 1", "\x01\xc8", X86_PENTIUM_4, "add", "eax, ecx", 2, {1, 0.5f, 0}, 1, 12},
        {"idiv under processor type 3", "\xf7\xf9", X86_CORE_2, "idiv", "ecx", 2, {17, 17, 0}, 3, 52},
        {"a repeated string move takes the figures of movsb",
         "\xf3\xa4",
         X86_PENTIUM_M,
         "rep movsb",
         "",
         2,
         {5, 1, 0},
         7,
         0},
        {"a repeated string scan takes the figures of scasb",
         "\xf2\xae",
         X86_PENTIUM_4,
         "repnz scasb",
         "",
         2,
         {4, 1.5f, 0},
         7,
         0},
        {"a lock prefix finds no entry", "\xf0\x01\x03", X86_PENTIUM_M, "lock add", "[rbx], eax", 3, {0, 0, 0}, 0, 0},
        {"a mnemonic missing from the table", "\xc5\xf8\x77", X86_PENTIUM_M, "vzeroupper", "", 3, {0, 0, 0}, 0, 0},
        {"bytes the decoder cannot decode",
         std::string("\x62\xf1\x7c\x48\x10\x01", 6),
         X86_PENTIUM_M,
         "db 0x62",
         "",
         1,
         {0, 0, 0},
         0,
         0},
        {"upper-case decoder text",
         std::string("\x48\x8b\x44\x24\x08", 5),
         X86_CORE_2,
         "mov",
         "rax, [rsp+0x8]",
         5,
         {1, 1, 2},
         7,
         8},
        {"the largest cost", "\x0f\x09", X86_PENTIUM_M, "wbinvd", "", 2, {9000, 9000, 0}, 29, 0},
        // Rows without costs keep their class and flags.
        {"lfence", "\x0f\xae\xe8", X86_PENTIUM_M, "lfence", "", 3, {0, 0, 0}, 28, 0},
        {"pause", "\xf3\x90", X86_PENTIUM_4, "pause", "", 2, {0, 0, 0}, 7, 0},
        {"hlt", "\xf4", X86_K8, "hlt", "", 1, {0, 0, 0}, 29, 0},
        {"ud2", "\x0f\x0b", X86_CORE_2, "ud2", "", 2, {0, 0, 0}, 29, 0},
        {"popcnt", "\xf3\x0f\xb8\xc1", X86_PENTIUM_M, "popcnt", "eax, ecx", 4, {0, 0, 0}, 7, 8},
        {"pmulld", "\x66\x0f\x38\x40\xc1", X86_K8, "pmulld", "xmm0, xmm1", 5, {0, 0, 0}, 23, 12},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.what);
        QLDisasmStructX86 record = Sentinel();
        ASSERT_EQ(Decode(c.bytes, record, c.type), 0);
        EXPECT_STREQ(record.mnemonic, c.mnemonic);
        EXPECT_STREQ(record.operands, c.operands);
        EXPECT_EQ(record.size, c.size);
        // Exact comparison of floats works because figures such as 0.5, 1.5 and 9000 have exact
        // binary forms; a figure like 0.1 would need the f suffix to match.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(record.costs[i], c.costs[i]) << "cost " << i;
        EXPECT_EQ(record.instructionClass, c.instructionClass);
        EXPECT_EQ(record.instructionFlags, c.instructionFlags);
        // The texts are zero-filled to the end of their fields.
        EXPECT_TRUE(std::all_of(record.mnemonic + std::strlen(record.mnemonic), record.mnemonic + 60,
                                [](char ch) { return ch == 0; }));
        // The record started out full of 0xab, so a copy that wrote only the text and its
        // terminator would fail here.
        EXPECT_TRUE(std::all_of(record.operands + std::strlen(record.operands), record.operands + 60,
                                [](char ch) { return ch == 0; }));
    }
}

TEST(OneInstruction, AtMostFifteenBytesAreRead) {
    // Fifteen bytes just before a page the process may not read; the caller
    // claims many more.
    const long page = sysconf(_SC_PAGESIZE);
    // Two pages in one mapping, so that the second is certain to follow the first directly.
    void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* base = static_cast<uint8_t*>(mapped);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    // The fifteen bytes end exactly at the border: with pages of 4096 bytes they start at offset
    // 4081. Reading a sixteenth byte would fault.
    uint8_t* code = base + page - 15;
    std::memset(code, 0x90, 15);
    QLDisasmStructX86 record = Sentinel();
    const QLDisassemblerX86 decoder(true);
    EXPECT_EQ(decoder.disassemble(code, 4096, 0x1000, record, X86_PENTIUM_M), 0);
    EXPECT_STREQ(record.mnemonic, "nop");
    EXPECT_EQ(record.size, 1u);
    munmap(mapped, 2 * page);
}

TEST(OneInstruction, RejectedInputLeavesTheRecordUnchanged) {
    const uint8_t code[] = {0x90, 0xc3};
    const QLDisassemblerX86 decoder(true);
    struct Case {
        const char* what;
        int32_t length;
        QLProcessorTypeX86 type;
    };
    // Each case spoils one argument and keeps the others valid, so a failure points to one check.
    // The type picks a column of the cost table, and 4 and -1 lie just outside its range of 0 to
    // 3.
    const Case cases[] = {
        {"negative byte count", -1, X86_PENTIUM_M},
        {"processor type above the table's", 2, static_cast<QLProcessorTypeX86>(4)},
        {"negative processor type", 2, static_cast<QLProcessorTypeX86>(-1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QLDisasmStructX86 before = Sentinel();
        QLDisasmStructX86 record = before;
        // The same decoder serves all the cases, so a refused call must not disturb the next one
        // either.
        EXPECT_EQ(decoder.disassemble(code, c.length, 0, record, c.type), 1);
        EXPECT_TRUE(SameBytes(record, before));
    }
}

TEST(OneInstruction, NoBytesGiveAnEmptyRecord) {
    const uint8_t code[] = {0x90};
    QLDisasmStructX86 record = Sentinel();
    const QLDisassemblerX86 decoder(false);
    // Zero is a valid count, unlike -1: the call succeeds and overwrites the whole record with
    // zeros, where a refusal would leave the 0xab bytes.
    EXPECT_EQ(decoder.disassemble(code, 0, 0, record, X86_CORE_2), 0);
    QLDisasmStructX86 empty;
    std::memset(&empty, 0, sizeof(empty));
    EXPECT_TRUE(SameBytes(record, empty));
}

TEST(OneInstruction, EachInstanceDecodesInItsOwnMode) {
    const std::map<const char*, x86_info_t, lessThanStringCompare>& table = TableView::instructionMap_;
    // Has to come before the size check, because the table is filled by the first construction.
    const QLDisassemblerX86 decoder64(true);
    ASSERT_EQ(table.size(), 663u);
    // Elements of a std::map stay where they are while they remain in it, so the same address
    // after a second construction, along with the same size, speaks for the table having been left
    // alone.
    const x86_info_t* firstRow = &table.begin()->second;
    const QLDisassemblerX86 decoder32(false);
    EXPECT_EQ(table.size(), 663u);
    EXPECT_EQ(&table.begin()->second, firstRow);

    // In 64-bit code 48 is a REX.W prefix, and the three bytes are inc rax. In 32-bit code 48 is
    // an instruction by itself, dec eax, so the size is 1.
    const uint8_t code[] = {0x48, 0xff, 0xc0};
    QLDisasmStructX86 record = Sentinel();
    ASSERT_EQ(decoder64.disassemble(code, 3, 0, record, X86_PENTIUM_M), 0);
    EXPECT_STREQ(record.mnemonic, "inc");
    EXPECT_STREQ(record.operands, "rax");
    EXPECT_EQ(record.size, 3u);
    ASSERT_EQ(decoder32.disassemble(code, 3, 0, record, X86_PENTIUM_M), 0);
    EXPECT_STREQ(record.mnemonic, "dec");
    EXPECT_STREQ(record.operands, "eax");
    EXPECT_EQ(record.size, 1u);
}

TEST(OneInstruction, ConcurrentFirstConstructionsFillTheTableOnce) {
    const uint8_t code[] = {0x0f, 0x09};
    std::vector<std::thread> threads;
    // All eight records exist before the first thread starts, so the vector does not move its
    // elements while threads write to them.
    std::vector<QLDisasmStructX86> records(8, Sentinel());
    for (size_t i = 0; i < records.size(); ++i) {
        // The index is captured by value, since the loop goes on changing it while the thread
        // runs; each thread writes only its own record.
        threads.emplace_back([&records, &code, i] {
            // Even indexes build 64-bit decoders and odd ones 32-bit decoders. 0f 09 is wbinvd in
            // both modes, so all the records can be checked alike.
            const QLDisassemblerX86 decoder(i % 2 == 0);
            decoder.disassemble(code, 2, 0, records[i], X86_PENTIUM_M);
        });
    }
    // The table and the records are read only after all the threads have ended.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(TableView::instructionMap_.size(), 663u);
    for (const QLDisasmStructX86& r : records) {
        EXPECT_STREQ(r.mnemonic, "wbinvd");
        EXPECT_EQ(r.costs[0], 9000);
    }
}

TEST(OneInstruction, AgreesWithTheWholeBufferDecoder) {
    const std::string libc = X86Test::LoadedLibc();
    X86Test::Section text = X86Test::ElfSection(libc, ".text");
    if (text.bytes.empty()) GTEST_SKIP() << "the C library's .text could not be read";
    text.bytes.resize(std::min<size_t>(text.bytes.size(), 64 * 1024));
    // Only a reference, so it also sees rows added later; the lookups come after a decoder has
    // been constructed.
    const auto& table = TableView::instructionMap_;
    for (const bool is64Bit : {true, false}) {
        SCOPED_TRACE(is64Bit ? "64-bit" : "32-bit");
        const QLDisassemblerX86 decoder(is64Bit);
        const auto* code = reinterpret_cast<const uint8_t*>(text.bytes.data());
        // The whole-buffer decoder supplies the start addresses, and the single decoder is asked
        // afresh at each, so one wrong size cannot put the later comparisons out of step.
        for (const X86Test::Record& r : X86Test::Decode(text.address, text.bytes, is64Bit)) {
            const uint64_t offset = r.address - text.address;
            QLDisasmStructX86 record = Sentinel();
            // Passes all the bytes that are left, not just the record's length, so the decoder has
            // to find the instruction's end itself, and near the end of the buffer both see the
            // same cut-off tail.
            ASSERT_EQ(decoder.disassemble(code + offset, static_cast<int32_t>(text.bytes.size() - offset), r.address,
                                          record, X86_K8),
                      0)
                << r;
            ASSERT_EQ(record.mnemonic, r.mnemonic) << r;
            ASSERT_EQ(record.operands, r.operands) << r;
            ASSERT_EQ(record.size, r.length) << r;
            // The figures are the table's for the mnemonic, or for the word
            // after a repeat prefix.
            auto entry = table.find(r.mnemonic.c_str());
            // The full text is tried first. Only then does "rep movsb" fall back to "movsb"; "lock
            // add" does not begin with rep, so it stays without an entry and is expected to have
            // zero figures.
            if (entry == table.end() && r.mnemonic.rfind("rep", 0) == 0 && r.mnemonic.find(' ') != std::string::npos)
                entry = table.find(r.mnemonic.c_str() + r.mnemonic.find(' ') + 1);
            const float zero[3] = {0, 0, 0};
            // The processor type is the row index into the costs, so it has to be the same type
            // that was passed to disassemble above.
            const float* costs = entry == table.end() ? zero : entry->second.costs[X86_K8];
            for (int i = 0; i < 3; ++i) ASSERT_EQ(record.costs[i], costs[i]) << r;
            ASSERT_EQ(record.instructionClass, entry == table.end() ? 0 : entry->second.instructionClass) << r;
            ASSERT_EQ(record.instructionFlags, entry == table.end() ? 0 : entry->second.instructionFlags) << r;
        }
    }
}

}  // namespace
