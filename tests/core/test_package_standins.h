// Test support for the package-manager tests: stand-in package tools in a
// temporary directory placed first on PATH, each recording its argument
// vector and answering with a fixed output and exit status (or a script).
#ifndef QLTESTS_TEST_PACKAGE_STANDINS_H
#define QLTESTS_TEST_PACKAGE_STANDINS_H

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QLTestSupport.h"

namespace qltest {

class PackageStandIns {
public:
    PackageStandIns() : oldPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", (dir_.path() + ":" + oldPath_).c_str(), 1);
    }
    ~PackageStandIns() { ::setenv("PATH", oldPath_.c_str(), 1); }

    const std::string& dir() const { return dir_.path(); }

    // A tool that records its call, prints `output` and exits with `status`.
    void add(const std::string& tool, const std::string& output = "", int status = 0) {
        writeFile(dir() + "/" + tool + ".out", output);
        addScript(tool, "cat \"$d/$n.out\"\nexit " + std::to_string(status) + "\n");
    }
    // A tool that records its call and then runs `body` (bash).
    void addScript(const std::string& tool, const std::string& body) {
        const std::string path = dir() + "/" + tool;
        writeFile(path,
                  "#!/bin/bash\nd=\"$(dirname \"$0\")\"; n=\"$(basename \"$0\")\"\n"
                  "printf '%s\\0' \"$n\" \"$@\" >> \"$d/calls\"; printf '\\001' >> \"$d/calls\"\n" +
                      body);
        ::chmod(path.c_str(), 0755);
    }

    // Every recorded call in order: the tool's name, then its arguments.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> result;
        const std::string text = readFile(dir() + "/calls");
        std::size_t from = 0;
        while (from < text.size()) {
            std::size_t end = text.find('\001', from);
            if (end == std::string::npos) end = text.size();
            std::vector<std::string> call;
            std::size_t at = from;
            while (at < end) {
                std::size_t zero = text.find('\0', at);
                if (zero == std::string::npos || zero > end) zero = end;
                call.push_back(text.substr(at, zero - at));
                at = zero + 1;
            }
            result.push_back(call);
            from = end + 1;
        }
        return result;
    }
    void clearCalls() const { ::unlink((dir() + "/calls").c_str()); }

private:
    TempDir dir_;
    std::string oldPath_;
};

// Runs `body` in a forked child (for state that is once per process) and
// answers its exit status, or -1 when it did not exit normally.
inline int runInChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using Call = std::vector<std::string>;

// For state that lives once per process: runs the current test alone in a
// fresh copy of the test program, with kChildCalls naming the file where the
// copy leaves its stand-ins' records. True when the copy passed.
constexpr const char kChildCalls[] = "QL_TEST_PACKAGE_CHILD_CALLS";

inline bool runCurrentTestAlone(const std::string& callsFile) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = '\0';
    const auto result = qltest::runCommand({self, filter}, {{kChildCalls, callsFile}});
    return result.status == 0;
}

// In the fresh copy: hands the stand-ins' records to the parent's file.
inline void handCallsBack(const PackageStandIns& standIns, const char* callsFile) {
    writeFile(callsFile, readFile(standIns.dir() + "/calls"));
}

}  // namespace qltest

#endif
