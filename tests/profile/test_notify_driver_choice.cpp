// The notify driver's class-wide choice, probing, loading and unloading, each
// case in a fresh probe process (the driver list is built once per process)
// with its own environment: on this machine as it is, and over a stand-in
// driver whose module probe and init script record how they were run.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "QLTestSupport.h"
#include "StandInDriver.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string Probe = QL_NOTIFY_PROBE_PATH;

// The probe's answers, without the notes of switches taken from the
// environment.
std::string answers(const qltest::CommandResult& r) {
    std::string text;
    for (const std::string& line : qltest::lines(r.out))
        if (line.rfind("NOTE: ", 0) != 0) text += line + "\n";
    return text;
}

// This machine: no install root named, none of the switches set.
qltest::EnvChanges plainEnvironment() {
    return {{"QUELLORA_PATH", std::nullopt},      {"QL_DISABLE_QLNOTIFY_DRIVER", std::nullopt},
            {"QL_NOTIFY_DEBUG", std::nullopt},    {"QL_DEBUG_QLNOTIFY_DRIVER", std::nullopt},
            {"QL_PRINT_DEBUG", std::string("1")}, {"QL_PRINT_ERROR", std::string("1")}};
}

TEST(NotifyDriverChoice, ThisMachine) {
    if (::access("/sbin/modprobe", X_OK) == 0) GTEST_SKIP() << "this machine has /sbin/modprobe";
    const qltest::CommandResult r = qltest::runCommand(
        {Probe, "list", "default", "choose=notify.driver.linux.qlnotify", "default"}, plainEnvironment());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r),
              "list 1 notify.driver.unknown\ndefault notify.driver.unknown\nchoose 0\ndefault notify.driver.unknown\n");
    EXPECT_TRUE(contains(r.err, "[qlnotify] qlnotify module not found")) << r.err;
    // The automatic choice tried the Linux driver, then the placeholder.
    EXPECT_TRUE(contains(r.err, "failed to set notify driver to 'notify.driver.linux.qlnotify'")) << r.err;
    EXPECT_TRUE(contains(r.err, "failed to set notify driver to 'notify.driver.unknown'")) << r.err;
    EXPECT_FALSE(contains(r.err, "ERROR")) << r.err;
}

// Presence tests: any value, the empty one included, turns a switch on.
TEST(NotifyDriverChoice, SwitchesArePresenceTests) {
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
        {"QL_NOTIFY_DEBUG", std::nullopt, "flags 0 0\n"},
        {"QL_NOTIFY_DEBUG", std::string(""), "flags 1 0\n"},
        {"QL_NOTIFY_DEBUG", std::string("0"), "flags 1 0\n"},
        {"QL_DEBUG_QLNOTIFY_DRIVER", std::string(""), "flags 0 1\n"},
        {"QL_DEBUG_QLNOTIFY_DRIVER", std::string("no"), "flags 0 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::get<0>(c));
        qltest::EnvChanges env = plainEnvironment();
        env[std::get<0>(c)] = std::get<1>(c);
        const qltest::CommandResult r = qltest::runCommand({Probe, "flags"}, env);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(answers(r), std::get<2>(c));
    }
}

