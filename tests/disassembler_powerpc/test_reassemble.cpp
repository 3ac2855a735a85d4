// Every op-table row against the GNU assembler: words built from random values
// of the row's own operand fields (and its Rc, LK, AA bits) are decoded, the
// plain text is normalised and assembled again, and must give the same word.
#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "QLDisassemblerPowerPC/QLDisassemblerPowerPC.h"
#include "QLDisassemblerPowerPC/QLOpTableEntryPowerPC.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace QLDisassemblerLibPowerPC;

namespace {

// Draws random words for the op-table rows, decodes them, and checks that the GNU assembler turns
// the printed text back into the same word. OpcodeBits gives a row's fixed bits and FieldMask the
// bits free to vary; a word built from both is kept if the decoder accepts it, and Normalise
// rewrites its text as assembler input. The first assembler pass finds the rejected lines, the
// second assembles the rest, so that output words pair up with samples by index. Disagreements are
// gathered per mnemonic and have to match kExpectedExceptions in both directions.
const char* const kAs = "powerpc-linux-gnu-as";
const char* const kObjcopy = "powerpc-linux-gnu-objcopy";
const int kSamplesPerRow = 24;

// Word bits (bit 31 = least significant) that hold an operand field.
uint32_t FieldMask(QLOperandField field) {
    switch (field) {
        case OPF_MB6:
        case OPF_ME6: return 0x7E0;
        // The six-bit shift amount is split: five bits lie together in 0xF800 and the sixth is bit
        // 0x2.
        case OPF_SH6: return 0xF802;
        case OPF_SPR:
        case OPF_TBR: return 0x1FF800;
        // The two lowest bits stay out because they are AA and LK, which the test adds from the
        // row's flags.
        case OPF_BD: return 0xFFFC;
        case OPF_BH: return 0x1800;
        case OPF_BI:
        case OPF_CRBA:
        case OPF_FRA:
        case OPF_RA:
        case OPF_VA:
        case OPF_SIMM5:
        case OPF_UIMM5: return 0x1F0000;
        case OPF_BO:
        case OPF_CRBD:
        case OPF_FRT:
        case OPF_FRS:
        case OPF_RT:
        case OPF_RS:
        case OPF_TO:
        case OPF_VT:
        case OPF_VS: return 0x3E00000;
        case OPF_CRBB:
        case OPF_FRB:
        case OPF_RB:
        case OPF_SH:
        case OPF_VB:
        case OPF_NB: return 0xF800;
        case OPF_CRFD: return 0x3800000;
        case OPF_CRFS: return 0x1C0000;
        case OPF_CRM: return 0xFF000;
        // One operand covers both parts of a memory reference: the 16-bit displacement 0xFFFF and
        // the RA field 0x1F0000.
        case OPF_D_RA: return 0x1FFFFF;
        // As OPF_D_RA, but without the two lowest bits, which hold the extended opcode of the
        // primary 58 and 62 rows.
        case OPF_DS_RA: return 0x1FFFFC;
        case OPF_FM: return 0x1FE0000;
        case OPF_FRC:
        case OPF_MB:
        case OPF_VC: return 0x7C0;
        case OPF_IMM: return 0xF000;
        case OPF_L: return 0x200000;
        case OPF_L_SYNC:
        case OPF_STRM:
        case OPF_TH: return 0x600000;
        case OPF_L_MSR: return 0x10000;
        case OPF_LEV: return 0xFE0;
        case OPF_LI: return 0x3FFFFFC;
        case OPF_ME: return 0x3E;
        case OPF_SHB: return 0x3C0;
        case OPF_SIMM:
        case OPF_UIMM: return 0xFFFF;
        case OPF_SR: return 0xF0000;
        // An operand not listed above adds no random bits, so its part of the word keeps what
        // OpcodeBits put there.
        default: return 0;
    }
}

// The word bits of a row's opcodes, and the bits that form its key.
void OpcodeBits(const QLOpTableEntryPowerPC& row, uint32_t& bits, uint32_t& keyMask) {
    // Both outputs are overwritten. For mftb, primary 31 and extended 371, bits becomes 0x7C000000
    // | 0x2E6 = 0x7C0002E6 and keyMask 0xFC0007FE.
    const uint32_t primary = row.primary_;
    const uint32_t extended = row.extended_;
    bits = primary << 26;
    keyMask = 0xFC000000u;
    // The primary opcode decides where the extended opcode sits and how wide it is. A key mask
    // that is too narrow would let random operand bits turn the word into another row's
    // instruction; one that is too wide would freeze operand bits.
    switch (primary) {
        case 17:
        case 19:
        case 31:
            bits |= extended << 1;
            keyMask |= primary == 17 ? 0x2 : 0x7FE;
            // stwcx. and stdcx. exist only with Rc = 1; the decoder does not look at the bit.
            if (row.decodeFlags_ & D_DOT_REQ) bits |= 1;
            break;
        case 30:
            bits |= extended << 1;
            // This mask includes bit 0x2, so for these rows the sixth bit of OPF_SH6 is not
            // random: it comes from the lowest bit of extended_.
            keyMask |= 0x1E;
            break;
        case 59:
            bits |= extended << 1;
            keyMask |= 0x3E;
            break;
        case 63:
            bits |= extended << 1;
            // Extended opcodes below 32 are five bits wide and leave 0x7C0 free for the FRC
            // operand; the others use all ten bits.
            keyMask |= extended < 32 ? 0x3E : 0x7FE;
            break;
        case 4:
            bits |= extended;
            // The extended opcode is not shifted here. Values 32 to 47 are six-bit opcodes that
            // leave 0x7C0 free for the VC operand; for example 42 gives the mask 0x3F. Other
            // values take all eleven low bits.
            keyMask |= (extended & 0x20) && extended < 48 ? 0x3F : 0x7FF;
            break;
        case 58:
        case 62:
            bits |= extended;
            keyMask |= 0x3;
            break;
        // The remaining rows are identified by the primary opcode alone.
        default: break;
    }
}

// Big-endian 32-bit words of a byte string (a .text section dumped raw).
std::vector<uint32_t> BigEndianWords(const std::string& bytes) {
    std::vector<uint32_t> words;
    // Testing i + 4 keeps the four reads inside the string; one to three bytes left over at the
    // end are ignored.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        // The cast to unsigned char comes first because a plain char may be signed: a byte of 0x80
        // or more would otherwise be sign-extended and set all the higher bits.
        words.push_back(static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 24 |
                        static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 16 |
                        static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2])) << 8 |
                        static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 3])));
    }
    return words;
}

