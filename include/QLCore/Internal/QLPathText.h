// Internal: the parts of a path name as the libraries have always taken them
// apart (Boost.Filesystem's third version, POSIX): a name ending in '/' has
// the file name ".", a file name that starts with its only dot is all
// extension, "//name" is a network root. Pure text work, no file system
// access. Shared with the project's other libraries (exported), never
// installed.
#ifndef QLCORE_INTERNAL_QLPATHTEXT_H
#define QLCORE_INTERNAL_QLPATHTEXT_H

#include "QLCore/QLCoreExport.h"

#include <string>
#include <string_view>

namespace Quellora {
namespace QLPathText {

QLCORE_EXPORT std::string fileName(std::string_view path);
QLCORE_EXPORT std::string parentPath(std::string_view path);
QLCORE_EXPORT std::string stem(std::string_view path);
QLCORE_EXPORT std::string extension(std::string_view path);
QLCORE_EXPORT bool hasRootDirectory(std::string_view path);
// path with name added: a '/' between them unless path is empty, ends in
// '/' or name starts with one; nothing added for an empty name.
QLCORE_EXPORT std::string appended(std::string_view path, std::string_view name);

}  // namespace QLPathText
}  // namespace Quellora

#endif
