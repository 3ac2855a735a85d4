// What a program pays at start for loading the libraries: the XML library,
// and the Unicode libraries it links, come only when a document is first
// read or written, and no outside regular-expression library comes at all.
#include <gtest/gtest.h>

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

}  // namespace
