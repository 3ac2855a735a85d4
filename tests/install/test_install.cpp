// The libraries as their users get them: installed into a fresh prefix, a
// program built with nothing but -I<prefix>/include and the libraries, by
// hand, through the CMake package and through pkg-config, runs and agrees
// with /proc and shares the libraries' variables and types; one records the
// machine through perf and holds what perf reads from the files; every
// installed header compiles alone; a library exports its own names only (no
// private class, no instance of the standard library's or Boost's
// templates), and no library looks for another in the working directory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PerfScriptTenures.h"
#include "QLTestSupport.h"

namespace {

const std::string kSourceDir = QL_TEST_SOURCE_DIR;
const std::string kProjectSourceDir = kSourceDir + "/../..";
const std::string kProjectBinaryDir = std::string(QL_TEST_BINARY_DIR) + "/../..";
// A library built with sanitizers needs their runtimes in the program too.
#if defined(__SANITIZE_ADDRESS__)
const char* const kSanitizers = "-fsanitize=address,undefined";
#elif defined(__SANITIZE_THREAD__)
const char* const kSanitizers = "-fsanitize=thread";
#else
const char* const kSanitizers = "";
#endif

// Programs built against the install start without help from the
// environment.
const qltest::EnvChanges kNoLibraryPath = {{"LD_LIBRARY_PATH", std::nullopt}};

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

// The installed include folders, one per library.
const char* const kIncludeFolders[] = {"QLCore",       "QLSymbol",          "QLProfile",
                                       "QLCoreUI",     "QLDisassemblerX86", "QLDisassemblerPowerPC",
                                       "QLVeskScript", "QLVeskProcess"};

// The headers below dir, as paths relative to root.
void collectHeaders(const std::string& root, const std::string& dir, std::vector<std::string>& headers) {
    DIR* d = ::opendir((root + "/" + dir).c_str());
    if (d == nullptr) return;
    while (dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (entry->d_type == DT_DIR)
            collectHeaders(root, dir + "/" + name, headers);
        else if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0)
            headers.push_back(dir + "/" + name);
    }
    ::closedir(d);
}

// The processors this process may run on.
int usableProcessors() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

// One install of the build tree shared by the tests of this file.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = new qltest::TempDir();
        const qltest::CommandResult install = qltest::runCommand(
            {"cmake", "--install", kProjectBinaryDir, "--prefix", prefix_->path(), "--component", "Unspecified"});
        installError_ = install.status == 0 ? std::string() : install.out + install.err;
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }
    void SetUp() override {
        if (qltest::findOnPath("c++").empty()) GTEST_SKIP() << "needs a C++ compiler on PATH";
        ASSERT_TRUE(installError_.empty()) << installError_;
    }

    static std::string prefix() { return prefix_->path(); }
    static std::string libDir() { return prefix_->path() + "/lib64"; }

    // Builds probe/<name>.cpp by hand into <prefix>/<name> with nothing but
    // the installed include directory and the libraries named.
    static qltest::CommandResult buildProbe(const std::string& name, const std::vector<std::string>& libraries) {
        std::vector<std::string> argv = {"c++",
                                         "-std=c++17",
                                         "-I" + prefix() + "/include",
                                         kSourceDir + "/probe/" + name + ".cpp",
                                         "-o",
                                         prefix() + "/" + name,
                                         "-L" + libDir()};
        for (const std::string& library : libraries) argv.push_back("-l" + library);
        argv.push_back("-Wl,-rpath," + libDir());
        if (*kSanitizers) argv.push_back(kSanitizers);
        return qltest::runCommand(argv);
    }

    // Builds probe/<name>.cpp in a project of `project` that finds the
    // libraries through the installed CMake package; `program` is set to the
    // program built.
    static void buildThroughPackage(const qltest::TempDir& project, const std::string& name, std::string& program) {
        std::ofstream(project.file("CMakeLists.txt"))
            << "cmake_minimum_required(VERSION 3.25)\n"
               "project(client CXX)\n"
               "find_package(Quellora 0.1 REQUIRED)\n"
               "add_executable("
            << name << " " << kSourceDir << "/probe/" << name << ".cpp)\n"
            << "target_link_libraries(" << name << " PRIVATE Quellora::QLProfile)\n";
        const std::string build = project.file("build");
        const qltest::CommandResult configure =
            qltest::runCommand({"cmake", "-S", project.path(), "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix(),
                                std::string("-DCMAKE_CXX_FLAGS=") + kSanitizers});
        ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
        const qltest::CommandResult make = qltest::runCommand({"cmake", "--build", build});
        ASSERT_EQ(make.status, 0) << make.out << make.err;
        program = build + "/" + name;
    }

    // Runs the client program against this test process: its start time
    // must be /proc's, and the stack of the child it unwinds must name the
    // program and the C library among its frames' modules.
    static void expectClientAgreesWithProc(const std::string& client) {
        const qltest::CommandResult run = qltest::runCommand({client, std::to_string(::getpid())}, kNoLibraryPath);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::istringstream lines(run.out);
        std::string line;
        bool sawStart = false;
        std::set<std::string> modules;
        while (std::getline(lines, line)) {
            const std::vector<std::string> w = words(line);
            if (w.size() == 3 && w[0] == "start") {
                sawStart = true;
                const long double nanos = std::stold(w[1]);
                EXPECT_NEAR(static_cast<double>(nanos - procStartNanoseconds()), 0.0, 2000.0)
                    << "start time " << w[2] << " differs from /proc's";
            } else if (w.size() == 2 && w[0] == "frame") {
                modules.insert(w[1]);
            }
        }
        EXPECT_TRUE(sawStart) << run.out;
        const std::string name = client.substr(client.rfind('/') + 1);
        EXPECT_TRUE(modules.count(name)) << "no frame in " << name << ":\n" << run.out;
        EXPECT_TRUE(modules.count("libc.so.6")) << "no frame in libc.so.6:\n" << run.out;
    }

    // This process's start from /proc: boot time from /proc/stat plus field
    // 22 of /proc/self/stat in clock ticks, in nanoseconds since 1970.
    static long double procStartNanoseconds() {
        std::ifstream stat("/proc/stat");
        std::string line;
        long double boot = 0;
        while (std::getline(stat, line))
            if (line.compare(0, 6, "btime ") == 0) boot = std::stold(line.substr(6));
        const std::string text = qltest::readFile("/proc/self/stat");
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 22; ++i) fields >> field;  // the first field here is number 3
        return boot * 1e9L + std::stold(field) * 1e9L / ::sysconf(_SC_CLK_TCK);
    }

    static qltest::TempDir* prefix_;
    static std::string installError_;
};

