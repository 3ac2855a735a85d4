// SUSE family package manager: stand-in zypper and rpm for the command
// lines, the search table, the repository listings and the refresh rule.
#include <gtest/gtest.h>

#include "QLCore/QLPackageManagerSUSELinux.h"
#include "QLTestSupport.h"
#include "test_package_standins.h"

using namespace Quellora;
using qltest::Call;
using qltest::PackageStandIns;

namespace {

// The shape zypper's "search -s" table has.
const char kSearchTable[] =
    "Loading repository data...\n"
    "Reading installed packages...\n"
    "\n"
    "S | Name  | Type       | Version    | Arch   | Repository\n"
    "--+-------+------------+------------+--------+-----------\n"
    "  | hello | package    | 2.19-3.1   | x86_64 | repo-oss\n"
    "  | hello | srcpackage | 2.19-3.1   | noarch | repo-source\n"
    "v | hello | package    | 2.20-1.1-x | x86_64 | repo-update\n"
    "  | hello | package    | 2.21       | i586   | repo-oss\n";

// Builds the exact zypper search call. When `refresh` is true the --no-refresh option is left out,
// which lets zypper refresh its repositories first. It stands ahead of "search" because it is a
// global option, and the comparison depends on that order.
Call search(bool refresh, const std::string& name) {
    Call call{"zypper"};
    if (!refresh) call.push_back("--no-refresh");
    for (const char* a : {"--non-interactive", "-q", "search", "-s", "-u", "--match-exact"}) call.push_back(a);
    call.push_back(name);
    return call;
}

}  // namespace

// zypper answers searches, repository listings and changes, while rpm answers whether a package is
// installed. Both succeed silently until a test replaces them.
class PackageSUSEStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        standIns_.add("zypper");
        standIns_.add("rpm");
    }
    PackageStandIns standIns_;
};

TEST_F(PackageSUSEStandIn, SearchTableMatching) {
    struct Case {
        QLPackageLinux package;
        bool available;
    };
    // A row's version column is split into version and release, so "2.19-3.1" fits version 2.19
    // with release 3.1, and a part left empty in the request fits anything. Source package rows
    // count too: the noarch case can only match the srcpackage row. The row "2.21" has no release,
    // so asking for release 1 fails.
    const Case cases[] = {
        {QLPackageLinux("hello"), true},
        {QLPackageLinux("hello", "2.19", "3.1", "x86_64"), true},
        {QLPackageLinux("hello", "2.19", "3.1", "noarch"), true},
        {QLPackageLinux("hello", "2.19", "", ""), true},
        {QLPackageLinux("hello", "2.19", "3.2"), false},
        // The row with a status letter does not name the package in its first column.
        {QLPackageLinux("hello", "2.20"), false},
        {QLPackageLinux("hello", "2.21", "", "i586"), true},
        {QLPackageLinux("hello", "2.21", "1"), false},
        {QLPackageLinux("hell"), false},
    };
    standIns_.add("zypper", kSearchTable);
    QLPackageManagerSUSELinux manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package.name + " " + c.package.version + " " + c.package.release);
        EXPECT_EQ(manager.isPackageAvailable(c.package), c.available);
    }
    // Rows before the rule are never read as packages.
    standIns_.add("zypper", "hello | x | 1 | x86_64\n");
    EXPECT_FALSE(manager.isPackageAvailable(QLPackageLinux("hello")));
    // A failing search is not available whatever it printed.
    standIns_.add("zypper", kSearchTable, 104);
    // The same table with status 0 made "hello" available in the first case, so here the exit
    // status alone decides.
    EXPECT_FALSE(manager.isPackageAvailable(QLPackageLinux("hello")));
}

TEST_F(PackageSUSEStandIn, FirstSearchOfEachManagerRefreshes) {
    {
        // The refresh belongs to each manager object, not to the process as in the Red Hat
        // manager, so this test needs no fresh process. The search for "b" carries --no-refresh,
        // and the second manager's first search leaves it out again.
        QLPackageManagerSUSELinux first;
        first.isPackageAvailable(QLPackageLinux("a"));
        first.isPackageAvailable(QLPackageLinux("b"));
        QLPackageManagerSUSELinux second;
        second.isPackageAvailable(QLPackageLinux("c"));
    }
    EXPECT_EQ(standIns_.calls(), (std::vector<Call>{search(true, "a"), search(false, "b"), search(true, "c")}));
}

