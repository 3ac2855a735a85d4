// Our own decoding of a line program: which programs libdwarf 20210528 reads
// to the same rows (so that the DWARF reader may take ours alone), over
// DWARF 4 line tables built here byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QLCore/QLDataExtractor.h"
#include "QLDwarfLineProgram.h"

namespace {

using namespace Quellora;
using Bytes = std::vector<uint8_t>;

// How a case's header differs from the one compilers write.
struct Header {
    uint8_t maximumOperations = 1;
    uint8_t opcodeBase = 13;
    uint8_t advancePcOperands = 1;
    // Bytes between the file entries and the program, counted in the
    // header length.
    uint8_t padding = 0;
};

// A DWARF 4 line table (32-bit format) of one file, "a.c", around `program`.
Bytes LineTable(const Header& h, const Bytes& program) {
    Bytes header = {1, h.maximumOperations, 1, uint8_t(-5), 14, h.opcodeBase};
    const uint8_t counts[] = {0, h.advancePcOperands, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1, 1};
    for (unsigned opcode = 1; opcode < h.opcodeBase; ++opcode) header.push_back(counts[opcode - 1]);
    header.push_back(0);  // no include directories
    for (char c : std::string("a.c")) header.push_back(uint8_t(c));
    header.insert(header.end(), {0, 0, 0, 0, 0});  // name end, directory, time, size; list end
    header.insert(header.end(), h.padding, 0);
    Bytes table;
    const auto u32 = [&table](uint32_t v) {
        for (int i = 0; i < 4; ++i) table.push_back(uint8_t(v >> (8 * i)));
    };
    u32(uint32_t(2 + 4 + header.size() + program.size()));
    table.insert(table.end(), {4, 0});
    u32(uint32_t(header.size()));
    table.insert(table.end(), header.begin(), header.end());
    table.insert(table.end(), program.begin(), program.end());
    return table;
}

const Bytes kSetAddress = {0, 9, 2, 0x00, 0x10, 0, 0, 0, 0, 0, 0};  // 0x1000
// Line 5 at 0x1000, line 6 at 0x1003 (special opcode: address +3, line +1),
// the end of the sequence at 0x1005.
const Bytes kBody = {3, 4, 1, 0x3d, 2, 2, 0, 1, 1};

Bytes Program(const Bytes& before, const Bytes& after = Bytes()) {
    Bytes program = kSetAddress;
    program.insert(program.end(), before.begin(), before.end());
    program.insert(program.end(), kBody.begin(), kBody.end());
    program.insert(program.end(), after.begin(), after.end());
    return program;
}

struct Case {
    const char* name;
    Header header;
    Bytes program;
    bool alike;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

const Case kCases[] = {
    {"plain", {}, Program({}), true},
    {"discriminator_and_flags", {}, Program({0, 2, 4, 5, 6, 7, 10, 11, 5, 3}), true},
    {"fixed_advance_and_const_add", {}, Program({9, 1, 0, 8}), true},
    {"set_isa", {}, Program({12, 1}), false},
    {"address_of_four_bytes", {}, Program({0, 5, 2, 0, 0x20, 0, 0}), false},
    {"define_file", {}, Program({0, 8, 3, 'b', '.', 'c', 0, 0, 0, 0}), false},
    {"unknown_extended_opcode", {}, Program({0, 2, 0x80, 0}), false},
    {"empty_extended_opcode", {}, Program({0, 0}), false},
    {"discriminator_shorter_than_its_length", {}, Program({0, 3, 4, 5, 0}), false},
    {"line_below_zero", {}, Program({3, 0x76}), false},
    {"leb128_of_ten_bytes", {}, Program({2, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0}), false},
    {"advance_pc_of_two_operands", {1, 13, 2, 0}, Program({}), false},
    {"opcode_base_14", {1, 14, 1, 0}, Program({}), false},
    {"two_operations_per_instruction", {2, 13, 1, 0}, Program({}), false},
    {"padding_before_the_program", {1, 13, 1, 1}, Program({}), false},
    {"second_sequence", {}, Program({}, Program({3, 9})), true},
};

// The rows of a program and whether libdwarf reads it alike; the rows are
// decoded either way.
void Decode(const Case& c, std::vector<QLDwarfLineProgram::Row>& rows, bool& alike) {
    const Bytes table = LineTable(c.header, c.program);
    QLDwarfLineProgram program;
    ASSERT_EQ(program.readHeader(QLDataExtractor(table.data(), table.size(), QLDataExtractor::LittleEndian), 0), "");
    std::vector<uint64_t> operands;
    alike = !c.alike;
    ASSERT_TRUE(program.decode(rows, operands, 8, alike));
}

class DwarfLineProgramAlike : public ::testing::TestWithParam<Case> {};

TEST_P(DwarfLineProgramAlike, FollowsTheProgram) {
    std::vector<QLDwarfLineProgram::Row> rows;
    bool alike = false;
    Decode(GetParam(), rows, alike);
    EXPECT_EQ(alike, GetParam().alike);
}

INSTANTIATE_TEST_SUITE_P(Programs, DwarfLineProgramAlike, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The rows of a plain program: address, line and end of each.
TEST(DwarfLineProgram, PlainRows) {
    std::vector<QLDwarfLineProgram::Row> rows;
    bool alike = false;
    Decode(kCases[0], rows, alike);
    ASSERT_EQ(rows.size(), 3u);
    const uint64_t addresses[] = {0x1000, 0x1003, 0x1005};
    const uint32_t lines[] = {5, 6, 6};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].address, addresses[i]) << i;
        EXPECT_EQ(rows[i].line, lines[i]) << i;
        EXPECT_EQ(rows[i].endSequence, i == 2) << i;
    }
}

}  // namespace
