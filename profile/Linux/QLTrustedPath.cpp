/*
 * Resolves a program's links, then climbs from the file to the root directory, failing at the
 * first component that breaks the ownership or write rule.
 */
#include "Linux/QLTrustedPath.h"

#include <sys/stat.h>

#include <cstdlib>

namespace Quellora {

bool IsTrustedRootProgram(const std::string& program) {
    char* real = ::realpath(program.c_str(), nullptr);
    if (!real) return false;
    std::string path(real);
    std::free(real);
    bool isProgram = true;
    for (;;) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || st.st_uid != 0) return false;
        const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // The sticky exception is for directories above the program; a group-writable program
        // fails even with that bit.
        if (shared && (isProgram || !S_ISDIR(st.st_mode) || (st.st_mode & S_ISVTX) == 0)) return false;
        if (path == "/") return true;
        const size_t slash = path.rfind('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
        isProgram = false;
    }
}

}  // namespace Quellora