TEST_F(PackageSUSEStandIn, Repositories) {
    // A name is whatever follows "name=" in a line, even when other text stands before it, with
    // outer spaces removed: "name= Debug Repository " gives "Debug Repository" and "x name=tail"
    // gives "tail". Disabled repositories are listed as well.
    standIns_.add("zypper",
                  "[repo-oss]\nname=Main Repository (OSS)\nenabled=1\n\n[repo-debug]\n"
                  "name= Debug Repository \nenabled=0\nx name=tail\n");
    QLPackageManagerSUSELinux manager;
    // The old entry must be gone afterwards: the listing replaces the vector's contents and does
    // not append to them.
    std::vector<std::string> names{"stale"};
    EXPECT_TRUE(manager.getRepositoryNames(names));
    EXPECT_EQ(names, (std::vector<std::string>{"Main Repository (OSS)", "Debug Repository", "tail"}));

    // The Yes on the first Enabled line stands although a No follows, and the number of spaces
    // before the colon does not matter.
    standIns_.add("zypper", "Alias : repo-oss\nEnabled     : Yes\nEnabled : No\n");
    EXPECT_TRUE(manager.isRepositoryEnabled("Main Repository (OSS)"));
    standIns_.add("zypper", "Alias : repo-oss\nEnabled     : No\n");
    EXPECT_FALSE(manager.isRepositoryEnabled("repo-oss"));
    // The output says Yes, but a failing zypper has to answer false.
    standIns_.add("zypper", "Enabled : Yes\n", 6);
    EXPECT_FALSE(manager.isRepositoryEnabled("repo-oss"));

    // The repository name arrives as one argument with its spaces and parentheses intact, so it
    // needs no quoting.
    const std::vector<Call> expected{{"zypper", "lr", "-e", "-"},
                                     {"zypper", "lr", "Main Repository (OSS)"},
                                     {"zypper", "lr", "repo-oss"},
                                     {"zypper", "lr", "repo-oss"}};
    EXPECT_EQ(standIns_.calls(), expected);

    standIns_.clearCalls();
    // A leading dash would be read as an option, so such names are refused, as are control
    // characters and the empty name. Spaces are allowed here, as the repository name above shows,
    // but not in package names.
    for (const char* bad : {"-x", "--help", "a\nb", "a\tb", ""}) EXPECT_FALSE(manager.isRepositoryEnabled(bad)) << bad;
    EXPECT_TRUE(standIns_.calls().empty());
}

TEST_F(PackageSUSEStandIn, ChangesAndInstalledState) {
    QLPackageManagerSUSELinux manager;
    // zypper takes name=version-release, so bash becomes "bash=4.2-1.3" and its architecture is
    // dropped. As in rpmSpec, an empty version drops the release too, which leaves plain "zlib".
    const std::vector<QLPackageLinux> packages{QLPackageLinux("hello"), QLPackageLinux("glibc", "2.19"),
                                               QLPackageLinux("bash", "4.2", "1.3", "x86_64"),
                                               QLPackageLinux("zlib", "", "7", "x86_64")};
    EXPECT_TRUE(manager.installPackages(packages));
    EXPECT_TRUE(manager.removePackages(packages));
    // Succeeds without starting zypper: the expected calls below hold a single install.
    EXPECT_TRUE(manager.installPackages({}));
    // The installed query goes to rpm in rpm's own form, "bash-4.2-1.3.x86_64", with the
    // architecture. With --quiet there is nothing to read, so the exit status is the whole answer.
    EXPECT_TRUE(manager.isPackageInstalled(QLPackageLinux("bash", "4.2", "1.3", "x86_64")));
    standIns_.add("rpm", "", 1);
    EXPECT_FALSE(manager.isPackageInstalled(QLPackageLinux("bash")));
    const std::vector<Call> expected{
        {"zypper", "--non-interactive", "install", "hello", "glibc=2.19", "bash=4.2-1.3", "zlib"},
        {"zypper", "--non-interactive", "remove", "hello", "glibc=2.19", "bash=4.2-1.3", "zlib"},
        {"rpm", "-q", "--quiet", "bash-4.2-1.3.x86_64"},
        {"rpm", "-q", "--quiet", "bash"}};
    EXPECT_EQ(standIns_.calls(), expected);

    // A tool ended by a signal has no exit status and must still be reported as a failure.
    standIns_.addScript("zypper", "kill -9 $$\n");
    EXPECT_FALSE(manager.installPackages({QLPackageLinux("hello")}));
}

TEST_F(PackageSUSEStandIn, DebugInfoBySearchKeepsVersion) {
    // Installed: nothing. Available per the search table: hello-debuginfo 2.19-3.1.
    standIns_.add("rpm", "", 1);
    // Only a search whose last argument is hello-debuginfo gets a table. The search for
    // other-debuginfo also exits 0 but prints nothing, so that package counts as not available.
    // The "--" after printf is needed because the format itself begins with dashes.
    standIns_.addScript("zypper",
                        "case \"$*\" in\n"
                        "  *search*hello-debuginfo) printf -- '--+--\\n  | hello-debuginfo | package | "
                        "2.19-3.1 | x86_64 | repo-debug\\n';;\n"
                        "esac\nexit 0\n");
    QLPackageManagerSUSELinux manager;
    // The result is true although "other" has no debug package: a package without one is passed
    // over.
    EXPECT_TRUE(manager.installDebugInfoForPackages(
        {QLPackageLinux("hello", "2.19", "3.1", "x86_64"), QLPackageLinux("other", "1")}));
    const auto calls = standIns_.calls();
    ASSERT_FALSE(calls.empty());
    // The install can only follow the searches, so it is the last record. It names hello-debuginfo
    // alone and carries the version and release of the package asked about, joined in zypper's "="
    // form.
    EXPECT_EQ(calls.back(), (Call{"zypper", "--non-interactive", "install", "hello-debuginfo=2.19-3.1"}));
}

TEST_F(PackageSUSEStandIn, ShellMetacharactersAreRefused) {
    QLPackageManagerSUSELinux manager;
    // The bad text is used as the name, and for the install as the version behind a valid name.
    // The empty record at the end shows that neither zypper nor rpm was started for any of them.
    for (const char* bad : {"a;b", "$(id)", "a b", "-x", "`id`", "a|b", "a'b", "a\nb"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(manager.isPackageAvailable(QLPackageLinux(bad)));
        EXPECT_FALSE(manager.isPackageInstalled(QLPackageLinux(bad)));
        EXPECT_FALSE(manager.installPackages({QLPackageLinux("ok", bad)}));
        EXPECT_FALSE(manager.removePackages({QLPackageLinux(bad)}));
    }
    EXPECT_TRUE(standIns_.calls().empty());
}
