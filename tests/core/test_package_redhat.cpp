// Red Hat family package manager: the real rpm against a private database in
// a temporary HOME, and stand-in yum and debuginfo-install for the command
// lines, the cache refresh and the debug-info paths.
#include <gtest/gtest.h>

#include <cstdlib>

#include "QLCore/QLPackageManagerRedHatLinux.h"
#include "QLTestSupport.h"
#include "test_package_standins.h"

using namespace Quellora;
using qltest::Call;
using qltest::PackageStandIns;

namespace {

// Builds the argument vector a yum list query must have, where `what` is "installed" or
// "available" and `spec` is in the form rpmSpec gives. With --cacheonly yum answers from cached
// metadata, which is why a makecache call is expected ahead of the first query.
Call yumList(const char* what, const std::string& spec) {
    return {"yum",         "list", what, "-q", "--nogpgcheck", "--enablerepo=*-debuginfo", "--enablerepo=*debug",
            "--cacheonly", spec};
}

}  // namespace

class PackageRedHatStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        standIns_.add("yum");
        standIns_.add("rpm");
        standIns_.add("debuginfo-install");
    }
    PackageStandIns standIns_;
};

TEST_F(PackageRedHatStandIn, PackageArguments) {
    struct Case {
        QLPackageLinux package;
        const char* spec;
    };
    // A part counts only when every part before it is set. With an empty version the release and
    // architecture are dropped too, giving "glibc", and with an empty release the architecture
    // x86_64 is dropped, giving "glibc-2.17".
    const Case cases[] = {
        {QLPackageLinux("glibc"), "glibc"},
        {QLPackageLinux("glibc", "2.17"), "glibc-2.17"},
        {QLPackageLinux("glibc", "2.17", "317.el7"), "glibc-2.17-317.el7"},
        {QLPackageLinux("glibc", "2.17", "317.el7", "x86_64"), "glibc-2.17-317.el7.x86_64"},
        {QLPackageLinux("glibc", "", "317.el7", "x86_64"), "glibc"},
        {QLPackageLinux("glibc", "2.17", "", "x86_64"), "glibc-2.17"},
    };
    QLPackageManagerRedHatLinux manager;
    std::vector<QLPackageLinux> all;
    std::vector<Call> expected;
    Call install{"yum", "install", "-y", "--enablerepo=*-debuginfo", "--enablerepo=*debug"};
    Call remove{"yum", "remove", "-y"};
    // The expected calls grow with the list: one yum process takes all specs in list order, not
    // one process per package.
    for (const Case& c : cases) {
        EXPECT_EQ(QLPackageManagerRedHatLinux::rpmSpec(c.package), c.spec);
        all.push_back(c.package);
        install.push_back(c.spec);
        remove.push_back(c.spec);
    }
    EXPECT_TRUE(manager.installPackages(all));
    EXPECT_TRUE(manager.removePackages(all));
    EXPECT_EQ(standIns_.calls(), (std::vector<Call>{install, remove}));

    standIns_.clearCalls();
    // An empty list is a success that starts no tool, unlike installDebugInfoForPackages, which
    // runs its tool even without names.
    EXPECT_TRUE(manager.installPackages({}));
    EXPECT_TRUE(manager.removePackages({}));
    EXPECT_TRUE(standIns_.calls().empty());
}

TEST_F(PackageRedHatStandIn, QueriesAndRefreshOncePerProcess) {
    // The refresh is once per process: the queries run in a fresh process.
    if (const char* callsFile = std::getenv(qltest::kChildCalls)) {
        // Two managers show that the refresh is shared between objects: both query, yet one
        // makecache is expected. The answers are ignored because only the recorded calls matter
        // here.
        QLPackageManagerRedHatLinux first, second;
        first.isPackageInstalled(QLPackageLinux("glibc", "2.17", "317.el7", "x86_64"));
        second.isPackageAvailable(QLPackageLinux("glibc-debuginfo", "2.17"));
        first.isPackageAvailable(QLPackageLinux("bash"));
        // The copy's fixture records into its own temporary directory, so the records must be
        // written to the parent's file before this test ends.
        qltest::handCallsBack(standIns_, callsFile);
        // Returning here keeps the copy from reaching runCurrentTestAlone and starting further
        // copies without end.
        return;
    }
    // The file passed on is this process's own record file, so afterwards standIns_.calls() reads
    // the copy's calls as if they had been made here.
    ASSERT_TRUE(qltest::runCurrentTestAlone(standIns_.dir() + "/calls"));
    // The refresh comes first, even before the "installed" query, and is not repeated for the
    // second manager or the later queries.
    const std::vector<Call> expected{{"yum", "makecache", "-q"},
                                     yumList("installed", "glibc-2.17-317.el7.x86_64"),
                                     yumList("available", "glibc-debuginfo-2.17"),
                                     yumList("available", "bash")};
    EXPECT_EQ(standIns_.calls(), expected);
}

