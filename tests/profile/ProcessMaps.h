// What a live process's /proc/<pid>/maps and readelf say of its mapped
// files, read by the tests themselves to check the process model against.
#ifndef QLTESTS_PROFILE_PROCESSMAPS_H
#define QLTESTS_PROFILE_PROCESSMAPS_H

#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "LinuxTargets.h"

namespace ProfileTest {

// One mapping as a half-open address range, start included and end not; path stays empty for an
// anonymous mapping.
struct MapLine {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    std::string permissions;
    std::string path;
};

// /proc/<pid>/maps read by the test itself.
inline std::vector<MapLine> ReadMaps(int pid) {
    std::vector<MapLine> lines;
    std::istringstream text(ReadFile("/proc/" + std::to_string(pid) + "/maps"));
    std::string line;
    while (std::getline(text, line)) {
        MapLine entry;
        char permissions[8] = {0};
        unsigned long long start = 0, end = 0, offset = 0;
        int consumed = 0;
        // The starred conversions skip device and inode, and neither they nor %n count in the
        // result, so a full line gives exactly 4. The width 7 leaves room for the terminator in
        // permissions.
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*u%n", &start, &end, permissions, &offset, &consumed) <
            4)
            continue;
        entry.start = start;
        entry.end = end;
        entry.offset = offset;
        entry.permissions = permissions;
        // Searching from the end of the inode, not splitting at blanks, keeps a path that itself
        // contains spaces whole.
        const std::size_t path = line.find_first_not_of(' ', static_cast<std::size_t>(consumed));
        if (path != std::string::npos) entry.path = line.substr(path);
        lines.push_back(entry);
    }
    return lines;
}

struct ElfSection {
    std::string name;
    uint64_t address;
    uint64_t size;
    std::string flags;
    std::string type;
};

// readelf -SW's sections of the file.
inline std::vector<ElfSection> ReadelfSections(const std::string& path) {
    // Captures name, type, address, size and flags; file offset and entry size are matched but
    // dropped. Flags may be empty. The nameless section 0 has one column too few, so its row is
    // skipped.
    static const std::regex row(
        "^\\s*\\[\\s*\\d+\\]\\s+(\\S+)\\s+(\\S+)\\s+([0-9a-f]+)\\s+[0-9a-f]+\\s+([0-9a-f]+)\\s+[0-9a-f]+\\s+(\\S*)\\s+"
        "\\d+\\s+\\d+\\s+\\d+\\s*$");
    std::vector<ElfSection> sections;
    std::istringstream text(qltest::runCommand({"readelf", "-SW", path}).out);
    std::string line;
    std::smatch match;
    while (std::getline(text, line)) {
        if (!std::regex_match(line, match, row)) continue;
        sections.push_back(ElfSection{match[1], std::stoull(match[3], nullptr, 16), std::stoull(match[4], nullptr, 16),
                                      match[5], match[2]});
    }
    return sections;
}

// The file's own address of a file offset, through readelf -lW's loads.
inline bool AddressOfOffset(const std::string& path, uint64_t offset, uint64_t& address) {
    // The third capture is the file size; the physical address before it is skipped.
    static const std::regex load("^\\s*LOAD\\s+0x([0-9a-f]+)\\s+0x([0-9a-f]+)\\s+0x[0-9a-f]+\\s+0x([0-9a-f]+)");
    std::istringstream text(qltest::runCommand({"readelf", "-lW", path}).out);
    std::string line;
    std::smatch match;
    while (std::getline(text, line)) {
        if (!std::regex_search(line, match, load)) continue;
        const uint64_t fileOffset = std::stoull(match[1], nullptr, 16);
        const uint64_t virtualAddress = std::stoull(match[2], nullptr, 16);
        const uint64_t fileSize = std::stoull(match[3], nullptr, 16);
        // Mappings start on page boundaries, so the lower bound is rounded down to 4 KiB. With
        // file offset 0x2de0, address 0x3de0 and size 0x300, offset 0x2000 is accepted and gives
        // 0x3000, while 0x30e0 is already outside. Where two loads share a page, the one listed
        // first wins.
        if (offset >= (fileOffset & ~uint64_t(0xfff)) && offset < fileOffset + fileSize) {
            address = virtualAddress - fileOffset + offset;
            return true;
        }
    }
    // No load covers the offset; address keeps the caller's value.
    return false;
}

}  // namespace ProfileTest

#endif
