/*
 * Reads the header of one DWARF line table and runs its line program into rows. readHeader must
 * come first: it checks each length before using it, narrows the view it reads through to the unit
 * and then to the header, and leaves the program's start and parameters in the members that decode
 * uses. For DWARF 5 it passes the directory and file tables to readEntries. version_ stays 0 until
 * the whole header has passed, and decode refuses to run while it is 0. While decoding, the flag
 * `alike` starts from the header's parameters and can only drop to false.
 */
#include "QLDwarfLineProgram.h"

namespace Quellora {

namespace {

// Standard opcodes.
enum : uint8_t {
    kCopy = 1,
    kAdvancePc = 2,
    kAdvanceLine = 3,
    kSetFile = 4,
    kSetColumn = 5,
    kNegateStmt = 6,
    kSetBasicBlock = 7,
    kConstAddPc = 8,
    kFixedAdvancePc = 9,
    kSetPrologueEnd = 10,
    kSetEpilogueBegin = 11,
    kSetIsa = 12,
};

// Extended opcodes.
enum : uint8_t { kEndSequence = 1, kSetAddress = 2, kSetDiscriminator = 4 };

// The operand count of each standard opcode of DWARF 2 to 5, from opcode 1.
const uint8_t kStandardOperandCounts[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};

// The longest LEB128 operand both this decoder and libdwarf read alike.
const std::size_t kLongestPlainLeb128 = 9;

// Content types of DWARF 5 entry formats.
const uint64_t kContentDirectoryIndex = 2;

// Forms that may appear in DWARF 5 entry formats.
enum : uint64_t {
    kFormBlock2 = 0x03,
    kFormBlock4 = 0x04,
    kFormData2 = 0x05,
    kFormData4 = 0x06,
    kFormData8 = 0x07,
    kFormString = 0x08,
    kFormBlock = 0x09,
    kFormBlock1 = 0x0a,
    kFormData1 = 0x0b,
    kFormSdata = 0x0d,
    kFormStrp = 0x0e,
    kFormUdata = 0x0f,
    kFormStrx = 0x1a,
    kFormStrpSup = 0x1d,
    kFormData16 = 0x1e,
    kFormLineStrp = 0x1f,
    kFormStrx1 = 0x25,
    kFormStrx2 = 0x26,
    kFormStrx3 = 0x27,
    kFormStrx4 = 0x28,
    kFormGnuStrIndex = 0x1f02,
    kFormGnuStrpAlt = 0x1f21,
};

// Adds [offset, end) to the ranges, joined to the last one when they touch.
void addField(std::vector<std::pair<uint64_t, uint64_t>>* fields, uint64_t offset, uint64_t end) {
    // Only the last range is looked at, so fields must be added in ascending order. After (10, 4),
    // adding [14, 20) gives (10, 10), while adding [16, 20) starts a new range (16, 4).
    if (!fields || end <= offset) return;
    if (!fields->empty() && fields->back().first + fields->back().second == offset)
        fields->back().second += end - offset;
    else
        fields->push_back(std::make_pair(offset, end - offset));
}

}  // namespace

std::string QLDwarfLineProgram::readHeader(const QLDataExtractor& section, uint64_t offset,
                                           std::vector<std::pair<uint64_t, uint64_t>>* fields) {
    if (fields) fields->clear();
    // Each early return below leaves version_ at 0, so decode cannot run on a header that failed
    // halfway.
    version_ = 0;
    directoryCount_ = fileCount_ = 0;
    section_ = QLDataExtractor();
    QLDataExtractor header = section;
    if (!header.seek(offset)) return "line table offset past the end of .debug_line";
    uint64_t length = header.getU32();
    offsetSize_ = 4;
    // 0xffffffff announces the 64-bit format: the real length follows in 8 bytes, and offsets in
    // the header are then 8 bytes wide as well. The values from 0xfffffff0 up to it are reserved
    // and are no lengths.
    if (length == 0xffffffffu) {
        length = header.getU64();
        offsetSize_ = 8;
    } else if (length >= 0xfffffff0u) {
        return "reserved unit length";
    }
    if (!header.ok()) return "truncated unit length";
    // Checked before the addition below, so that unitEnd_ is a position inside the section.
    if (!header.validRange(header.offset(), length)) return "line table runs past the end of .debug_line";
    unitEnd_ = header.offset() + length;
    // Reads stay inside the unit; offsets stay those of the section.
    header = section.subView(0, unitEnd_);
    // The narrowed view needs its position set again, just past the length field: 4 bytes, or 4 +
    // 8 = 12 in the 64-bit format.
    header.seek(offset + (offsetSize_ == 8 ? 12 : 4));

    const uint16_t version = header.getU16();
    if (!header.ok()) return "truncated header";
    if (version < 2 || version > 5) return "unsupported line table version " + std::to_string(version);
    if (version >= 5) {
        // Only a DWARF 5 header carries an address size. For older versions the member keeps its
        // previous value, and decode compares it for version 5 only.
        addressSize_ = header.getU8();
        header.getU8();  // segment selector size
        // A failed read skips this test and is reported as a truncated header further down.
        if (header.ok() && addressSize_ != 1 && addressSize_ != 2 && addressSize_ != 4 && addressSize_ != 8)
            return "unsupported address size";
    }
    const uint64_t headerLength = header.getUnsigned(offsetSize_);
    if (!header.ok()) return "truncated header";
    if (!header.validRange(header.offset(), headerLength)) return "header runs past the end of its table";
    programStart_ = header.offset() + headerLength;
    // The entries end where the program starts.
    header = section.subView(0, programStart_);
    // This is the position right after the header length field, where reading stopped in the wider
    // view.
    header.seek(programStart_ - headerLength);

    minimumInstructionLength_ = header.getU8();
    // The field exists from version 4 on. A 0 is stored as it is, and decode counts it as 1.
    maximumOperationsPerInstruction_ = version >= 4 ? header.getU8() : 1;
    header.getU8();  // default_is_stmt
    lineBase_ = header.getS8();
    lineRange_ = header.getU8();
    opcodeBase_ = header.getU8();
    if (!header.ok()) return "truncated header";
    // decode divides by line_range. With an opcode_base of 0, every opcode byte, 0 included, would
    // pass its test for special opcodes, and extended opcodes would never be reached.
    if (lineRange_ == 0) return "line_range of 0";
    if (opcodeBase_ == 0) return "opcode_base of 0";
    // An opcode_base of 13 is followed by 12 counts, for opcodes 1 to 12. Entries from opcode_base
    // up may still hold counts of an earlier header, but decode takes those opcodes as special and
    // does not look them up.
    for (unsigned i = 1; i < opcodeBase_; ++i) standardOpcodeLengths_[i] = header.getU8();
    if (!header.ok()) return "truncated standard opcode lengths";

    if (version < 5) {
        // Directories, then files (name, directory, time, size), each list
        // ended by an empty name. Directory 0 is the compilation directory.
        for (;;) {
            const std::string_view name = header.getCString();
            if (!header.ok()) return "unterminated include directory";
            if (name.empty()) break;
            ++directoryCount_;
        }
        for (;;) {
            const std::string_view name = header.getCString();
            if (!header.ok()) return "unterminated file name";
            if (name.empty()) break;
            const uint64_t directory = header.getULEB128();
            header.getULEB128();
            header.getULEB128();
            if (!header.ok()) return "truncated file entry";
            // Index 0 is the compilation directory, which is not counted, so the count itself is a
            // valid index: with 3 directories listed, 0 to 3 pass.
            if (directory > directoryCount_) return "file entry names a directory the table does not have";
            ++fileCount_;
        }
        // Nothing in these tables is a string offset.
        addField(fields, offset, header.offset());
        entriesEnd_ = header.offset();
    } else {
        addField(fields, offset, header.offset());
        std::vector<std::pair<uint64_t, uint64_t>>& formats = formats_;
        // Directories come before files, and their count must be stored before the second pass,
        // because readEntries checks the directory index of each file against it.
        for (int table = 0; table < 2; ++table) {
            const bool files = table == 1;
            uint64_t at = header.offset();
            const uint8_t formatCount = header.getU8();
            formats.clear();
            for (uint8_t i = 0; i < formatCount && header.ok(); ++i) {
                const uint64_t content = header.getULEB128();
                const uint64_t form = header.getULEB128();
                formats.push_back(std::make_pair(content, form));
            }
            const uint64_t count = header.getULEB128();
            if (!header.ok()) return files ? "truncated file entry formats" : "truncated directory entry formats";
            addField(fields, at, header.offset());
            // Entries without fields would take no bytes, so a huge count would never run into the
            // end of the header. Each form that readEntries accepts takes at least one byte, which
            // bounds its loop by the header's size.
            if (count > 0 && formats.empty())
                return files ? "file entries without a format" : "directory entries without a format";
            const std::string why = readEntries(header, formats, count, files, fields);
            if (!why.empty()) return why;
            (files ? fileCount_ : directoryCount_) = count;
        }
        entriesEnd_ = header.offset();
    }
    // Set last, as the sign that the header passed whole.
    version_ = version;
    // The view starts at 0 of the section, so positions in it remain section offsets, and it ends
    // with the unit, which is where decode stops.
    section_ = section.subView(0, unitEnd_);
    return std::string();
}

std::string QLDwarfLineProgram::readEntries(QLDataExtractor& header,
                                            const std::vector<std::pair<uint64_t, uint64_t>>& formats, uint64_t count,
                                            bool files, std::vector<std::pair<uint64_t, uint64_t>>* fields) {
    for (uint64_t entry = 0; entry < count; ++entry) {
        for (const std::pair<uint64_t, uint64_t>& format : formats) {
            const uint64_t at = header.offset();
            // The numeric forms set this; for the others it stays 0, which the directory check
            // below then sees as index 0.
            uint64_t value = 0;
            bool stringOffset = false;
            switch (format.second) {
                case kFormString: header.getCString(); break;
                case kFormLineStrp:
                case kFormStrp:
                case kFormStrpSup:
                case kFormGnuStrpAlt:
                    // The width follows the unit's format, 4 or 8 bytes. These bytes are left out
                    // of `fields`, so the next field starts a new range after the gap.
                    header.getUnsigned(offsetSize_);
                    stringOffset = true;
                    break;
                case kFormStrx:
                case kFormGnuStrIndex: header.getULEB128(); break;
                case kFormStrx1: header.getU8(); break;
                case kFormStrx2: header.getU16(); break;
                case kFormStrx3: header.skip(3); break;
                case kFormStrx4: header.getU32(); break;
                case kFormData1: value = header.getU8(); break;
                case kFormData2: value = header.getU16(); break;
                case kFormData4: value = header.getU32(); break;
                case kFormData8: value = header.getU64(); break;
                case kFormData16: header.skip(16); break;
                case kFormUdata: value = header.getULEB128(); break;
                // A negative number turns into a huge unsigned one, so a directory index of -1
                // fails the check against the count.
                case kFormSdata: value = static_cast<uint64_t>(header.getSLEB128()); break;
                case kFormBlock: header.skip(header.getULEB128()); break;
                case kFormBlock1: header.skip(header.getU8()); break;
                case kFormBlock2: header.skip(header.getU16()); break;
                case kFormBlock4: header.skip(header.getU32()); break;
                default: return "unknown form " + std::to_string(format.second) + " in a line table entry";
            }
            if (!header.ok()) return files ? "truncated file entry" : "truncated directory entry";
            if (!stringOffset) addField(fields, at, header.offset());
            // libdwarf 20210528 takes a DWARF 5 directory index equal to the
            // directory count for a valid one and reads past its list.
            if (files && format.first == kContentDirectoryIndex && value >= directoryCount_)
                return "file entry names a directory the table does not have";
        }
    }
    return std::string();
}

bool QLDwarfLineProgram::decode(std::vector<Row>& rows, std::vector<uint64_t>& sequenceAddressOperands) const {
    bool libdwarfReadsAlike = false;
    // The address size affects only the flag, which is dropped here; the rows are the same for any
    // size.
    return decode(rows, sequenceAddressOperands, 8, libdwarfReadsAlike);
}

bool QLDwarfLineProgram::decode(std::vector<Row>& rows, std::vector<uint64_t>& sequenceAddressOperands,
                                unsigned addressSize, bool& libdwarfReadsAlike) const {
    rows.clear();
    sequenceAddressOperands.clear();
    libdwarfReadsAlike = false;
    if (version_ == 0) return false;
    QLDataExtractor program = section_;
    program.seek(programStart_);
    // Keeps the division and the remainder in `advance` from having a divisor of 0.
    const uint64_t maximumOperations = maximumOperationsPerInstruction_ ? maximumOperationsPerInstruction_ : 1;

    // The limit of 13 also guards the loop below: the last opcode is then 12, whose index 11 is
    // the last of kStandardOperandCounts. Above 13 `alike` is already false and the loop does not
    // run.
    bool alike = maximumOperationsPerInstruction_ <= 1 && entriesEnd_ == programStart_ && opcodeBase_ <= 13 &&
                 (version_ < 5 || addressSize_ == addressSize);
    for (unsigned opcode = 1; alike && opcode < opcodeBase_; ++opcode)
        alike = standardOpcodeLengths_[opcode] == kStandardOperandCounts[opcode - 1];
    // The line register as libdwarf keeps it, which must not fall below 0
    // (nor grow past a bound that keeps the sum in range).
    int64_t signedLine = 1;
    // Both the register and a single step stay within 2^48, so their sum cannot overflow an
    // int64_t.
    const int64_t kLineLimit = int64_t(1) << 48;
    // A LEB128 operand read by `read`; libdwarf reads one longer than
    // kLongestPlainLeb128 bytes otherwise.
    const auto leb128Operand = [&](QLDataExtractor& from, auto read) {
        const std::size_t at = from.offset();
        const auto value = (from.*read)();
        if (from.offset() - at > kLongestPlainLeb128) alike = false;
        return value;
    };
    const auto unsignedOperand = [&](QLDataExtractor& from) {
        return leb128Operand(from, &QLDataExtractor::getULEB128);
    };

    uint64_t address = 0, opIndex = 0;
    uint32_t file = 1, line = 1;
    // One entry is pushed as each sequence starts, so the last entry belongs to the current
    // sequence and size() - 1 is its index.
    sequenceAddressOperands.push_back(kNoOperand);
    const auto advance = [&](uint64_t operations) {
        if (maximumOperations == 1) {
            address += minimumInstructionLength_ * operations;
        } else {
            // With 3 operations per instruction, an instruction length of 4 and opIndex 2,
            // advancing by 5 gives (2 + 5) / 3 = 2 instructions, so the address grows by 8 and
            // opIndex becomes 1.
            address += minimumInstructionLength_ * ((opIndex + operations) / maximumOperations);
            opIndex = (opIndex + operations) % maximumOperations;
        }
    };
    const auto moveLine = [&](int64_t delta) {
        // Unsigned addition wraps, so a negative delta subtracts. The wrap would hide a line below
        // 0, which is why signedLine is kept next to it.
        line += static_cast<uint32_t>(delta);
        if (!alike) return;
        if (delta > kLineLimit || delta < -kLineLimit) {
            alike = false;
            return;
        }
        signedLine += delta;
        if (signedLine < 0 || signedLine > kLineLimit) alike = false;
    };
    const auto emit = [&](bool end) {
        rows.push_back(Row{address, file, line, static_cast<uint32_t>(sequenceAddressOperands.size() - 1), end});
    };

    while (program.ok() && !program.atEnd()) {
        const uint8_t opcode = program.getU8();
        if (opcode >= opcodeBase_) {
            // A special opcode moves address and line together and emits a row. With opcode_base
            // 13, line_base -5 and line_range 14, opcode 75 gives 62: 62 / 14 = 4 operations and
            // -5 + 62 % 14 = 1 line.
            const uint8_t adjusted = opcode - opcodeBase_;
            advance(adjusted / lineRange_);
            moveLine(lineBase_ + adjusted % lineRange_);
            emit(false);
            continue;
        }
        if (opcode == 0) {
            const uint64_t length = unsignedOperand(program);
            if (!program.ok() || length == 0) {
                alike = false;
                continue;
            }
            // The operand follows the extended opcode byte. This is taken from `program`, whose
            // positions are section offsets.
            const uint64_t operands = program.offset() + 1;
            QLDataExtractor instruction = program.getSubView(length);
            const uint8_t extended = instruction.getU8();
            if (extended == kEndSequence) {
                if (length != 1) alike = false;
                // The end row must be emitted before the registers are reset, since it carries the
                // address where the sequence ends.
                emit(true);
                address = opIndex = 0;
                file = line = 1;
                signedLine = 1;
                sequenceAddressOperands.push_back(kNoOperand);
            } else if (extended == kSetAddress) {
                // The length counts the opcode byte too, so a length of 9 means an 8-byte address.
                const uint64_t size = length - 1;
                if (size != 1 && size != 2 && size != 4 && size != 8) return false;
                if (size != addressSize) alike = false;
                address = instruction.getUnsigned(static_cast<std::size_t>(size));
                opIndex = 0;
                // Only the first operand of a sequence is recorded; a later one still moves the
                // address.
                if (sequenceAddressOperands.back() == kNoOperand) sequenceAddressOperands.back() = operands;
            } else if (extended == kSetDiscriminator) {
                unsignedOperand(instruction);
                if (!instruction.ok() || !instruction.atEnd()) alike = false;
            } else {
                alike = false;
            }
            continue;
        }
        switch (opcode) {
            case kCopy: emit(false); break;
            case kAdvancePc: advance(unsignedOperand(program)); break;
            case kAdvanceLine: moveLine(leb128Operand(program, &QLDataExtractor::getSLEB128)); break;
            case kSetFile: file = static_cast<uint32_t>(unsignedOperand(program)); break;
            // Advances like special opcode 255 but leaves the line alone and emits no row. With
            // opcode_base 13 and line_range 14 that is 242 / 14 = 17 operations.
            case kConstAddPc: advance((255 - opcodeBase_) / lineRange_); break;
            case kFixedAdvancePc:
                // This operand is added as it is, not multiplied by the minimum instruction
                // length.
                address += program.getU16();
                opIndex = 0;
                break;
            case kSetColumn: unsignedOperand(program); break;
            case kSetIsa:
                program.getULEB128();
                alike = false;
                break;
            // These take no operands and change nothing that a Row holds.
            case kNegateStmt:
            case kSetBasicBlock:
            case kSetPrologueEnd:
            case kSetEpilogueBegin: break;
            // Reached by opcodes from 13 up to opcode_base, whose meaning is unknown here. The
            // operand counts from the header allow them to be passed over.
            default:
                for (uint8_t i = 0; i < standardOpcodeLengths_[opcode]; ++i) program.getULEB128();
                break;
        }
    }
    // A sequence that gained no row is not one.
    if (rows.empty() || rows.back().sequence + 1 < sequenceAddressOperands.size()) sequenceAddressOperands.pop_back();
    libdwarfReadsAlike = alike && program.ok();
    return program.ok();
}

}  // namespace Quellora