TEST_F(PackageRedHatStandIn, DebugInfoWithTool) {
    QLPackageManagerRedHatLinux manager;
    // debuginfo-install gets bare names: version, release and architecture are dropped, so the
    // first package is passed as "glibc" and not as "glibc-2.17-317.el7.x86_64".
    EXPECT_TRUE(manager.installDebugInfoForPackages(
        {QLPackageLinux("glibc", "2.17", "317.el7", "x86_64"), QLPackageLinux("bash")}));
    // An empty list still runs the tool.
    EXPECT_TRUE(manager.installDebugInfoForPackages({}));
    const std::vector<Call> expected{
        {"debuginfo-install", "-t", "-y", "--enablerepo=*-debuginfo", "--enablerepo=*debug", "glibc", "bash"},
        {"debuginfo-install", "-t", "-y", "--enablerepo=*-debuginfo", "--enablerepo=*debug"}};
    EXPECT_EQ(standIns_.calls(), expected);
    // Adding the tool again replaces its script with one that exits 1, and that status has to come
    // back as false.
    standIns_.add("debuginfo-install", "", 1);
    EXPECT_FALSE(manager.installDebugInfoForPackages({QLPackageLinux("bash")}));
}

TEST_F(PackageRedHatStandIn, DebugInfoBySearchWithoutTool) {
    ::unlink((standIns_.dir() + "/debuginfo-install").c_str());
    ASSERT_EQ(::access("/usr/bin/debuginfo-install", X_OK), -1) << "a real debuginfo-install is on PATH";
    // Installed: only bash-debuginfo. Available: glibc-debuginfo and bash-debuginfo.
    standIns_.addScript("yum",
                        "spec=\"${@: -1}\"\n"
                        "case \"$1 $2 $spec\" in\n"
                        "  'list installed bash-debuginfo'*) exit 0;;\n"
                        "  'list available glibc-debuginfo'*|'list available bash-debuginfo'*) exit 0;;\n"
                        "  list*) exit 1;;\n"
                        "esac\nexit 0\n");
    const int status = qltest::runInChild([] {
        QLPackageManagerRedHatLinux manager;
        // The script matches the start of the spec, so "glibc-debuginfo-2.17-317.el7.x86_64" is
        // available but not installed and must be installed. bash-debuginfo is already installed
        // and is skipped. zlib-debuginfo is in neither list and is skipped as well, without making
        // the call fail.
        const bool ok = manager.installDebugInfoForPackages({QLPackageLinux("glibc", "2.17", "317.el7", "x86_64"),
                                                             QLPackageLinux("bash", "4.2"), QLPackageLinux("zlib")});
        QLPackageLinux debugPackage;
        bool installed = false, available = false;
        // Both flags start false, so true can only come from the call. The answer is the package's
        // name with "-debuginfo" added and its version 4.2 kept.
        const bool found =
            manager.getDebugPackageForPackage(QLPackageLinux("bash", "4.2"), debugPackage, installed, available);
        // A failed expectation inside the child would not count in the parent, so the outcome
        // travels back as the exit status.
        return ok && found && installed && available && debugPackage == QLPackageLinux("bash-debuginfo", "4.2") ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    const auto calls = standIns_.calls();
    ASSERT_FALSE(calls.empty());
    // The debug package is asked for with the same version, release and architecture as the
    // package it describes, so that its symbols fit the installed binaries.
    const Call install{"yum",
                       "install",
                       "-y",
                       "--enablerepo=*-debuginfo",
                       "--enablerepo=*debug",
                       "glibc-debuginfo-2.17-317.el7.x86_64"};
    int installs = 0;
    // Queries and a possible refresh are recorded too, so only install calls are compared. The
    // size check guards call[1], since a record may hold just the tool's name.
    for (const Call& call : calls)
        if (call.size() > 1 && call[1] == "install") {
            ++installs;
            EXPECT_EQ(call, install);
        }
    EXPECT_EQ(installs, 1);
}

TEST_F(PackageRedHatStandIn, ToolFailuresAndRefusals) {
    QLPackageManagerRedHatLinux manager;
    // The script records its call and then kills itself, so yum ends by a signal and has no exit
    // status. That must count as a failure just like the plain status 1 below.
    standIns_.addScript("yum", "kill -9 $$\n");
    EXPECT_FALSE(manager.installPackages({QLPackageLinux("bash")}));
    standIns_.add("yum", "", 1);
    EXPECT_FALSE(manager.removePackages({QLPackageLinux("bash")}));
    // The record is emptied after the two calls above, so the final check covers the refused
    // requests alone.
    standIns_.clearCalls();
    // Each text is tried in every field in turn. The fields before it hold valid values, because
    // rpmSpec drops whatever follows an empty part and the bad text would then not reach the
    // command line.
    for (const char* bad : {"a;b", "$(id)", "a b", "-x", "`id`", "a|b", "a'b", "a\nb", "a>b"}) {
        SCOPED_TRACE(bad);
        QLPackageLinux package;
        EXPECT_FALSE(manager.installPackages({QLPackageLinux(bad)}));
        EXPECT_FALSE(manager.installPackages({QLPackageLinux("ok", bad)}));
        EXPECT_FALSE(manager.installPackages({QLPackageLinux("ok", "1", bad)}));
        EXPECT_FALSE(manager.installPackages({QLPackageLinux("ok", "1", "2", bad)}));
        EXPECT_FALSE(manager.removePackages({QLPackageLinux(bad)}));
        EXPECT_FALSE(manager.installDebugInfoForPackages({QLPackageLinux(bad)}));
        EXPECT_FALSE(manager.getPackageWithName(bad, package));
    }
    // A '-' inside a version would change how the argument splits.
    EXPECT_FALSE(manager.installPackages({QLPackageLinux("ok", "1-2")}));
    // Refusal has to come before any process starts: neither yum, rpm nor debuginfo-install may
    // have left a record.
    EXPECT_TRUE(standIns_.calls().empty());
}

// The real rpm, with HOME pointing at a temporary directory whose .rpmmacros
// moves the database there.
class PackageRedHatRealRpm : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp before oldHome_ is filled, but TearDown still runs; the empty
        // oldHome_ tells it that there is nothing to put back.
        if (::access("/usr/bin/rpm", X_OK) != 0 || ::access("/usr/bin/rpmbuild", X_OK) != 0)
            GTEST_SKIP() << "rpm or rpmbuild missing (scripts/install-deps.sh installs them)";
        const char* home = std::getenv("HOME");
        oldHome_ = home ? home : "";
        home_ = dir_.path();
        // The space in the name checks that the path reaches rpm as one argument.
        owned_ = home_ + "/owned file";
        // _topdir moves the build tree as well, so the finished package lands under top/RPMS,
        // where the install command below looks for it.
        qltest::writeFile(home_ + "/.rpmmacros", "%_dbpath " + home_ + "/db\n%_topdir " + home_ + "/top\n");
        // The %install step creates the file in the build root under the same absolute path as
        // owned_, which makes the package the owner of that path.
        qltest::writeFile(home_ + "/ql-fixture.rpmbuild",
                          "Name: ql-fixture\nVersion: 2.19\nRelease: 3.1\nSummary: f\nLicense: none\n"
                          "BuildArch: noarch\n%description\nf\n%install\nmkdir -p %{buildroot}" +
                              home_ + "\necho x > '%{buildroot}" + owned_ + "'\n%files\n\"" + owned_ + "\"\n");
        // The package is later installed with --justdb, which fills the database but puts no files
        // on disk, so the owned file is written here.
        qltest::writeFile(owned_, "x");
        ::setenv("HOME", home_.c_str(), 1);
        // HOME must already be changed, since rpm finds .rpmmacros through it. --nodeps is needed
        // because the new database holds no other package that could meet a dependency, and the &&
        // chain makes a failing step show in the status.
        const auto built = qltest::runShellPipeline(
            "cd '" + home_ +
            "' && rpm --initdb && rpmbuild -bb --quiet ql-fixture.rpmbuild >/dev/null 2>&1 && "
            "rpm -i --justdb --nodeps top/RPMS/noarch/ql-fixture-2.19-3.1.noarch.rpm 2>/dev/null");
        ASSERT_EQ(built.status, 0) << built.err;
        // Finding the database directory here proves that rpm followed the private _dbpath.
        ASSERT_EQ(::access((home_ + "/db").c_str(), F_OK), 0);
    }
    void TearDown() override {
        if (!oldHome_.empty()) ::setenv("HOME", oldHome_.c_str(), 1);
    }
    qltest::TempDir dir_;
    std::string oldHome_, home_, owned_;
};

