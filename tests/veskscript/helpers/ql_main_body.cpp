// A program body run through the start-up wrapper: argv[1] says what it does
// ("return:N", "throw-ql", "throw-runtime", "abort").
#include "QLCore/QLException.h"
#include "QLCore/QLMain.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

int cppMain(int argc, char* const* argv) {
    const char* what = argc > 1 ? argv[1] : "";
    if (std::strncmp(what, "return:", 7) == 0) return std::atoi(what + 7);
    if (std::strcmp(what, "throw-ql") == 0) QL_THROW("body gave up");
    if (std::strcmp(what, "throw-runtime") == 0) throw std::runtime_error("plain failure");
    if (std::strcmp(what, "abort") == 0) std::abort();
    return 0;
}

int main(int argc, char** argv) { return Quellora::QLMain(argc, argv); }
