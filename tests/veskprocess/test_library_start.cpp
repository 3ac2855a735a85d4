// What a program pays at start for loading the libraries: the XML library,
// and the Unicode libraries it links, come only when a document is first
// read or written, and no outside regular-expression library comes at all.
// And the library starts however the launcher names it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "Commands.h"
#include "PreloadedProgram.h"

namespace {

const char* const NotAtStart[] = {"libxml2.so", "libicuuc.so", "libicui18n.so", "libicudata.so", "libboost_regex.so"};

TEST(LibraryStart, NeededLibrariesHoldNoXmlRegexOrUnicodeLibrary) {
    const qltest::CommandResult r = qltest::runCommand({"ldd", QL_VESK_LIBRARY_PATH});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("libQLCore.so"), std::string::npos) << r.out;
    ASSERT_NE(r.out.find("libQLProfile.so"), std::string::npos) << r.out;
    for (const char* name : NotAtStart) EXPECT_EQ(r.out.find(name), std::string::npos) << name << " in\n" << r.out;
}

TEST(LibraryStart, PreloadedProgramLoadsNoneOfThem) {
    const std::string prefix = qltest::preloadPrefix();
    const std::string preload = prefix.empty() ? QL_VESK_LIBRARY_PATH : prefix + ":" + QL_VESK_LIBRARY_PATH;
    // The loader names every object it loads, at start or through dlopen.
    const qltest::CommandResult r = qltest::runCommand(
        {"/bin/true"}, {{"LD_PRELOAD", preload}, {"LD_DEBUG", "files"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.err.find("file=libQLCore.so"), std::string::npos) << r.err;
    for (const char* name : NotAtStart)
        EXPECT_EQ(r.err.find(std::string("file=") + name), std::string::npos) << name << " loaded:\n" << r.err;
}

// Through a symbolic link in a directory of its own, the library finds the
// libraries it needs in the installed library directory: here the build's
// copy, put there in a private mount namespace (over a tmpfs on the nearest
// directory that exists when the installed one does not).
TEST(LibraryStart, PreloadedThroughALinkInAnotherDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "private mount namespaces need root";
    if (qltest::findOnPath("unshare").empty()) GTEST_SKIP() << "unshare is not installed";
    const std::string script =
        "set -e\n"
        "mount -t tmpfs tmpfs /dev/shm\n"
        "dir=$QL_INSTALLED\n"
        "if [ -d \"$dir\" ]; then\n"
        "  mount -t overlay overlay -o lowerdir=\"$QL_BUILT:$dir\" \"$dir\" ||\n"
        "    { echo 'skip: cannot lay the build over the installed library directory'; exit 0; }\n"
        "else\n"
        "  top=$dir\n"
        "  while [ ! -d \"$(dirname \"$top\")\" ]; do top=$(dirname \"$top\"); done\n"
        "  [ \"$(dirname \"$top\")\" != / ] || { echo 'skip: the installed library directory is not below one that "
        "exists'; exit 0; }\n"
        "  mount -t tmpfs tmpfs \"$(dirname \"$top\")\"\n"
        "  mkdir -p \"$dir\"\n"
        "  mount --bind \"$QL_BUILT\" \"$dir\"\n"
        "fi\n"
        "links=$(mktemp -d)\n"
        "trap 'rm -rf \"$links\"' EXIT\n"
        "ln -s \"$QL_LIBRARY\" \"$links/libQLVeskProcess.so\"\n"
        "status=0\n"
        "LD_PRELOAD=\"$QL_PREFIX${QL_PREFIX:+:}$links/libQLVeskProcess.so\" QL_PRINT_DEBUG=1 \"$QL_TARGET\" quick "
        ">/dev/null ||\n"
        "  status=$?\n"
        "echo status $status\n";
    const qltest::CommandResult r =
        qltest::runInMountNamespace(script, {{"QL_INSTALLED", std::string(QL_INSTALLED_LIBRARY_DIR)},
                                             {"QL_BUILT", std::string(QL_VESK_LIBRARY_DIR)},
                                             {"QL_LIBRARY", std::string(QL_VESK_LIBRARY_PATH)},
                                             {"QL_TARGET", std::string(QL_VESK_TARGET_PATH)},
                                             {"QL_PREFIX", qltest::preloadPrefix()},
                                             {"ASAN_OPTIONS", std::string("detect_leaks=0")}});
    if (r.out.rfind("skip: ", 0) == 0) GTEST_SKIP() << r.out.substr(6);
    ASSERT_EQ(r.out, "status 0\n") << r.err;
    // The library started in the program.
    EXPECT_NE(r.err.find("created message queue"), std::string::npos) << r.err;
}

}  // namespace
