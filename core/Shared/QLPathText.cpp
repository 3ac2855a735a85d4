/*
 * Splits and joins slash-separated paths as plain text, without looking at the file system.
 * fileNameStart finds where the last element begins; fileName and parentPath cut there, and stem
 * and extension work on what fileName returns. A leading "//name" is treated as a network root,
 * whose root directory is the slash after the name.
 */
#include "QLCore/Internal/QLPathText.h"

namespace Quellora {
namespace QLPathText {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isSeparator(char c) { return c == '/'; }

// Where the last element of path starts; a trailing '/' is an element of its
// own, and "//" and "//name" are wholly one.
std::size_t fileNameStart(std::string_view path) {
    // "/a/b" gives 3 and "a/" gives 1, the slash itself; "//net" gives 0.
    const std::size_t end = path.size();
    if (end == 2 && isSeparator(path[0]) && isSeparator(path[1])) return 0;
    if (end != 0 && isSeparator(path[end - 1])) return end - 1;
    const std::size_t last = end == 0 ? npos : path.find_last_of('/', end - 1);
    return (last == npos || (last == 1 && isSeparator(path[0]))) ? 0 : last + 1;
}

// Whether the '/' at `at` is the root directory's (after nothing but other
// separators, or ending the network root "//name").
bool isRootSeparator(std::string_view path, std::size_t at) {
    while (at > 0 && isSeparator(path[at - 1])) --at;
    if (at == 0) return true;
    if (at < 3 || !isSeparator(path[0]) || !isSeparator(path[1])) return false;
    return path.find_first_of('/', 2) == at;
}

// Where the root directory's '/' is in path[0, size), or npos.
std::size_t rootDirectoryStart(std::string_view path, std::size_t size) {
    if (size == 2 && isSeparator(path[0]) && isSeparator(path[1])) return npos;
    if (size > 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
        // A caller may pass a size shorter than path, so a slash found at or past it does not
        // count.
        const std::size_t at = path.find_first_of('/', 2);
        return at < size ? at : npos;
    }
    if (size > 0 && isSeparator(path[0])) return 0;
    return npos;
}

}  // namespace

std::string fileName(std::string_view path) {
    const std::size_t start = fileNameStart(path);
    // "a/" has the name ".", while "/" and "//net/" have the name "/".
    if (!path.empty() && start != 0 && isSeparator(path[start]) && !isRootSeparator(path, start))
        return std::string(".");
    return std::string(path.substr(start));
}

std::string parentPath(std::string_view path) {
    std::size_t end = fileNameStart(path);
    const bool nameWasSeparator = !path.empty() && isSeparator(path[end]);
    // Separators before the name are dropped up to the root directory's own: "a//b" gives "a", but
    // "/a" gives "/".
    const std::size_t rootDirectory = rootDirectoryStart(path, end);
    while (end > 0 && end - 1 != rootDirectory && isSeparator(path[end - 1])) --end;
    if (end == 1 && rootDirectory == 0 && nameWasSeparator) return std::string();
    return std::string(path.substr(0, end));
}

std::string stem(std::string_view path) {
    const std::string name = fileName(path);
    if (name == "." || name == "..") return name;
    // Only the last dot splits: "a.tar.gz" gives "a.tar", and ".profile" gives an empty stem.
    const std::size_t dot = name.rfind('.');
    return dot == npos ? name : name.substr(0, dot);
}

std::string extension(std::string_view path) {
    const std::string name = fileName(path);
    if (name == "." || name == "..") return std::string();
    const std::size_t dot = name.rfind('.');
    return dot == npos ? std::string() : name.substr(dot);
}

bool hasRootDirectory(std::string_view path) { return rootDirectoryStart(path, path.size()) != npos; }

std::string appended(std::string_view path, std::string_view name) {
    std::string result(path);
    if (name.empty()) return result;
    // A name that starts with a slash is still appended, not taken as a new path: "a" and "/b"
    // give "a/b".
    if (!isSeparator(name[0]) && !result.empty() && !isSeparator(result.back())) result.push_back('/');
    result.append(name);
    return result;
}

}  // namespace QLPathText
}  // namespace Quellora