TEST_F(PackageRedHatRealRpm, DescribesPackagesAndOwners) {
    QLPackageManagerRedHatLinux manager;
    // The starting value shows that a successful look-up replaces the whole package.
    QLPackageLinux package("stale");
    EXPECT_TRUE(manager.getPackageWithName("ql-fixture", package));
    EXPECT_EQ(package, QLPackageLinux("ql-fixture", "2.19", "3.1", "noarch"));

    EXPECT_FALSE(manager.getPackageWithName("ql-no-such-package", package));
    // A failed look-up resets the package to empty, so the fixture found just before must not
    // remain in it.
    EXPECT_EQ(package, QLPackageLinux());

    // The owner's full text goes back into the name query.
    EXPECT_TRUE(manager.getPackageContainingFile(owned_, package));
    EXPECT_EQ(package, QLPackageLinux("ql-fixture", "2.19", "3.1", "noarch"));

    // An existing file without an owner and a path that does not exist are different errors for
    // rpm, but both have to answer false.
    qltest::writeFile(home_ + "/unowned", "x");
    EXPECT_FALSE(manager.getPackageContainingFile(home_ + "/unowned", package));
    EXPECT_EQ(package, QLPackageLinux());
    EXPECT_FALSE(manager.getPackageContainingFile(home_ + "/missing", package));
}