// A stand-in install root whose init script, and a module probe beside it,
// record each run: the program, its arguments, the real and effective user,
// the working directory, and whether the caller's environment reached it.
class NotifyStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.file("qlnotify");
        record_ = dir_.file("record");
        ASSERT_EQ(::mkdir(dir_.file("install").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir_.file("install/etc").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir_.file("install/etc/init.d").c_str(), 0755), 0);
        const std::string who = " $(id -ru) $(id -u) $(pwd) ${LC_ALL:-none} ${QL_CALLER_MARK:-clean}\" >> " + record_;
        ASSERT_TRUE(qltest::writeFile(probe_, "#!/bin/sh\necho \"modprobe $*" + who + "\n[ -e " +
                                                  dir_.file("modprobe-fails") + " ] && exit 1\nexit 0\n"));
        ASSERT_EQ(::chmod(probe_.c_str(), 0755), 0);
        // start makes the control directory (unless told to fail), stop
        // removes it.
        ASSERT_TRUE(qltest::writeFile(
            script_, "#!/bin/sh\necho \"qlnotify $*" + who + "\ncase \"$1\" in\nstart)\n  [ -e " +
                         dir_.file("start-fails") + " ] && exit 3\n  mkdir " + root_ + " && echo 8 > " + root_ +
                         "/pointer_size && echo 0 > " + root_ + "/buffer_size && echo 0 > " + root_ +
                         "/buffer_watershed && mkfifo " + root_ + "/buffer\n  exit 0;;\nstop)\n  rm -rf " + root_ +
                         "\n  exit 0;;\nesac\nexit 2\n"));
        ASSERT_EQ(::chmod(script_.c_str(), 0755), 0);
    }

    void mark(const std::string& name) { ASSERT_TRUE(qltest::writeFile(dir_.file(name), "")); }

    qltest::EnvChanges environment() const {
        qltest::EnvChanges env = plainEnvironment();
        env["QUELLORA_PATH"] = dir_.file("install");
        env["QL_CALLER_MARK"] = std::string("caller");
        return env;
    }

    std::vector<std::string> probe(const std::vector<std::string>& commands, const std::string& distribution = "") {
        std::vector<std::string> argv = {Probe, "--root", root_, "--probe", probe_, "--memory", "25769803776"};
        if (!distribution.empty()) argv.insert(argv.end(), {"--distribution", distribution});
        argv.insert(argv.end(), commands.begin(), commands.end());
        return argv;
    }

    qltest::CommandResult run(const std::vector<std::string>& commands, const std::string& distribution = "") {
        ::unlink(record_.c_str());
        return qltest::runCommand(probe(commands, distribution), environment());
    }

    std::string record() const { return qltest::readFile(record_); }
    // One recorded run as the stand-ins write it.
    static std::string ran(const std::string& what) { return what + " 0 0 / C clean\n"; }

    qltest::TempDir dir_;
    std::string root_, record_;
    std::string probe_ = dir_.file("modprobe");
    std::string script_ = dir_.file("install/etc/init.d/qlnotify");
};

