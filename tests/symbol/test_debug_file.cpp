// Separate debug files of stripped images: the keys read from the image, the
// checks of a candidate, the order of the search and what the debug file then
// supplies. Fixtures are made with objcopy and strip; those that belong under
// /usr/lib/debug are put there inside a private mount namespace of a child
// process (a tmpfs over /usr/lib/debug), so the machine is never changed.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "Elf/QLElf64Reader.h"
#include "Elf/QLElfDebugFileKeys.h"
#include "QLSymbol/Elf/QLModuleElf.h"
#include "QLSymbol/QLModuleFunctions.h"
#include "ElfReference.h"
#include "ElfTestSupport.h"
#include "QLCore/Internal/QLMappedFile.h"
#include "QLTestSupport.h"

using namespace Quellora;

namespace {

// A module whose readers the test may ask directly.
class OpenedModule : public QLModuleElf {
public:
    explicit OpenedModule(const std::string& path) : QLModuleElf(IdOf(path), path, 0, "") {}
    const QLModuleReader& reader() const { return *readers_.at(0); }

    static const QLModuleId& IdOf(const std::string& path) {
        return QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(path), QLElfHeader(path, 0).architecture());
    }
};

// The symbol that the module's section `name` gives for the address; its
// name, or "" for none. Never scavenges.
std::string SymbolNameAt(const QLModule& module, const std::string& name, uint64_t address) {
    for (const boost::shared_ptr<QLSection>& section : module.sections()) {
        if (!section || section->name() != name) continue;
        const QLRange<unsigned long>& addresses = section->addressRange();
        if (address < addresses.location() || address - addresses.location() >= addresses.length()) return "";
        QLRange<int> range;
        const boost::shared_ptr<QLSymbol> symbol =
            section->symbolAtSectionOffset(int(address - addresses.location()), range, false);
        if (!symbol || uint64_t(range.location()) != address - addresses.location()) return "";
        return symbol->mangledName();
    }
    return "";
}

// The file (base name) and line at the start of the code symbol at an
// address, as "file:line"; empty when there is no symbol or no line.
std::string LineAt(const QLModule& module, uint64_t address) {
    for (const boost::shared_ptr<QLSection>& section : module.sections()) {
        if (!section || !(section->attributes() & QLSection::ATTRIBUTE_EXECUTABLE)) continue;
        const QLRange<unsigned long>& addresses = section->addressRange();
        if (address < addresses.location() || address - addresses.location() >= addresses.length()) continue;
        QLRange<int> range;
        const boost::shared_ptr<QLSymbol> symbol =
            section->symbolAtSectionOffset(int(address - addresses.location()), range, false);
        if (!symbol) return "";
        const QLSourceLocationMap<int>& lines = symbol->sourceLocationMap();
        const int offset = int(address - addresses.location()) - range.location();
        const int line = lines.sourceLineAtOffset(offset);
        if (line < 0) return "";
        const std::string path = lines.sourceFileAtOffset(offset).path();
        return path.substr(path.rfind('/') + 1) + ":" + std::to_string(line);
    }
    return "";
}

// CRC-32 of a file as Python's zlib computes it.
uint32_t ZlibCrc32(const std::string& path) {
    const qltest::CommandResult r = qltest::runCommand(
        {"python3", "-c", "import sys, zlib; print(zlib.crc32(open(sys.argv[1], 'rb').read()))", path});
    return r.status == 0 ? uint32_t(std::stoul(r.out)) : 0;
}

// The build id of `readelf -n`; empty when it lists none.
std::string ReadelfBuildId(const std::string& path) {
    for (const std::string& line : qltest::lines(qltest::runCommand({"readelf", "-n", path}).out)) {
        const size_t at = line.find("Build ID: ");
        if (at != std::string::npos) return qltest::trimmed(line.substr(at + 10));
    }
    return std::string();
}

std::string BuildIdPath(const std::string& buildId) {
    return "/usr/lib/debug/.build-id/" + buildId.substr(0, 2) + "/" + buildId.substr(2) + ".debug";
}

// The value of the first symbol of that name that `nm` lists in the file.
uint64_t NmAddress(const std::string& path, const std::string& name) {
    for (const ElfReference::Symbol& s : ElfReference::NmSymbols(path, false))
        if (s.name == name) return s.value;
    return 0;
}

// Writes `bytes` over the file at `offset`.
bool Patch(const std::string& path, long offset, const std::string& bytes) {
    std::string text = qltest::readFile(path);
    if (text.size() < size_t(offset) + bytes.size()) return false;
    text.replace(size_t(offset), bytes.size(), bytes);
    return qltest::writeFile(path, text);
}

// The fixtures: a small shared library with a static function, its debug
// file, the stripped image and the stripped image with a debug link.
struct Fixtures {
    qltest::TempDir dir;
    std::string error;
    std::string full, debug, stripped, linked, selfDebug, selfLinked;
    std::string buildId;
    uint64_t helper = 0, entry = 0;

