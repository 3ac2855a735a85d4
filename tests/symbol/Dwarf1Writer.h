// Writes DWARF Version 1 sections for the tests: ".debug" with compile-unit
// entries (and the nested entries and padding a compiler leaves between
// them), ".line" with one line table per unit and ".debug_str", in either
// byte order and for 32- or 64-bit images. Tests add them to linked images
// with objcopy.
#ifndef QLTESTS_DWARF1WRITER_H
#define QLTESTS_DWARF1WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace SymbolTest {

class Dwarf1Writer {
public:
    struct Row {
        uint32_t line;
        uint16_t column;
        uint32_t delta;  // from the table's base address
    };
    struct Unit {
        std::string name;            // AT_name, unless empty
        long snName = -1;            // AT_sn_name offset into .debug_str, when not -1
        std::string compilationDir;  // AT_comp_dir, unless empty
        std::string producer;        // AT_producer, unless empty
        long language = -1;          // AT_language, when not -1
        bool lineTable = true;       // AT_stmt_list and a table in .line
        uint64_t base = 0;
        std::vector<Row> rows;
        // When not -1: the table's length field (else the true length).
        long tableLength = -1;
    };

    Dwarf1Writer(bool bigEndian, bool is64Bit) : bigEndian_(bigEndian), is64Bit_(is64Bit) {}

    std::string debug;
    std::string line;
    std::string strings;

    // Appends a compile-unit entry, a nested subprogram entry and 4 bytes of
    // padding to .debug, and the unit's table to .line.
    void addUnit(const Unit& unit) {
        std::string attributes;
        if (!unit.name.empty()) stringAttribute(attributes, 0x0038, unit.name);
        if (unit.snName != -1) {
            put(attributes, 0x003E, 2);
            put(attributes, uint64_t(unit.snName), 4);
        }
        if (unit.lineTable) {
            put(attributes, 0x0106, 2);
            put(attributes, line.size(), 4);
        }
        if (unit.language != -1) {
            put(attributes, 0x0136, 2);
            put(attributes, uint64_t(unit.language), 4);
        }
        // AT_low_pc (FORM_ADDR) and a block, passed over by their forms.
        put(attributes, 0x0111, 2);
        put(attributes, unit.base, is64Bit_ ? 8 : 4);
        put(attributes, 0x0023, 2);
        put(attributes, 3, 2);
        attributes += std::string("\x01\x02\x03", 3);
        if (!unit.compilationDir.empty()) stringAttribute(attributes, 0x01B8, unit.compilationDir);
        if (!unit.producer.empty()) stringAttribute(attributes, 0x0258, unit.producer);
        addEntry(0x0011, attributes);
        std::string child;
        stringAttribute(child, 0x0038, "nested");
        addEntry(0x0006, child);
        put(debug, 4, 4);  // padding entry
        if (!unit.lineTable) return;
        const uint64_t header = is64Bit_ ? 12 : 8;
        const uint64_t length = header + 10 * unit.rows.size();
        put(line, unit.tableLength == -1 ? length : uint64_t(unit.tableLength), 4);
        put(line, unit.base, is64Bit_ ? 8 : 4);
        for (const Row& row : unit.rows) {
            put(line, row.line, 4);
            put(line, row.column, 2);
            put(line, row.delta, 4);
        }
    }

    // An entry of any tag with the given attribute bytes.
    void addEntry(uint16_t tag, const std::string& attributes) {
        put(debug, 6 + attributes.size(), 4);
        put(debug, tag, 2);
        debug += attributes;
    }

    // Adds a string to .debug_str and answers its offset.
    long addString(const std::string& text) {
        const long offset = long(strings.size());
        strings += text;
        strings += '\0';
        return offset;
    }

    // A number of `size` bytes in the writer's byte order.
    void put(std::string& out, uint64_t value, int size) const {
        for (int i = 0; i < size; ++i) {
            const int shift = bigEndian_ ? 8 * (size - 1 - i) : 8 * i;
            out += char((value >> shift) & 0xFF);
        }
    }

private:
    void stringAttribute(std::string& out, uint16_t code, const std::string& text) const {
        put(out, code, 2);
        out += text;
        out += '\0';
    }

    bool bigEndian_;
    bool is64Bit_;
};

}  // namespace SymbolTest

#endif
