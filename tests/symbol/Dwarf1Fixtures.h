// Linked images for the DWARF 1 and PowerPC scavenger tests, compiled at test
// time without -g: an x86-64 shared object (gcc), a big-endian 32-bit PowerPC
// one (clang and lld) and a big-endian 64-bit PowerPC one (clang -c, linked by
// binutils, which fills the .opd descriptors). Each knows the code address
// and size of its functions as the binutils tools give them.
#ifndef QLTESTS_DWARF1FIXTURES_H
#define QLTESTS_DWARF1FIXTURES_H

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ElfReference.h"
#include "ElfTestSupport.h"
#include "QLTestSupport.h"

namespace SymbolTest {

struct LinkedImage {
    std::string kind;  // "x86-64", "ppc32", "ppc64"
    std::string path;
    bool bigEndian = false;
    bool is64Bit = true;
    // Function name to (code address, size).
    std::map<std::string, std::pair<unsigned long, unsigned long>> functions;
};

// The doublewords of a section as `objdump -s` dumps it: address to byte.
inline std::map<unsigned long, unsigned char> SectionDump(const std::string& objdump, const std::string& path,
                                                          const std::string& section) {
    std::map<unsigned long, unsigned char> bytes;
    const qltest::CommandResult r = qltest::runCommand({objdump, "-s", "-j", section, path});
    for (const std::string& line : qltest::lines(r.out)) {
        std::istringstream in(line);
        std::string address;
        if (!(in >> address) || address.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
        unsigned long at = std::stoul(address, nullptr, 16);
        std::string word;
        for (int i = 0; i < 4 && in >> word; ++i) {
            if (word.size() != 8 || word.find_first_not_of("0123456789abcdef") != std::string::npos) break;
            for (int k = 0; k < 4; ++k)
                bytes[at++] = static_cast<unsigned char>(std::stoul(word.substr(2 * k, 2), nullptr, 16));
        }
    }
    return bytes;
}

// Builds the image of `kind` from `source` in `dir`; "" when made, else why
// not (a skip reason). Functions whose names begin with `prefix` are listed.
inline std::string BuildLinkedImage(const std::string& kind, const std::string& dir, const std::string& name,
                                    const std::string& source, const std::vector<std::string>& flags,
                                    const std::string& prefix, LinkedImage& image) {
    image.kind = kind;
    image.path = dir + "/" + name;
    std::string nm = "nm";
    if (kind == "x86-64") {
        if (!qltest::missingTool("gcc", "gcc").empty()) return qltest::missingTool("gcc", "gcc");
        std::vector<std::string> args{"-shared", "-fPIC"};
        args.insert(args.end(), flags.begin(), flags.end());
        const std::string error = ElfTest::CompileObject("gcc", args, dir, name, source);
        if (!error.empty()) return error;
    } else {
        const std::string clang = ElfTest::Clang();
        if (clang.empty()) return "no clang for the PowerPC fixtures";
        for (const char* tool : {"powerpc-linux-gnu-ld", "powerpc-linux-gnu-objdump", "powerpc-linux-gnu-nm"})
            if (!qltest::missingTool(tool, "binutils-powerpc-linux-gnu").empty())
                return qltest::missingTool(tool, "binutils-powerpc-linux-gnu");
        nm = "powerpc-linux-gnu-nm";
        image.bigEndian = true;
        if (kind == "ppc32") {
            image.is64Bit = false;
            if (qltest::findOnPath("ld.lld").empty() && qltest::findOnPath("ld.lld-14").empty())
                return "no lld for the 32-bit PowerPC fixture";
            std::vector<std::string> args{"-target", "powerpc-linux-gnu", "-shared", "-nostdlib", "-fuse-ld=lld"};
            args.insert(args.end(), flags.begin(), flags.end());
            const std::string error = ElfTest::CompileObject(clang, args, dir, name, source);
            if (!error.empty()) return error;
        } else {
            std::vector<std::string> args{"-target", "powerpc64-linux-gnu", "-c", "-fPIC"};
            args.insert(args.end(), flags.begin(), flags.end());
            const std::string error = ElfTest::CompileObject(clang, args, dir, name + ".o", source);
            if (!error.empty()) return error;
            const qltest::CommandResult r = qltest::runCommand(
                {"powerpc-linux-gnu-ld", "-m", "elf64ppc", "-shared", dir + "/" + name + ".o", "-o", image.path});
            if (r.status != 0) return "powerpc-linux-gnu-ld failed: " + r.err;
        }
    }
    std::map<unsigned long, unsigned char> opd;
    if (kind == "ppc64") opd = SectionDump("powerpc-linux-gnu-objdump", image.path, ".opd");
    const qltest::CommandResult r = qltest::runCommand({nm, "-S", "--defined-only", image.path});
    for (const std::string& line : qltest::lines(r.out)) {
        std::istringstream in(line);
        std::string address, size, type, symbol;
        if (!(in >> address >> size >> type >> symbol) || symbol.rfind(prefix, 0) != 0) continue;
        unsigned long code = std::stoul(address, nullptr, 16);
        if (kind == "ppc64") {
            // The symbol names the descriptor; its first doubleword is the
            // code address.
            unsigned long entry = 0;
            for (int k = 0; k < 8; ++k) {
                const auto found = opd.find(code + k);
                if (found == opd.end()) return "no .opd descriptor for " + symbol;
                entry = (entry << 8) | found->second;
            }
            code = entry;
        }
        image.functions[symbol] = std::make_pair(code, std::stoul(size, nullptr, 16));
    }
    if (image.functions.empty()) return "no functions listed by nm in " + image.path;
    return std::string();
}

}  // namespace SymbolTest

#endif
