// The outside libraries that only some paths need (libdwarf for line tables,
// diStorm for scavenging x86 code, libzstd for zstd-packed kernel modules)
// are loaded when such a path is first taken, not at every program's start;
// a program whose machine lacks one of them still runs, without that path.
#include <gtest/gtest.h>

#include <string>

#include "FixturePrograms.h"
#include "QLTestSupport.h"

namespace {

const char* const LoadedOnFirstUse[] = {"libdwarf.so", "libdistorm3.so", "libzstd.so"};

// The probe run with the loader naming every object it loads, at start or
// through dlopen, on its standard error.
qltest::CommandResult RunProbe(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{QL_LIBRARY_START_PROBE_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return qltest::runCommand(argv, {{"LD_DEBUG", "files"}});
}

// An image with line tables for its main, made by the machine's compiler.
std::string BuildImageWithLines(const qltest::TempDir& dir) {
    const std::string source = dir.file("main.c");
    EXPECT_TRUE(qltest::writeFile(source, "int main(void) {\n    return 0;\n}\n"));
    const std::string image = dir.file("main");
    EXPECT_EQ(ProfileTest::Compile({"-g", "-O0", "-o", image, source}), "");
    return image;
}

TEST(LibraryStart, ProgramStartLoadsNoneOfTheFirstUseLibraries) {
    const qltest::CommandResult r = RunProbe({});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.err.find("file=libQLProfile.so"), std::string::npos) << r.err;
    for (const char* name : LoadedOnFirstUse)
        EXPECT_EQ(r.err.find(std::string("file=") + name), std::string::npos) << name << " loaded:\n" << r.err;
}

TEST(LibraryStart, ReadingLineTablesLoadsLibdwarf) {
    qltest::TempDir dir;
    const std::string image = BuildImageWithLines(dir);
    const qltest::CommandResult r = RunProbe({image});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "main-lines yes\n");
    EXPECT_NE(r.err.find("file=libdwarf.so.1"), std::string::npos) << r.err;
}

TEST(LibraryStart, WithoutLibdwarfLinesAreNotReadAndTheProgramGoesOn) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    qltest::TempDir dir;
    const std::string image = BuildImageWithLines(dir);
    // libdwarf's file replaced by an empty one in a private mount namespace:
    // the loader refuses it.
    const qltest::CommandResult r = qltest::runInMountNamespace(
        "set -e\nlibrary=$(readlink -f \"$(/sbin/ldconfig -p | sed -n 's/.*libdwarf.so.1 .*=> //p' | head -n 1)\")\n"
        "test -f \"$library\"\nmount --bind /dev/null \"$library\"\nexec \"$PROBE\" \"$IMAGE\"\n",
        {{"PROBE", std::string(QL_LIBRARY_START_PROBE_PATH)}, {"IMAGE", image}, {"QL_PRINT_WARNING", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("main-lines no\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("unable to load libdwarf.so.1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the DWARF information of \"" + image + "\" is not read"), std::string::npos) << r.err;
}

}  // namespace