qltest::TempDir* Installed::prefix_ = nullptr;
std::string Installed::installError_;

TEST_F(Installed, HeadersAndLayout) {
    ASSERT_EQ(::access((prefix() + "/include/QLCore/QLCoreExport.h").c_str(), R_OK), 0);
    EXPECT_NE(::access((prefix() + "/include/QLCore/Internal").c_str(), F_OK), 0)
        << "the internal header tier is not installed";
    // The readers over libelf stay private: only the three ELF headers a
    // caller needs are installed.
    EXPECT_EQ(::access((prefix() + "/include/QLSymbol/Elf/QLModuleElf.h").c_str(), R_OK), 0);
    EXPECT_NE(::access((prefix() + "/include/QLSymbol/Elf/QLElfReader.h").c_str(), F_OK), 0);
    const qltest::CommandResult libelf =
        qltest::runCommand({"grep", "-rlE", "#include <(lib|g)elf\\.h>", prefix() + "/include"});
    EXPECT_EQ(libelf.out, "") << "installed headers that include libelf";
    // The hotkey protocol and the X11 manager stay private to libQLCoreUI.
    EXPECT_EQ(::access((prefix() + "/include/QLCoreUI/QLHotKeyFunctions.h").c_str(), R_OK), 0);
    EXPECT_NE(::access((prefix() + "/include/QLCoreUI/QLHotKeyProtocol.h").c_str(), F_OK), 0);
    EXPECT_EQ(::access((prefix() + "/bin/qlhotkeyd").c_str(), X_OK), 0);
    for (const char* lib :
         {"QLCore", "QLSymbol", "QLProfile", "QLDisassemblerX86", "QLDisassemblerPowerPC", "QLCoreUI"})
        EXPECT_EQ(::access((libDir() + "/pkgconfig/" + lib + ".pc").c_str(), R_OK), 0) << lib;
    EXPECT_EQ(::access((prefix() + "/share/cmake/Quellora/QuelloraConfig.cmake").c_str(), R_OK), 0);
    // Every include folder is one the header test below compiles.
    std::set<std::string> folders;
    if (DIR* d = ::opendir((prefix() + "/include").c_str())) {
        while (dirent* entry = ::readdir(d))
            if (entry->d_name[0] != '.') folders.insert(entry->d_name);
        ::closedir(d);
    }
    EXPECT_EQ(folders, std::set<std::string>(std::begin(kIncludeFolders), std::end(kIncludeFolders)));
    // The own sampling driver's list of architectural events.
    EXPECT_EQ(::access((prefix() + "/share/events/i386-perfmon.xml").c_str(), R_OK), 0);
}

// A header template throws; the probe prints where the exception says it
// came from: a short source name, never the install path.
TEST_F(Installed, CoreProbeHasShortSourceNames) {
    const std::string probe = prefix() + "/installed_probe";
    const qltest::CommandResult build = buildProbe("installed_probe", {"QLCore"});
    ASSERT_EQ(build.status, 0) << build.err;
    const qltest::CommandResult run = qltest::runCommand({probe});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("unequal number of values and ranges at QLRangeMap2:"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(prefix() + "/include"), std::string::npos) << run.out;
}

// Built by hand with no definitions: the headers carry the Boost settings
// the libraries are built with, so times read back right.
TEST_F(Installed, ClientBuiltWithOnlyTheIncludeDirectory) {
    const std::string client = prefix() + "/installed_client";
    const qltest::CommandResult build = buildProbe("installed_client", {"QLProfile", "QLSymbol", "QLCore"});
    ASSERT_EQ(build.status, 0) << build.err;
    expectClientAgreesWithProc(client);
}

// Boost.DateTime included first without the libraries' setting cannot be
// mended any more: the build stops and names the setting.
TEST_F(Installed, DateTimeIncludedFirstWithoutTheSettingFailsTheBuild) {
    qltest::TempDir dir;
    const std::string source = dir.file("early.cpp");
    std::ofstream(source) << "#include <boost/date_time/posix_time/ptime.hpp>\n"
                             "#include \"QLProfile/QLProcess.h\"\n"
                             "int main() { return 0; }\n";
    const qltest::CommandResult build =
        qltest::runCommand({"c++", "-std=c++17", "-fsyntax-only", "-I" + prefix() + "/include", source});
    EXPECT_NE(build.status, 0);
    EXPECT_NE(build.err.find("BOOST_DATE_TIME_POSIX_TIME_STD_CONFIG"), std::string::npos) << build.err;
}

TEST_F(Installed, ClientBuiltThroughTheCMakePackage) {
    qltest::TempDir project;
    std::string client;
    ASSERT_NO_FATAL_FAILURE(buildThroughPackage(project, "installed_client", client));
    expectClientAgreesWithProc(client);
}

