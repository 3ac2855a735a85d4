// Fuzz target: the PowerPC decoder. The input is a run of five-byte records,
// a big-endian instruction word and a byte of options; each word is decoded
// for every processor type (and one it does not know) into buffers of the
// smallest documented sizes, so that a write past them is caught. One decoder
// serves the whole run and must answer as a fresh one does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "QLDisassemblerPowerPC/QLDisassemblerPowerPC.h"
#include "FuzzCheck.h"

namespace {

using namespace QLDisassemblerLibPowerPC;

constexpr char kCheckSubject[] = "PowerPC decoder";

const size_t MnemonicSize = 32;
const size_t OperandSize = 21;

struct Output {
    Output()
        : mnemonic(new char[MnemonicSize]),
          operands(new char[OperandSize]),
          simplifiedMnemonic(new char[MnemonicSize]),
          simplifiedOperands(new char[OperandSize]) {}
    std::unique_ptr<char[]> mnemonic, operands, simplifiedMnemonic, simplifiedOperands;
    float latency = 0, throughput = 0;
    QLDisasmStructPowerPC record;
    uint32_t status = 0;

    void decode(QLDisassemblerPowerPC& decoder, uint32_t word, QLProcessorTypePowerPC type, uint32_t options) {
        // Poisoned, to tell what was written from what was left.
        std::memset(mnemonic.get(), 0x5a, MnemonicSize);
        std::memset(operands.get(), 0x5a, OperandSize);
        std::memset(simplifiedMnemonic.get(), 0x5a, MnemonicSize);
        std::memset(simplifiedOperands.get(), 0x5a, OperandSize);
        record = QLDisassemblerLibPowerPC::QLDisasmStructPowerPC();
        status = decoder.disassemble(word, type, options, mnemonic.get(), operands.get(), simplifiedMnemonic.get(),
                                     simplifiedOperands.get(), latency, throughput, record);
    }

    bool sameTextAs(const Output& other) const {
        return status == other.status && std::strcmp(mnemonic.get(), other.mnemonic.get()) == 0 &&
               std::strcmp(operands.get(), other.operands.get()) == 0 &&
               std::strcmp(simplifiedMnemonic.get(), other.simplifiedMnemonic.get()) == 0 &&
               std::strcmp(simplifiedOperands.get(), other.simplifiedOperands.get()) == 0 && latency == other.latency &&
               throughput == other.throughput;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QLDisassemblerPowerPC decoder;
    static Output output, fresh;
    const QLProcessorTypePowerPC types[] = {POWERPC_970, CELL_PPU, static_cast<QLProcessorTypePowerPC>(2)};
    for (size_t at = 0; at + 5 <= size; at += 5) {
        const uint32_t word = static_cast<uint32_t>(data[at]) << 24 | static_cast<uint32_t>(data[at + 1]) << 16 |
                              static_cast<uint32_t>(data[at + 2]) << 8 | data[at + 3];
        const uint32_t options = data[at + 4] & 0x0f;
        for (QLProcessorTypePowerPC type : types) {
            output.decode(decoder, word, type, options);
            if (type != POWERPC_970 && type != CELL_PPU) {
                CHECK(output.status == QLDisassemblerPowerPC::STATUS_BAD_PROCESSOR, "unknown processor accepted");
                continue;
            }
            CHECK(output.status == 0 || output.status == QLDisassemblerPowerPC::STATUS_INVALID, "status");
            CHECK(std::memchr(output.mnemonic.get(), 0, MnemonicSize), "mnemonic not terminated");
            CHECK(std::memchr(output.operands.get(), 0, OperandSize), "operands not terminated");
            CHECK(std::memchr(output.simplifiedMnemonic.get(), 0, MnemonicSize), "mnemonic not terminated");
            CHECK(std::memchr(output.simplifiedOperands.get(), 0, OperandSize), "operands not terminated");
            // Nothing of the words decoded before carries over.
            if (data[at + 4] & 0x80) {
                QLDisassemblerPowerPC other;
                fresh.decode(other, word, type, options);
                CHECK(output.sameTextAs(fresh), "decoder state carried over from an earlier word");
            }
        }
    }
    return 0;
}
