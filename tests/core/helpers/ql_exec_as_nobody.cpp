// Test helper: becomes real user and group nobody (65534) while keeping
// effective and saved ids at root, then executes the given program. The
// kernel marks such an execution as secure (AT_SECURE), and libQLCore records
// real 65534 / effective 0 when it loads in the new program.
//   usage: ql_exec_as_nobody PROGRAM [ARGS...]
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0) {
        std::fprintf(stderr, "ql_exec_as_nobody: cannot change ids: %s\n", std::strerror(errno));
        return 3;
    }
    execv(argv[1], argv + 1);
    std::fprintf(stderr, "ql_exec_as_nobody: exec %s: %s\n", argv[1], std::strerror(errno));
    return 4;
}
