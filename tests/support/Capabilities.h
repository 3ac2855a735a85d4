// What this machine lets a test do. Each check answers "" when the test can
// go on, or the reason it cannot, which QLTEST_SKIP_IF prints as it skips the
// test: machines differ (CPU vendor, hypervisor, kernel options, permissions,
// installed tools) and a test takes its expectations from the one it runs on.
#ifndef QLTESTS_CAPABILITIES_H
#define QLTESTS_CAPABILITIES_H

#include <string>

#include <gtest/gtest.h>

#include "CommandResult.h"

namespace qltest {

// "<purpose> needs root" unless the test runs as root.
std::string missingRoot(const std::string& purpose);
// Unless `name` is an executable on PATH: "<name> is not installed (package
// <package>)".
std::string missingTool(const std::string& name, const std::string& package);
// Unless this process may make a private mount namespace (root, and
// `unshare -m` works); the answer is found once per process.
std::string missingMountNamespaces();
// Unless a static 32-bit x86 program runs here. Some kernels have no IA32
// emulation, or refuse such programs ("Exec format error") although it is
// built in. Tried once per process with a program made by as --32 and
// ld -m elf_i386.
std::string missingThirtyTwoBitExecution();
// Unless this process may use SCHED_RR at priority 99 (tried once, in a child).
std::string missingRealTimeScheduling();

// Makes the static 32-bit x86 program `dir`/`name` from GNU assembler source
// with `as --32` and `ld -m elf_i386`.
CommandResult buildThirtyTwoBitProgram(const std::string& dir, const std::string& name, const std::string& source);

}  // namespace qltest

// Skips the running test, printing the reason, when `reason` is not empty.
#define QLTEST_SKIP_IF(reason)                                     \
    do {                                                           \
        const std::string qltestReason_ = (reason);                \
        if (!qltestReason_.empty()) GTEST_SKIP() << qltestReason_; \
    } while (0)

#endif
