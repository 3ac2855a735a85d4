// What binutils says about an ELF file's sections, symbols, PLT entries,
// relocations and loadable segments (readelf -S/-r/-l, nm -f sysv, objdump
// -d), parsed into records the ELF reader tests compare with.
#ifndef QLTESTS_ELFREFERENCE_H
#define QLTESTS_ELFREFERENCE_H

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "QLTestSupport.h"

namespace ElfReference {

// Reads with or without a "0x" prefix, so it serves both the bare columns of readelf -S and the
// prefixed ones of readelf -l. Empty text gives 0; text that does not start with a hex number
// throws.
inline uint64_t Hex(const std::string& text) { return text.empty() ? 0 : std::stoull(text, nullptr, 16); }

inline std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

struct Section {
    int index = 0;
    std::string name, type, flags;
    uint64_t address = 0, offset = 0, size = 0, align = 0;
};

// readelf -S -W; for an archive, one list per member ("member" names it).
inline std::map<std::string, std::vector<Section>> Sections(const std::string& path) {
    std::map<std::string, std::vector<Section>> result;
    std::string member;
    // The exit status is not looked at: a run that prints nothing gives an empty map.
    const qltest::CommandResult r = qltest::runCommand({"readelf", "-S", "-W", path});
    for (const std::string& line : qltest::lines(r.out)) {
        if (line.rfind("File: ", 0) == 0) {
            const std::size_t open = line.rfind('(');
            // For "File: libx.a(a.o)" the parenthesis is at 12 and the line has 17 characters, so
            // 3 are taken: "a.o".
            member = open == std::string::npos ? "" : line.substr(open + 1, line.size() - open - 2);
            continue;
        }
        const std::size_t close = line.find(']');
        const std::size_t open = line.find('[');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        const std::string number = qltest::trimmed(line.substr(open + 1, close - open - 1));
        // Drops the "[Nr]" column heading, whose brackets hold no number.
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
        std::vector<std::string> w = Words(line.substr(close + 1));
        // The two inserts run in this order because the null section lacks both name and flags:
        // its 8 words become 9 here, then 10 below, and the fixed indexes fit every row.
        if (w.size() == 8) w.insert(w.begin(), "");      // the null section has no name
        if (w.size() == 9) w.insert(w.begin() + 6, "");  // no flags
        if (w.size() < 10) continue;
        Section s;
        s.index = std::stoi(number);
        s.name = w[0];
        s.type = w[1];
        s.address = Hex(w[2]);
        s.offset = Hex(w[3]);
        s.size = Hex(w[4]);
        s.flags = w[6];
        // Alignment is printed in decimal, unlike the hex address, offset and size. Words 5, 7 and
        // 8 (entry size, link, info) are passed over.
        s.align = std::stoull(w[9]);
        result[member].push_back(s);
    }
    return result;
}

struct Symbol {
    std::string name, type, section;
    uint64_t value = 0, size = 0;
    bool sized = false;
};

// nm -f sysv with -S (and -D when dynamic); names lose their version.
inline std::vector<Symbol> NmSymbols(const std::string& path, bool dynamic) {
    std::vector<std::string> argv{"nm", "-S", "-f", "sysv"};
    if (dynamic) argv.push_back("-D");
    argv.push_back(path);
    std::vector<Symbol> result;
    for (const std::string& line : qltest::lines(qltest::runCommand(argv).out)) {
        std::vector<std::string> f;
        std::string field;
        std::istringstream in(line);
        while (std::getline(in, field, '|')) f.push_back(qltest::trimmed(field));
        // Fields are name, value, class, type, size, line, section. Undefined symbols have a blank
        // value and the heading row a non-hex one, so both are left out.
        if (f.size() < 7 || f[1].empty() || f[1].find_first_not_of("0123456789abcdef") != std::string::npos) continue;
        Symbol s;
        s.name = f[0].substr(0, f[0].find('@'));
        s.value = Hex(f[1]);
        s.type = f[3];
        // Keeps a blank size apart from a printed zero, since both give size 0.
        s.sized = !f[4].empty();
        s.size = Hex(f[4]);
        s.section = f[6];
        result.push_back(s);
    }
    return result;
}

// objdump -d -j .plt: address of each "<name@plt>" label.
inline std::map<uint64_t, std::string> PltLabels(const std::string& path) {
    std::map<uint64_t, std::string> result;
    const qltest::CommandResult r = qltest::runCommand({"objdump", "-d", "-j", ".plt", path});
    for (const std::string& line : qltest::lines(r.out)) {
        const std::size_t open = line.find(" <");
        // Only labels end in ">:"; an instruction that refers to a target ends in ">" at most.
        if (open == std::string::npos || line.size() < 3 || line.compare(line.size() - 2, 2, ">:") != 0) continue;
        // The 4 are " <" and ">:", so "<puts@plt>:" gives "puts@plt", suffix kept.
        const std::string name = line.substr(open + 2, line.size() - open - 4);
        if (name.size() < 4 || name.compare(name.size() - 4, 4, "@plt") != 0) continue;
        result[Hex(line.substr(0, open))] = name;
    }
    return result;
}

struct Relocation {
    uint64_t offset = 0, info = 0;
    std::string symbol;
    int64_t addend = 0;
};

// readelf -r -W: section name to its entries in file order.
inline std::map<std::string, std::vector<Relocation>> Relocations(const std::string& path) {
    std::map<std::string, std::vector<Relocation>> result;
    std::string current;
    const qltest::CommandResult r = qltest::runCommand({"readelf", "-r", "-W", path});
    for (const std::string& line : qltest::lines(r.out)) {
        if (line.rfind("Relocation section '", 0) == 0) {
            current = line.substr(20, line.find('\'', 20) - 20);
            // Creates the entry at once, so a section whose rows are all skipped still appears,
            // with an empty list.
            result[current];
            continue;
        }
        const std::vector<std::string> w = Words(line);
        // The "Offset Info Type" heading fails the hex test here.
        if (current.empty() || w.size() < 3 || w[0].find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        Relocation e;
        e.offset = Hex(w[0]);
        e.info = Hex(w[1]);
        // Type, then "value name + addend", or "addend" alone.
        const std::size_t plus = line.find(" + "), minus = line.find(" - ");
        const std::size_t sign = plus != std::string::npos ? plus : minus;
        if (sign != std::string::npos) {
            // The addend is hex without a sign; the sign stands between the blanks skipped here,
            // so "foo - 4" gives 4, negated below.
            e.addend = int64_t(Hex(qltest::trimmed(line.substr(sign + 3))));
            if (sign == minus) e.addend = -e.addend;
            const std::vector<std::string> before = Words(line.substr(0, sign));
            // Words before the sign are offset, info, type, value and name; with fewer than five
            // the symbol stays empty.
            if (before.size() >= 5) e.symbol = before[4].substr(0, before[4].find('@'));
        } else if (w.size() >= 4) {
            // A row such as a RELATIVE one has only the addend. The cast turns fffffffffffffffc
            // into -4.
            e.addend = int64_t(Hex(w[3]));
        }
        result[current].push_back(e);
    }
    return result;
}

// The lowest p_vaddr, with its p_offset, of an executable PT_LOAD; false
// when there is none.
inline bool LowestExecutableLoad(const std::string& path, uint64_t& address, uint64_t& offset) {
    bool found = false;
    for (const std::string& line : qltest::lines(qltest::runCommand({"readelf", "-l", "-W", path}).out)) {
        const std::vector<std::string> w = Words(line);
        if (w.size() < 8 || w[0] != "LOAD") continue;
        // Flags may be split by blanks ("R E" is two words), so the rest of the line from the
        // first flag is searched. The alignment after it is lowercase hex and cannot supply an
        // 'E'.
        const std::string flags = line.substr(line.find(w[6]));
        if (flags.find('E') == std::string::npos) continue;
        const uint64_t vaddr = Hex(w[2]);
        // Testing found first means the caller's initial address is never compared; without a
        // match both outputs stay untouched.
        if (!found || vaddr < address) {
            address = vaddr;
            offset = Hex(w[1]);
            found = true;
        }
    }
    return found;
}

}  // namespace ElfReference

#endif
