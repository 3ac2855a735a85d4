// Fuzz target: the x86 decoders. The first input byte picks a processor type
// (the four of the cost table and two it does not know), the next eight give
// the address of the first code byte, and the rest is the code. It is decoded
// whole in 32-bit and 64-bit mode, and one instruction at a time at every
// record's start. The records must tile the buffer exactly, at the addresses
// the mode gives (32-bit addresses taken modulo 2^32), with lower-case texts;
// the one-instruction decoder must agree with them (but for data records, see
// below) and with a buffer of the bytes it looks at, and fill its fixed
// fields terminated and zero-padded, or leave the record alone when it
// refuses.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QLDisassemblerX86/QLDisassemblerLibX86.h"
#include "QLDisassemblerX86/QLDisassemblerX86.h"
#include "FuzzCheck.h"

namespace {

using namespace QLDisassemblerLibX86;

constexpr char kCheckSubject[] = "x86 decoder";

bool lowerCase(const std::string& text) {
    for (const char c : text)
        if (std::isupper(static_cast<unsigned char>(c))) return false;
    return true;
}

// Terminated inside the field, zero to its end.
bool zeroFilled(const char (&field)[60]) {
    const void* nul = std::memchr(field, 0, sizeof field);
    if (!nul) return false;
    for (const char* c = static_cast<const char*>(nul); c != field + sizeof field; ++c)
        if (*c) return false;
    return true;
}

QLDisasmStructX86 sentinel() {
    QLDisasmStructX86 record;
    std::memset(&record, 0xab, sizeof record);
    return record;
}

void decodeOneMode(const uint8_t* code, size_t size, uint64_t address, bool is64Bit, QLProcessorTypeX86 type) {
    const uint64_t mask = is64Bit ? ~uint64_t(0) : 0xffffffffu;
    QLDisassemblyX86JNISharedPtrVector records(1);  // emptied first
    const bool ok = disassemble(address, code, size, is64Bit, records);
    CHECK(ok, "a buffer of bytes did not decode");

    static const QLDisassemblerX86 decoder64(true), decoder32(false);
    const QLDisassemblerX86& decoder = is64Bit ? decoder64 : decoder32;
    const bool knownType = type >= X86_PENTIUM_M && type <= X86_CORE_2;

    size_t offset = 0;
    for (const QLDisassemblyX86JNISharedPtr& record : records) {
        CHECK(record, "empty record");
        CHECK(record->address() == ((address + offset) & mask), "records do not tile the buffer");
        CHECK(record->length() >= 1 && record->length() <= 15, "record length");
        CHECK(record->length() <= size - offset, "record past the end of the buffer");
        CHECK(!record->mnemonic().empty(), "empty mnemonic");
        CHECK(lowerCase(record->mnemonic()) && lowerCase(record->operands()), "upper-case text");

        // The one-instruction decoder, offered the rest of the buffer.
        const size_t rest = size - offset;
        const int32_t length = rest > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(rest);
        const QLDisasmStructX86 before = sentinel();
        QLDisasmStructX86 one = before;
        const int status = decoder.disassemble(code + offset, length, address + offset, one, type);
        if (!knownType) {
            CHECK(status == 1, "unknown processor type accepted");
            CHECK(std::memcmp(&one, &before, sizeof one) == 0, "refused decode changed the record");
        } else {
            CHECK(status == 0, "one instruction did not decode");
            CHECK(zeroFilled(one.mnemonic) && zeroFilled(one.operands), "text field not terminated and zeroed");
            CHECK(one.size >= 1 && one.size <= 15 && one.size <= rest, "one-instruction size");
            CHECK(lowerCase(one.mnemonic) && lowerCase(one.operands), "upper-case text");
            // The bytes it looks at, decoded as a buffer of their own, start
            // with the same record.
            QLDisassemblyX86JNISharedPtrVector window;
            disassemble(address + offset, code + offset, rest < 15 ? rest : 15, is64Bit, window);
            CHECK(!window.empty() && window[0]->length() == one.size && window[0]->mnemonic() == one.mnemonic &&
                      window[0]->operands() == one.operands,
                  "one-instruction record differs from the buffer decoder's");
            // Within the whole buffer the decoder gives up on a run of
            // prefixes too long for one instruction and passes the run on as
            // one-byte data records, where a decode starting inside the run
            // can find a whole instruction. Elsewhere both agree.
            const bool data = record->length() == 1 && record->mnemonic().compare(0, 3, "db ") == 0;
            if (!data) {
                CHECK(one.size == record->length(), "one-instruction size differs");
                CHECK(record->mnemonic() == one.mnemonic, "one-instruction mnemonic differs");
                CHECK(record->operands() == one.operands, "one-instruction operands differ");
            }
        }
        offset += record->length();
    }
    CHECK(offset == size, "records do not cover the buffer");

    // Nothing to decode, and a negative count.
    QLDisasmStructX86 one = sentinel();
    if (knownType) {
        CHECK(decoder.disassemble(code, 0, address, one, type) == 0, "no bytes");
        CHECK(one.size == 0 && one.mnemonic[0] == 0 && one.operands[0] == 0, "no bytes give an empty record");
    }
    one = sentinel();
    CHECK(decoder.disassemble(code, -1 - static_cast<int32_t>(size % 7), address, one, type) == 1,
          "negative count accepted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    const QLProcessorTypeX86 type = static_cast<QLProcessorTypeX86>(static_cast<int32_t>(data[0] % 6) - 1);
    uint64_t address = 0;
    for (int i = 1; i <= 8; ++i) address = address << 8 | data[i];
    // The code ends where the input's block ends, so a read past it is caught.
    decodeOneMode(data + 9, size - 9, address, false, type);
    decodeOneMode(data + 9, size - 9, address, true, type);
    return 0;
}