TEST_F(Installed, ClientBuiltThroughPkgConfig) {
    if (qltest::findOnPath("pkg-config").empty()) GTEST_SKIP() << "pkg-config is not installed";
    const qltest::EnvChanges env = {{"PKG_CONFIG_PATH", libDir() + "/pkgconfig"}};
    const qltest::CommandResult flags = qltest::runCommand({"pkg-config", "--cflags", "--libs", "QLProfile"}, env);
    ASSERT_EQ(flags.status, 0) << flags.err;
    const std::string client = prefix() + "/pkgconfig/installed_client";
    ::mkdir((prefix() + "/pkgconfig").c_str(), 0755);
    std::vector<std::string> argv = {"c++", "-std=c++17", kSourceDir + "/probe/installed_client.cpp", "-o", client};
    for (const std::string& flag : words(flags.out)) argv.push_back(flag);
    if (*kSanitizers) argv.push_back(kSanitizers);
    const qltest::CommandResult build = qltest::runCommand(argv);
    ASSERT_EQ(build.status, 0) << flags.out << build.err;
    expectClientAgreesWithProc(client);
}

// Every installed header of a library compiles alone, in a translation unit
// of its one #include line, with nothing but -I<prefix>/include; the
// headers are compiled side by side on the processors the test may use. A
// library's headers are shared out, in name order, among instances of at
// most kHeadersPerInstance headers each (counted in the source tree), so
// that no instance takes long on a machine of two processors; together the
// instances compile every header the install holds.
const std::size_t kHeadersPerInstance = 6;

struct HeaderShare {
    std::string folder;
    std::size_t index;  // from 0
    std::size_t count;  // instances of the folder
};

std::vector<HeaderShare> headerShares() {
    std::vector<HeaderShare> shares;
    for (const char* folder : kIncludeFolders) {
        std::vector<std::string> headers;
        collectHeaders(kProjectSourceDir + "/include", folder, headers);
        // The export header is made by the build and installed beside them.
        const std::size_t installed =
            1 + static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [](const std::string& header) {
                return header.find("/Internal/") == std::string::npos;
            }));
        const std::size_t count = (installed + kHeadersPerInstance - 1) / kHeadersPerInstance;
        for (std::size_t index = 0; index < count; ++index) shares.push_back({folder, index, count});
    }
    return shares;
}

void PrintTo(const HeaderShare& share, std::ostream* os) {
    *os << share.folder << " " << share.index + 1 << " of " << share.count;
}

class InstalledHeaders : public Installed, public ::testing::WithParamInterface<HeaderShare> {};

TEST_P(InstalledHeaders, EachCompilesAlone) {
    const HeaderShare& share = GetParam();
    std::vector<std::string> all;
    collectHeaders(prefix() + "/include", share.folder, all);
    ASSERT_FALSE(all.empty()) << share.folder;
    std::sort(all.begin(), all.end());
    const std::size_t first = share.index * all.size() / share.count;
    const std::size_t end = (share.index + 1) * all.size() / share.count;
    const std::vector<std::string> headers(all.begin() + static_cast<std::ptrdiff_t>(first),
                                           all.begin() + static_cast<std::ptrdiff_t>(end));
    ASSERT_FALSE(headers.empty()) << all.size() << " headers of " << share.folder << " for " << share.count
                                  << " instances";
    qltest::TempDir dir;
    std::string sources;
    for (const std::string& header : headers) {
        std::string name = header;
        std::replace(name.begin(), name.end(), '/', '_');
        const std::string source = dir.file(name + ".cpp");
        std::ofstream(source) << "#include \"" << header << "\"\n";
        sources += source + '\0';
    }
    const std::string list = dir.file("sources");
    std::ofstream(list) << sources;
    const qltest::CommandResult build =
        qltest::runCommand({"xargs", "-0", "-a", list, "-n", "1", "-P", std::to_string(usableProcessors()), "c++",
                            "-std=c++17", "-fsyntax-only", "-I" + prefix() + "/include"});
    EXPECT_EQ(build.status, 0) << headers.size() << " headers of " << share.folder << " from " << headers.front()
                               << "; failed:\n"
                               << build.err.substr(0, 8000);
}

INSTANTIATE_TEST_SUITE_P(Folders, InstalledHeaders, ::testing::ValuesIn(headerShares()),
                         [](const ::testing::TestParamInfo<HeaderShare>& info) {
                             const HeaderShare& share = info.param;
                             return share.count == 1 ? share.folder
                                                     : share.folder + "_" + std::to_string(share.index + 1);
                         });

// Each library through the CMake package, asked for alone, and through its
// pkg-config file, as the README shows: the program links with nothing but
// what the package gives and starts without LD_LIBRARY_PATH or a run path of
// its own. The package looks only for what that library and those it builds
// on need: libdwarf and libelf for the readers of libQLSymbol, never for a
// client of libQLCore alone, nor Boost libraries no installed header uses.
struct LibraryClient {
    const char* library;
    const char* expected;  // the start of its line
    bool needsElf;         // libdwarf and libelf sought
    bool run;              // libQLVeskProcess starts its sampler when loaded: only built
};

void PrintTo(const LibraryClient& client, std::ostream* os) { *os << client.library; }

class InstalledLibraryClient : public Installed, public ::testing::WithParamInterface<LibraryClient> {};

