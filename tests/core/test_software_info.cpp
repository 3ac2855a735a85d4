// The software description: its archive form, the process-wide instance, and
// distribution detection against whole fixture /etc directories, each on a
// tmpfs in a mount namespace of a forked child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveDocuments.h"
#include "Capabilities.h"
#include "Commands.h"
#include "QLCore/QLSoftwareInfoLinux.h"
#include "Text.h"

using namespace Quellora;

namespace {

// Maps a file name below /etc to the whole content of that file.
typedef std::map<std::string, std::string> Files;

// ran stays false unless the child delivered a complete two-line report, which keeps a failed
// child apart from an empty result.
struct Detected {
    bool ran = false;
    std::string name;
    std::string tests;  // the tests that hold, in a fixed order
};

// Joins the names of the tests that hold with single spaces, in table order. A CentOS 6 system
// gives "rhel rhel6", and a system that matches none gives an empty string.
std::string heldTests(const QLSoftwareInfoLinux& info) {
    std::string held;
    const std::pair<const char*, bool> tests[] = {
        {"android", info.isAndroid()},   {"ubuntu", info.isUbuntu()}, {"sles", info.isSLES()},
        {"opensuse", info.isOpenSUSE()}, {"rhel", info.isRHEL()},     {"rhel6", info.isRHEL6()},
        {"mandrake", info.isMandrake()}, {"fedora", info.isFedora()}, {"debian", info.isDebian()}};
    for (const auto& test : tests)
        if (test.second) held += std::string(held.empty() ? "" : " ") + test.first;
    return held;
}

// Builds a software description in a forked child whose /etc is a fresh
// tmpfs holding only `files` (names relative to /etc). The child does not
// exec, so it needs nothing of the real /etc.
Detected detectWith(const Files& files) {
    Detected result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        // The mounts below stay in the child's own namespace and vanish with it, which is why this
        // runs in a fork and not in the test process.
        if (::unshare(CLONE_NEWNS) != 0) ::_exit(3);
        // Mounts can be shared between namespaces. Without making them private first, the tmpfs
        // could also appear over the real /etc outside the child.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(4);
        if (::mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") != 0) ::_exit(5);
        for (const auto& file : files) {
            // The stream closes at the end of each round, so every file is complete before the
            // description is built. No directories are created, so the names must be plain file
            // names.
            std::ofstream out("/etc/" + file.first);
            out << file.second;
            if (!out) ::_exit(6);
        }
        const QLSoftwareInfoLinux info;
        // The report has two lines even when no test holds; the second is then empty. Rows that
        // expect no tests rely on that empty line being counted.
        const std::string report = info.operatingSystemName() + "\n" + heldTests(info) + "\n";
        const bool written = ::write(pipeFds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        ::_exit(written ? 0 : 7);
    }
    ::close(pipeFds[1]);
    // The parent's copy of the write end is closed before reading. While it stayed open, read
    // would wait for more data even after the child had ended.
    std::string report;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child's exit codes 3 to 7 name the step that failed. The message prints the raw wait
    // status, in which the exit code sits in the upper byte: a failed tmpfs mount, code 5, appears
    // as 1280.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    const auto lines = qltest::lines(report);
    if (lines.size() == 2) {
        result.ran = true;
        result.name = lines[0];
        result.tests = lines[1];
    }
    return result;
}

// Describes an untouched description: all six texts read "Unknown" and both property maps are
// empty. The accessors return references, so their addresses can be collected and checked in one
// loop.
void expectEmptyUnknown(const QLSoftwareInfo& info) {
    for (const std::string* text :
         {&info.operatingSystemName(), &info.operatingSystemVersion(), &info.operatingSystemBuild(),
          &info.applicationName(), &info.applicationVersion(), &info.applicationBuild()})
        EXPECT_EQ(*text, "Unknown");
    EXPECT_TRUE(info.operatingSystemProperties().isEmpty());
    EXPECT_TRUE(info.applicationProperties().isEmpty());
}

}  // namespace

TEST(SoftwareInfo, DistributionDetection) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    // The rows fix the order of the sources. An lsb-release file with an identifier wins over
    // everything else, and without an identifier it is passed over, even if it has a release and a
    // codename. Then the release files are tried in table order, Debian before Red Hat, and with
    // none of them the name is "Unknown Distribution".
    const struct {
        const char* what;
        Files files;
        // From lsb-release the name is built from identifier, release and codename: Ubuntu, 10.04
        // and lucid give "Ubuntu 10.04 (lucid)", and absent parts are left out. From a release
        // file it is the text itself. The Debian file gains the prefix "Debian " for 6.0.4 and
        // squeeze/sid, but not for the bare word bookworm.
        const char* name;
        // The tests follow the beginning of the resulting name, not the file it came from. So a
        // quoted "Ubuntu" and a bare bookworm match nothing, while CentOS release 6.2 counts as
        // both rhel and rhel6, and release 5.8 as rhel only.
        const char* tests;
    } cases[] = {
        {"lsb-release with blanks around =",
         {{"lsb-release",
           "DISTRIB_ID = Ubuntu\nDISTRIB_RELEASE=10.04\nDISTRIB_CODENAME= lucid \n"
           "DISTRIB_DESCRIPTION=\"Ubuntu 10.04 LTS\"\n"}},
         "Ubuntu 10.04 (lucid)",
         "ubuntu"},
        {"lsb-release values keep their quotes; a later line replaces",
         {{"lsb-release", "DISTRIB_ID=Debian\nno equals sign\nDISTRIB_ID=\"Ubuntu\"\n"}},
         "\"Ubuntu\"",
         ""},
        {"lsb-release wins over release files",
         {{"lsb-release", "DISTRIB_ID=Ubuntu\n"}, {"debian_version", "squeeze/sid\n"}},
         "Ubuntu",
         "ubuntu"},
        {"lsb-release without an identifier gives way to the table",
         {{"lsb-release", "DISTRIB_RELEASE=14\nDISTRIB_CODENAME=Laughlin\n"},
          {"fedora-release", "Fedora release 14 (Laughlin)\n"}},
         "Fedora release 14 (Laughlin)",
         "fedora"},
        {"Debian version number", {{"debian_version", "6.0.4\n"}}, "Debian 6.0.4", "debian"},
        {"Debian testing", {{"debian_version", "squeeze/sid\n"}}, "Debian squeeze/sid", "debian"},
        {"Debian bare codename", {{"debian_version", "bookworm\n"}}, "bookworm", ""},
        {"table order: Debian before Red Hat",
         {{"debian_version", "7.1\n"}, {"redhat-release", "CentOS release 6.2 (Final)\n"}},
         "Debian 7.1",
         "debian"},
        {"CentOS 6", {{"redhat-release", "CentOS release 6.2 (Final)\n"}}, "CentOS release 6.2 (Final)", "rhel rhel6"},
        {"Red Hat Enterprise Linux 5",
         {{"redhat-release", "Red Hat Enterprise Linux Server release 5.8 (Tikanga)\n"}},
         "Red Hat Enterprise Linux Server release 5.8 (Tikanga)",
         "rhel"},
        {"SuSE-release: first line only",
         {{"SuSE-release", "SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 1\n"}},
         "SUSE Linux Enterprise Server 11 (x86_64)",
         "sles"},
        {"openSUSE",
         {{"SuSE-release", "openSUSE 11.4 (x86_64)\nVERSION = 11.4\n"}},
         "openSUSE 11.4 (x86_64)",
         "opensuse"},
        {"SuSE-release whose first line is empty", {{"SuSE-release", "\nopenSUSE 12.1\n"}}, "SUSE Linux", ""},
        {"the tests look at the beginning only",
         {{"redhat-release", "Not openSUSE nor Fedora\n"}},
         "Not openSUSE nor Fedora",
         ""},
        {"Mandriva",
         {{"mandriva-release", "Mandriva Linux release 2010.0 (Official)\n"}},
         "Mandriva Linux release 2010.0 (Official)",
         "mandrake"},
        {"Angstrom: first line only",
         {{"angstrom-version", "Angstrom v2012.12\nBuilt from branch\n"}},
         "Angstrom v2012.12",
         ""},
        {"several lines joined, empty lines skipped",
         {{"gentoo-release", "\nGentoo Base System\n\n   release 2.1  \n\n \n"}},
         "Gentoo Base System; release 2.1",
         ""},
        {"only empty lines give the row's name", {{"arch-release", "\n  \n"}}, "Arch Linux", ""},
        {"empty file gives the row's name", {{"knoppix_version", ""}}, "Knoppix]", ""},
        {"nothing to go by", {{"hostname", "vm\n"}}, "Unknown Distribution", ""},
    };
    for (const auto& c : cases) {
        const Detected d = detectWith(c.files);
        // Stops at a child that failed, since comparing its empty strings would only hide the real
        // cause.
        ASSERT_TRUE(d.ran) << c.what;
        EXPECT_EQ(d.name, c.name) << c.what;
        EXPECT_EQ(d.tests, c.tests) << c.what;
    }
}

