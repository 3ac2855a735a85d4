// One line table of a .debug_line section (DWARF 2 to 5) read with our own
// bounds-checked decoder: the header and its directory and file entries are
// checked before libdwarf reads them, and the line program's rows are
// decoded to learn what libdwarf 20210528 cannot tell (the file register of
// DWARF 5 rows before the first DW_LNS_set_file of a sequence, and where each
// sequence's DW_LNE_set_address operand lies, which a relocatable image's
// relocations tie to a section). Internal to the library; its tests and fuzz
// targets compile it in.
#ifndef QLSYMBOL_QLDWARFLINEPROGRAM_H
#define QLSYMBOL_QLDWARFLINEPROGRAM_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "QLCore/QLDataExtractor.h"

namespace Quellora {

class QLDwarfLineProgram {
public:
    // A row of the line-number matrix, in program order.
    struct Row {
        uint64_t address;
        // The file register as the program sets it (1 at each sequence's
        // start, whatever the version).
        uint32_t file;
        // The low 32 bits of the line register.
        uint32_t line;
        // Index of the row's sequence in `sequenceAddressOperands`.
        uint32_t sequence;
        bool endSequence;
    };

    // No DW_LNE_set_address in a sequence.
    static constexpr uint64_t kNoOperand = ~uint64_t(0);

    // Reads the header of the table at `offset` of the section (as libdwarf
    // would read it: decompressed, and relocated where libdwarf relocates).
    // Empty when libdwarf may read it, else why not: a field cut short or out
    // of its bounds, an unknown form, a version other than 2 to 5, a
    // line_range of 0, or a file entry naming a directory the table does not
    // have. `fields`, when given, receives the byte ranges (offset, length)
    // of every header field but the string offsets, which are the only ones
    // a relocation may legitimately change.
    std::string readHeader(const QLDataExtractor& section, uint64_t offset,
                           std::vector<std::pair<uint64_t, uint64_t>>* fields = nullptr);

    // Decodes the program of the header read last into `rows` (emptied
    // first) and, for each sequence, the section offset of its first
    // DW_LNE_set_address operand (kNoOperand when it has none). False when
    // the program cannot be read to its end; the rows decoded so far stay.
    bool decode(std::vector<Row>& rows, std::vector<uint64_t>& sequenceAddressOperands) const;
    // The same, and in `libdwarfReadsAlike` whether libdwarf 20210528, reading
    // addresses of `addressSize` bytes, gives exactly these rows (addresses,
    // lines, ends of sequence, in order) from the program. That holds for
    // the programs compilers write; it is false for any program that leaves
    // the part both read alike: operations per instruction above 1, a
    // program that does not start where the header's entries end, an opcode
    // base above 13 or standard opcodes of other than their standard operand
    // counts, DW_LNS_set_isa, extended opcodes other than DW_LNE_end_sequence,
    // DW_LNE_set_address of `addressSize` and DW_LNE_set_discriminator of
    // exactly their lengths, a LEB128 operand longer than 9 bytes, a line
    // below 0, or a DWARF 5 header of another address size.
    bool decode(std::vector<Row>& rows, std::vector<uint64_t>& sequenceAddressOperands, unsigned addressSize,
                bool& libdwarfReadsAlike) const;

    uint16_t version() const { return version_; }
    uint64_t directoryCount() const { return directoryCount_; }
    uint64_t fileCount() const { return fileCount_; }

private:
    // Reads a DWARF 5 entry table (directories or files) of `count` entries
    // in the given formats.
    std::string readEntries(QLDataExtractor& header, const std::vector<std::pair<uint64_t, uint64_t>>& formats,
                            uint64_t count, bool files, std::vector<std::pair<uint64_t, uint64_t>>* fields);

    QLDataExtractor section_;
    uint64_t programStart_ = 0;
    // Where the header's directory and file entries end.
    uint64_t entriesEnd_ = 0;
    uint64_t unitEnd_ = 0;
    uint16_t version_ = 0;
    uint8_t offsetSize_ = 4;
    uint8_t addressSize_ = 8;
    uint8_t minimumInstructionLength_ = 1;
    uint8_t maximumOperationsPerInstruction_ = 1;
    int8_t lineBase_ = 0;
    uint8_t lineRange_ = 1;
    uint8_t opcodeBase_ = 1;
    // The operand count of each standard opcode, from opcode 1.
    uint8_t standardOpcodeLengths_[256] = {};
    uint64_t directoryCount_ = 0;
    uint64_t fileCount_ = 0;
    // (content type, form) of each field of a DWARF 5 entry.
    std::vector<std::pair<uint64_t, uint64_t>> formats_;
};

}  // namespace Quellora

#endif
