// The guest-tool probe and the system-identification program, run against
// stand-in programs placed at their real paths inside a mount namespace.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "MachineQuery.h"
#include "TempDir.h"
#include "Text.h"

namespace {

// The program under test. After its answer it prints its user and group ids, each line starting
// with the real id followed by the effective one.
const std::string& kQuery = qltest::machineQuery();
// A command prefix that leaves the query with real ids 65534 but effective ids 0.
const std::string kAsNobody = QL_EXEC_AS_NOBODY_PATH;
// A command prefix that gives up root completely, including the supplementary groups.
const std::string kUnprivileged = "setpriv --reuid=65534 --regid=65534 --clear-groups";

// A stand-in program: a shell script that records its ids, arguments and
// environment in `dir`, then prints `output`.
void writeStandIn(const std::string& path, const std::string& dir, const std::string& output) {
    // The ids are written as real user, effective user, real group, effective group. The quoted
    // END keeps the shell from expanding anything in the output. A non-empty output must end with
    // a newline, or the closing END would not stand on its own line.
    qltest::writeFile(path,
                      "#!/bin/sh\n"
                      "echo \"$(id -ru) $(id -u) $(id -rg) $(id -g)\" > " +
                          dir +
                          "/ids\n"
                          "echo \"$*\" > " +
                          dir +
                          "/args\n"
                          "env > " +
                          dir +
                          "/env\n"
                          "cat <<'END'\n" +
                          output + "END\n");
    ::chmod(path.c_str(), 0755);
}

class StandIns : public testing::Test {
protected:
    // A skip or failure in here keeps the test body from running. The directories made below are
    // the overlay's upper and work directories, which must lie on the same file system, and the
    // source of the files for /usr/local/sbin.
    void SetUp() override {
        QLTEST_SKIP_IF(qltest::missingMountNamespaces());
        if (qltest::readFile("/proc/filesystems").find("\toverlay\n") == std::string::npos)
            GTEST_SKIP() << "this kernel has no overlay file system (/proc/filesystems)";
        for (const char* path : {"/usr/sbin/dmidecode", "/sbin/dmidecode"})
            if (::access(path, F_OK) == 0) GTEST_SKIP() << path << " is installed; the stand-in would not be chosen";
        ASSERT_EQ(::mkdir((dir.path() + "/upper").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir.path() + "/work").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir.path() + "/sbin").c_str(), 0755), 0);
        ::chmod(dir.path().c_str(), 0777);  // the stand-ins write their records here
    }

    // Runs the query in a namespace where /usr/bin is overlaid with upper/ and
    // /usr/local/sbin is a tmpfs holding the files of sbin/.
    qltest::CommandResult run(const std::string& query, const std::string& prefix = "",
                              const std::string& environment = "") {
        const std::string d = dir.path();
        // With set -e a failed mount ends the script before the query could run against the real
        // tools. cp -a keeps the execute bits. The environment command comes first, then the
        // prefix, then the query, so the variables reach the query through both.
        const std::string script =
            "set -e; mount -t overlay overlay -o lowerdir=/usr/bin,upperdir=" + d + "/upper,workdir=" + d +
            "/work /usr/bin; mount -t tmpfs tmpfs /usr/local/sbin; cp -a " + d + "/sbin/. /usr/local/sbin/; exec " +
            environment + " " + prefix + " " + kQuery + " " + query;
        return qltest::runInMountNamespace(script);
    }

    std::string record(const char* name) { return qltest::readFile(dir.path() + "/" + name); }

    qltest::TempDir dir;
};

}  // namespace

TEST_F(StandIns, GuestToolReportsAHostVersion) {
    // Only output that begins with "Value: " counts as a host version. A leading blank or a banner
    // line before it gives 0.
    const struct {
        const char* output;
        const char* expected;
    } cases[] = {{"Value: 7.0.12\n", "probe 1\n"},
                 {"No value set!\n", "probe 0\n"},
                 {"", "probe 0\n"},
                 {" Value: 7.0\n", "probe 0\n"},
                 {"Oracle VM VirtualBox Guest Additions\nValue: 7.0\n", "probe 0\n"}};
    for (const auto& c : cases) {
        writeStandIn(dir.path() + "/upper/VBoxControl", dir.path(), c.output);
        const auto r = run("probe-guest");
        EXPECT_EQ(r.out, std::string(c.expected) + "uids 0 0 0\ngids 0 0 0\n") << c.output << r.err;
        EXPECT_EQ(record("args"), "-nologo guestproperty get /VirtualBox/HostInfo/VBoxVer\n");
    }
}

TEST_F(StandIns, GuestToolRunsAsRootWithoutChangingTheCallersIds) {
    writeStandIn(dir.path() + "/upper/VBoxControl", dir.path(), "Value: 6.1\n");
    // Real ids nobody, effective root: only the child becomes root entirely.
    const auto r = run("probe-guest", kAsNobody, "env QL_TEST_MARKER=leaks");
    // The ids printed by the query are unchanged after the probe, while the record below shows the
    // tool itself running with all ids 0.
    EXPECT_EQ(r.out, "probe 1\nuids 65534 0 0\ngids 65534 0 0\n") << r.err;
    EXPECT_EQ(record("ids"), "0 0 0 0\n");
    // A fixed, minimal environment.
    const std::string env = record("env");
    EXPECT_NE(env.find("PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"), std::string::npos) << env;
    EXPECT_NE(env.find("LC_ALL=C\n"), std::string::npos) << env;
    // The marker was set in the query's own environment, so finding it here would mean that the
    // tool inherited that environment.
    EXPECT_EQ(env.find("QL_TEST_MARKER"), std::string::npos) << env;
    EXPECT_EQ(env.find("HOME="), std::string::npos) << env;
}

