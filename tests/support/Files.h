// Whole-file reads and writes for tests: fixtures written in one call, and
// files and links (also under /proc and /sys) read in one call.
#ifndef QLTESTS_FILES_H
#define QLTESTS_FILES_H

#include <string>

namespace qltest {

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the file's contents; false when it cannot be written.
bool writeFile(const std::string& path, const std::string& text);
// Copies a file with its permission bits; false when that fails.
bool copyFile(const std::string& from, const std::string& to);
// The target of a symbolic link (also /proc/<pid>/exe); empty when it cannot
// be read.
std::string readLink(const std::string& path);
// The path this process maps the shared library `name` ("libc.so.6") from,
// as /proc/self/maps gives it; empty when it maps none of that name.
std::string mappedLibrary(const std::string& name);

}  // namespace qltest

#endif
