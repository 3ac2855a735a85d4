// Test helper: runs children through the process manager with a doctored
// environment and an extra inherited descriptor, so that the tests can see
// what a child gets.
//   ql_spawn_probe OUTDIR
// The children write into OUTDIR: "env" (their environment), "fd" (a long
// listing of their descriptors) and "status" (their /proc/self/status).
// Prints "exit <raw status>" for each child.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "QLCore/QLProcessManager.h"

using namespace Quellora;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    setenv("LD_QL_PROBE", "1", 1);
    setenv("BASH_ENV", "/nonexistent/bash_env", 1);
    setenv("ENV", "/nonexistent/env", 1);
    setenv("IFS", "x", 1);
    setenv("QL_PROBE_KEEP", "kept", 1);
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
    // An inherited descriptor without close-on-exec.
    const int extra = open("/dev/null", O_RDONLY);
    if (extra < 0 || dup2(extra, 9) < 0) return 3;

    const char* scripts[] = {"exec env > env", "exec ls -l /proc/self/fd > fd", "exec cat /proc/self/status > status"};
    for (const char* script : scripts) {
        const int status = QLProcessManager::defaultManager().run("/bin/sh", {"-c", script}, dir);
        std::printf("exit %d\n", status);
    }
    return 0;
}