TEST_F(StandIns, GuestToolIsNotRunWithoutRootOrWithoutTheTool) {
    // The tool is in place for the first run, so the missing root rights alone must prevent the
    // start. The second run has the rights but no tool.
    writeStandIn(dir.path() + "/upper/VBoxControl", dir.path(), "Value: 6.1\n");
    auto r = run("probe-guest", kUnprivileged);
    EXPECT_EQ(r.out, "probe 0\nuids 65534 65534 65534\ngids 65534 65534 65534\n") << r.err;
    // The record directory is writable for everyone, so a tool started as nobody could still have
    // left its ids.
    EXPECT_EQ(record("ids"), "");
    ::unlink((dir.path() + "/upper/VBoxControl").c_str());
    r = run("probe-guest");
    EXPECT_EQ(r.out, "probe 0\nuids 0 0 0\ngids 0 0 0\n") << r.err;
    EXPECT_EQ(record("ids"), "");
}

TEST_F(StandIns, GuestToolThatCannotStartWarnsOnce) {
    // Present but not executable: the start fails in the child.
    qltest::writeFile(dir.path() + "/upper/VBoxControl", "not a program\n");
    ::chmod((dir.path() + "/upper/VBoxControl").c_str(), 0644);
    // Root gets no exception here: without any execute bit, exec is refused for root as well.
    const auto r = run("probe-guest");
    EXPECT_EQ(r.out, "probe 0\nuids 0 0 0\ngids 0 0 0\n") << r.err;
    EXPECT_EQ(qltest::countOccurrences(r.err,
                                       "WARNING: failed to open /usr/bin/VBoxControl -nologo guestproperty get "
                                       "/VirtualBox/HostInfo/VBoxVer"),
              1u)
        << r.err;
}

TEST_F(StandIns, SystemIdentificationProgram) {
    // Values lose the blanks around them but keep those inside, and a repeated field takes the
    // later value. A missing manufacturer or product reads "Unknown". A missing version stays
    // empty and drops its parentheses from the name, so "Maker Board (1.0)" would become "Maker
    // Board".
    const struct {
        const char* output;
        const char* manufacturer;
        const char* product;
        const char* version;
        const char* name;
    } cases[] = {
        {"# dmidecode 3.4\nSystem Information\n\tManufacturer: Maker\n\tProduct Name: Board\n"
         "\tVersion: 1.0\n\tSerial Number: 42\n",
         "Maker", "Board", "1.0", "Maker Board (1.0)"},
        {"\tManufacturer:   Big  Maker  \n\tProduct Name: Board\n", "Big  Maker", "Board", "", "Big  Maker Board"},
        {"\tProduct Name: Only\n\tVersion: 2\n", "Unknown", "Only", "2", "Unknown Only (2)"},
        {"nothing useful\n", "Unknown", "Unknown", "", "Unknown Unknown"},
        {"\tManufacturer: A\n\tManufacturer: B\n", "B", "Unknown", "", "B Unknown"},
    };
    for (const auto& c : cases) {
        writeStandIn(dir.path() + "/sbin/dmidecode", dir.path(), c.output);
        const auto r = run("system-info");
        EXPECT_EQ(r.out, std::string("manufacturer [") + c.manufacturer + "]\nproduct [" + c.product + "]\nversion [" +
                             c.version + "]\nname [" + c.name + "]\nuids 0 0 0\ngids 0 0 0\n")
            << c.output << r.err;
        EXPECT_EQ(record("args"), "-t system\n");
    }
}

TEST_F(StandIns, SystemIdentificationAsRootOnly) {
    writeStandIn(dir.path() + "/sbin/dmidecode", dir.path(), "\tManufacturer: Maker\n");
    // Effective root with real ids nobody: the child alone becomes root.
    auto r = run("system-info", kAsNobody);
    EXPECT_EQ(r.out,
              "manufacturer [Maker]\nproduct [Unknown]\nversion []\nname [Maker Unknown]\n"
              "uids 65534 0 0\ngids 65534 0 0\n")
        << r.err;
    EXPECT_EQ(record("ids"), "0 0 0 0\n");
    ::unlink((dir.path() + "/ids").c_str());
    // Not root at all: nothing runs and the name is empty.
    r = run("system-info", kUnprivileged);
    // Without root even the manufacturer stays empty, unlike the "Unknown" that root gets when a
    // field or the program is missing.
    EXPECT_EQ(r.out,
              "manufacturer []\nproduct []\nversion []\nname []\n"
              "uids 65534 65534 65534\ngids 65534 65534 65534\n")
        << r.err;
    // The record of the first run was removed above; otherwise "0 0 0 0" would still be found
    // here.
    EXPECT_EQ(record("ids"), "");
    // No program at all.
    ::unlink((dir.path() + "/sbin/dmidecode").c_str());
    // Runs as root again, now without the program. The variable turns on the debug output that is
    // checked below.
    r = run("machine-name", "env QL_PRINT_DEBUG=1");
    EXPECT_NE(r.out.find("\nname [Unknown Unknown]\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("DEBUG: dmidecode not found"), std::string::npos) << r.err;
}