TEST_P(InstalledLibraryClient, BuiltBothWaysRunsWithoutHelp) {
    const LibraryClient& c = GetParam();
    const std::string define = std::string("-DQL_CLIENT_") + c.library;
    const std::string source = kSourceDir + "/probe/installed_library_client.cpp";
    const auto expectRuns = [&](const std::string& program) {
        if (!c.run) return;
        const qltest::CommandResult run = qltest::runCommand({program}, kNoLibraryPath);
        EXPECT_EQ(run.status, 0) << program << "\n" << run.out << run.err;
        EXPECT_EQ(run.out.rfind(c.expected, 0), 0u) << program << "\n" << run.out;
    };

    qltest::TempDir project;
    std::ofstream(project.file("CMakeLists.txt"))
        << "cmake_minimum_required(VERSION 3.25)\n"
           "project(client CXX)\n"
           "find_package(Quellora 0.1 REQUIRED COMPONENTS "
        << c.library << ")\nadd_executable(client " << source
        << ")\n"
           "target_compile_definitions(client PRIVATE QL_CLIENT_"
        << c.library << ")\ntarget_link_libraries(client PRIVATE Quellora::" << c.library << ")\n";
    const std::string build = project.file("build");
    const qltest::CommandResult configure =
        qltest::runCommand({"cmake", "-S", project.path(), "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix(),
                            std::string("-DCMAKE_CXX_FLAGS=") + kSanitizers});
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    const std::string cache = qltest::readFile(build + "/CMakeCache.txt");
    for (const char* entry : {"Quellora_Libdwarf_INCLUDE_DIR", "pkgcfg_lib_LIBELF_elf"})
        EXPECT_EQ(cache.find(entry) != std::string::npos, c.needsElf) << c.library << ": " << entry;
    for (const char* unused : {"boost_filesystem_DIR", "boost_regex_DIR", "boost_chrono_DIR"})
        EXPECT_EQ(cache.find(unused), std::string::npos) << c.library << ": " << unused;
    const qltest::CommandResult make = qltest::runCommand({"cmake", "--build", build});
    ASSERT_EQ(make.status, 0) << make.out << make.err;
    expectRuns(build + "/client");

    if (qltest::findOnPath("pkg-config").empty()) GTEST_SKIP() << "pkg-config is not installed";
    const qltest::CommandResult flags = qltest::runCommand({"pkg-config", "--cflags", "--libs", c.library},
                                                           {{"PKG_CONFIG_PATH", libDir() + "/pkgconfig"}});
    ASSERT_EQ(flags.status, 0) << flags.err;
    const std::string program = project.file("pkg-config-client");
    std::vector<std::string> argv = {"c++", "-std=c++17", define, source, "-o", program};
    for (const std::string& flag : words(flags.out)) argv.push_back(flag);
    if (*kSanitizers) argv.push_back(kSanitizers);
    const qltest::CommandResult compile = qltest::runCommand(argv);
    ASSERT_EQ(compile.status, 0) << flags.out << compile.err;
    expectRuns(program);
}

INSTANTIATE_TEST_SUITE_P(Libraries, InstalledLibraryClient,
                         ::testing::Values(LibraryClient{"QLCore", "QLCore 1", false, true},
                                           LibraryClient{"QLSymbol", "QLSymbol 1", true, true},
                                           LibraryClient{"QLProfile", "QLProfile process_type", true, true},
                                           LibraryClient{"QLCoreUI", "QLCoreUI ", false, true},
                                           LibraryClient{"QLVeskScript", "QLVeskScript 1", false, true},
                                           LibraryClient{"QLDisassemblerX86", "QLDisassemblerX86 nop", false, true},
                                           LibraryClient{"QLDisassemblerPowerPC", "QLDisassemblerPowerPC ori", false,
                                                         true},
                                           LibraryClient{"QLVeskProcess", "", true, false}),
                         [](const ::testing::TestParamInfo<LibraryClient>& info) { return info.param.library; });

// What the installed libraries export: their own names and the entry points
// named for outside callers (C interfaces, JNI entry points, the preloaded
// library's start, exit and interposers), never an instance of the
// standard library's or Boost's templates, nor the internal tier's helpers.
TEST_F(Installed, LibrariesExportOnlyTheirOwnNames) {
    if (qltest::findOnPath("nm").empty()) GTEST_SKIP() << "nm (binutils) is not installed";
    // The entity a demangled name is about, after "vtable for " and the like.
    static const std::regex special(
        R"(^((vtable|VTT|typeinfo|typeinfo name|guard variable|construction vtable|TLS init function|TLS wrapper function) for |(non-)?virtual thunk to |covariant return thunk to ))");
    static const std::regex outside(R"(^(std|boost|__gnu_cxx)::)");
    // The outermost scope of a mangled name, special names and local
    // entities included: std's abbreviations, boost, __gnu_cxx.
    static const std::regex outsideMangled(
        R"(^_Z(T[VISTHW]|G[VR]|Thn?\d+_|Tvn?\d+_n?\d+_)?Z?(N[rVK]*[RO]?)?(S[tabsiod]|5boost|9__gnu_cxx))");
    static const std::regex internal(R"(Quellora::(QLPathText|QLTimeText)::|Quellora::RunProgram(AsRoot)?\()");
    struct Library {
        const char* name;
        std::vector<std::string> required;  // starts of demangled names it must export
        const char* jar;                    // its Java wrapper, when built
    };
    const std::vector<Library> libraries = {
        {"QLCore",
         {"Quellora::QLException::", "ConvertUTF8toUTF16", "isLegalUTF8Sequence", "cpuid_get_info", "_QLLogError"},
         nullptr},
        {"QLSymbol", {"Quellora::QLModule::", "Java_org_quellora_symbol_QLSymbolLibJNI_FileExists"}, "QLSymbol.jar"},
        {"QLProfile",
         {"Quellora::QLProcess::PROPERTY_PROCESS_TYPE",
          "Java_org_quellora_profile_QLProfileLibJNI_QLSamplerWarningBufferOverflow_1get"},
         "QLProfile.jar"},
        {"QLCoreUI", {"Java_org_quellora_coreui_QLCoreUILibJNI_isHotKeyValid"}, "QLCoreUI.jar"},
        {"QLDisassemblerX86",
         {"Java_org_quellora_disassembler_x86_QLDisassemblerX86LibJNI_disassemble"},
         "QLDisassemblerX86.jar"},
        {"QLDisassemblerPowerPC", {"QLDisassemblerLibPowerPC::QLDisassemblerPowerPC::disassemble"}, nullptr},
        {"QLVeskScript", {"VKConnect", "VKStartSession", "VKGetErrorDescription"}, nullptr},
        {"QLVeskProcess",
         {"libmain", "libexit", "libinit", "ppoll", "sigsuspend", "pthread_sigmask", "sigprocmask", "sigsetmask",
          "sigblock"},
         nullptr},
    };
    for (const Library& library : libraries) {
        const std::string file = libDir() + "/lib" + library.name + ".so";
        const qltest::CommandResult mangled = qltest::runCommand({"nm", "-D", "--defined-only", file});
        const qltest::CommandResult demangled = qltest::runCommand({"nm", "-DC", "--defined-only", file});
        ASSERT_EQ(mangled.status, 0) << mangled.err;
        ASSERT_EQ(demangled.status, 0) << demangled.err;
        std::vector<std::string> names;
        for (const std::string& line : qltest::lines(mangled.out)) {
            const std::vector<std::string> w = words(line);
            if (w.size() < 3) continue;
            EXPECT_FALSE(std::regex_search(w[2], outsideMangled)) << library.name << " exports " << w[2];
        }
        for (const std::string& line : qltest::lines(demangled.out)) {
            if (line.size() < 20) continue;
            const std::string name = line.substr(19);
            const std::string entity = std::regex_replace(name, special, "");
            names.push_back(entity);
            EXPECT_FALSE(std::regex_search(entity, outside)) << library.name << " exports " << name;
            EXPECT_FALSE(std::regex_search(entity, internal)) << library.name << " exports " << name;
        }
        std::vector<std::string> required = library.required;
        if (library.jar != nullptr && ::access((prefix() + "/share/java/" + library.jar).c_str(), R_OK) != 0)
            required.erase(std::remove_if(required.begin(), required.end(),
                                          [](const std::string& n) { return n.rfind("Java_", 0) == 0; }),
                           required.end());
        for (const std::string& name : required)
            EXPECT_TRUE(
                std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(name, 0) == 0; }))
                << library.name << " lacks " << name;
    }
}

