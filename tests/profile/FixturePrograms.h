// Programs of fixtures/ compiled at test time with given options and run as
// children of the test, each writing "ready" into a report file once it is
// where the test wants it. Shared by the tests of live targets.
#ifndef QLTESTS_PROFILE_FIXTUREPROGRAMS_H
#define QLTESTS_PROFILE_FIXTUREPROGRAMS_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Commands.h"
#include "LinuxTargets.h"
#include "TempDir.h"

namespace ProfileTest {

inline std::string FixtureSource(const std::string& name) { return std::string(QL_PROFILE_FIXTURES_DIR) + "/" + name; }

// gcc with the arguments; the error text, empty when it built.
inline std::string Compile(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"gcc"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const qltest::CommandResult built = qltest::runCommand(argv);
    return built.status == 0 ? std::string() : "gcc failed: " + built.err;
}

// A compiled program started with its report file as first argument and
// the given ones after it.
class FixtureProgram {
public:
    FixtureProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& reportDir) {
        report_ = reportDir + "/report-" + std::to_string(++count());
        std::vector<std::string> argv = {program, report_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        child_.reset(new qltest::ChildProcess(program, argv));
        if (!qltest::waitUntil([&] { return ReadFile(report_).find("ready") != std::string::npos; },
                               std::chrono::seconds(10)))
            error_ = "the program did not get ready: " + ReadFile(report_);
    }

    const std::string& error() const { return error_; }
    int pid() const { return child_->pid(); }
    std::string report() const { return ReadFile(report_); }

private:
    static int& count() {
        static int n = 0;
        return n;
    }
    std::string report_;
    std::string error_;
    std::unique_ptr<qltest::ChildProcess> child_;
};

}  // namespace ProfileTest

#endif