TEST(SoftwareInfo, KernelFromUname) {
    const QLSoftwareInfoLinux info;
    // Runs uname with one option and removes the final newline, which the stored values do not
    // have.
    const auto out = [](const char* option) {
        std::string text = qltest::runCommand({"uname", option}).out;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    };
    EXPECT_EQ(info.operatingSystemVersion(), out("-r"));
    // The build joins kernel version and machine: "#1 SMP" on x86_64 would give "#1 SMP (x86_64)".
    EXPECT_EQ(info.operatingSystemBuild(), out("-v") + " (" + out("-m") + ")");
    EXPECT_EQ(info.applicationName(), "Unknown");
}

TEST(SoftwareInfo, CurrentIsOneLinuxDescriptionForAllThreads) {
    // Sized in advance, so each thread writes its own element without a lock and the vector never
    // moves.
    std::vector<const QLSoftwareInfo*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = QLSoftwareInfo::currentSoftwareInfo().get(); });
    // All threads must have finished before their elements are read.
    for (auto& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (const QLSoftwareInfo* info : seen) EXPECT_EQ(info, seen[0]);
    // The pointer has the base type, so the cast checks that the shared instance really is the
    // Linux description.
    EXPECT_NE(dynamic_cast<const QLSoftwareInfoLinux*>(seen[0]), nullptr);
}

