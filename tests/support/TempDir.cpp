#include "TempDir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace qltest {

TempDir::TempDir() {
    char pattern[] = "/tmp/qltest-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() {
    // Entries a test left without permissions go too (the tests run as root;
    // otherwise what cannot be removed stays).
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace qltest
