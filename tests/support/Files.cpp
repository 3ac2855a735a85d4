/*
 * Wraps whole-file operations so that failure shows in the return value, as an empty string or
 * false, and tests need no error handling of their own.
 */
#include "Files.h"

#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "Text.h"

namespace qltest {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Streams to end of file without asking for the size, which /proc files report as 0.
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a write that fails this late still turns the result false.
    out.close();
    return static_cast<bool>(out);
}

bool copyFile(const std::string& from, const std::string& to) {
    std::error_code error;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error) && !error;
}

std::string readLink(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    // readlink adds no terminating zero; the length has to come from n.
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

std::string mappedLibrary(const std::string& name) {
    for (const std::string& line : lines(readFile("/proc/self/maps"))) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find("/" + name, slash) != std::string::npos) return line.substr(slash);
    }
    return std::string();
}

}  // namespace qltest
