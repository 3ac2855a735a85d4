// Test support of the machine and platform tests: shell command lines run
// through the shared process runner, temporary directories and small text
// utilities.
#ifndef QLTESTSUPPORT_H
#define QLTESTSUPPORT_H

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QLTestProcess.h"

namespace qltest {

struct CommandResult {
    int status = -1;  // exit code, or -1 when the command did not exit normally
    std::string out;
    std::string err;
};

inline std::string readFile(const std::string& path) {
    return QLTest::slurp(path);
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

// A fresh directory under /tmp, removed by the destructor.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/qltest-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs a /bin/sh command line (the tests' own fixed commands) and captures
// standard output and standard error.
inline CommandResult runShell(const std::string& command) {
    const QLTest::ProcessResult r = QLTest::RunProcess({"/bin/sh", "-c", command});
    CommandResult result;
    result.status = r.exitCode;
    result.out = r.out;
    result.err = r.err;
    return result;
}

inline size_t countOccurrences(const std::string& text, const std::string& word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) result.push_back(line);
    return result;
}

inline bool haveRoot() {
    return ::geteuid() == 0;
}

}  // namespace qltest

#endif
