// Debian family package manager: against the real dpkg and apt-cache of this
// machine, and against stand-in tools for the command lines, parsing and
// changes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>

#include "QLCore/QLPackageManagerDebianLinux.h"
#include "QLTestSupport.h"
#include "test_package_standins.h"

using namespace Quellora;
using qltest::Call;
using qltest::PackageStandIns;

namespace {

bool haveTool(const char* path) { return ::access(path, X_OK) == 0; }

// The single quotes keep the shell from expanding dpkg's ${...} fields. A failing query, as for an
// unknown package, gives an empty string, so callers can compare without looking at a status.
std::string dpkgQuery(const std::string& format, const std::string& name) {
    const auto r = qltest::runShellPipeline("dpkg-query -W -f='" + format + "' " + name + " 2>/dev/null");
    return r.status == 0 ? r.out : std::string();
}

// All three words must match: a package removed with its configuration kept still has a record,
// with the status "deinstall ok config-files", and counts as not installed.
bool dpkgInstalled(const std::string& name) { return dpkgQuery("${Status}", name) == "install ok installed"; }

}  // namespace

class PackageDebianReal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTool("/usr/bin/dpkg") || !haveTool("/usr/bin/apt-cache")) GTEST_SKIP() << "dpkg or apt-cache missing";
        standIns_.add("apt-get");
        manager_.reset(new QLPackageManagerDebianLinux());
    }
    PackageStandIns standIns_;
    std::unique_ptr<QLPackageManagerDebianLinux> manager_;
};

