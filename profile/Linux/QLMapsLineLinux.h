// One line of a process's memory map file (/proc/<pid>/maps) taken apart:
// address range, permissions, file offset, device, inode and the rest of the
// line. The fields are views into the line; every step stays inside it and a
// number that is missing or does not fit is a failed parse, never a guess.
#ifndef QLPROFILE_LINUX_QLMAPSLINELINUX_H
#define QLPROFILE_LINUX_QLMAPSLINELINUX_H

#include <charconv>
#include <cstdint>
#include <string_view>

#include "QLCore/Internal/QLTextScanner.h"

namespace Quellora {

class QLMapsLineLinux {
public:
    // Longest permissions and device words taken; longer ones fail the parse.
    static constexpr std::size_t kMaxWord = 32;

    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    uint64_t inode = 0;
    std::string_view permissions;
    std::string_view device;
    // The line without white space at its start. Its end is kept: a path
    // may end in blanks.
    std::string_view line;
    // What follows the inode, without the blanks before it: a path as the
    // kernel writes it, a bracketed name, or nothing.
    std::string_view name;

    // Reads "start-end perms offset dev inode" from the line; false when
    // any of the six fields is missing or malformed.
    bool parse(std::string_view text) {
        line = trimStart(text);
        name = std::string_view();
        QLTextScanner scanner(line);
        std::string_view range = scanner.word();
        const std::size_t dash = range.find('-');
        if (dash == std::string_view::npos) return false;
        if (!hex(range.substr(0, dash), start) || !hex(range.substr(dash + 1), end)) return false;
        permissions = scanner.word();
        if (permissions.empty() || permissions.size() > kMaxWord) return false;
        if (!hex(scanner.word(), offset)) return false;
        device = scanner.word();
        if (device.empty() || device.size() > kMaxWord) return false;
        if (!scanner.number(inode)) return false;
        const std::string_view rest = scanner.rest();
        std::size_t at = 0;
        while (at < rest.size() && rest[at] == ' ') ++at;
        name = rest.substr(at);
        return true;
    }

    bool executable() const { return permissions.find('x') != std::string_view::npos; }

    static std::string_view trimStart(std::string_view text) {
        while (!text.empty() && QLTextScanner::isSpace(text.front())) text.remove_prefix(1);
        return text;
    }

private:
    static bool hex(std::string_view text, uint64_t& value) {
        if (text.empty()) return false;
        const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), value, 16);
        return r.ec == std::errc() && r.ptr == text.data() + text.size();
    }
};

}  // namespace Quellora

#endif
