// Internal: the parts of a path name as the libraries have always taken them
// apart (Boost.Filesystem's third version, POSIX): a name ending in '/' has
// the file name ".", a file name that starts with its only dot is all
// extension, "//name" is a network root. Pure text work, no file system
// access. Compiled into each of the project's libraries that uses it
// (core/Shared), never exported nor installed.
#ifndef QLCORE_INTERNAL_QLPATHTEXT_H
#define QLCORE_INTERNAL_QLPATHTEXT_H

#include <string>
#include <string_view>

namespace Quellora {
namespace QLPathText {

std::string fileName(std::string_view path);
std::string parentPath(std::string_view path);
std::string stem(std::string_view path);
std::string extension(std::string_view path);
bool hasRootDirectory(std::string_view path);
// path with name added: a '/' between them unless path is empty, ends in
// '/' or name starts with one; nothing added for an empty name.
std::string appended(std::string_view path, std::string_view name);

}  // namespace QLPathText
}  // namespace Quellora

#endif