TEST_F(PackageDebianReal, InstalledStateEqualsDpkgQuery) {
    for (const char* name : {"coreutils", "libc6", "libstdc++6", "dpkg", "hello", "ql-no-such-package"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(manager_->isPackageInstalled(QLPackageLinux(name)), dpkgInstalled(name));
    }
}

TEST_F(PackageDebianReal, PackageWithNameMatchesAptCacheAndDpkg) {
    // '+' is a regular-expression metacharacter: libstdc++6 must still be found.
    for (const char* name : {"coreutils", "libstdc++6"}) {
        SCOPED_TRACE(name);
        // Starts with old values in all four fields, so a field that the query leaves untouched
        // shows; release must come back empty because the whole Debian version, revision included,
        // is kept in version.
        QLPackageLinux package("stale", "1", "2", "3");
        ASSERT_TRUE(manager_->getPackageWithName(name, package));
        EXPECT_EQ(package.name, name);
        EXPECT_TRUE(package.release.empty());
        const auto shown = qltest::runShellPipeline(std::string("apt-cache show --no-all-versions '") + name +
                                                    "' 2>/dev/null | sed -n 's/^Version: //p' | head -1");
        EXPECT_EQ(package.version + "\n", shown.out);
        EXPECT_EQ(package.arch, dpkgQuery("${Architecture}", name));
    }
    QLPackageLinux none("x");
    EXPECT_FALSE(manager_->getPackageWithName("ql-no-such-package", none));
    // A failed lookup also clears the caller's object, here from "x" to an empty package.
    EXPECT_EQ(none, QLPackageLinux());
}

TEST_F(PackageDebianReal, OwnerOfFileEqualsDpkgS) {
    for (const char* path : {"/usr/bin/dpkg", "/usr/bin/apt-cache"}) {
        SCOPED_TRACE(path);
        // Cutting at the first colon drops the architecture too: "libc6:amd64: /path" gives libc6.
        const auto owner = qltest::runShellPipeline(std::string("dpkg -S ") + path + " | head -1 | cut -d: -f1");
        ASSERT_EQ(owner.status, 0);
        QLPackageLinux package;
        ASSERT_TRUE(manager_->getPackageContainingFile(path, package));
        EXPECT_EQ(package.name + "\n", owner.out);
    }
    QLPackageLinux package("x");
    EXPECT_FALSE(manager_->getPackageContainingFile("/nonexistent/ql-file", package));
    EXPECT_EQ(package, QLPackageLinux());
    // A file that exists but belongs to no package.
    qltest::TempDir dir;
    qltest::writeFile(dir.path() + "/f", "x");
    EXPECT_FALSE(manager_->getPackageContainingFile(dir.path() + "/f", package));
    // Glob characters would make dpkg match other files: refused.
    qltest::writeFile(dir.path() + "/l*", "x");
    EXPECT_FALSE(manager_->getPackageContainingFile(dir.path() + "/l*", package));
}

// The owner dpkg -S gives for exactly `path` (never a diversion line), or
// "" when it names none.
std::string DpkgOwner(const std::string& path) {
    const qltest::CommandResult r = qltest::runCommand({"dpkg", "-S", "--", path});
    std::string owner;
    for (const std::string& line : qltest::lines(r.out)) {
        const std::string suffix = ": " + path;
        // The size test must come before the comparison, since line.size() - suffix.size() is
        // unsigned and would wrap round for a shorter line.
        if (line.rfind("diversion by ", 0) == 0 || line.size() < suffix.size() ||
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // For "libc6:amd64: /bin/sh" the first colon gives libc6; for "a, b: /bin/sh" the whole
        // list "a, b" stays, and the test of diverted files looks for that comma.
        owner = line.substr(0, std::min(line.find(':'), line.size() - suffix.size()));
    }
    return r.status == 0 ? owner : std::string();
}

// The other name of a path where /bin, /lib ... are links into /usr.
std::string MergedUsrAlias(const std::string& path) {
    for (const std::string top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        std::string alias;
        // The trailing slash in the prefix keeps /lib from taking /lib64 paths. Dropping 4
        // characters removes "/usr": /usr/bin/x becomes /bin/x; the other branch turns /bin/x into
        // /usr/bin/x.
        if (path.rfind("/usr" + top + "/", 0) == 0)
            alias = path.substr(4);
        else if (path.rfind(top + "/", 0) == 0)
            alias = "/usr" + path;
        else
            continue;
        char resolved[PATH_MAX];
        // The alias counts only if the top directory really resolves into /usr. Where /bin is a
        // directory of its own, realpath gives /bin, the comparison fails and the result is empty.
        return ::realpath(top.c_str(), resolved) && "/usr" + top == resolved ? alias : std::string();
    }
    return std::string();
}

// Every file a running program maps, as /proc names it (under /usr on a
// merged /usr), has the owner dpkg records for it under either name.
TEST_F(PackageDebianReal, OwnersOfARunningProgramsFilesEqualDpkgS) {
    const std::string sleep = qltest::findOnPath("sleep");
    ASSERT_FALSE(sleep.empty());
    // The program must stay alive while its maps are read; 300 seconds is far beyond the roughly 5
    // seconds that the loop below sleeps at most (500 tries of 10 ms).
    qltest::ChildProcess sleeper(sleep, {"sleep", "300"});
    ASSERT_EQ(sleeper.execError(), 0);
    std::set<std::string> paths;
    // The dynamic loader maps the libraries after exec: wait for libc.
    for (int tries = 0; tries < 500; ++tries) {
        // Each try starts afresh, so the set holds one snapshot; a set, because one file is mapped
        // in several segments and appears on several lines.
        paths.clear();
        for (const std::string& line :
             qltest::lines(qltest::readFile("/proc/" + std::to_string(sleeper.pid()) + "/maps"))) {
            // Lines for anonymous memory, [heap] or [stack] have no " /" and are passed over;
            // slash + 1 keeps the path's own leading slash.
            const std::size_t slash = line.find(" /");
            if (slash != std::string::npos) paths.insert(line.substr(slash + 1));
        }
        bool haveLibc = false;
        for (const std::string& path : paths) haveLibc = haveLibc || path.find("/libc.so") != std::string::npos;
        if (haveLibc) break;
        ::usleep(10000);
    }
    ASSERT_GE(paths.size(), 3u) << "sleep, libc and the loader";
    int viaAlias = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::string expected = DpkgOwner(path);
        // The alias is tried only if dpkg knows nothing under the mapped name, and counted only if
        // it then names an owner. If both names fail, expected stays empty and the manager must
        // report no owner either.
        if (expected.empty() && !MergedUsrAlias(path).empty()) {
            expected = DpkgOwner(MergedUsrAlias(path));
            viaAlias += !expected.empty();
        }
        QLPackageLinux package;
        EXPECT_EQ(manager_->getPackageContainingFile(path, package), !expected.empty());
        EXPECT_EQ(package.name, expected);
    }
    // On a merged /usr the maps name /usr/... and dpkg records /bin, /lib.
    if (MergedUsrAlias("/usr/bin/x").empty())
        std::cout << "[  FIGURES ] /bin is not a link into /usr here: no alias was needed\n";
    else
        EXPECT_GT(viaAlias, 0);
}

// A diverted file: dpkg -S prints "diversion by ..." lines before the owner's.
TEST_F(PackageDebianReal, DivertedFilesAreOwnedByThePackageThatShipsThem) {
    int checked = 0;
    for (const char* path : {"/usr/bin/perf", "/bin/sh", "/usr/bin/pg_config"}) {
        SCOPED_TRACE(path);
        const qltest::CommandResult diversion = qltest::runCommand({"dpkg-divert", "--listpackage", path});
        if (diversion.status != 0 || qltest::trimmed(diversion.out).empty() || ::access(path, F_OK) != 0) continue;
        const std::string expected = DpkgOwner(path);
        ASSERT_FALSE(expected.empty());
        QLPackageLinux package;
        const bool found = manager_->getPackageContainingFile(path, package);
        // A file that two packages share ("a, b: path") names no one package.
        if (expected.find(',') != std::string::npos) {
            EXPECT_FALSE(found);
            continue;
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(package.name, expected);
        // Shared files do not count, so the test is reported as skipped unless at least one file
        // reached the owner comparison.
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no diverted file owned by one package on this machine";
}

// A file name with a newline: refused, in one log line.
TEST_F(PackageDebianReal, AFileNameWithANewlineLogsOneLine) {
    qltest::TempDir dir;
    // Newline, tab and the control character 0x01 must all come out as visible escapes; a raw
    // newline would split the message into two log lines.
    const std::string path = dir.path() + "/two\nlines\tand\x01";
    qltest::writeFile(path, "x");
    QLPackageLinux package;
    qltest::LogCapture capture;
    EXPECT_FALSE(manager_->getPackageContainingFile(path, package));
    const std::string log = capture.stop();
    EXPECT_EQ(qltest::lines(log).size(), 1u) << log;
    EXPECT_NE(log.find(dir.path() + "/two\\nlines\\tand\\x01"), std::string::npos) << log;
}

TEST_F(PackageDebianReal, DebugPackagesFollowArchive) {
    for (const char* name : {"libc6", "libstdc++6"}) {
        SCOPED_TRACE(name);
        QLPackageLinux package;
        ASSERT_TRUE(manager_->getPackageWithName(name, package));
        QLPackageLinux debugPackage;
        // Both start as true, so a flag the method fails to write shows wherever false is
        // expected.
        bool installed = true, available = true;
        const bool found = manager_->getDebugPackageForPackage(package, debugPackage, installed, available);

        const std::string pattern = std::string(name) == "libstdc++6" ? "libstdc\\+\\+6" : name;
        const auto search =
            qltest::runShellPipeline("apt-cache search '^" + pattern + "-(dbgsym|dbg)$' 2>/dev/null | cut -d' ' -f1");
        std::string expected;
        // Prefers -dbgsym in either order: after libc6-dbgsym a libc6-dbg line finds expected
        // filled and is ignored, while after libc6-dbg a libc6-dbgsym line replaces it.
        for (const std::string& line : qltest::lines(search.out))
            if (line.find("-dbgsym") != std::string::npos || expected.empty()) expected = line;
        if (expected.empty()) {
            EXPECT_FALSE(found);
            EXPECT_EQ(debugPackage, QLPackageLinux());
            continue;
        }
        // Looked up for the installed build, not the candidate.
        const std::string installedVersion = dpkgQuery("${Version}", name);
        const bool expectInstalled = dpkgInstalled(expected);
        // An installed debug package counts as available without asking the archive; otherwise the
        // archive must hold exactly the installed version, asked for as name=version.
        const bool expectAvailable = expectInstalled || qltest::runShellPipeline("apt-cache show '" + expected + "=" +
                                                                                 installedVersion + "' >/dev/null 2>&1")
                                                                .status == 0;
        EXPECT_EQ(found, expectInstalled || expectAvailable);
        EXPECT_EQ(installed, expectInstalled);
        EXPECT_EQ(available, expectAvailable);
        if (found) {
            EXPECT_EQ(debugPackage.name, expected);
            EXPECT_EQ(debugPackage.version, installedVersion);
        }
    }
}

// The real installation and removal of a small package; only in CI.
TEST_F(PackageDebianReal, InstallAndRemoveHello) {
    const char* ci = std::getenv("CI");
    if (!ci || std::string(ci) != "true") GTEST_SKIP() << "real installation runs only with CI=true";
    if (::geteuid() != 0) GTEST_SKIP() << "installing needs root";
    if (dpkgInstalled("hello")) GTEST_SKIP() << "hello is installed already; left alone";
    if (qltest::runShellPipeline("apt-get update >/dev/null 2>&1 && apt-cache show hello >/dev/null 2>&1").status != 0)
        GTEST_SKIP() << "the package archive cannot be reached";
    ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    QLPackageManagerDebianLinux real;
    EXPECT_TRUE(real.installPackages({QLPackageLinux("hello")}));
    EXPECT_TRUE(real.isPackageInstalled(QLPackageLinux("hello")));
    EXPECT_TRUE(dpkgInstalled("hello"));
    EXPECT_TRUE(real.removePackages({QLPackageLinux("hello")}));
    EXPECT_FALSE(real.isPackageInstalled(QLPackageLinux("hello")));
    if (dpkgInstalled("hello")) qltest::runShellPipeline("apt-get -y -q remove hello >/dev/null 2>&1");
}

// Replaces all three tools, so each answer the manager sees is text chosen by the test, and
// calls() gives the command lines it ran, in order. A tool added again under the same name takes
// over from the earlier one.
class PackageDebianStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        standIns_.add("apt-get", "Reading package lists...\n");
        standIns_.add("dpkg");
        standIns_.add("apt-cache");
        manager_.reset(new QLPackageManagerDebianLinux());
    }
    std::string tool(const char* name) const { return standIns_.dir() + "/" + name; }
    PackageStandIns standIns_;
    std::unique_ptr<QLPackageManagerDebianLinux> manager_;
};

TEST_F(PackageDebianStandIn, ChangeCommandLines) {
    // The first package has no version and is passed as the bare name; the second becomes
    // name=version with its epoch, while release "r" and the architecture do not appear.
    const std::vector<QLPackageLinux> packages{QLPackageLinux("hello"),
                                               QLPackageLinux("libfoo1", "1:2.3-4+b1", "r", "amd64")};
    EXPECT_TRUE(manager_->installPackages(packages));
    EXPECT_TRUE(manager_->removePackages(packages));
    const std::vector<Call> expected{
        {"apt-get", "--ignore-missing", "-q", "-y", "install", "hello", "libfoo1=1:2.3-4+b1"},
        {"apt-get", "--ignore-missing", "-q", "-y", "remove", "hello", "libfoo1=1:2.3-4+b1"}};
    EXPECT_EQ(standIns_.calls(), expected);

    standIns_.clearCalls();
    EXPECT_TRUE(manager_->installPackages({}));
    EXPECT_TRUE(manager_->removePackages({}));
    EXPECT_TRUE(standIns_.calls().empty());

    standIns_.add("apt-get", "E: Unable to locate package\n", 100);
    EXPECT_FALSE(manager_->installPackages(packages));
}

TEST_F(PackageDebianStandIn, ToolKilledBySignalFails) {
    // $$ is the script's own shell, so the tool dies by signal with no exit status. The call is
    // still recorded, and a single entry shows that the manager does not retry.
    standIns_.addScript("apt-get", "kill -9 $$\n");
    EXPECT_FALSE(manager_->installPackages({QLPackageLinux("hello")}));
    EXPECT_EQ(standIns_.calls().size(), 1u);
}

TEST_F(PackageDebianStandIn, QueryCommandLines) {
    // Only the first record may count: the second "Package:" line must not overwrite the name. The
    // version keeps its "-14", with release left empty.
    standIns_.add("apt-cache", "Package: libstdc++6\nVersion: 12.2.0-14\nArchitecture: amd64\nPackage: other\n");
    QLPackageLinux package;
    EXPECT_TRUE(manager_->getPackageWithName("libstdc++6", package));
    EXPECT_EQ(package, QLPackageLinux("libstdc++6", "12.2.0-14", "", "amd64"));

    standIns_.add("dpkg", "Package: libc6\nStatus: install ok installed\nVersion: 2.36-9\n\n");
    // Asked for version 9.9 while dpkg reports 2.36-9: the answer is still true, as the version
    // plays no part in it.
    EXPECT_TRUE(manager_->isPackageInstalled(QLPackageLinux("libc6", "9.9")));

    standIns_.add("dpkg", "libc6:amd64: /bin/sh\n");
    EXPECT_TRUE(manager_->getPackageContainingFile("/bin/sh", package));

    standIns_.add("apt-cache", "libc6-dbg - GNU C Library: detached debugging symbols\n");
    bool installed = false, available = false;
    // The result is left unchecked because only the command lines matter here; the search is the
    // last call compared, and whatever the method runs after it is cut off below.
    manager_->getDebugPackageForPackage(QLPackageLinux("libc6"), package, installed, available);

    const std::vector<Call> expected{{"apt-cache", "show", "^libstdc\\+\\+6$", "--no-all-versions"},
                                     {"dpkg", "-s", "libc6"},
                                     {"dpkg", "-S", "--", "/bin/sh"},
                                     {"apt-cache", "show", "^libc6$", "--no-all-versions"},
                                     {"apt-cache", "search", "^libc6-(dbgsym|dbg)$"}};
    const auto calls = standIns_.calls();
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(std::vector<Call>(calls.begin(), calls.begin() + expected.size()), expected);
}

// Only a line that names the path answers: never a diversion line, nor a
// line about another file.
TEST_F(PackageDebianStandIn, OwnerComesFromTheLineThatNamesThePath) {
    // "/bin/sh.distrib" contains "/bin/sh" without ending in it, so a plain substring search would
    // give a wrong owner; "coreutils, dash" names two owners and therefore no single one.
    struct Case {
        const char* output;
        bool found;
    };
    const Case cases[] = {
        {"coreutils: /bin/sh\ndiversion by dash from: /bin/sh\ndiversion by dash to: /bin/sh.distrib\n", true},
        {"diversion by dash from: /bin/sh\ndiversion by dash to: /bin/sh.distrib\ncoreutils:amd64: /bin/sh\n", true},
        {"diversion by dash from: /bin/sh\ndiversion by dash to: /bin/sh.distrib\n", false},
        {"coreutils: /bin/sh.distrib\n", false},
        {"coreutils, dash: /bin/sh\n", false},
    };
    // apt-cache knows coreutils in every case, so a false result can only come from the way dpkg's
    // lines are read.
    standIns_.add("apt-cache", "Package: coreutils\nVersion: 9.1-1\nArchitecture: amd64\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        standIns_.add("dpkg", c.output);
        QLPackageLinux package;
        EXPECT_EQ(manager_->getPackageContainingFile("/bin/sh", package), c.found);
        EXPECT_EQ(package.name, c.found ? "coreutils" : "");
    }
}

TEST_F(PackageDebianStandIn, DebugPackageChoice) {
    // A -dbgsym name wins in either order, otherwise the first match is kept. A line without " - "
    // between name and description is ignored, so the fourth row falls back to libx-dbg.
    struct Case {
        const char* searchOutput;
        const char* expected;
    };
    const Case cases[] = {
        {"libx-dbg - symbols\nlibx-dbgsym - debug symbols\n", "libx-dbgsym"},
        {"libx-dbgsym - debug symbols\nlibx-dbg - symbols\n", "libx-dbgsym"},
        {"libx-dbg - first\nlibx2-dbg - second\n", "libx-dbg"},
        {"no separator here -dbgsym\nlibx-dbg - symbols\n", "libx-dbg"},
        {"", ""},
    };
    // The package is installed in 1.2-3; the debug package is not installed
    // but available.
    standIns_.addScript("dpkg",
                        "if [ \"$2\" = libx ]; then printf 'Package: libx\\nStatus: install ok "
                        "installed\\nVersion: 1.2-3\\n\\n'; fi\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.searchOutput);
        // The same text answers both the search and the later show, and the tool succeeds each
        // time, so any package chosen counts as available.
        standIns_.add("apt-cache", c.searchOutput);
        standIns_.clearCalls();
        QLPackageLinux debugPackage("stale");
        bool installed = true, available = true;
        const bool found = manager_->getDebugPackageForPackage(QLPackageLinux("libx", "9.9-candidate"), debugPackage,
                                                               installed, available);
        EXPECT_EQ(found, *c.expected != '\0');
        // The dpkg script prints a record for libx alone, so asking about the debug package gets
        // empty output, which means not installed.
        EXPECT_FALSE(installed);
        EXPECT_EQ(available, found);
        EXPECT_EQ(debugPackage.name, c.expected);
        if (found) {
            // Asked for the installed build, not the caller's version.
            EXPECT_EQ(debugPackage.version, "1.2-3");
            const auto calls = standIns_.calls();
            ASSERT_FALSE(calls.empty());
            // The availability query must be the last call and carry the version dpkg reported,
            // 1.2-3, rather than 9.9-candidate.
            EXPECT_EQ(calls.back(), (Call{"apt-cache", "show", std::string(c.expected) + "=1.2-3"}));
        }
    }
}

TEST_F(PackageDebianStandIn, OnlyInstalledStatusCounts) {
    struct Case {
        const char* output;
        bool installed;
    };
    const Case cases[] = {
        {"Package: p\nStatus: install ok installed\n", true},
        {"Package: p\nStatus: deinstall ok config-files\n", false},
        {"Package: p\nStatus: install reinstreq half-installed\n", false},
        {"Package: p\nStatus: purge ok not-installed\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        standIns_.add("dpkg", c.output);
        EXPECT_EQ(manager_->isPackageInstalled(QLPackageLinux("p")), c.installed);
    }
}

// QL_DEBUG_PACKAGE_MANAGER_LINUX, present at load with any value, makes a
// query print its command between rules, echo its tool's output tagged and
// log its outcome; without it the query is silent. Read at load: the probe
// runs as a fresh process.
TEST_F(PackageDebianStandIn, DebugSwitchShowsQueries) {
    standIns_.add("dpkg", "Package: bash\nStatus: install ok installed\n");
    const std::string rule(80, '-');
    const std::string banner = rule + "\n" + tool("dpkg") + " -s bash\n" + rule + "\n";
    const std::optional<std::string> values[] = {std::nullopt, "", "0", "1"};
    for (const auto& value : values) {
        SCOPED_TRACE(value ? "set to \"" + *value + "\"" : "unset");
        const auto r = qltest::runCommand({QL_PACKAGE_DEBUG_PROBE_PATH}, {{"QL_DEBUG_PACKAGE_MANAGER_LINUX", value}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("installed 1\n"), std::string::npos) << r.out;
        const bool on = value.has_value();
        EXPECT_NE(r.out.find(std::string("debug ") + (on ? "1" : "0") + "\n"), std::string::npos) << r.out;
        // Comparing the search result with the switch tests both directions: the text must be
        // there when the variable is set and absent when it is not.
        EXPECT_EQ(r.out.find(banner) != std::string::npos, on) << r.out;
        EXPECT_EQ(r.out.find("[dpkg] Package: bash\n[dpkg] Status: install ok installed\n") != std::string::npos, on)
            << r.out;
        EXPECT_EQ(r.out.find("log:DEBUG: isPackageInstalled: bash is installed") != std::string::npos, on) << r.out;
    }
}

TEST_F(PackageDebianStandIn, CacheRefreshRunsOncePerProcess) {
    // The refresh is once per process: the checks run in a fresh process.
    if (const char* callsFile = std::getenv(qltest::kChildCalls)) {
        // This branch runs in the child process. A second manager joins in because the refresh is
        // shared by all managers of a process, not kept per object.
        QLPackageManagerDebianLinux second;
        manager_->isPackageAvailable(QLPackageLinux("a"));
        second.isPackageAvailable(QLPackageLinux("b", "2.0"));
        manager_->isPackageAvailable(QLPackageLinux("c"));
        qltest::handCallsBack(standIns_, callsFile);
        return;
    }
    ASSERT_TRUE(qltest::runCurrentTestAlone(standIns_.dir() + "/calls"));
    // update and check come once, before the first query; the later queries of either manager go
    // straight to apt-cache.
    const std::vector<Call> expected{{"apt-get", "update"},
                                     {"apt-get", "check"},
                                     {"apt-cache", "show", "a"},
                                     {"apt-cache", "show", "b=2.0"},
                                     {"apt-cache", "show", "c"}};
    EXPECT_EQ(standIns_.calls(), expected);
}

TEST_F(PackageDebianStandIn, AvailabilityFollowsExitStatus) {
    // The checks run in a child so that the once-per-process refresh they trigger leaves this
    // process untouched. The exit status carries both answers: 0 only if the package was first
    // unavailable and then available, so the earlier answer must not be remembered.
    const int status = qltest::runInChild([this] {
        standIns_.add("apt-cache", "", 100);
        const bool missing = manager_->isPackageAvailable(QLPackageLinux("a"));
        standIns_.add("apt-cache", "Package: a\n", 0);
        const bool present = manager_->isPackageAvailable(QLPackageLinux("a"));
        return !missing && present ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(PackageDebianStandIn, ShellMetacharactersAreRefused) {
    qltest::TempDir dir;
    const std::string marker = dir.path() + "/ran";
    const std::vector<std::string> names{"a;touch " + marker,
                                         "$(touch " + marker + ")",
                                         "a b",
                                         "-rf",
                                         "`touch " + marker + "`",
                                         "a|b",
                                         "a'b",
                                         "a\nb",
                                         "a>" + marker,
                                         ""};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        QLPackageLinux package;
        bool installed = true, available = true;
        EXPECT_FALSE(manager_->isPackageInstalled(QLPackageLinux(name)));
        EXPECT_FALSE(manager_->getPackageWithName(name, package));
        EXPECT_FALSE(manager_->getDebugPackageForPackage(QLPackageLinux(name), package, installed, available));
        EXPECT_FALSE(installed || available);
        // One bad name refuses the whole list: "ok" must not be installed on its own first.
        EXPECT_FALSE(manager_->installPackages({QLPackageLinux("ok"), QLPackageLinux(name)}));
        EXPECT_FALSE(manager_->removePackages({QLPackageLinux(name)}));
        // An empty name is refused, but an empty version just means none was given, so it is left
        // out here.
        if (!name.empty()) {
            EXPECT_FALSE(manager_->installPackages({QLPackageLinux("ok", name)}));
        }
    }
    // The refusal has to happen before a tool is started, for queries and changes alike.
    EXPECT_TRUE(standIns_.calls().empty());
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}