// The documented normalisation from the decoder's plain text to assembler input.
std::string Normalise(const std::string& mnemonic, const std::string& operands, bool absolute) {
    // The text "$+8" becomes ".+8", where the dot is the assembler's current address, or plain "8"
    // for an absolute branch.
    std::string text = operands;
    // Branch displacements "$+8" are relative to the instruction; the absolute
    // forms hold the target itself.
    text = std::regex_replace(text, std::regex("\\$\\+"), absolute ? "" : ".+");
    // For an absolute branch the minus sign stays, since it belongs to the target: "$-8" becomes
    // "-8" instead of ".-8".
    text = std::regex_replace(text, std::regex("\\$-"), absolute ? "-" : ".-");
    // The assembler knows no segment-register names.
    text = std::regex_replace(text, std::regex("(^|,)sr([0-9]+)"), "$1$2");
    return mnemonic + (text.empty() ? "" : " " + text);
}

// One decoded word with its normalised text. The row pointer refers into opTableVector_ and does
// not own the entry.
struct Sample {
    const QLOpTableEntryPowerPC* row;
    uint32_t word;
    std::string line;
};

// Rows the assembler rejects, or values it encodes differently, with the reason.
struct Exception {
    const char* mnemonic;
    const char* reason;
};

// Entries are matched by mnemonic alone; the reason is only printed when a listed mnemonic no
// longer shows a problem.
const Exception kExpectedExceptions[] = {
    {"bc", "BO values with non-zero z bits (such as 22): the decoder prints any BO, the assembler rejects them"},
    {"bclr", "BO values with non-zero z bits, as for bc"},
    {"bcctr", "BO values with non-zero z bits, as for bc"},
    {"lswx", "RA equal to RT: the assembler rejects it, the decoder only rejects RA and RT both 0"},
    {"mtcrf", "a mask with exactly one field: the assembler encodes it as mtocrf (bit 11 set)"},
    {"mftb", "the assembler encodes mftb as mfspr of the same time-base register (extended opcode 339)"},
    {"sync", "L = 3: the assembler accepts only 0 to 2; the decoder prints \"sync 3\""},
    {"vspltb", "element numbers above 15: the decoder prints the whole 5-bit UIMM field"},
    {"vsplth", "element numbers above 7: the decoder prints the whole 5-bit UIMM field"},
    {"vspltw", "element numbers above 3: the decoder prints the whole 5-bit UIMM field"},
};

}  // namespace