    Fixtures() {
        if (!(error = qltest::missingTool("objcopy", "binutils")).empty()) return;
        if (!(error = qltest::missingTool("gcc", "gcc")).empty()) return;
        const char* source =
            "__attribute__((noinline)) static int quell_helper(int x) { return x * 3 + 1; }\n"
            "int quell_entry(int x) { return quell_helper(x) + 2; }\n";
        error = ElfTest::CompileObject("gcc", {"-shared", "-fPIC", "-g", "-O0", "-Wl,--build-id=sha1"}, dir.path(),
                                       "libq.so", source);
        if (!error.empty()) return;
        full = dir.file("libq.so");
        debug = dir.file("libq.so.debug");
        stripped = dir.file("stripped.so");
        linked = dir.file("linked.so");
        selfDebug = dir.file("self.so");
        selfLinked = dir.file("self-linked.so");
        const std::vector<std::vector<std::string>> steps = {
            {"objcopy", "--only-keep-debug", full, debug},
            {"strip", "--strip-all", full, "-o", stripped},
            {"objcopy", "--add-gnu-debuglink=" + debug, stripped, linked},
            {"cp", debug, selfDebug},
            {"objcopy", "--add-gnu-debuglink=" + selfDebug, stripped, selfLinked},
        };
        for (const std::vector<std::string>& step : steps) {
            const qltest::CommandResult r = qltest::runCommand(step);
            if (r.status != 0) {
                error = step[0] + " failed: " + r.err;
                return;
            }
        }
        buildId = ReadelfBuildId(full);
        helper = NmAddress(debug, "quell_helper");
        entry = NmAddress(debug, "quell_entry");
        if (buildId.size() < 4 || !helper || !entry) error = "fixture without build id or symbols";
    }
};

// What a module made in the child found, as key=value lines.
std::string Describe(const std::string& path, const Fixtures& f, bool askTwice = false,
                     const std::function<void()>& between = {}) {
    const OpenedModule module(path);
    const QLDebugInfoFile& record = module.reader().debugInfoFile();
    std::ostringstream out;
    out << "problem=" << record.problem() << "\npath=" << record.path() << "\nbuildId=" << record.buildId()
        << "\nlink=" << record.debugLink() << "\nexpected=" << record.expectedCrc32()
        << "\ncalculated=" << record.calculatedCrc32() << "\nhelper=" << SymbolNameAt(module, ".text", f.helper)
        << "\nentry=" << SymbolNameAt(module, ".text", f.entry) << "\n";
    if (askTwice) {
        if (between) between();
        const QLDebugInfoFile& again = module.reader().debugInfoFile();
        out << "again=" << again.problem() << ":" << again.path() << "\n";
    }
    return out.str();
}

