// Test support of the ELF and static-archive tests: objects compiled at test
// time for the host and for clang's cross targets, and what binutils says
// about files (readelf -h, ar tvO) as records to compare with.
#ifndef QLTESTS_ELFTESTSUPPORT_H
#define QLTESTS_ELFTESTSUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QLCore/QLArchitecture.h"
#include "QLTestSupport.h"

namespace ElfTest {

// A small C translation unit with code and data, needing no headers.
inline const char* const kSource =
    "int counter = 3;\n"
    "static char buffer[64];\n"
    "int touch(int x) { buffer[x & 63] = (char)x; return counter += x; }\n";

// clang, or clang-14 where only the versioned driver is installed; empty
// when neither is.
inline std::string Clang() {
    for (const char* name : {"clang", "clang-14"}) {
        const std::string path = qltest::findOnPath(name);
        if (!path.empty()) return path;
    }
    return std::string();
}

// Compiles `source` into the object `dir`/`name` with `compiler` and the
// extra arguments (a target, -m32, -fPIC -shared, ...). Answers "" when the
// object was made, else why not (for a skip).
inline std::string CompileObject(const std::string& compiler, const std::vector<std::string>& arguments,
                                 const std::string& dir, const std::string& name, const std::string& source = kSource) {
    if (compiler.empty()) return "no C compiler for " + name + " (clang-14 or gcc)";
    const std::string c = dir + "/" + name + ".c";
    if (!qltest::writeFile(c, source)) return "cannot write " + c;
    std::vector<std::string> argv{compiler};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), {c, "-o", dir + "/" + name});
    const qltest::CommandResult r = qltest::runCommand(argv);
    if (r.status != 0) return compiler + " cannot build " + name + ": " + qltest::trimmed(r.err);
    return std::string();
}

// The lines of `readelf -h` that the header probe answers.
struct ReadelfHeader {
    std::string fileClass;  // "ELF64"
    std::string data;       // "2's complement, little endian"
    std::string osAbi;      // "UNIX - System V"
    int abiVersion = -1;
    std::string type;     // first word: "DYN"
    std::string machine;  // "Advanced Micro Devices X86-64"
};

// readelf -h of `path`; false (with the tool's error in `error`) when it
// fails.
inline bool Readelf(const std::string& path, ReadelfHeader& header, std::string& error) {
    const qltest::CommandResult r = qltest::runCommand({"readelf", "-h", "-W", path});
    if (r.status != 0) {
        error = r.err;
        return false;
    }
    for (const std::string& line : qltest::lines(r.out)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = qltest::trimmed(line.substr(0, colon));
        const std::string value = qltest::trimmed(line.substr(colon + 1));
        if (key == "Class")
            header.fileClass = value;
        else if (key == "Data")
            header.data = value;
        else if (key == "OS/ABI")
            header.osAbi = value;
        else if (key == "ABI Version")
            header.abiVersion = std::stoi(value);
        else if (key == "Type")
            header.type = value.substr(0, value.find(' '));
        else if (key == "Machine")
            header.machine = value;
    }
    return true;
}

// readelf's machine names of the architectures the probe knows.
inline Quellora::QLArchitecture ArchitectureOfReadelfMachine(const std::string& machine) {
    using namespace Quellora;
    if (machine == "Advanced Micro Devices X86-64") return QLArchitectureX86_64;
    if (machine == "Intel 80386") return QLArchitectureI386;
    if (machine == "PowerPC") return QLArchitecturePPC;
    if (machine == "PowerPC64") return QLArchitecturePPC64;
    if (machine == "ARM") return QLArchitectureARM;
    if (machine.rfind("MIPS", 0) == 0) return QLArchitectureMIPS;
    return QLArchitectureUnknown;
}

// One member as `ar tvO` lists it: name, size and the offset of its
// contents in the archive.
struct ArMember {
    std::string name;
    unsigned long size = 0;
    unsigned long offset = 0;
};

// `ar tvO` of `archive` (regular members only, in archive order); false
// with the tool's error in `error` when it fails.
inline bool ArMembers(const std::string& archive, std::vector<ArMember>& members, std::string& error) {
    const qltest::CommandResult r = qltest::runCommand({"ar", "tvO", archive});
    if (r.status != 0) {
        error = r.err;
        return false;
    }
    // "rw-r--r-- 0/0   1096 Jan  1 00:00 1970 name.o 0x10c"
    for (const std::string& line : qltest::lines(r.out)) {
        std::istringstream in(line);
        std::string mode, owner, month, day, time, year, offset;
        ArMember member;
        if (!(in >> mode >> owner >> member.size >> month >> day >> time >> year >> member.name >> offset)) {
            error = "unexpected ar line: " + line;
            return false;
        }
        member.offset = std::stoul(offset, nullptr, 0);
        members.push_back(member);
    }
    return true;
}

// Makes `archive` from `members` (paths) with `ar` and the given operation
// ("rcs", "rc", "q"); "" when it worked, else why not.
inline std::string MakeArchive(const std::string& operation, const std::string& archive,
                               const std::vector<std::string>& members) {
    std::vector<std::string> argv{"ar", operation, archive};
    argv.insert(argv.end(), members.begin(), members.end());
    const qltest::CommandResult r = qltest::runCommand(argv);
    if (r.status != 0) return "ar " + operation + " failed: " + qltest::trimmed(r.err);
    return std::string();
}

// Runs `probe` (which opens the FIFO at `fifo`) on a thread of its own and
// answers its result. A probe still running after 20 seconds waits on the
// FIFO: that fails the test, and writers then come and go on the FIFO until
// every open the probe is blocked in has returned, so the test ends.
template <class Probe>
auto ProbeFifo(const std::string& fifo, Probe probe) -> decltype(probe()) {
    std::future<decltype(probe())> result = std::async(std::launch::async, probe);
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the probe waits on the FIFO " << fifo;
        while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
    }
    return result.get();
}

}  // namespace ElfTest

#endif