// Both programs run their body under Boost.Test's execution monitor alone
// and load nothing of the unit-test framework.
TEST_F(Installed, ProgramsLoadTheExecutionMonitorOnly) {
    for (const char* program : {"veskscript", "qlhotkeyd"}) {
        const qltest::CommandResult dynamic = qltest::runCommand({"readelf", "-dW", prefix() + "/bin/" + program});
        ASSERT_EQ(dynamic.status, 0) << dynamic.err;
        EXPECT_NE(dynamic.out.find("libboost_prg_exec_monitor.so"), std::string::npos) << program << dynamic.out;
        EXPECT_EQ(dynamic.out.find("libboost_unit_test_framework"), std::string::npos) << program << dynamic.out;
    }
}

// The libraries bind their own functions, type descriptors and virtual
// tables when they are linked, and leave their exported variables to the
// dynamic loader. A program holding its own copy of a library's variable
// (a copy relocation) sees the value the library gave it; an exception the
// library throws is caught by its class, and an object it makes is cast to
// its class, in the program's code.
TEST_F(Installed, ClientSharesVariablesAndTypesWithTheLibraries) {
    const std::string probe = prefix() + "/installed_binding_probe";
    const qltest::CommandResult build = buildProbe("installed_binding_probe", {"QLProfile", "QLSymbol", "QLCore"});
    ASSERT_EQ(build.status, 0) << build.err;
    const qltest::CommandResult relocations = qltest::runCommand({"readelf", "-rW", probe});
    ASSERT_EQ(relocations.status, 0) << relocations.err;
    if (relocations.out.find("R_X86_64_COPY") == std::string::npos ||
        relocations.out.find("_ZN8Quellora9QLProcess21PROPERTY_PROCESS_TYPEB5cxx11E") == std::string::npos)
        GTEST_SKIP() << "the compiler made no copy of the library's variable in the program:\n" << relocations.out;
    const qltest::CommandResult run = qltest::runCommand({probe, probe});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out,
              "property process_type\n"
              "caught QLException\n"
              "module elf\n");
}

// Class and struct names declared in the headers below a directory.
void collectClassNames(const std::string& dir, std::set<std::string>& names) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    static const std::regex declaration(R"(^\s*(class|struct)\s+(?:[A-Z_]+_EXPORT\s+)?([A-Za-z_]\w*)\b[^;]*$)");
    while (dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        if (entry->d_type == DT_DIR) {
            collectClassNames(path, names);
            continue;
        }
        if (name.size() < 2 || name.compare(name.size() - 2, 2, ".h") != 0) continue;
        std::ifstream in(path);
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_match(line, m, declaration)) names.insert(m[2]);
    }
    ::closedir(d);
}

// Loading a library never looks for what it needs in the working
// directory, in the build tree or installed: the dynamic loader, tracing
// its search, tries only absolute paths (an empty run-path entry would make
// it try "libz.so.1", "tls/libz.so.1", ... in whatever directory the
// program was started from).
TEST_F(Installed, LibrariesNeverSearchTheWorkingDirectory) {
    const std::string loader = "/lib64/ld-linux-x86-64.so.2";
    if (::access(loader.c_str(), X_OK) != 0) GTEST_SKIP() << loader << " is not on this machine";
    qltest::TempDir elsewhere;
    for (const std::string& dir : {kProjectBinaryDir + "/lib64", libDir()}) {
        for (const char* name :
             {"libQLCore.so.0", "libQLSymbol.so.0", "libQLProfile.so.0", "libQLCoreUI.so.0", "libQLVeskProcess.so.0",
              "libQLVeskScript.so.0", "libQLDisassemblerX86.so.0", "libQLDisassemblerPowerPC.so.0"}) {
            const std::string library = dir + "/" + name;
            const qltest::CommandResult run = qltest::runCommand(
                {loader, "--list", library}, {{"LD_DEBUG", std::string("libs")}, {"LD_LIBRARY_PATH", std::nullopt}},
                [&] { return ::chdir(elsewhere.path().c_str()) == 0; });
            ASSERT_EQ(run.status, 0) << library << "\n" << run.err;
            std::istringstream lines(run.err);
            std::string line;
            int tried = 0;
            while (std::getline(lines, line)) {
                const std::size_t at = line.find("trying file=");
                if (at == std::string::npos) continue;
                ++tried;
                EXPECT_EQ(line.compare(at + 12, 1, "/"), 0) << library << ": " << line;
            }
            EXPECT_GT(tried, 0) << library << ": no search traced\n" << run.err;
        }
    }
}

