// Probing, loading and unloading a kernel driver through stand-ins of
// /sbin/modprobe and the driver's init script, put at their real paths in a
// private mount namespace (an overlay on /usr/sbin, a tmpfs on /opt holding
// the install tree's etc/init.d). The stand-ins record their arguments and
// the real and effective user they ran as; strace shows every program run.
// Also the counters' write order and a control file behind a read-only bind
// mount, each in a fresh probe process.
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "QLTestSupport.h"
#include "StandInDriver.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* const ScriptPath = "/opt/quellora/etc//init.d/qlprofile";
// The leak checker cannot work under strace: a sanitized probe goes without.
const char* const NoLeakCheck = "detect_leaks=0";

struct Outcome {
    qltest::CommandResult run;          // the namespace script: probe output lines and logs
    std::string record;                 // what the stand-ins recorded, one run a line
    std::vector<std::string> executed;  // the stand-ins strace saw started
};

class DriverLoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        QLTEST_SKIP_IF(qltest::missingMountNamespaces());
        QLTEST_SKIP_IF(qltest::missingTool("strace", "strace"));
        root_ = dir_.file("dev/qlprofile");
        ASSERT_EQ(::mkdir(dir_.file("dev").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir_.file("sbin").c_str(), 0755), 0);
        const std::string record = dir_.file("record");
        ASSERT_TRUE(qltest::writeFile(dir_.file("sbin/modprobe"),
                                      "#!/bin/sh\necho \"modprobe $* $(id -ru) $(id -u)\" >> " + record + "\n[ -e " +
                                          dir_.file("modprobe-fails") + " ] && exit 1\nexit 0\n"));
        // start makes the control directory (unless told to leave it out),
        // stop removes it (unless told to fail).
        for (const std::string name : {"qlprofile", "oprofile"}) {
            ASSERT_TRUE(qltest::writeFile(
                dir_.file(name), "#!/bin/sh\necho \"" + name + " $* $(id -ru) $(id -u)\" >> " + record +
                                     "\ncase \"$1\" in\nstart)\n  [ -e " + dir_.file("start-fails") +
                                     " ] && exit 3\n  [ -e " + dir_.file("start-empty") + " ] && exit 0\n  mkdir -p " +
                                     root_ + " && echo i386/core_i7 > " + root_ +
                                     "/cpu_type\n  exit 0;;\nstop)\n  [ -e " + dir_.file("stop-fails") +
                                     " ] && exit 1\n  rm -rf " + root_ + "\n  exit 0;;\nesac\nexit 2\n"));
            ASSERT_EQ(::chmod(dir_.file(name).c_str(), 0755), 0);
        }
        ASSERT_EQ(::chmod(dir_.file("sbin/modprobe").c_str(), 0755), 0);
    }

    void mark(const std::string& name) { ASSERT_TRUE(qltest::writeFile(dir_.file(name), "")); }

    // Runs the probe commands in order in one namespace; `prepare` is shell
    // text run after the stand-ins are in place (as root, before the probes).
    Outcome run(const std::vector<std::string>& commands, bool asNobody, const std::string& prepare = "") {
        std::string script =
            "set -e\nmount -t tmpfs tmpfs /opt\nmkdir -p /opt/quellora/etc/init.d\ncp " + dir_.file("qlprofile") + " " +
            ScriptPath + "\ncp " + dir_.file("oprofile") +
            " /opt/quellora/etc/init.d/oprofile\nmount -t overlay overlay -o lowerdir=" + dir_.file("sbin") +
            ":/usr/sbin /usr/sbin\n" + prepare + "\nset +e\n";
        for (size_t i = 0; i < commands.size(); ++i) {
            script += "strace -f -qq -s 256 -e trace=execve -o " + dir_.file("strace." + std::to_string(i)) + " ";
#ifdef QL_EXEC_AS_NOBODY_PATH
            if (asNobody) script += std::string(QL_EXEC_AS_NOBODY_PATH) + " ";
#endif
            script += std::string(QL_DRIVER_PROBE_PATH) + (asNobody ? " --as-real-user " : " ") + commands[i] + " " +
                      root_ + "\n";
        }
        Outcome outcome;
        outcome.run = qltest::runInMountNamespace(script, {{"QUELLORA_PATH", std::nullopt},
                                                           {"QL_PRINT_DEBUG", std::string("1")},
                                                           {"QL_LOG_DEBUG", std::string("1")},
                                                           {"ASAN_OPTIONS", std::string(NoLeakCheck)}});
        outcome.record = qltest::readFile(dir_.file("record"));
        const std::regex started("execve\\(\"([^\"]*)\", \\[([^\\]]*)\\]");
        for (size_t i = 0; i < commands.size(); ++i) {
            const std::string trace = dir_.file("strace." + std::to_string(i));
            for (const std::string& line : qltest::lines(qltest::readFile(trace))) {
                std::smatch m;
                if (!std::regex_search(line, m, started) || contains(line, "ENOENT")) continue;
                const std::string program = m[1];
                if (program == "/sbin/modprobe" || contains(program, "/init.d/")) outcome.executed.push_back(m[2]);
            }
            ::unlink(trace.c_str());
        }
        return outcome;
    }

    qltest::TempDir dir_;
    std::string root_;
};

