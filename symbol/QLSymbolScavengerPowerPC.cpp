/*
 * Finds PowerPC function boundaries one four-byte word at a time, scanning forwards from the
 * offset for the end and backwards for the start. Both searches read through a SectionWords view,
 * let classify sort each word into a kind, and stop at a return or when a link register move and a
 * frame store lie close enough to pair. Only the forward search also stops at an undecodable word.
 * Neighbouring ranges of the section's symbol map bound the answers.
 */
#include "QLSymbolScavengerPowerPC.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "QLCore/QLDataExtractor.h"
#include "QLCore/QLLogging.h"
#include "QLSymbol/QLModuleReader.h"
#include "QLSymbol/QLSection.h"

namespace Quellora {

using QLDisassemblerLibPowerPC::QLDisasmStructPowerPC;
using QLDisassemblerLibPowerPC::QLDisassemblerPowerPC;

namespace {

// Instruction classes of the PowerPC 970 cost table.
const int32_t kClassStoreWord = 26;
const int32_t kClassStoreDoubleword = 28;
// _findSymbolEnd compares these two with the class of the last decodable word, to decide whether
// an undecodable word ends the function.
const int32_t kClassBranchConditional = 41;
const int32_t kClassBranch = 42;

// The two prologue instructions pair when they lie at most this far apart.
const int kPrologueDistance = 15;

// What a search takes from one word.
enum WordKind { WORD_INVALID, WORD_LINK_MOVE, WORD_RETURN, WORD_FRAME_STORE, WORD_OTHER };

// The defaults describe an undecodable word, which classify returns untouched.
struct Word {
    WordKind kind = WORD_INVALID;
    int32_t instructionClass = 0;
};

// The section's words in the image's byte order, read through a
// bounds-checked view of the section's bytes.
class SectionWords {
public:
    explicit SectionWords(const QLSection& section) {
        int count = 0;
        const unsigned char* bytes = QLSymbolScavenger::sectionBytes(section, count);
        QLDataExtractor::ByteOrder order = QLDataExtractor::hostByteOrder();
        // The reader tells only whether the image differs from the host, so the order is the
        // host's or its opposite: a swapped image on a little-endian host is read as big-endian.
        if (bytes && section.moduleReader()->needSwap())
            order = order == QLDataExtractor::LittleEndian ? QLDataExtractor::BigEndian : QLDataExtractor::LittleEndian;
        code_ = QLDataExtractor(bytes, bytes ? std::size_t(count) : 0, order);
        valid_ = bytes != nullptr;
        count_ = count;
    }
    bool valid() const { return valid_; }
    int count() const { return count_; }
    // False when the four bytes at offset are not all in the section.
    bool word(long offset, uint32_t& word) const {
        // The sign is tested before the cast, which would turn a negative offset into a huge one.
        // With 10 bytes, offset 4 can be read but offset 8 cannot, as it would need 12.
        if (offset < 0 || !code_.validRange(uint64_t(offset), 4)) return false;
        word = code_.subView(uint64_t(offset), 4).getU32();
        return true;
    }

private:
    QLDataExtractor code_;
    bool valid_ = false;
    int count_ = 0;
};

// The mask clears the five target register bits, so 0x7C0802A6 (into r0) and 0x7FE802A6 (into r31)
// both match.
bool isLinkMove(uint32_t word) {
    // mfspr rD, LR: primary opcode 31, extended opcode 339, special-purpose
    // register 8 (its two halves swapped in the field); any target register.
    return (word & 0xFC1FFFFFu) == 0x7C0802A6u;
}

// Conditional returns count as well: 0x4E800020 (blr) and 0x4D820020 (beqlr) both reduce to
// 0x4C000020.
bool isBranchToLinkRegister(uint32_t word) {
    // Primary opcode 19, extended opcode 16; any BO and BI, link bit or not.
    return (word & 0xFC00FFFEu) == 0x4C000020u;
}

// Judged by the decoder's operand text: r1 itself must be stored at a negative displacement from
// r1, as with "r1" and "-32(r1)". Saving another register there does not match.
bool isFrameStore(const QLDisasmStructPowerPC& decoded) {
    if (decoded.instructionClass != kClassStoreWord && decoded.instructionClass != kClassStoreDoubleword) return false;
    if (decoded.operandCount != 2) return false;
    const char* target = decoded.operandTexts[0];
    const char* address = decoded.operandTexts[1];
    return std::strcmp(target, "r1") == 0 && address[0] == '-' && std::strstr(address, "(r1)") != nullptr;
}

Word classify(QLDisassemblerPowerPC& decoder, uint32_t value) {
    float latency = 0;
    float throughput = 0;
    QLDisasmStructPowerPC decoded;
    Word word;
    const uint32_t status = decoder.disassemble(value, QLDisassemblerLibPowerPC::POWERPC_970, 0, nullptr, nullptr,
                                                nullptr, nullptr, latency, throughput, decoded);
    // Tested before the bit patterns, so a word the decoder rejects never counts as a move or a
    // return.
    if (status & QLDisassemblerPowerPC::STATUS_INVALID) return word;
    word.instructionClass = decoded.instructionClass;
    if (isLinkMove(value))
        word.kind = WORD_LINK_MOVE;
    else if (isBranchToLinkRegister(value))
        word.kind = WORD_RETURN;
    else if (isFrameStore(decoded))
        word.kind = WORD_FRAME_STORE;
    else
        word.kind = WORD_OTHER;
    return word;
}

// The boundary a prologue pair gives: the later of the two positions when
// both are set and lie close enough together, else -1.
int laterOfPair(int move, int frame) {
    // Positions 0x100 and 0x108 give 0x108 in either order; 0x100 and 0x110 are 16 bytes apart and
    // give -1. On four-byte steps the limit therefore allows 12 bytes at most.
    if (move == -1 || frame == -1) return -1;
    if (move < frame && frame - move <= kPrologueDistance) return frame;
    if (frame < move && move - frame <= kPrologueDistance) return move;
    return -1;
}

std::string paddedHex(long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%#10lx", static_cast<unsigned long>(value));
    return text;
}

}  // namespace

QLSymbolScavengerPowerPC::QLSymbolScavengerPowerPC() = default;

QLSymbolScavengerPowerPC::~QLSymbolScavengerPowerPC() = default;

void QLSymbolScavengerPowerPC::_dumpDisasm(const QLSection& section, const int64_t& offset) const {
    const SectionWords words(section);
    const long count = long(section.fileOffsetRange().length());
    uint32_t value = 0;
    if (offset < 0 || offset >= count || !words.word(long(offset), value)) {
        QL_LOG_ERROR("illegal section offset " << paddedHex(long(offset)) << " out of range [" << paddedHex(0) << ", "
                                               << paddedHex(count) << ")");
        return;
    }
    QLDisassemblerPowerPC decoder;
    char mnemonic[32] = {};
    char operands[32] = {};
    char simplifiedMnemonic[32] = {};
    char simplifiedOperands[32] = {};
    float latency = 0;
    float throughput = 0;
    QLDisasmStructPowerPC decoded;
    const uint32_t status = decoder.disassemble(value, QLDisassemblerLibPowerPC::POWERPC_970, 0, mnemonic, operands,
                                                simplifiedMnemonic, simplifiedOperands, latency, throughput, decoded);
    // Tested only after the offset check, so an illegal offset is logged even while messages are
    // off.
    if (!_QLPrintMessage) return;
    std::ostringstream line;
    line << "0x" << std::hex << section.addressRange().location() + static_cast<unsigned long>(offset) << " ";
    if (status & QLDisassemblerPowerPC::STATUS_INVALID)
        line << "ILLEGAL";
    else
        line << simplifiedMnemonic << " " << simplifiedOperands;
    _PRINT(line.str(), false);
}

bool QLSymbolScavengerPowerPC::_findSymbolEnd(const QLSection& section, const int& offset, int& end, bool debug) const {
    end = -1;
    const SectionWords words(section);
    if (!words.valid() || offset < 0 || offset > words.count()) return false;
    int limit = words.count();
    const QLRange<int>& next = section.symbolMap().rangeAfterLocation(offset);
    // A range of (0, 0) means that no symbol follows, and the limit stays at the section's end.
    if (next.location() != 0 || next.length() != 0) {
        limit = next.location();
        if (offset >= limit) return false;
    }
    QLDisassemblerPowerPC decoder;
    int found = -1;
    int move = -1;
    int frame = -1;
    // Starts as no branch, so an undecodable word at offset itself puts the end right there.
    int32_t previousClass = 0;
    long p = offset;
    while (p < limit) {
        if (debug) _dumpDisasm(section, p);
        uint32_t value = 0;
        // A word cut by the section's end is not read.
        if (!words.word(p, value)) break;
        const Word word = classify(decoder, value);
        if (word.kind != WORD_INVALID) {
            if (word.kind == WORD_LINK_MOVE)
                move = int(p);
            else if (word.kind == WORD_RETURN)
                found = int(p) + 4;
            else if (word.kind == WORD_FRAME_STORE)
                frame = int(p);
            previousClass = word.instructionClass;
        } else if (previousClass != kClassBranchConditional && previousClass != kClassBranch) {
            // The end is the undecodable word's own position. Such words leave previousClass
            // alone, so a whole run of them behind a branch is stepped over.
            found = int(p);
        }
        // A pair counts only while nothing else has set the end. A move at 0x40 and a store at
        // 0x44 give 0x40, where that pair begins.
        if (found == -1) {
            const int later = laterOfPair(move, frame);
            if (later != -1) found = later - 4;
        }
        p += 4;
        if (found != -1) break;
    }
    // Without a boundary, the end is where reading stopped: from offset 0x10 with limit 0x30, that
    // is 0x30. If no word was read, p still equals offset and the search fails.
    if (found == -1 && p > offset) found = int(p);
    // The last word may straddle the limit: from offset 0 with limit 6, the word at 4 moves p to
    // 8, which is cut to 6.
    if (found != -1 && found > limit) found = limit;
    end = found;
    return end != -1;
}

bool QLSymbolScavengerPowerPC::_findSymbolStart(const QLSection& section, const int& offset, int& start,
                                                bool debug) const {
    start = -1;
    const SectionWords words(section);
    if (!words.valid() || offset < 0 || offset > words.count()) return false;
    const QLRange<int>& before = section.symbolMap().rangeBeforeLocation(offset);
    // A map read back from elsewhere may hold ranges below the section.
    const int lower = before.location() > 0 ? before.location() : 0;
    // Added as long, so that the sum cannot overflow an int.
    const long previousEnd = static_cast<long>(before.location()) + before.length();
    if (offset < lower) return false;
    QLDisassemblerPowerPC decoder;
    int found = -1;
    int move = -1;
    int frame = -1;
    // Begins with the word before offset, so the word at offset has no say. Undecodable words are
    // passed over here.
    for (long p = long(offset) - 4; p >= lower; p -= 4) {
        if (debug) _dumpDisasm(section, p);
        uint32_t value = 0;
        if (!words.word(p, value)) break;
        const Word word = classify(decoder, value);
        if (word.kind == WORD_LINK_MOVE)
            move = int(p);
        else if (word.kind == WORD_RETURN)
            found = int(p) + 4;
        else if (word.kind == WORD_FRAME_STORE)
            frame = int(p);
        if (found == -1) found = laterOfPair(move, frame);
        if (found != -1) break;
    }
    // Unlike the end search, running out of words is a failure; the lower bound is not taken as a
    // start.
    if (found == -1) return false;
    // The walk may enter the previous symbol's range. If that is [0x20, 0x40) and a return at 0x2C
    // gives 0x30, the start is raised to 0x40.
    if (found < previousEnd) found = int(previousEnd);
    start = found;
    return true;
}

}  // namespace Quellora
