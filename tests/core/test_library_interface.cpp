// The shared library's interface: only the public classes are exported, and
// the installed headers and library are enough to build a program whose
// header-template log sites carry short source names.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QLTestSupport.h"
#include "QLTestSupport.h"

namespace {

// The test directory lies two levels below the project root.
const std::string kProjectSourceDir = std::string(QL_TEST_SOURCE_DIR) + "/../..";
// A library built with sanitizers needs their runtimes in the probe too.
#if defined(__SANITIZE_ADDRESS__)
const char* const kProbeSanitizers = "-fsanitize=address,undefined";
#elif defined(__SANITIZE_THREAD__)
const char* const kProbeSanitizers = "-fsanitize=thread";
#else
// The option is passed to the compiler as an argument of its own, and an empty one would be taken
// for a file name. This one is the compiler's default and changes nothing.
const char* const kProbeSanitizers = "-O0";
#endif
const std::string kProjectBinaryDir = std::string(QL_TEST_BINARY_DIR) + "/../..";

// Class and struct names declared in the headers below a directory.
void collectClassNames(const std::string& dir, std::set<std::string>& names) {
    DIR* d = ::opendir(dir.c_str());
    // A directory that cannot be opened adds no names and reports nothing, so the caller has to
    // check that the set was filled.
    if (d == nullptr) return;
    // Group 2 is the class name, after an optional export macro in capitals. A line containing a
    // semicolon does not match, which leaves out forward declarations such as "class Foo;".
    static const std::regex declaration(R"(^\s*(class|struct)\s+(?:[A-Z_]+_EXPORT\s+)?([A-Za-z_]\w*)\b[^;]*$)");
    while (dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        // Following these two entries would make the recursion revisit the same directories.
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        if (entry->d_type == DT_DIR) {
            collectClassNames(path, names);
            continue;
        }
        // The length is tested first because size() - 2 would wrap around for a one-letter name.
        if (name.size() < 2 || name.compare(name.size() - 2, 2, ".h") != 0) continue;
        std::ifstream in(path);
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_match(line, m, declaration)) names.insert(m[2]);
    }
    ::closedir(d);
}

// Asks the shell to find a program on PATH and strips the newline it prints; the result is empty
// when the program is not found. The name goes into the shell text unquoted, so it must be a plain
// word.
std::string toolPath(const std::string& name) {
    const qltest::CommandResult r = qltest::runCommand({"/bin/sh", "-c", "command -v " + name});
    std::string path = r.out;
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    return r.status == 0 ? path : std::string();
}

}  // namespace

TEST(LibraryInterface, PrivateClassesAreNotExported) {
    const std::string nmTool = toolPath("nm");
    if (nmTool.empty()) GTEST_SKIP() << "nm (binutils) is not installed";
    std::set<std::string> privateClasses;
    collectClassNames(kProjectSourceDir + "/core", privateClasses);
    collectClassNames(kProjectSourceDir + "/include/QLCore/Internal", privateClasses);
    ASSERT_FALSE(privateClasses.empty());
    // One name known to be private shows that the scan works; with a bad scan the loop below could
    // pass without checking much.
    ASSERT_TRUE(privateClasses.count("XmlPullParser"));

    // Lists the dynamic symbols with readable C++ names, leaving out those the library merely
    // imports.
    const qltest::CommandResult nm =
        qltest::runCommand({nmTool, "-DC", "--defined-only", kProjectBinaryDir + "/core/libQLCore.so"});
    ASSERT_EQ(nm.status, 0) << nm.err;
    // Finding a public class proves that the output has the form the patterns expect, since the
    // checks below look only for absence.
    ASSERT_NE(nm.out.find("Quellora::QLException::"), std::string::npos) << "public classes are exported";

    // In std::vector<Quellora::XmlPullParser>::size(), for example, the name follows "<" and is
    // not followed by "::", so the line is not counted against the class.
    for (const std::string& name : privateClasses) {
        // The class's own members, vtable or type information, not a library
        // template that merely names it as an argument.
        const std::regex own("(^| )(Quellora::" + name + "::|vtable for Quellora::" + name +
                             "$|typeinfo (name )?for Quellora::" + name + "$)");
        std::istringstream lines(nm.out);
        std::string line;
        while (std::getline(lines, line))
            EXPECT_FALSE(std::regex_search(line, own)) << "private class exported: " << line;
    }
}

TEST(LibraryInterface, InstalledHeadersBuildAProbeWithShortSourceNames) {
    const std::string cxx = toolPath("c++");
    const std::string cmake = toolPath("cmake");
    if (cxx.empty() || cmake.empty()) GTEST_SKIP() << "needs a C++ compiler and cmake on PATH";
    qltest::TempDir prefix;
    ASSERT_FALSE(prefix.path().empty());
    // CMake gives the component name Unspecified to install rules that name none, so only those
    // rules run here.
    const qltest::CommandResult install =
        qltest::runCommand({cmake, "--install", kProjectBinaryDir, "--prefix", prefix.path(), "--component",
                            "Unspecified"});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    ASSERT_EQ(::access((prefix.path() + "/include/QLCore/QLCoreExport.h").c_str(), R_OK), 0);
    EXPECT_NE(::access((prefix.path() + "/include/QLCore/Internal").c_str(), F_OK), 0)
        << "the internal header tier is not installed";

    const std::string probe = prefix.path() + "/probe";
    const std::string lib = prefix.path() + "/lib64";
    // The include and library paths point into the install prefix and not the source tree, so a
    // public header left out of the install breaks this build. The rpath lets the probe find the
    // library when it runs.
    const qltest::CommandResult build = qltest::runCommand(
        {cxx, "-std=c++17", "-DBOOST_DATE_TIME_POSIX_TIME_STD_CONFIG", "-I" + prefix.path() + "/include",
         std::string(QL_TEST_SOURCE_DIR) + "/probe/installed_probe.cpp", "-o", probe, "-L" + lib, "-lQLCore",
         "-Wl,-rpath," + lib, kProbeSanitizers});
    ASSERT_EQ(build.status, 0) << build.err;

    const qltest::CommandResult run = qltest::runCommand({probe});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The message comes from a template compiled into the probe, where the compiler knows the
    // header by its path under the prefix. The log must show the short name and no trace of that
    // path.
    EXPECT_NE(run.out.find("unequal number of values and ranges at QLRangeMap2:"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(prefix.path() + "/include"), std::string::npos) << run.out;
}
