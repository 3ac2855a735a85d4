// The file names the kernel writes for mapped files, in /proc/<pid>/maps and
// the /proc/<pid>/exe link, taken back to the names of the files: the
// " (deleted)" mark the kernel appends to a removed file, the escape it
// writes for a line feed in a maps path, and the temporary name prelink
// gives a file it rewrites. Any of these may also be a legal part of a real
// name, so each is taken only where the kernel or prelink puts it.
#ifndef QLCORE_INTERNAL_QLMAPPEDPATHLINUX_H
#define QLCORE_INTERNAL_QLMAPPEDPATHLINUX_H

#include <cstddef>
#include <string>
#include <string_view>

namespace Quellora {
namespace QLMappedPathLinux {

// What the kernel appends to the name of a file removed since it was mapped.
constexpr std::string_view kDeletedSuffix = " (deleted)";

inline bool hasDeletedSuffix(std::string_view path) {
    return path.size() >= kDeletedSuffix.size() &&
           path.compare(path.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) == 0;
}

// A maps path as the file's name: the kernel writes a line feed in a name as
// the octal escape "\012" (the one character it escapes there; a backslash
// itself is written as it is).
inline std::string decodeMapsPath(std::string_view text) {
    std::string path;
    path.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && text.compare(i, 4, "\\012") == 0) {
            path.push_back('\n');
            i += 3;
        } else {
            path.push_back(text[i]);
        }
    }
    return path;
}

// Cuts the temporary ending prelink gives a file it rewrites (the name, then
// ".#prelink#." and mkstemp's six characters) back to the file's name; any
// other name stays as it is. True when it cut.
inline bool cutPrelinkSuffix(std::string& path) {
    static constexpr std::string_view marker = ".#prelink#.";
    static constexpr std::size_t kRandomLength = 6;
    const std::size_t length = marker.size() + kRandomLength;
    if (path.size() <= length || path.find('/', path.size() - kRandomLength) != std::string::npos) return false;
    if (path.compare(path.size() - length, marker.size(), marker) != 0) return false;
    path.erase(path.size() - length);
    return true;
}

}  // namespace QLMappedPathLinux
}  // namespace Quellora

#endif