// The classes declared in a library's private headers (beside its sources,
// and for libQLCore the internal tier too) are not exported: the tests reach
// them by linking the objects.
TEST(LibraryInterface, PrivateClassesAreNotExported) {
    if (qltest::findOnPath("nm").empty()) GTEST_SKIP() << "nm (binutils) is not installed";
    struct Library {
        std::string file;
        std::vector<std::string> privateDirs;
        std::string publicMember;  // proves that public classes are exported
        std::string privateClass;  // proves that the private headers were read
    };
    const std::vector<Library> libraries = {
        {"lib64/libQLCore.so", {"core", "include/QLCore/Internal"}, "Quellora::QLException::", "XmlPullParser"},
        {"lib64/libQLSymbol.so", {"symbol"}, "Quellora::QLModule::", "QLElfReader"},
        {"lib64/libQLProfile.so", {"profile"}, "Quellora::QLProcess::", "QLRefreshHooks"},
        {"lib64/libQLCoreUI.so", {"coreui"}, "Quellora::QLHotKeyManagerClient::", "QLHotKeyManagerLinux"},
    };
    for (const Library& library : libraries) {
        std::set<std::string> names;
        for (const std::string& dir : library.privateDirs) collectClassNames(kProjectSourceDir + "/" + dir, names);
        ASSERT_TRUE(names.count(library.privateClass)) << library.file;
        const qltest::CommandResult nm =
            qltest::runCommand({"nm", "-DC", "--defined-only", kProjectBinaryDir + "/" + library.file});
        ASSERT_EQ(nm.status, 0) << nm.err;
        ASSERT_NE(nm.out.find(library.publicMember), std::string::npos) << library.file;
        for (const std::string& name : names) {
            // The class's own members, vtable or type information, not a
            // library template that merely names it as an argument.
            const std::regex own("(^| )(Quellora::" + name + "::|vtable for Quellora::" + name +
                                 "$|typeinfo (name )?for Quellora::" + name + "$)");
            std::istringstream lines(nm.out);
            std::string line;
            while (std::getline(lines, line))
                EXPECT_FALSE(std::regex_search(line, own)) << library.file << " exports " << line;
        }
    }
}

}  // namespace

TEST_F(Installed, ExampleProfilesItsWorkload) {
    // The example of the quick start, built only against the install: the
    // workload's hot functions carry most of every thread's samples.
    const std::string build = prefix() + "/examples-build";
    const qltest::CommandResult configure =
        qltest::runCommand({"cmake", "-S", kProjectSourceDir + "/examples", "-B", build,
                            "-DCMAKE_PREFIX_PATH=" + prefix(), std::string("-DCMAKE_CXX_FLAGS=") + kSanitizers});
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    const qltest::CommandResult make = qltest::runCommand({"cmake", "--build", build});
    ASSERT_EQ(make.status, 0) << make.out << make.err;
    const qltest::CommandResult run = qltest::runCommand({build + "/ql_call_tree_top"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::regex banner(R"(\| Total\|  Self\| .* - Thread \[\d+\] - (\d+) samples - Tree view)");
    const std::regex node(R"(^ *(\d+) +(\d+) (\| )*[-+] (example_hot_alpha|example_hot_beta) )");
    // The workload's threads: a thread with none of its functions (one of
    // a sanitizer's runtime) is not counted.
    double samples = 0, alpha = 0, beta = 0;
    double threadSamples = 0;
    bool workload = false;
    std::istringstream lines(run.out);
    std::string line;
    std::smatch m;
    const auto endThread = [&] {
        if (workload) samples += threadSamples;
        workload = false;
    };
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, banner)) {
            endThread();
            threadSamples = std::stod(m[1]);
        }
        if (std::regex_search(line, m, node)) {
            (m[4] == "example_hot_alpha" ? alpha : beta) += std::stod(m[1]);
            workload = true;
        }
    }
    endThread();
    ASSERT_GT(samples, 0) << run.out;
    EXPECT_GT(alpha, 0.5 * samples) << run.out;
    EXPECT_GT(beta, 0.1 * samples) << run.out;
    EXPECT_GT(alpha, beta) << run.out;
}

namespace {

// The groups of each line of `text` that the regular expression matches
// whole, the whole line first.
std::vector<std::vector<std::string>> matchingLines(const std::string& text, const std::regex& pattern) {
    std::vector<std::vector<std::string>> found;
    for (const std::string& line : qltest::lines(text)) {
        std::smatch m;
        if (!std::regex_match(line, m, pattern)) continue;
        found.emplace_back();
        for (const auto& group : m) found.back().push_back(group.str());
    }
    return found;
}

}  // namespace