std::map<std::string, std::string> Parse(const std::string& text) {
    std::map<std::string, std::string> values;
    for (const std::string& line : qltest::lines(text)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// Why fixtures cannot be put under /usr/lib/debug here; "" when they can.
std::string MissingDebugNamespace() {
    const std::string mounts = qltest::missingMountNamespaces();
    if (!mounts.empty()) return mounts;
    struct stat info;
    if (::stat("/usr/lib/debug", &info) != 0 || !S_ISDIR(info.st_mode))
        return "no /usr/lib/debug directory to mount a tmpfs over (libc6-dbg makes it)";
    return std::string();
}

// Runs `body` in a child process with a private mount namespace and an empty
// tmpfs over /usr/lib/debug; answers what it returned, or "error=..." when
// the child could not set up or did not finish.
std::string InDebugNamespace(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "error=pipe\n";
    const pid_t child = ::fork();
    if (child < 0) return "error=fork\n";
    if (child == 0) {
        ::close(pipeFds[0]);
        // A search that waits (on a FIFO) ends the child.
        ::alarm(60);
        std::string result;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/usr/lib/debug", "tmpfs", 0, "mode=0755") != 0)
            result = std::string("error=namespace: ") + std::strerror(errno) + "\n";
        else
            result = body();
        const char* at = result.data();
        size_t left = result.size();
        while (left > 0) {
            const ssize_t n = ::write(pipeFds[1], at, left);
            if (n <= 0) break;
            at += n;
            left -= size_t(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "error=child ended abnormally\n";
    return text;
}

// Copies a file to a path under /usr/lib/debug (inside the namespace),
// making its directories.
bool Place(const std::string& from, const std::string& to) {
    return qltest::runCommand({"mkdir", "-p", to.substr(0, to.rfind('/'))}).status == 0 &&
           qltest::runCommand({"cp", from, to}).status == 0;
}

}  // namespace

TEST(DebugFileKeys, BuildIdNoteAndDebugLinkStayInsideTheirBytes) {
    // A note "GNU" of type 3 with a 3-byte descriptor.
    const std::string note("\x04\0\0\0\x03\0\0\0\x03\0\0\0GNU\0\x3f\xa0\x01", 19);
    std::string name, directory, file;
    uint32_t type = 0;
    ASSERT_TRUE(QLElfDebugFileKeys::readBuildIdNote(note.data(), note.size(), name, type, directory, file));
    EXPECT_EQ(name, "GNU");
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(directory, "3f");
    EXPECT_EQ(file, "a001");
    EXPECT_TRUE(QLElfDebugFileKeys::isGnuBuildId(name, type));
    // Every cut of the note, and a descriptor or name size running past the
    // data, gives nothing.
    for (size_t size = 0; size < note.size(); ++size)
        EXPECT_FALSE(QLElfDebugFileKeys::readBuildIdNote(note.data(), size, name, type, directory, file)) << size;
    std::string longDescriptor = note;
    longDescriptor[4] = '\x7f';
    EXPECT_FALSE(
        QLElfDebugFileKeys::readBuildIdNote(longDescriptor.data(), longDescriptor.size(), name, type, directory, file));
    std::string hugeName = note;
    hugeName.replace(0, 4, std::string("\xff\xff\xff\xff", 4));
    EXPECT_FALSE(QLElfDebugFileKeys::readBuildIdNote(hugeName.data(), hugeName.size(), name, type, directory, file));
    EXPECT_TRUE(name.empty() && directory.empty() && file.empty());

    struct Case {
        std::string bytes;
        bool needSwap;
        bool ok;
        std::string name;
        uint32_t crc;
    };
    const Case cases[] = {
        // "abc" + NUL, CRC at 4.
        {std::string("abc\0\x78\x56\x34\x12", 8), false, true, "abc", 0x12345678},
        // "abcd" + NUL: padding to 8.
        {std::string("abcd\0\0\0\0\x78\x56\x34\x12", 12), false, true, "abcd", 0x12345678},
        // A big-endian image's CRC is swapped to host order.
        {std::string("abc\0\x12\x34\x56\x78", 8), true, true, "abc", 0x12345678},
        {std::string("abc\0\x78\x56\x34", 7), false, false, "", 0},
        {std::string("abcdefg", 7), false, false, "", 0},
        {std::string("\0\0\0\0\x01\0\0\0", 8), false, false, "", 0},
    };
    for (const Case& c : cases) {
        std::string linkName = "stale";
        uint32_t crc = 7;
        EXPECT_EQ(QLElfDebugFileKeys::readDebugLink(c.bytes.data(), c.bytes.size(), c.needSwap, linkName, crc), c.ok);
        EXPECT_EQ(linkName, c.name);
        EXPECT_EQ(crc, c.crc);
    }
    // Only the last component of a stored name is searched.
    EXPECT_EQ(QLElfDebugFileKeys::linkFileName("sub/dir/x.debug"), "x.debug");
    EXPECT_EQ(QLElfDebugFileKeys::linkFileName("x.debug"), "x.debug");
    EXPECT_EQ(QLElfDebugFileKeys::linkFileName("sub/.."), "");
    EXPECT_EQ(QLElfDebugFileKeys::linkFileName("sub/"), "");
}

// Build-id candidates that are no debug file of the image: each is refused
// with problem 4 (a FIFO without being opened for reading, so nothing
// waits), and the image keeps its own symbols.
TEST(DebugFile, CandidatesOfAnotherKindAreRefused) {
    QLTEST_SKIP_IF(MissingDebugNamespace());
    Fixtures f;
    QLTEST_SKIP_IF(f.error);
    const std::string buildIdPath = BuildIdPath(f.buildId);
    const std::string image = f.dir.file("plain.so");
    ASSERT_TRUE(qltest::copyFile(f.stripped, image));
    struct Case {
        const char* name;
        std::function<bool()> make;  // puts the candidate at buildIdPath
    };
    const Case cases[] = {
        {"another machine",
         [&] { return Place(f.debug, buildIdPath) && Patch(buildIdPath, 18, std::string("\x03\x00", 2)); }},
        {"another class", [&] { return Place(f.debug, buildIdPath) && Patch(buildIdPath, 4, "\x01"); }},
        {"a text file", [&] { return Place(f.dir.file("libq.so.c"), buildIdPath); }},
        {"a FIFO",
         [&] {
             return Place(f.dir.file("libq.so.c"), buildIdPath) && ::unlink(buildIdPath.c_str()) == 0 &&
                    ::mkfifo(buildIdPath.c_str(), 0600) == 0;
         }},
        {"a directory",
         [&] {
             return qltest::runCommand({"mkdir", "-p", buildIdPath}).status == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, std::string> found = Parse(InDebugNamespace([&] {
            if (!c.make()) return std::string("error=cannot make the candidate\n");
            return Describe(image, f);
        }));
        ASSERT_EQ(found.count("error"), 0u) << found.at("error");
        EXPECT_EQ(found.at("problem"), std::to_string(QLDebugInfoFile::PROBLEM_MISMATCH));
        EXPECT_EQ(found.at("path"), "");
        EXPECT_EQ(found.at("helper"), "");
        EXPECT_EQ(found.at("entry"), "quell_entry");
    }
}

TEST(DebugFile, SearchOrderAndWhatTheDebugFileSupplies) {
    QLTEST_SKIP_IF(MissingDebugNamespace());
    Fixtures f;
    QLTEST_SKIP_IF(f.error);
    const uint32_t crc = ZlibCrc32(f.debug);
    ASSERT_NE(crc, 0u);
    const std::string buildIdPath = BuildIdPath(f.buildId);

    struct Case {
        const char* name;
        std::function<std::string()> setUp;  // answers the image's path
        int problem;
        std::string path;  // the accepted path, "" for none
        bool linked;       // the image has a debug link
        bool helper;       // the static function is found
    };
    const std::string dir = f.dir.path();
    auto image = [&](const std::string& from, const std::string& sub, const std::string& name) {
        qltest::runCommand({"mkdir", "-p", dir + "/" + sub});
        const std::string path = dir + "/" + sub + "/" + name;
        qltest::copyFile(from, path);
        return path;
    };
    const std::vector<Case> cases = {
        {"build id",
         [&] {
             Place(f.debug, buildIdPath);
             return image(f.stripped, "a", "libq.so");
         },
         QLDebugInfoFile::PROBLEM_NONE, buildIdPath, false, true},
        {"build id first",
         [&] {
             Place(f.debug, buildIdPath);
             const std::string path = image(f.linked, "b", "libq.so");
             qltest::copyFile(f.debug, dir + "/b/libq.so.debug");
             return path;
         },
         QLDebugInfoFile::PROBLEM_NONE, buildIdPath, true, true},
        {"beside",
         [&] {
             const std::string path = image(f.linked, "c", "libq.so");
             qltest::copyFile(f.debug, dir + "/c/libq.so.debug");
             return path;
         },
         QLDebugInfoFile::PROBLEM_NONE, dir + "/c/libq.so.debug", true, true},
        {"wrong CRC beside, right in .debug",
         [&] {
             const std::string path = image(f.linked, "d", "libq.so");
             qltest::copyFile(f.full, dir + "/d/libq.so.debug");
             image(f.debug, "d/.debug", "libq.so.debug");
             return path;
         },
         QLDebugInfoFile::PROBLEM_NONE, dir + "/d/.debug/libq.so.debug", true, true},
        {"global directory",
         [&] {
             Place(f.debug, "/usr/lib/debug" + dir + "/e/libq.so.debug");
             return image(f.linked, "e", "libq.so");
         },
         QLDebugInfoFile::PROBLEM_NONE, "/usr/lib/debug" + dir + "/e/libq.so.debug", true, true},
        {"wrong CRC everywhere",
         [&] {
             Place(f.full, "/usr/lib/debug" + dir + "/g/libq.so.debug");
             return image(f.linked, "g", "libq.so");
         },
         QLDebugInfoFile::PROBLEM_CRC_MISMATCH, "", true, false},
        // The link names the image itself: refused, and the search goes on.
        {"self link",
         [&] {
             Place(f.selfDebug, "/usr/lib/debug" + dir + "/h/self.so");
             return image(f.selfLinked, "h", "self.so");
         },
         QLDebugInfoFile::PROBLEM_NONE, "/usr/lib/debug" + dir + "/h/self.so", true, true},
        {"nothing anywhere", [&] { return image(f.linked, "i", "libq.so"); }, QLDebugInfoFile::PROBLEM_NOT_FOUND, "",
         true, false},
        {"wrong architecture",
         [&] {
             Place(f.debug, buildIdPath);
             Patch(buildIdPath, 18, std::string("\x03\x00", 2));
             return image(f.stripped, "j", "libq.so");
         },
         QLDebugInfoFile::PROBLEM_MISMATCH, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, std::string> found = Parse(InDebugNamespace([&] {
            std::string text;
            const std::string log = qltest::LogCapture::during([&] {
                QLModuleReader::debugFileDebug_ = true;
                text = Describe(c.setUp(), f);
            });
            const bool self = log.find("ignoring debug info file identical to main module file [") != std::string::npos;
            return text + "selfRefused=" + (self ? "1" : "0") + "\n";
        }));
        ASSERT_EQ(found.count("error"), 0u) << found.at("error");
        EXPECT_EQ(found.at("problem"), std::to_string(c.problem));
        EXPECT_EQ(found.at("path"), c.path);
        EXPECT_EQ(found.at("buildId"), f.buildId);
        EXPECT_EQ(found.at("link"), c.linked ? (c.name == std::string("self link") ? "self.so" : "libq.so.debug") : "");
        EXPECT_EQ(found.at("expected"),
                  c.linked ? std::to_string(c.name == std::string("self link") ? ZlibCrc32(f.selfDebug) : crc) : "0");
        // A build-id file is taken without a CRC: the calculated CRC is the
        // link's, 0 without one.
        const bool accepted = !c.path.empty();
        EXPECT_EQ(found.at("calculated"), accepted ? found.at("expected") : "0");
        EXPECT_EQ(found.at("helper"), c.helper ? "quell_helper" : "");
        EXPECT_EQ(found.at("selfRefused"), c.name == std::string("self link") ? "1" : "0");
        // The image's own dynamic symbols are there either way.
        EXPECT_EQ(found.at("entry"), "quell_entry");
    }
}

// A build-id file that passes the header check but that libelf refuses:
// problem 3 with its path, the image's own symbols, and no new search.
TEST(DebugFile, UnreadableDebugFileKeepsTheImagesOwnSymbols) {
    QLTEST_SKIP_IF(MissingDebugNamespace());
    Fixtures f;
    QLTEST_SKIP_IF(f.error);
    const std::string buildIdPath = BuildIdPath(f.buildId);
    const std::string image = f.dir.file("corrupt.so");
    ASSERT_TRUE(qltest::copyFile(f.stripped, image));
    const std::map<std::string, std::string> found = Parse(InDebugNamespace([&] {
        Place(f.debug, buildIdPath);
        Patch(buildIdPath, 6, std::string("\0", 1));  // e_ident[EI_VERSION]
        if (!QLElfHeader(buildIdPath, 0).isElf()) return std::string("error=header check refuses the file\n");
        // A good file in its place afterwards is not looked at again.
        return Describe(image, f, true, [&] { Place(f.debug, buildIdPath); });
    }));
    ASSERT_EQ(found.count("error"), 0u) << found.at("error");
    EXPECT_EQ(found.at("problem"), std::to_string(QLDebugInfoFile::PROBLEM_UNREADABLE));
    EXPECT_EQ(found.at("path"), buildIdPath);
    EXPECT_EQ(found.at("helper"), "");
    EXPECT_EQ(found.at("entry"), "quell_entry");
    EXPECT_EQ(found.at("again"), std::to_string(QLDebugInfoFile::PROBLEM_UNREADABLE) + ":" + buildIdPath);
}

// The installed C library and its debug file from libc6-dbg.
TEST(DebugFile, LibcFindsItsBuildIdDebugFileAndItsStaticFunctions) {
    QLTEST_SKIP_IF(qltest::missingTool("readelf", "binutils"));
    const std::string libc = qltest::mappedLibrary("libc.so.6");
    ASSERT_FALSE(libc.empty());
    const std::string buildId = ReadelfBuildId(libc);
    ASSERT_FALSE(buildId.empty());
    const std::string debugPath = BuildIdPath(buildId);
    struct stat info;
    QLTEST_SKIP_IF(::stat(debugPath.c_str(), &info) == 0 ? "" : "no debug file " + debugPath + " (install libc6-dbg)");

    const OpenedModule module(libc);
    const QLDebugInfoFile& record = module.reader().debugInfoFile();
    EXPECT_EQ(record.problem(), QLDebugInfoFile::PROBLEM_NONE);
    EXPECT_EQ(record.path(), debugPath);
    EXPECT_EQ(record.buildId(), buildId);

    // Every sized local function of .text in the debug file, found at its
    // address under its name or that of another symbol there.
    const std::vector<ElfReference::Symbol> symbols = ElfReference::NmSymbols(debugPath, false);
    std::map<uint64_t, std::set<std::string>> namesAt;
    for (const ElfReference::Symbol& s : symbols) namesAt[s.value].insert(s.name);
    const qltest::CommandResult local = qltest::runCommand({"nm", "--defined-only", debugPath});
    std::set<std::string> localText;
    for (const std::string& line : qltest::lines(local.out)) {
        const std::vector<std::string> words = ElfReference::Words(line);
        if (words.size() == 3 && words[1] == "t") localText.insert(words[2]);
    }
    std::vector<std::pair<uint64_t, std::string>> checked;
    for (const ElfReference::Symbol& s : symbols) {
        if (s.section != ".text" || s.type != "FUNC" || !s.sized || s.size == 0 || !localText.count(s.name)) continue;
        const std::string name = SymbolNameAt(module, ".text", s.value);
        // nm's names lose their versions; a compatibility symbol keeps its own.
        EXPECT_EQ(namesAt[s.value].count(name.substr(0, name.find('@'))), 1u)
            << s.name << " at 0x" << std::hex << s.value << " gave " << name;
        if (checked.size() < 5 && name == s.name) checked.emplace_back(s.value, s.name);
    }
    ASSERT_FALSE(checked.empty()) << "no static functions in " << debugPath;

    // gdb names the same functions.
    if (qltest::missingTool("gdb", "gdb").empty()) {
        std::vector<std::string> argv{"gdb", "-nx", "-batch"};
        for (const auto& entry : checked) {
            std::ostringstream command;
            command << "info symbol 0x" << std::hex << entry.first;
            argv.insert(argv.end(), {"-ex", command.str()});
        }
        argv.push_back(libc);
        const std::vector<std::string> answers = qltest::lines(qltest::runCommand(argv).out);
        ASSERT_EQ(answers.size(), checked.size());
        for (size_t i = 0; i < checked.size(); ++i)
            EXPECT_EQ(namesAt[checked[i].first].count(answers[i].substr(0, answers[i].find(" in section"))), 1u)
                << checked[i].second << ": gdb says " << answers[i];
    }
}

// Source lines of the stripped C library come from its debug file: the line
// at the start of its first local functions equals llvm-symbolizer's, which
// finds the same file through the build id.
TEST(DebugFile, LibcSourceLinesComeFromItsDebugFile) {
    QLTEST_SKIP_IF(qltest::missingTool("readelf", "binutils"));
    std::string symbolizer;
    for (const char* name : {"llvm-symbolizer", "llvm-symbolizer-14"})
        if (symbolizer.empty()) symbolizer = qltest::findOnPath(name);
    QLTEST_SKIP_IF(symbolizer.empty() ? "llvm-symbolizer is not installed (llvm-14)" : "");
    const std::string libc = qltest::mappedLibrary("libc.so.6");
    ASSERT_FALSE(libc.empty());
    const std::string debugPath = BuildIdPath(ReadelfBuildId(libc));
    struct stat info;
    QLTEST_SKIP_IF(::stat(debugPath.c_str(), &info) == 0 ? "" : "no debug file " + debugPath + " (install libc6-dbg)");
    // Other tests of this binary may have loaded the library's symbols into
    // the registries through a module of their own.
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
    const boost::shared_ptr<QLModule> module = openModule(libc);
    ASSERT_TRUE(module);

    std::vector<std::string> argv{symbolizer, "--no-inlines", "--basenames", "--obj=" + libc};
    std::vector<uint64_t> addresses;
    for (const ElfReference::Symbol& s : ElfReference::NmSymbols(debugPath, false)) {
        if (s.section != ".text" || s.type != "FUNC" || !s.sized || s.size == 0) continue;
        addresses.push_back(s.value);
        std::ostringstream address;
        address << "0x" << std::hex << s.value;
        argv.push_back(address.str());
        if (addresses.size() == 20) break;
    }
    ASSERT_FALSE(addresses.empty());
    // Per address: the function, "file:line:column", an empty line.
    const std::vector<std::string> answers = qltest::lines(qltest::runCommand(argv).out);
    ASSERT_EQ(answers.size(), 3 * addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        const std::string& location = answers[3 * i + 1];
        EXPECT_EQ(LineAt(*module, addresses[i]), location.substr(0, location.rfind(':')))
            << answers[3 * i] << " at 0x" << std::hex << addresses[i];
    }
}

namespace {

// What the module of the C library answers for `names` (nm -D names with
// their addresses): by name (the symbol's address) and by address (whether
// the symbol there starts there and is one of the names at that address), as
// "name=address:found" lines.
std::string LibcAnswers(const std::string& libc, const std::map<std::string, uint64_t>& names,
                        const std::map<uint64_t, std::set<std::string>>& namesAt) {
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
    const boost::shared_ptr<QLModule> module = openModule(libc);
    if (!module) return "error=libc did not open\n";
    std::ostringstream out;
    int accepted = 0;
    for (const QLDebugInfoFile& record : module->debugInfoFiles())
        accepted += !record.path().empty() && record.problem() == QLDebugInfoFile::PROBLEM_NONE;
    out << "debug=" << accepted << ":\n";
    for (const auto& entry : names) {
        const boost::shared_ptr<QLSymbol> byName = module->symbolWithName(entry.first);
        out << entry.first << "=" << std::hex << (byName ? byName->addressRange().location() : 0) << std::dec << ":";
        QLRange<unsigned long> sectionRange;
        const boost::shared_ptr<QLSection> section = module->sectionAtDefaultAddress(entry.second, sectionRange);
        bool found = false;
        if (section) {
            QLRange<int> range;
            const int offset = int(entry.second - section->addressRange().location());
            const boost::shared_ptr<QLSymbol> byAddress = section->symbolAtSectionOffset(offset, range, true);
            const std::string name = byAddress ? byAddress->mangledName() : std::string();
            found = byAddress && range.location() == offset &&
                    namesAt.at(entry.second).count(name.substr(0, name.find('@')));
        }
        out << found << "\n";
    }
    return out.str();
}

}  // namespace

// Data symbols of .bss (environ, _nl_domain_bindings) are found by name and
// by address as nm -D finds them, whether the C library's debug file is
// installed or hidden: installing it never loses a symbol.
TEST(DebugFile, LibcBssSymbolsWithAndWithoutItsDebugFile) {
    QLTEST_SKIP_IF(qltest::missingTool("nm", "binutils"));
    const std::string libc = qltest::mappedLibrary("libc.so.6");
    ASSERT_FALSE(libc.empty());
    const std::string debugPath = BuildIdPath(ReadelfBuildId(libc));
    struct stat info;
    QLTEST_SKIP_IF(::stat(debugPath.c_str(), &info) == 0 ? "" : "no debug file " + debugPath + " (install libc6-dbg)");
    QLTEST_SKIP_IF(MissingDebugNamespace());
    std::map<std::string, uint64_t> names;
    std::map<uint64_t, std::set<std::string>> namesAt;
    for (const ElfReference::Symbol& s : ElfReference::NmSymbols(libc, true)) {
        namesAt[s.value].insert(s.name);
        if (s.name == "environ" || s.name == "_nl_domain_bindings") names[s.name] = s.value;
    }
    ASSERT_EQ(names.size(), 2u);
    std::string expected;
    for (const auto& entry : names) {
        std::ostringstream line;
        line << entry.first << "=" << std::hex << entry.second << std::dec << ":1\n";
        expected += line.str();
    }
    const std::string withDebugFile = LibcAnswers(libc, names, namesAt);
    const std::string hidden = InDebugNamespace([&] { return LibcAnswers(libc, names, namesAt); });
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
    EXPECT_NE(withDebugFile.find("debug=1:"), std::string::npos) << withDebugFile;
    EXPECT_NE(hidden.find("debug=0:"), std::string::npos) << hidden;
    EXPECT_EQ(withDebugFile.substr(withDebugFile.find('\n') + 1), expected);
    EXPECT_EQ(hidden.substr(hidden.find('\n') + 1), expected);
}

namespace {

struct Function {
    uint64_t start = 0, size = 0;
};

// Asks the C library's .text for each address with scavenging on, in the
// order given, in a fresh module; checks each answer for an address inside
// an exported function against nm -D, that no scavenged range covers an
// exported function's start, and that after all symbols load the registry
// holds the section's own symbol under every id. Answers the failures (up to
// 20) as "failure=" lines, then one "answer=" line per address inside an
// exported function, in address order. (The extents scavenged in unexported
// code may depend on the order: each search is bounded by what is cached.)
std::string ScavengeLibc(const std::string& libc, const std::vector<uint64_t>& order,
                         const std::map<uint64_t, Function>& inside,
                         const std::map<uint64_t, std::set<std::string>>& namesAt,
                         const std::vector<uint64_t>& exportedStarts) {
    QLModule::flushRegisteredModules();
    QLSymbol::flushRegisteredSymbols();
    const boost::shared_ptr<QLModule> module = openModule(libc);
    if (!module) return "error=libc did not open\n";
    boost::shared_ptr<QLSection> text;
    for (const boost::shared_ptr<QLSection>& section : module->sections())
        if (section->name() == ".text") text = section;
    if (!text) return "error=no .text\n";
    const uint64_t base = text->addressRange().location();
    std::vector<std::string> failures;
    std::map<uint64_t, std::string> answers;
    for (const uint64_t address : order) {
        QLRange<int> range;
        const boost::shared_ptr<QLSymbol> symbol = text->symbolAtSectionOffset(int(address - base), range, true);
        std::ostringstream answer;
        answer << std::hex << (symbol ? base + uint64_t(range.location()) : 0) << "+" << range.length() << " "
               << (symbol ? symbol->mangledName() : std::string());
        const auto function = inside.find(address);
        if (function == inside.end()) continue;
        answers[address] = answer.str();
        const std::string name = symbol ? symbol->mangledName() : std::string();
        if (!symbol || base + uint64_t(range.location()) != function->second.start ||
            !namesAt.at(function->second.start).count(name.substr(0, name.find('@')))) {
            std::ostringstream failure;
            failure << "failure=0x" << std::hex << address << " in the function at 0x" << function->second.start
                    << " gave " << answer.str() << "\n";
            failures.push_back(failure.str());
        }
    }
    // No scavenged range covers an exported function's start.
    for (QLSection::SymbolMap::const_iterator it = text->symbolMap().begin(); it != text->symbolMap().end(); ++it) {
        if (it.value()->visibility() != QLSymbol::QLSymbolVisibilityScavenged) continue;
        const uint64_t start = base + uint64_t(it.range().location()), end = start + uint64_t(it.range().length());
        const auto covered = std::lower_bound(exportedStarts.begin(), exportedStarts.end(), start);
        if (covered != exportedStarts.end() && *covered < end) {
            std::ostringstream failure;
            failure << "failure=scavenged [0x" << std::hex << start << ", 0x" << end << ") covers 0x" << *covered
                    << "\n";
            failures.push_back(failure.str());
        }
    }
    // After all symbols load, section and registry agree on every id.
    text->loadAllSymbols();
    int64_t checked = 0;
    for (QLSection::SymbolMap::const_iterator it = text->symbolMap().begin(); it != text->symbolMap().end(); ++it) {
        ++checked;
        if (QLSymbol::symbolWithId(it.value()->symbolId()) != it.value())
            failures.push_back("failure=registry holds another symbol under the id of " + it.value()->mangledName() +
                               "\n");
    }
    std::ostringstream out;
    for (size_t i = 0; i < failures.size() && i < 20; ++i) out << failures[i];
    out << "failures=" << failures.size() << "\nchecked=" << (checked > 0) << "\n";
    for (const auto& entry : answers) out << "answer=" << std::hex << entry.first << " " << entry.second << "\n";
    return out.str();
}

}  // namespace

// The C library with its debug file hidden: only the exported functions have
// symbols, the rest of its code is scavenged. Addresses inside exported
// functions, asked in random order among addresses of unexported code, name
// the function nm -D names; the answers do not depend on the order.
TEST(DebugFile, LibcScavengedRangesNeverCoverExportedFunctions) {
    QLTEST_SKIP_IF(qltest::missingTool("nm", "binutils"));
    QLTEST_SKIP_IF(MissingDebugNamespace());
    const std::string libc = qltest::mappedLibrary("libc.so.6");
    ASSERT_FALSE(libc.empty());
    std::map<uint64_t, std::set<std::string>> namesAt;
    std::map<uint64_t, uint64_t> functions;  // start -> end, largest alias
    for (const ElfReference::Symbol& s : ElfReference::NmSymbols(libc, true)) {
        namesAt[s.value].insert(s.name);
        if (s.section == ".text" && s.type == "FUNC" && s.sized && s.size > 0)
            functions[s.value] = std::max(functions[s.value], s.value + s.size);
    }
    ASSERT_GT(functions.size(), 1000u);
    std::vector<uint64_t> exportedStarts;
    for (const auto& f : functions) exportedStarts.push_back(f.first);
    const std::vector<ElfReference::Section> sections = ElfReference::Sections(libc)[""];
    uint64_t textStart = 0, textEnd = 0;
    for (const ElfReference::Section& s : sections)
        if (s.name == ".text") textStart = s.address, textEnd = s.address + s.size;
    ASSERT_LT(textStart, textEnd);

    std::mt19937_64 random(35);
    std::vector<uint64_t> order;
    std::map<uint64_t, Function> inside;
    const std::vector<std::pair<uint64_t, uint64_t>> list(functions.begin(), functions.end());
    while (inside.size() < 5000) {
        const auto& f = list[random() % list.size()];
        const uint64_t address = f.first + random() % (f.second - f.first);
        if (inside.emplace(address, Function{f.first, f.second - f.first}).second) order.push_back(address);
    }
    // As many addresses of code no exported function covers.
    std::set<uint64_t> outside;
    while (outside.size() < 5000) {
        const uint64_t address = textStart + random() % (textEnd - textStart);
        auto after = functions.upper_bound(address);
        const bool covered = after != functions.begin() && std::prev(after)->second > address;
        if (!covered && outside.insert(address).second) order.push_back(address);
    }
    std::shuffle(order.begin(), order.end(), random);
    std::vector<uint64_t> ascending = order;
    std::sort(ascending.begin(), ascending.end());
    std::vector<uint64_t> descending(ascending.rbegin(), ascending.rend());

    std::map<std::string, std::string> answers;
    const std::pair<const char*, const std::vector<uint64_t>*> runs[] = {
        {"random", &order}, {"ascending", &ascending}, {"descending", &descending}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.first);
        const std::string result =
            InDebugNamespace([&] { return ScavengeLibc(libc, *run.second, inside, namesAt, exportedStarts); });
        ASSERT_EQ(result.find("error="), std::string::npos) << result.substr(0, 2000);
        EXPECT_NE(result.find("failures=0\n"), std::string::npos) << result.substr(0, result.find("answer="));
        EXPECT_NE(result.find("checked=1\n"), std::string::npos);
        answers[run.first] = result.substr(result.find("answer="));
    }
    EXPECT_TRUE(answers["random"] == answers["ascending"]) << "random and ascending orders differ";
    EXPECT_TRUE(answers["random"] == answers["descending"]) << "random and descending orders differ";
}
