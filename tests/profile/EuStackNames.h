// Whether our name of a frame's function and the one eu-stack printed name
// one function: equal apart from eu-stack's symbol version, or aliases the
// module's symbol tables (with its separate debug file) give one value.
#ifndef QLTESTS_EUSTACKNAMES_H
#define QLTESTS_EUSTACKNAMES_H

#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Files.h"
#include "ProfileTestSupport.h"
#include "TempDir.h"
#include "Text.h"

namespace ProfileTest {

// A symbol name without the version eu-stack shows ("read@@GLIBC_2.2.5").
inline std::string Unversioned(const std::string& name) { return name.substr(0, name.find('@')); }

// The values nm gives the names of a file, its dynamic symbols and those of
// its separate debug file (found by build id) included.
inline const std::map<std::string, std::set<uint64_t>>& SymbolValues(const std::string& path) {
    static std::map<std::string, std::map<std::string, std::set<uint64_t>>> files;
    auto found = files.find(path);
    if (found != files.end()) return found->second;
    std::map<std::string, std::set<uint64_t>>& values = files[path];
    std::vector<std::string> sources = {path};
    const qltest::CommandResult notes = qltest::runCommand({"readelf", "-n", path});
    const std::size_t id = notes.out.find("Build ID: ");
    if (id != std::string::npos) {
        const std::string hex = notes.out.substr(id + 10, notes.out.find('\n', id) - id - 10);
        sources.push_back("/usr/lib/debug/.build-id/" + hex.substr(0, 2) + "/" + hex.substr(2) + ".debug");
    }
    for (const std::string& source : sources)
        for (const char* dynamic : {"-D", "-a"}) {
            const qltest::CommandResult nm = qltest::runCommand({"nm", dynamic, "--defined-only", source});
            for (const std::string& line : qltest::lines(nm.out)) {
                std::istringstream words(line);
                std::string value, type, name;
                if (words >> value >> type >> name)
                    values[Unversioned(name)].insert(std::strtoull(value.c_str(), nullptr, 16));
            }
        }
    return values;
}

// The vDSO image of this process (the same as every target's) written to a
// file, for nm; empty when it cannot be.
inline std::string VdsoFile() {
    static qltest::TempDir dir;
    static const std::string path = [] {
        std::istringstream maps(qltest::readFile("/proc/self/maps"));
        std::string line;
        while (std::getline(maps, line)) {
            if (line.find("[vdso]") == std::string::npos) continue;
            const uint64_t start = std::strtoull(line.c_str(), nullptr, 16);
            const uint64_t end = std::strtoull(line.c_str() + line.find('-') + 1, nullptr, 16);
            const std::string file = dir.path() + "/vdso.so";
            const std::string bytes(reinterpret_cast<const char*>(start), end - start);
            return qltest::writeFile(file, bytes) ? file : std::string();
        }
        return std::string();
    }();
    return path;
}

// Whether eu-stack's name and ours name one function: the same name, or two
// names the module's symbol tables give one value (aliases such as
// __libc_read and read), or a PLT entry, which eu-stack leaves unnamed.
inline bool SameFunction(const std::string& ours, const std::string& theirs, const std::string& module) {
    if (ours == Unversioned(theirs)) return true;
    // eu-stack names no PLT entry; ours are named as objdump -d names them.
    if (theirs.empty() && ours.size() > 4 && ours.compare(ours.size() - 4, 4, "@plt") == 0) return true;
    if (ours.empty() || theirs.empty() || module.empty()) return false;
    const std::string file = module == "vdso" ? VdsoFile() : module;
    if (file.empty() || file[0] != '/') return false;
    const std::map<std::string, std::set<uint64_t>>& values = SymbolValues(file);
    const auto a = values.find(ours);
    const auto b = values.find(Unversioned(theirs));
    if (a == values.end() || b == values.end()) return false;
    for (uint64_t value : a->second)
        if (b->second.count(value)) return true;
    return false;
}

}  // namespace ProfileTest

#endif