// The machine example, built only against the install through the CMake
// package, records the whole machine through perf for two seconds with
// call stacks and both traces (in a mount namespace of its own, where the
// driver mounts the tracing file system). What it prints equals what `perf
// script` reads from the files it kept: each busy process's samples, the
// thread runs the scheduler trace makes, and the system calls by number.
TEST_F(Installed, MachineExampleRecordsThroughPerf) {
    if (::access("/usr/bin/perf", X_OK) != 0) GTEST_SKIP() << qltest::missingTool("/usr/bin/perf", "linux-perf");
    const std::string missing = qltest::missingMountNamespaces();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string build = prefix() + "/machine-example-build";
    const qltest::CommandResult configure =
        qltest::runCommand({"cmake", "-S", kProjectSourceDir + "/examples", "-B", build,
                            "-DCMAKE_PREFIX_PATH=" + prefix(), std::string("-DCMAKE_CXX_FLAGS=") + kSanitizers});
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    const qltest::CommandResult make = qltest::runCommand({"cmake", "--build", build, "--target", "ql_machine_top"});
    ASSERT_EQ(make.status, 0) << make.out << make.err;
    const qltest::CommandResult run =
        qltest::runInMountNamespace(build + "/ql_machine_top 2 3", {{"QL_DEBUG_KEEP_PERF_TRACE_DATA", "1"},
                                                                    {"QL_PRINT_MESSAGE", "1"},
                                                                    {"QL_PRINT_WARNING", "1"},
                                                                    {"QL_PRINT_ERROR", "1"}});
    // The files it kept, in the order they were read: scheduler, system
    // calls, samples.
    std::vector<std::string> kept;
    static const std::regex keptLine(R"(.*kept perf data file (\S+).*)");
    for (const std::vector<std::string>& m : matchingLines(run.err, keptLine)) kept.push_back(m[1]);
    struct Remove {
        std::vector<std::string>& files;
        ~Remove() {
            for (const std::string& file : files) ::unlink(file.c_str());
        }
    } remove{kept};
    ASSERT_EQ(run.status, 0) << run.out << run.err.substr(0, 4000);
    ASSERT_EQ(kept.size(), 3u) << run.err.substr(0, 4000);
    const std::string& sched = kept[0];
    const std::string& syscalls = kept[1];
    const std::string& samples = kept[2];
    // Tasks the bookkeeping could not place in a process (named only by
    // their tid) have no runs; it says which.
    std::set<std::string> unresolved;
    static const std::regex refused(R"(.*insufficient information to create task info for tid:(-?\d+) pid:-1.*)");
    for (const std::vector<std::string>& m : matchingLines(run.err, refused)) unresolved.insert(m[1]);

    // Each busy process's samples: perf's samples of its pid.
    static const std::regex processLine(R"(Process .* \[(\d+)\] - (\d+) samples)");
    const std::vector<std::vector<std::string>> processes = matchingLines(run.out, processLine);
    ASSERT_FALSE(processes.empty()) << run.out;
    const qltest::CommandResult pids = qltest::runCommand({"/usr/bin/perf", "script", "-F", "pid", "-i", samples});
    std::map<std::string, size_t> perfSamples;
    for (const std::string& line : qltest::lines(pids.out)) {
        std::istringstream in(line);
        std::string pid;
        if (in >> pid) ++perfSamples[pid];
    }
    for (const std::vector<std::string>& m : processes) EXPECT_EQ(std::to_string(perfSamples[m[1]]), m[2]) << m[0];

    // The runs: on each processor one from each switch to the next, one
    // before the first and one after the last, each of the task that ran.
    const qltest::CommandResult switches =
        qltest::runCommand({"/usr/bin/perf", "script", "-F", "cpu,time,trace", "--ns", "-i", sched});
    static const std::regex switchLine(
        R"(^\s*\[(\d+)\]\s+(\d+)\.(\d+): .* prev_pid=(-?\d+) .* ==> .* next_pid=(-?\d+) .*$)");
    std::vector<std::pair<uint64_t, std::vector<std::string>>> ordered;
    for (const std::vector<std::string>& m : matchingLines(switches.out, switchLine))
        ordered.emplace_back(std::stoull(m[2]) * 1000000000ull + std::stoull(m[3]), m);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_FALSE(ordered.empty()) << switches.err;
    std::map<std::string, std::string> running;  // cpu -> tid
    size_t runs = 0, runsOfUnresolved = 0;
    const auto count = [&](const std::string& tid) { ++(unresolved.count(tid) ? runsOfUnresolved : runs); };
    for (const auto& sw : ordered) {
        const std::vector<std::string>& m = sw.second;
        const std::string cpu = m[1];
        count(running.count(cpu) ? running[cpu] : m[4]);
        running[cpu] = m[5];
    }
    for (const auto& cpu : running) count(cpu.second);
    static const std::regex schedulerLine(R"(Scheduler: (\d+) thread runs .*)");
    const std::vector<std::vector<std::string>> scheduler = matchingLines(run.out, schedulerLine);
    ASSERT_EQ(scheduler.size(), 1u) << run.out;
    // A task placed later in the files has the runs after that.
    EXPECT_GE(std::stoul(scheduler[0][1]), runs) << runsOfUnresolved << " runs of tasks not placed at first";
    EXPECT_LE(std::stoul(scheduler[0][1]), runs + runsOfUnresolved);

    // The system calls: each thread's entry paired with its next exit.
    const qltest::CommandResult calls =
        qltest::runCommand({"/usr/bin/perf", "script", "-F", "tid,event,trace", "-i", syscalls});
    static const std::regex callLine(R"(^\s*(\d+)\s+raw_syscalls:sys_(enter|exit):\s+NR (-?\d+).*$)");
    std::map<std::string, std::string> open;  // tid -> number
    std::map<std::string, size_t> expected;
    for (const std::vector<std::string>& m : matchingLines(calls.out, callLine)) {
        if (m[2] == "enter") {
            open[m[1]] = m[3];
        } else if (open.count(m[1])) {
            ++expected[open[m[1]]];
            open.erase(m[1]);
        }
    }
    ASSERT_FALSE(expected.empty()) << calls.err;
    static const std::regex numberLine(R"(  system call (-?\d+): (\d+))");
    std::map<std::string, size_t> printed;
    for (const std::vector<std::string>& m : matchingLines(run.out, numberLine)) printed[m[1]] = std::stoul(m[2]);
    EXPECT_EQ(printed, expected);
}

