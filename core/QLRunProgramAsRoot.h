// Internal: runs a program at a fixed path as root, without a shell, and
// collects its standard output.
#ifndef QLCORE_QLRUNPROGRAMASROOT_H
#define QLCORE_QLRUNPROGRAMASROOT_H

#include <cstddef>
#include <string>
#include <vector>

namespace Quellora {

// Forks; only the child raises itself to root (setresgid(0,0,0), then
// setresuid(0,0,0)) and executes `path` with `args` as its argument vector
// (args[0] is the program name) and a minimal fixed environment (PATH and
// LC_ALL=C), standard input and error on /dev/null and its standard output
// captured. The caller's ids never change. Answers false with errno set when
// the program could not be started (including a child that could not become
// root); otherwise waits for it, stores up to `maxOutput` bytes of its output
// (the rest is read and dropped) and, when `exitStatus` is given, its wait
// status (-1 when it was reaped elsewhere).
bool RunProgramAsRoot(const std::string& path, const std::vector<std::string>& args,
                      std::string& output, std::size_t maxOutput = 1u << 20,
                      int* exitStatus = nullptr);

}  // namespace Quellora

#endif