TEST_F(DriverLoadingTest, ProbeLoadAndUnloadRunAsRoot) {
    for (const bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "real user nobody" : "root");
#ifndef QL_EXEC_AS_NOBODY_PATH
        if (asNobody) GTEST_SKIP() << "ql_exec_as_nobody is not built";
#endif
        ::unlink(dir_.file("record").c_str());
        const Outcome o = run({"available", "load", "unload"}, asNobody);
        EXPECT_TRUE(contains(o.run.out, asNobody ? "ids 65534 0" : "ids 0 0")) << o.run.out;
        EXPECT_TRUE(contains(o.run.out, "available 1\n")) << o.run.out << o.run.err;
        EXPECT_TRUE(contains(o.run.out, "load 1\n")) << o.run.out << o.run.err;
        EXPECT_TRUE(contains(o.run.out, "unload 1\n")) << o.run.out << o.run.err;
        EXPECT_EQ(o.record, "modprobe -n -q qlprofile 0 0\nqlprofile start 0 0\nqlprofile stop 0 0\n");
        const std::vector<std::string> executed = {"\"/sbin/modprobe\", \"-n\", \"-q\", \"qlprofile\"",
                                                   "\"" + std::string(ScriptPath) + "\", \"start\"",
                                                   "\"" + std::string(ScriptPath) + "\", \"stop\""};
        EXPECT_EQ(o.executed, executed);
        if (!asNobody) {
            EXPECT_TRUE(contains(o.run.err, "[qlprofile] qlprofile module is available")) << o.run.err;
            EXPECT_TRUE(contains(o.run.err, "[qlprofile] loaded qlprofile")) << o.run.err;
            EXPECT_TRUE(contains(o.run.err, "[qlprofile] unloaded qlprofile")) << o.run.err;
        }
    }
}

TEST_F(DriverLoadingTest, NothingToDo) {
    // Not loaded: unload runs nothing. Loaded from outside: load runs nothing.
    Outcome o = run({"unload"}, false);
    EXPECT_TRUE(contains(o.run.out, "unload 1\n")) << o.run.out << o.run.err;
    EXPECT_EQ(o.record, "");
    ASSERT_TRUE(standin::makeControlDirectory(root_, standin::Layout::Own));
    o = run({"load"}, false);
    EXPECT_TRUE(contains(o.run.out, "load 1\n")) << o.run.out << o.run.err;
    EXPECT_EQ(o.record, "");
    EXPECT_TRUE(o.executed.empty());
    EXPECT_EQ(qltest::readFile(root_ + "/buffer_size"), "0\n") << "load of a loaded driver does not initialise it";
}