// A client built through the CMake package records the whole machine for
// two seconds with call stacks and both traces (in a mount namespace of its
// own, where the recorder mounts the tracing file system) and collects.
// Every tenure of its session equals what perf reads from the files it
// kept: the call stacks of `perf script -D`, the thread runs and system
// calls of `perf script`.
TEST_F(Installed, ClientRecordingHoldsWhatPerfReadsFromItsFiles) {
    if (::access("/usr/bin/perf", X_OK) != 0) GTEST_SKIP() << qltest::missingTool("/usr/bin/perf", "linux-perf");
    const std::string missing = qltest::missingMountNamespaces();
    if (!missing.empty()) GTEST_SKIP() << missing;
    qltest::TempDir project;
    std::string client;
    ASSERT_NO_FATAL_FAILURE(buildThroughPackage(project, "installed_recorder", client));
    // The kept files, in the order collect read them (scheduler, system
    // calls, samples), are moved into the scratch directory, then read by
    // perf in the same namespace.
    const std::string d = project.path();
    const std::string script =
        "set -e\nD='" + d + "'\n'" + client +
        "' 2 > $D/out 2> $D/err\n"
        "set -- $(sed -n 's/.*kept perf data file \\([^ ]*\\).*/\\1/p' $D/err)\n"
        "mv \"$1\" $D/c.data; mv \"$2\" $D/y.data; mv \"$3\" $D/s.data\n"
        "/usr/bin/perf script -F cpu,time,trace --ns -i $D/c.data > $D/c.script 2>/dev/null\n"
        "/usr/bin/perf script -F time --ns -i $D/c.data > $D/c.times 2>/dev/null\n"
        "/usr/bin/perf script -F tid,time,event,trace --ns -i $D/y.data > $D/y.script 2>/dev/null\n" +
        qltest::perfDumpCommand("/usr/bin/perf", "$D/s.data", "$D/s.dump") + "\n";
    const qltest::CommandResult run = qltest::runInMountNamespace(script, {{"QL_DEBUG_KEEP_PERF_TRACE_DATA", "1"},
                                                                           {"QL_PRINT_MESSAGE", "1"},
                                                                           {"QL_PRINT_WARNING", "1"},
                                                                           {"QL_PRINT_ERROR", "1"}});
    const std::string out = qltest::readFile(project.file("out")), log = qltest::readFile(project.file("err"));
    ASSERT_EQ(run.status, 0) << run.out << run.err << out << log.substr(0, 4000);
    ASSERT_NE(out.find("\ndone\n"), std::string::npos) << out << log.substr(0, 4000);
    uint64_t start = 0, end = 0;
    for (const std::vector<std::string>& m : matchingLines(out, std::regex(R"(ticks (\d+) (\d+))")))
        start = std::stoull(m[1]), end = std::stoull(m[2]);
    ASSERT_NE(start, 0u) << out.substr(0, 4000);

    uint64_t lost = 0;
    std::vector<std::string> threadless;
    const std::multiset<std::string> stacks =
        qltest::perfDumpCallStacks(qltest::readFile(project.file("s.dump")), start, threadless, lost);
    EXPECT_FALSE(stacks.empty());
    for (const std::string& task : threadless)
        EXPECT_NE(log.find("failed to lookup task info for " + task), std::string::npos) << task;
    const std::multiset<std::string> storedStacks = qltest::storedCallStacks(out);
    EXPECT_TRUE(storedStacks == stacks) << qltest::tenureDifference(storedStacks, stacks);

    // The scheduler file's first tick: its first sample's time.
    uint64_t schedFirst = 0;
    for (const std::vector<std::string>& m :
         matchingLines(qltest::readFile(project.file("c.times")), std::regex(R"(\s*(\d+)\.(\d{9}):\s*)"))) {
        const uint64_t t = std::stoull(m[1]) * 1000000000ull + std::stoull(m[2]);
        if (schedFirst == 0 || t < schedFirst) schedFirst = t;
    }
    size_t switches = 0, idleSleeps = 0;
    std::map<unsigned, std::vector<std::string>> runs = qltest::perfScriptThreadRuns(
        qltest::readFile(project.file("c.script")), start, end, schedFirst, switches, idleSleeps);
    EXPECT_GT(switches, 0u);
    std::map<unsigned, std::vector<std::string>> storedRuns = qltest::storedThreadRuns(out);
    const std::set<std::string> unplaced = qltest::unplacedTasks(log);
    qltest::dropRunsOf(runs, unplaced);
    qltest::dropRunsOf(storedRuns, unplaced);
    EXPECT_EQ(storedRuns.size(), runs.size());
    for (const auto& cpu : runs) {
        const std::vector<std::string>& mine = storedRuns[cpu.first];
        const std::multiset<std::string> a(mine.begin(), mine.end()), b(cpu.second.begin(), cpu.second.end());
        EXPECT_TRUE(a == b) << "processor " << cpu.first << "\n" << qltest::tenureDifference(a, b);
    }

    size_t events = 0;
    const std::multiset<std::string> calls =
        qltest::perfScriptSystemCalls(qltest::readFile(project.file("y.script")), start, events);
    EXPECT_GT(events, 0u);
    const std::multiset<std::string> storedCalls = qltest::storedSystemCalls(out);
    EXPECT_TRUE(storedCalls == calls) << qltest::tenureDifference(storedCalls, calls);
}
