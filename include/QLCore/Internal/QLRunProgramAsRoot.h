// Internal: runs a program at a fixed path without a shell, either raised to
// root or with the caller's ids, and hands its standard output back. Compiled
// into each of the project's libraries that uses it (core/Shared), never
// exported nor installed.
#ifndef QLCORE_INTERNAL_QLRUNPROGRAMASROOT_H
#define QLCORE_INTERNAL_QLRUNPROGRAMASROOT_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Quellora {

// How RunProgram starts its child.
struct RunProgramOptions {
    // True: only the child raises itself to root (setresgid(0,0,0), then
    // setresuid(0,0,0)) and gets a minimal fixed environment (PATH and
    // LC_ALL=C). False: the child keeps the caller's ids and environment.
    bool asRoot = true;
    // True: the child writes its standard error where the caller does;
    // false: to /dev/null.
    bool inheritStandardError = false;
    // True: the child's standard error joins its standard output, so the
    // reader sees both in the order they were written (this overrides
    // inheritStandardError).
    bool joinStandardError = false;
};

// Longest piece of output handed to RunProgram's reader; a piece ends after a
// newline or when it reaches this length, whichever comes first.
constexpr std::size_t kRunProgramPieceLength = 511;

// Forks and executes `path` with `args` as its argument vector (args[0] is
// the program name), standard input on /dev/null and standard output read by
// the caller: `onPiece` gets every piece of it in order. The caller's ids
// never change. Answers false with errno set when the program could not be
// started (including a child that could not become root); otherwise waits for
// it and, when `exitStatus` is given, stores its wait status (-1 when it was
// reaped elsewhere).
bool RunProgram(const std::string& path, const std::vector<std::string>& args, const RunProgramOptions& options,
                const std::function<void(const std::string& piece)>& onPiece, int* exitStatus = nullptr);

// RunProgram as root with standard error on /dev/null: stores up to
// `maxOutput` bytes of the output (the rest is read and dropped).
bool RunProgramAsRoot(const std::string& path, const std::vector<std::string>& args, std::string& output,
                      std::size_t maxOutput = 1u << 20, int* exitStatus = nullptr);

}  // namespace Quellora

#endif