TEST_F(DriverLoadingTest, FailedStartsAreFollowedByOneStop) {
    const std::vector<std::tuple<std::string, std::string>> cases = {
        {"start-fails", "[qlprofile] failed to load qlprofile (3)"},
        // Exit status 0 but no control directory: the driver did not load.
        {"start-empty", "[qlprofile] failed to load qlprofile (0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::get<0>(c));
        ::unlink(dir_.file("record").c_str());
        ::unlink(dir_.file("start-fails").c_str());
        ::unlink(dir_.file("start-empty").c_str());
        mark(std::get<0>(c));
        const Outcome o = run({"load"}, false);
        EXPECT_TRUE(contains(o.run.out, "load 0\n")) << o.run.out << o.run.err;
        EXPECT_EQ(o.record, "qlprofile start 0 0\nqlprofile stop 0 0\n");
        EXPECT_TRUE(contains(o.run.err, std::get<1>(c))) << o.run.err;
    }
}

TEST_F(DriverLoadingTest, MissingModuleOrScript) {
    mark("modprobe-fails");
    Outcome o = run({"available"}, false);
    EXPECT_TRUE(contains(o.run.out, "available 0\n")) << o.run.out << o.run.err;
    EXPECT_TRUE(contains(o.run.err, "[qlprofile] qlprofile module not found")) << o.run.err;
    ::unlink(dir_.file("modprobe-fails").c_str());
    o = run({"available", "load"}, false, std::string("rm ") + ScriptPath);
    EXPECT_TRUE(contains(o.run.out, "available 0\n")) << o.run.out << o.run.err;
    EXPECT_TRUE(contains(o.run.out, "load 0\n")) << o.run.out << o.run.err;
    EXPECT_TRUE(contains(o.run.err, std::string("[qlprofile] qlprofile module ") + ScriptPath + " script not found"))
        << o.run.err;
}

// A script that someone besides root may change never runs as root.
TEST_F(DriverLoadingTest, UntrustedScriptsAreRefused) {
    const std::vector<std::tuple<std::string, std::string>> cases = {
        {"group-writable script", std::string("chmod 775 ") + ScriptPath},
        {"script of another owner", std::string("chown 65534 ") + ScriptPath},
        {"writable directory", "chmod 777 /opt/quellora/etc/init.d"},
        {"link into a writable directory", std::string("mkdir -m 777 /opt/shared && mv ") + ScriptPath +
                                               " /opt/shared/qlprofile && ln -s " + "/opt/shared/qlprofile " +
                                               ScriptPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::get<0>(c));
        ::unlink(dir_.file("record").c_str());
        // Loaded, so that unload has the script to run.
        qltest::runCommand({"rm", "-rf", root_});
        ASSERT_TRUE(standin::makeControlDirectory(root_, standin::Layout::Own));
        const Outcome o = run({"available", "load", "unload"}, false, std::get<1>(c));
        EXPECT_TRUE(contains(o.run.out, "available 0\n")) << o.run.out << o.run.err;
        EXPECT_TRUE(contains(o.run.out, "load 1\n")) << "already loaded: nothing to run\n" << o.run.out;
        EXPECT_TRUE(contains(o.run.out, "unload 0\n")) << o.run.out << o.run.err;
        EXPECT_EQ(qltest::countOccurrences(o.run.err, std::string("[qlprofile] refusing to run ") + ScriptPath +
                                                          ": not owned by root or writable by group or others"),
                  2u)
            << o.run.err;
        EXPECT_EQ(o.record, "modprobe -n -q qlprofile 0 0\n");
        for (const std::string& e : o.executed) EXPECT_FALSE(contains(e, "init.d")) << e;
    }
    // The sticky, root-owned /opt of the namespace is no reason to refuse.
    qltest::runCommand({"rm", "-rf", root_});
    ::unlink(dir_.file("record").c_str());
    const Outcome o = run({"load"}, false);
    EXPECT_TRUE(contains(o.run.out, "load 1\n")) << o.run.out << o.run.err;
}

TEST(DriverCounterProcess, WritesTheSixFilesInOrder) {
    QLTEST_SKIP_IF(qltest::missingTool("strace", "strace"));
    qltest::TempDir dir;
    const std::string root = dir.file("driver");
    ASSERT_TRUE(standin::makeControlDirectory(root, standin::Layout::Own));
    const std::string trace = dir.file("strace");
    const qltest::CommandResult run = qltest::runCommand(
        {"strace", "-qq", "-e", "trace=openat,write", "-o", trace, QL_DRIVER_PROBE_PATH, "counter", root},
        {{"ASAN_OPTIONS", std::string(NoLeakCheck)}});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::regex opened("openat\\(AT_FDCWD, \"" + root + "/pmc0/(\\w+)\", O_WRONLY\\|O_TRUNC.* = (\\d+)");
    const std::regex wrote("^write\\((\\d+), \"([^\"]*)\"");
    std::vector<std::string> files, values;
    bool configuring = false;
    std::string counterFd;  // the descriptor of the counter file just opened
    for (const std::string& line : qltest::lines(qltest::readFile(trace))) {
        std::smatch m;
        if (contains(line, "\"configure\\n\"")) configuring = true;
        if (!configuring) continue;
        if (std::regex_search(line, m, opened)) {
            files.push_back(m[1]);
            counterFd = m[2];
        } else if (std::regex_search(line, m, wrote) && m[1] == counterFd) {
            values.push_back(m[2]);
            counterFd.clear();
        }
    }
    EXPECT_EQ(files, (std::vector<std::string>{"count", "enabled", "event", "kernel", "unit_mask", "user"}));
    EXPECT_EQ(values, (std::vector<std::string>{"100000", "1", "60", "1", "0", "1"}));
}

// Root ignores mode bits, but not a read-only mount: idle polling cannot be
// switched, set-up goes on, shut-down fails, and nothing else is touched.
TEST(DriverReadOnlyMount, IdlePollBehindAReadOnlyBindMount) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    qltest::TempDir dir;
    const std::string root = dir.file("driver");
    ASSERT_TRUE(standin::makeControlDirectory(root, standin::Layout::Own));
    const std::string idle = root + "/idle_poll";
    const qltest::CommandResult run =
        qltest::runInMountNamespace("set -e\nmount --bind " + idle + " " + idle + "\nmount -o remount,bind,ro " + idle +
                                    "\n" + QL_DRIVER_PROBE_PATH + " setup " + root + "\n");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "setup 1\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "shutdown 0\n")) << run.out;
    EXPECT_TRUE(contains(run.err, "ERROR: [qlprofile] Unable to enable polling of idle threads.")) << run.err;
    EXPECT_TRUE(contains(run.err, "ERROR: [qlprofile] unable to disable polling of idle threads.")) << run.err;
    EXPECT_EQ(qltest::readFile(idle), "0\n");
    EXPECT_EQ(qltest::readFile(root + "/timer_count"), "2");
    EXPECT_EQ(qltest::readFile(root + "/enable"), "0\n");
}

}  // namespace