TEST_F(NotifyStandInTest, ProbeLoadAndUnload) {
    qltest::CommandResult r = run({"available", "load=first,second", "init", "unload"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answers(r), "available 1\nload 1\ninit 1 1048576 262144 8\nunload 1\n") << r.err;
    // Root, "/" and a fixed environment, whoever the caller was.
    EXPECT_EQ(record(), ran("modprobe -n -q qlnotify") + ran("qlnotify start first second") + ran("qlnotify stop"));
    const std::string script = dir_.file("install") + "/etc//init.d/qlnotify";
    EXPECT_TRUE(contains(r.err, "[qlnotify] qlnotify module is available")) << r.err;
    EXPECT_TRUE(contains(r.err, "[qlnotify] loaded qlnotify")) << r.err;
    EXPECT_TRUE(contains(r.err, "[qlnotify] unloaded qlnotify")) << r.err;

    // The SUSE family may load modules its kernel does not support.
    for (const std::string distribution : {"openSUSE Leap", "SUSE Linux Enterprise Server", "Fedora"}) {
        SCOPED_TRACE(distribution);
        r = run({"available"}, distribution);
        EXPECT_EQ(answers(r), "available 1\n") << r.err;
        EXPECT_EQ(record(), distribution == "Fedora" ? ran("modprobe -n -q qlnotify")
                                                     : ran("modprobe -n -q qlnotify --allow-unsupported-modules"));
    }
}

TEST_F(NotifyStandInTest, NothingToRun) {
    // Not loaded: unload runs nothing. Loaded: load runs nothing and does
    // not initialise.
    qltest::CommandResult r = run({"unload"});
    EXPECT_EQ(answers(r), "unload 1\n") << r.err;
    EXPECT_EQ(record(), "");
    ASSERT_TRUE(standin::makeNotifyControlDirectory(root_));
    r = run({"load"});
    EXPECT_EQ(answers(r), "load 1\n") << r.err;
    EXPECT_EQ(record(), "");
    EXPECT_EQ(qltest::readFile(root_ + "/buffer_size"), "0\n");
}

TEST_F(NotifyStandInTest, FailedStartIsFollowedByOneStop) {
    mark("start-fails");
    const qltest::CommandResult r = run({"load=x"});
    EXPECT_EQ(answers(r), "load 0\n") << r.err;
    EXPECT_EQ(record(), ran("qlnotify start x") + ran("qlnotify stop"));
    const std::vector<std::string> lines = qltest::lines(r.err);
    bool found = false;
    for (const std::string& line : lines) {
        if (!contains(line, "[qlnotify] failed to load qlnotify")) continue;
        found = true;
        EXPECT_TRUE(contains(line, "DEBUG: [qlnotify] failed to load qlnotify (3)  [")) << line;
    }
    EXPECT_TRUE(found) << r.err;
}

TEST_F(NotifyStandInTest, MissingModuleOrScript) {
    mark("modprobe-fails");
    qltest::CommandResult r = run({"available"});
    EXPECT_EQ(answers(r), "available 0\n");
    EXPECT_TRUE(contains(r.err, "[qlnotify] qlnotify module not found")) << r.err;
    ::unlink(dir_.file("modprobe-fails").c_str());
    ASSERT_EQ(::unlink(script_.c_str()), 0);
    r = run({"available", "load"});
    EXPECT_EQ(answers(r), "available 0\nload 0\n");
    EXPECT_TRUE(contains(
        r.err, "[qlnotify] qlnotify module " + dir_.file("install") + "/etc//init.d/qlnotify script not found"))
        << r.err;
    EXPECT_EQ(record(), ran("modprobe -n -q qlnotify"));
}

TEST_F(NotifyStandInTest, DisabledByTheEnvironment) {
    qltest::EnvChanges env = environment();
    env["QL_DISABLE_QLNOTIFY_DRIVER"] = std::string("");
    const qltest::CommandResult r = qltest::runCommand(probe({"available", "list", "default"}), env);
    EXPECT_EQ(answers(r), "available 0\nlist 1 notify.driver.unknown\ndefault notify.driver.unknown\n") << r.err;
    EXPECT_TRUE(contains(r.err, "DEBUG: [qlnotify] qlnotify driver disabled by environment variable  [")) << r.err;
    EXPECT_EQ(record(), "") << "no child runs";
}

// The first class-wide use restarts an available driver with the default
// buffer configuration.
TEST_F(NotifyStandInTest, AutomaticChoice) {
    ASSERT_TRUE(standin::makeNotifyControlDirectory(root_));
    qltest::CommandResult r = run({"list", "default", "loaded"});
    EXPECT_EQ(answers(r), "list 1 notify.driver.linux.qlnotify\ndefault notify.driver.linux.qlnotify\nloaded 1\n")
        << r.err;
    EXPECT_EQ(record(), ran("modprobe -n -q qlnotify") + ran("qlnotify stop") + ran("qlnotify start"));
    EXPECT_EQ(qltest::readFile(root_ + "/buffer_size"), "131072");
    EXPECT_EQ(qltest::readFile(root_ + "/buffer_watershed"), "32768");
    EXPECT_TRUE(contains(r.err, "set notify driver to 'notify.driver.linux.qlnotify'")) << r.err;

    // A driver that fails to load stays the default, not loaded.
    mark("start-fails");
    r = run({"default", "loaded", "choose=", "default"});
    EXPECT_EQ(answers(r),
              "default notify.driver.linux.qlnotify\nloaded 0\nchoose 0\ndefault notify.driver.linux.qlnotify\n")
        << r.err;
    EXPECT_TRUE(contains(r.err, "failed to set notify driver to 'notify.driver.unknown'")) << r.err;
}

// A mistyped identifier leaves the driver a notifier may be using alone.
TEST_F(NotifyStandInTest, UnknownIdentifierUnloadsNothing) {
    const qltest::CommandResult r = run({"list", "choose=notify.driver.linux.qlnotfy", "loaded", "default"});
    EXPECT_EQ(answers(r),
              "list 1 notify.driver.linux.qlnotify\nchoose 0\nloaded 1\ndefault notify.driver.linux.qlnotify\n")
        << r.err;
    EXPECT_EQ(record(), ran("modprobe -n -q qlnotify") + ran("qlnotify start"));
    EXPECT_TRUE(contains(r.err, "failed to set notify driver to 'notify.driver.linux.qlnotfy'")) << r.err;
}

// Eight threads making the first class-wide calls at once build one list
// with one probe.
TEST_F(NotifyStandInTest, ConcurrentFirstUseBuildsOneList) {
    const qltest::CommandResult r = run({"threads", "loaded"});
    EXPECT_EQ(answers(r), "threads 1 notify.driver.linux.qlnotify\nloaded 1\n") << r.err;
    EXPECT_EQ(qltest::countOccurrences(record(), "modprobe"), 1u) << record();
}

// A script that someone besides root may change, or that is not itself a
// regular file, never runs as root.
TEST_F(NotifyStandInTest, UntrustedScriptsAreRefused) {
    const std::string real = dir_.file("install/etc/init.d/qlnotify.real");
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"group-writable script", [&] { ASSERT_EQ(::chmod(script_.c_str(), 0775), 0); },
         "not owned by root or writable by group or others"},
        {"script of another owner", [&] { ASSERT_EQ(::chown(script_.c_str(), 65534, 65534), 0); },
         "not owned by root or writable by group or others"},
        {"link to a root-owned script",
         [&] {
             ASSERT_EQ(::rename(script_.c_str(), real.c_str()), 0);
             ASSERT_EQ(::symlink(real.c_str(), script_.c_str()), 0);
         },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qltest::runCommand({"rm", "-rf", root_, dir_.file("install"), record_, probe_});
        SetUp();
        c.make();
        const std::string text =
            "ERROR: [qlnotify] refusing to run " + dir_.file("install") + "/etc//init.d/qlnotify: " + c.reason + "  [";
        qltest::CommandResult r = run({"available", "load"});
        EXPECT_EQ(answers(r), "available 0\nload 0\n") << r.err;
        EXPECT_EQ(qltest::countOccurrences(r.err, text), 2u) << r.err;
        EXPECT_EQ(record(), ran("modprobe -n -q qlnotify"));
        // Loaded from outside: unload has a script to run, and refuses it.
        ASSERT_TRUE(standin::makeNotifyControlDirectory(root_));
        r = run({"unload", "loaded"});
        EXPECT_EQ(answers(r), "unload 0\nloaded 1\n") << r.err;
        EXPECT_EQ(qltest::countOccurrences(r.err, text), 1u) << r.err;
        EXPECT_EQ(record(), "");
    }
}

// A control file the driver will not change: what it reads back wins.
TEST_F(NotifyStandInTest, ReadBackValueWins) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    ASSERT_TRUE(standin::makeNotifyControlDirectory(root_));
    ASSERT_TRUE(qltest::writeFile(dir_.file("fixed"), "4096\n"));
    std::string script = "set -e\nmount --bind " + dir_.file("fixed") + " " + root_ +
                         "/buffer_size\nmount -o remount,bind,ro " + root_ + "/buffer_size\n";
    for (const std::string& a : probe({"init"})) script += "'" + a + "' ";
    const qltest::CommandResult r = qltest::runInMountNamespace(script, environment());
    EXPECT_EQ(answers(r), "init 1 32768 262144 8\n") << r.err;
    EXPECT_EQ(qltest::readFile(root_ + "/buffer_watershed"), "32768");
    EXPECT_EQ(qltest::readFile(dir_.file("fixed")), "4096\n");
}

}  // namespace
