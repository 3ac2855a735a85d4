// Both x86 decoders on threads with small stacks (64 KiB): the scavenger and
// the front end call them from threads of any size, so neither may keep its
// decoder records on the stack beyond what one call can fill.
#include "QLDisassemblerX86/QLDisassemblerLibX86.h"
#include "QLDisassemblerX86/QLDisassemblerX86.h"
#include "X86TestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace QLDisassemblerLibX86;
using X86Test::Record;

namespace {

constexpr size_t kSmallStack = 64 * 1024;

// Runs `body` on a thread with a stack of `size` bytes and waits for it.
bool RunOnSmallStack(size_t size, const std::function<void()>& body) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, size) != 0) return false;
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const bool started = pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)) == 0;
    pthread_attr_destroy(&attributes);
    return started && pthread_join(thread, nullptr) == 0;
}

// The first 32 KiB of the C library's code: many batches of the whole-buffer
// decoder, and thousands of single instructions.
X86Test::Section LibcCode() {
    X86Test::Section text = X86Test::ElfSection(X86Test::LoadedLibc(), ".text");
    text.bytes.resize(std::min<size_t>(text.bytes.size(), 32 * 1024));
    return text;
}

// One record per instruction, decoded one at a time from each record's end.
std::vector<Record> OneAtATime(const X86Test::Section& text, bool is64Bit) {
    const QLDisassemblerX86 decoder(is64Bit);
    std::vector<Record> records;
    size_t at = 0;
    while (at < text.bytes.size()) {
        QLDisasmStructX86 result;
        const auto* code = reinterpret_cast<const uint8_t*>(text.bytes.data()) + at;
        if (decoder.disassemble(code, int32_t(text.bytes.size() - at), text.address + at, result, X86_PENTIUM_M) != 0 ||
            result.size == 0)
            break;
        records.push_back({text.address + at, result.size, result.mnemonic, result.operands});
        at += result.size;
    }
    return records;
}

}  // namespace

TEST(SmallStacks, BothDecodersGiveTheirAnswersOnA64KiBStack) {
    const X86Test::Section text = LibcCode();
    if (text.bytes.empty()) GTEST_SKIP() << "the C library's .text could not be read";
    for (const bool is64Bit : {true, false}) {
        SCOPED_TRACE(is64Bit ? "64-bit" : "32-bit");
        bool wholeOk = false;
        const std::vector<Record> whole = X86Test::Decode(text.address, text.bytes, is64Bit, &wholeOk);
        const std::vector<Record> single = OneAtATime(text, is64Bit);
        ASSERT_GT(whole.size(), 1024u);

        bool smallOk = false;
        std::vector<Record> smallWhole, smallSingle;
        ASSERT_TRUE(RunOnSmallStack(kSmallStack, [&] {
            smallWhole = X86Test::Decode(text.address, text.bytes, is64Bit, &smallOk);
            smallSingle = OneAtATime(text, is64Bit);
        }));
        EXPECT_EQ(smallOk, wholeOk);
        EXPECT_EQ(smallWhole, whole);
        EXPECT_EQ(smallSingle, single);
    }
}
