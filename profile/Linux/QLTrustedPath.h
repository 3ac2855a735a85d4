// Whether a program may be run as root: the file it resolves to, through
// every link, and each directory on its way are owned by root and writable by
// nobody else (a root-owned sticky directory excepted, since nobody can
// replace root's entries in it). Whoever may change any of them could
// otherwise run code as root.
#ifndef QLPROFILE_QLTRUSTEDPATH_H
#define QLPROFILE_QLTRUSTEDPATH_H

#include <string>

namespace Quellora {

bool IsTrustedRootProgram(const std::string& path);

}  // namespace Quellora

#endif