TEST(SoftwareInfo, ArchiveFormAndReadBack) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    const QLSoftwareInfo fresh;
    expectEmptyUnknown(fresh);
    std::string document =
        qltest::WriteDocument([&](QLArchiver& out) { out.encodeObjectForKey(&fresh, "SoftwareInfo"); });
    ASSERT_TRUE(qltest::WellFormed(document));
    QLSoftwareInfo read;
    // Gives the target a value that differs from the archive, to show that decoding overwrites
    // what was there.
    read.setApplicationName("stale");
    qltest::ReadDocument(document, [&](QLUnarchiver& in) {
        // Passing the object's own address decodes into the existing object. The shared pointer
        // further down is instead set by decoding.
        in.decodeObjectForKey("SoftwareInfo", static_cast<QLUnarchivable*>(&read));
    });
    expectEmptyUnknown(read);

    QLSoftwareInfoLinux local;
    local.setApplicationName("profiler");
    local.setApplicationVersion("2.1");
    // Contains characters that XML must escape, so it shows that they survive both the XPath query
    // and reading back.
    local.setApplicationBuild("b7 <&>");
    QLPropertyMap properties;
    // The value comes first and the key second: this stores "yes" under "Replaced".
    properties.setStringForKey("yes", "Replaced");
    // Present only so that the next call can show that setting the properties replaces the whole
    // map and does not merge.
    local.applicationProperties().setStringForKey("gone", "Old");
    local.setApplicationProperties(properties);
    EXPECT_FALSE(local.applicationProperties().hasValueForKey("Old"));
    // The accessor gives access to the description's own map, so this entry must appear in the
    // archive too.
    local.operatingSystemProperties().setStringForKey("true", "IsVirtualMachine");
    document = qltest::WriteDocument([&](QLArchiver& out) { out.encodeObjectForKey(&local, "SoftwareInfo"); });
    ASSERT_TRUE(qltest::WellFormed(document));
    EXPECT_EQ(qltest::XPathString(document, "/Root/SoftwareInfo/OperatingSystemInfo/Name"),
              local.operatingSystemName());
    EXPECT_EQ(qltest::XPathString(document, "/Root/SoftwareInfo/ApplicationInfo/Build"), "b7 <&>");
    boost::shared_ptr<QLSoftwareInfo> back;
    qltest::ReadDocument(document, [&](QLUnarchiver& in) { in.decodeObjectForKey("SoftwareInfo", back); });
    ASSERT_TRUE(back);
    // The system values depend on the host, so they are compared with the object that was archived
    // and not with fixed texts.
    EXPECT_EQ(back->operatingSystemName(), local.operatingSystemName());
    EXPECT_EQ(back->operatingSystemVersion(), local.operatingSystemVersion());
    EXPECT_EQ(back->operatingSystemBuild(), local.operatingSystemBuild());
    EXPECT_TRUE(back->operatingSystemProperties() == local.operatingSystemProperties());
    EXPECT_EQ(back->applicationName(), "profiler");
    EXPECT_EQ(back->applicationVersion(), "2.1");
    EXPECT_EQ(back->applicationBuild(), "b7 <&>");
    EXPECT_TRUE(back->applicationProperties() == properties);
}