TEST(PowerPCAgainstAssembler, EveryRowReassemblesToTheSameWord) {
    for (const char* tool : {kAs, kObjcopy}) QLTEST_SKIP_IF(qltest::missingTool(tool, "binutils-powerpc-linux-gnu"));
    QLDisassemblerPowerPC decoder;
    // The fixed seed gives the same words in every run. A new table row or an extra draw changes
    // the words that follow it.
    std::mt19937 random(20261214);
    std::vector<Sample> samples;
    std::set<std::string> noValidWord;
    for (const QLOpTableEntryPowerPC& row : QLOpTableEntryPowerPC::opTableVector_) {
        // A row without instruction flags takes no part, so it is not reported as lacking a valid
        // word either.
        if (row.instructionFlags_ == 0) continue;
        uint32_t bits = 0;
        uint32_t keyMask = 0;
        OpcodeBits(row, bits, keyMask);
        uint32_t mask = 0;
        for (QLOperandField field : row.operands_) mask |= FieldMask(field);
        // Rc and LK share the lowest bit of the word, so either flag frees the same bit.
        if (row.decodeFlags_ & (D_DOT | D_LINK)) mask |= 1;
        if (row.decodeFlags_ & D_ABS) mask |= 2;
        // Key bits are taken out last, so that an operand mask overlapping the opcode cannot
        // change which row the word belongs to.
        mask &= ~keyMask;
        const bool isMftb = row.primary_ == 31 && row.extended_ == 371;
        for (int sample = 0; sample < kSamplesPerRow; ++sample) {
            bool found = false;
            // Random field values can form a word the decoder refuses, so each sample gets up to
            // 256 draws before the row's mnemonic is noted as having no valid word.
            for (int attempt = 0; attempt < 256 && !found; ++attempt) {
                uint32_t word = bits | (random() & mask);
                // The register number is stored with its five-bit halves swapped: 268 is 8 * 32 +
                // 12, so 12 goes to bit 16 and 8 to bit 11, giving 0xC0000 | 0x4000 = 0xC4000.
                if (isMftb)  // only the two time-base registers are valid
                    word = (word & ~0x1FF800u) | (random() & 1 ? 0xC4000u : 0xD4000u);  // 268, 269
                char mnemonic[32], operands[32];
                float latency, throughput;
                QLDisasmStructPowerPC record;
                if (decoder.disassemble(word, POWERPC_970, 0, mnemonic, operands, nullptr, nullptr, latency, throughput,
                                        record) != 0)
                    continue;
                // Compares addresses, so the lookup has to return this very row and not another
                // one with the same mnemonic.
                EXPECT_EQ(QLOpTableEntryPowerPC::getEntry(word), &row);
                // Bit 0x2 means an absolute target only in rows with D_ABS; elsewhere it can
                // belong to the opcode or an operand.
                const bool absolute = (row.decodeFlags_ & D_ABS) && (word & 2);
                samples.push_back({&row, word, Normalise(mnemonic, operands, absolute)});
                found = true;
            }
            if (!found) noValidWord.insert(row.mnemonic_);
        }
    }
    for (const std::string& mnemonic : noValidWord) ADD_FAILURE() << "no valid random word for " << mnemonic;

    // Both passes write the same source and object names, so objcopy must run after the second
    // pass to see its object.
    qltest::TempDir scratch;
    const std::string source = scratch.file("rows.s");
    const std::string object = scratch.file("rows.o");
    const std::string binary = scratch.file("rows.bin");
    // The assembler's exit status; its messages go to `messages`.
    auto assemble = [&](const std::vector<Sample>& lines, std::string& messages) {
        std::string text;
        // Each sample takes exactly one line, which is what lets an error's line number identify
        // the sample.
        for (const Sample& s : lines) text += "\t" + s.line + "\n";
        // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
        // lambda that returns the status.
        EXPECT_TRUE(qltest::writeFile(source, text));
        const qltest::CommandResult r =
            qltest::runCommand({kAs, "-many", "-mcell", "-mregnames", "-o", object, source});
        messages = r.out + r.err;
        return r.status;
    };

    // First pass: find the lines the assembler rejects.
    std::string messages;
    // The status is ignored here because rejected lines are expected in this pass.
    assemble(samples, messages);
    std::map<size_t, std::string> rejected;
    std::regex errorLine(":([0-9]+): Error: (.*)");
    std::istringstream in(messages);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        // Assembler lines count from 1 and samples from 0, so "rows.s:12: Error: ..." marks sample
        // 11.
        if (std::regex_search(line, match, errorLine)) rejected[std::stoul(match[1]) - 1] = match[2];
    }
    std::map<std::string, std::string> problems;  // mnemonic -> first problem seen
    std::vector<Sample> accepted;
    for (size_t i = 0; i < samples.size(); ++i) {
        auto it = rejected.find(i);
        if (it == rejected.end())
            accepted.push_back(samples[i]);
        else
            problems.emplace(samples[i].row->mnemonic_, "rejected: " + samples[i].line + ": " + it->second);
    }

    // Second pass: the accepted lines must give back the decoded words.
    ASSERT_EQ(assemble(accepted, messages), 0) << messages;
    const qltest::CommandResult copied = qltest::runCommand({kObjcopy, "-O", "binary", "-j", ".text", object, binary});
    ASSERT_EQ(copied.status, 0) << copied.out << copied.err;
    const std::vector<uint32_t> words = BigEndianWords(qltest::readFile(binary));
    // Equal counts are needed before comparing by index: a line that produced no word or two words
    // would shift every later pair.
    ASSERT_EQ(words.size(), accepted.size());
    size_t agreed = 0;
    for (size_t i = 0; i < accepted.size(); ++i) {
        if (words[i] == accepted[i].word) {
            agreed++;
            continue;
        }
        char expected[16], got[16];
        snprintf(expected, sizeof(expected), "0x%08X", accepted[i].word);
        snprintf(got, sizeof(got), "0x%08X", words[i]);
        // emplace keeps an existing entry, so a mnemonic already noted as rejected keeps that
        // message.
        problems.emplace(accepted[i].row->mnemonic_,
                         "differs: " + accepted[i].line + ": " + expected + " assembled as " + got);
    }

    std::map<std::string, std::string> expected;
    for (const Exception& e : kExpectedExceptions) expected[e.mnemonic] = e.reason;
    // The first loop catches disagreements that are not listed, the second listed ones that have
    // gone away, so the list cannot become stale unnoticed.
    for (const auto& [mnemonic, problem] : problems)
        EXPECT_TRUE(expected.count(mnemonic)) << "unexpected: " << mnemonic << ": " << problem;
    for (const auto& [mnemonic, reason] : expected)
        EXPECT_TRUE(problems.count(mnemonic))
            << "listed exception no longer seen: " << mnemonic << " (" << reason << ")";
    std::cout << "[ INFO ] " << samples.size() << " words of " << QLOpTableEntryPowerPC::opTableVector_.size() - 1
              << " rows, " << agreed << " reassembled identically, " << rejected.size() << " rejected, "
              << accepted.size() - agreed << " assembled differently" << std::endl;
}