namespace {

// The oprofile driver is available without the dry run's blessing when its
// script is there, and a stop that fails is no warning for it.
TEST_F(DriverLoadingTest, OprofileDiffersInProbeAndUnload) {
    mark("modprobe-fails");
    mark("stop-fails");
    ASSERT_TRUE(standin::makeControlDirectory(root_, standin::Layout::Own));
    Outcome o = run({"--oprofile available", "--oprofile unload"}, false);
    EXPECT_TRUE(contains(o.run.out, "available 1\n")) << o.run.out << o.run.err;
    EXPECT_TRUE(contains(o.run.out, "unload 0\n")) << o.run.out << o.run.err;
    EXPECT_EQ(o.record, "modprobe -n -q oprofile 0 0\noprofile stop 0 0\n");
    EXPECT_FALSE(contains(o.run.err, "failed to unload")) << o.run.err;
    o = run({"available", "unload"}, false);
    EXPECT_TRUE(contains(o.run.out, "available 0\n")) << o.run.out << o.run.err;
    EXPECT_TRUE(contains(o.run.out, "unload 0\n")) << o.run.out << o.run.err;
    EXPECT_TRUE(contains(o.run.err, "WARNING: [qlprofile] failed to unload qlprofile")) << o.run.err;
}

}  // namespace
