// The ELF header probe: real files and objects compiled at test time against
// readelf -h (host, 32-bit and big-endian PowerPC), headers built byte by
// byte for the edges of the read and of byte swapping, the name tables, and
// paths that must not be read or waited on (missing, unreadable, FIFO,
// device, directory).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QLSymbol/Elf/QLElfHeader.h"
#include "ElfTestSupport.h"

using namespace Quellora;
using namespace ElfTest;

namespace {

// A header of `size` bytes: the magic, class, byte order and OS ABI, then
// e_type and e_machine in that byte order; the rest zero.
std::string HeaderBytes(unsigned char elfClass, unsigned char data, unsigned int type, unsigned int machine,
                        unsigned char abi = 0, size_t size = QLElfHeader::HEADER_SIZE) {
    // Every byte not set below stays zero, so a header built with the defaults reads OS ABI 0 and
    // no field holds leftovers.
    std::string bytes(size, '\0');
    // Class, byte order and OS ABI land at bytes 4, 5 and 7. The 1 between them is the
    // identification version, and the last 0 is the ABI version at byte 8.
    const unsigned char ident[] = {0x7f, 'E', 'L', 'F', elfClass, data, 1, abi, 0};
    // The copy is bounded by the smaller length, so a header shorter than these nine bytes gets
    // only a part of them.
    std::memcpy(&bytes[0], ident, std::min(sizeof ident, size));
    auto put16 = [&](size_t at, unsigned int value) {
        // A field that would cross the end is left out. With 52 bytes both fields still fit, as
        // the later one ends at byte 20.
        if (at + 2 > size) return;
        // Only byte order 1 writes the low byte first: 0x1234 becomes 34 12 there and 12 34 for
        // any other value. Byte order 0 must write big-endian too, because the probe is expected
        // to swap it.
        const bool big = data != 1;
        bytes[at] = static_cast<char>(big ? value >> 8 : value & 0xff);
        bytes[at + 1] = static_cast<char>(big ? value & 0xff : value >> 8);
    };
    // The identification takes 16 bytes and e_type is two bytes long in both classes, so offsets
    // 16 and 18 suit 32-bit and 64-bit headers alike.
    put16(16, type);
    put16(18, machine);
    return bytes;
}

// Checks the probe's answers on `path` against readelf -h.
void ExpectLikeReadelf(const std::string& path) {
    // Several tests and a loop call this helper; the trace puts the path on each failure reported
    // from it.
    SCOPED_TRACE(path);
    ReadelfHeader expected;
    std::string error;
    // A failed ASSERT leaves only this helper, and the calling test goes on with its next
    // statement.
    ASSERT_TRUE(Readelf(path, expected, error)) << error;
    const QLElfHeader header(path, 0);
    ASSERT_TRUE(header.isElf());
    EXPECT_TRUE(QLElfHeader::isElf(path, 0));
    EXPECT_EQ(header.is64Bit(), expected.fileClass == "ELF64") << expected.fileClass;
    EXPECT_EQ(header.needSwap(), expected.data.find("big endian") != std::string::npos) << expected.data;
    EXPECT_EQ(header.elfAbiVersion(), expected.abiVersion);
    // readelf names OS ABI 3 "UNIX - GNU" (a library with GNU extensions
    // such as IFUNC symbols); every other value alike.
    ASSERT_NE(QLElfHeader::elfAbiName(header.elfAbi()), nullptr);
    if (expected.osAbi == "UNIX - GNU") {
        EXPECT_EQ(header.elfAbi(), 3);
        EXPECT_EQ(header.operatingSystem(), QLOperatingSystemLinux);
    } else {
        // The null check above has to come first: a null name compared with a std::string would be
        // read as a C string.
        EXPECT_EQ(QLElfHeader::elfAbiName(header.elfAbi()), expected.osAbi);
        // ABI 9 is the one other value that names an operating system, FreeBSD, so Unknown is
        // expected only of the rest.
        if (header.elfAbi() != 9) {
            EXPECT_EQ(header.operatingSystem(), QLOperatingSystemUnknown);
        }
    }
    // Only the word before the first blank is compared: "REL - Relocatable file" counts as "REL".
    const std::string typeName = QLElfHeader::elfFileTypeName(header.elfFileType());
    EXPECT_EQ(typeName.substr(0, typeName.find(' ')), expected.type);
    EXPECT_EQ(header.architecture(), ArchitectureOfReadelfMachine(expected.machine)) << expected.machine;

    // The same answers from the bytes in memory, at an offset.
    const std::string bytes = "pad" + qltest::readFile(path).substr(0, 4096);
    // The three bytes of "pad" put the header at offset 3, so a read that ignored the offset would
    // find no magic. The 4096 bytes kept from the file are far more than the 64 the probe needs.
    const QLElfHeader inMemory(bytes.data(), bytes.size(), 3);
    EXPECT_TRUE(inMemory.isElf());
    EXPECT_EQ(inMemory.is64Bit(), header.is64Bit());
    EXPECT_EQ(inMemory.needSwap(), header.needSwap());
    EXPECT_EQ(inMemory.elfFileType(), header.elfFileType());
    EXPECT_EQ(inMemory.architecture(), header.architecture());
    EXPECT_EQ(inMemory.operatingSystem(), header.operatingSystem());
}

}  // namespace

TEST(ElfHeader, RealFilesAnswerLikeReadelf) {
    QLTEST_SKIP_IF(qltest::missingTool("readelf", "binutils"));
    ExpectLikeReadelf("/usr/bin/ls");
    // The libc this process has mapped is used because its directory differs between
    // distributions.
    const std::string libc = qltest::mappedLibrary("libc.so.6");
    ASSERT_FALSE(libc.empty()) << "no libc.so.6 in /proc/self/maps";
    ExpectLikeReadelf(libc);
    const QLElfHeader header(libc, 0);
    // These literals do not depend on readelf or on the helper that maps its machine names. They
    // tie the test to an x86-64 host, where a shared library has type 3.
    EXPECT_EQ(header.elfFileType(), 3u);
    EXPECT_EQ(header.architecture(), QLArchitectureX86_64);
}

TEST(ElfHeader, CompiledObjectsAnswerLikeReadelf) {
    QLTEST_SKIP_IF(qltest::missingTool("readelf", "binutils"));
    qltest::TempDir dir;
    const std::string gcc = qltest::findOnPath("gcc");
    ASSERT_EQ(CompileObject(gcc, {"-c"}, dir.path(), "host.o"), "");
    ExpectLikeReadelf(dir.file("host.o"));
    // Linking with -shared gives file type DYN, where -c above gave REL, so both types are
    // compared for the host.
    ASSERT_EQ(CompileObject(gcc, {"-shared", "-fPIC"}, dir.path(), "libhost.so"), "");
    ExpectLikeReadelf(dir.file("libhost.so"));

    // The host objects have been checked by now, so a missing clang skips only the cross-compiled
    // ones.
    const std::string clang = Clang();
    QLTEST_SKIP_IF(clang.empty() ? std::string("clang is not installed (package clang-14)") : std::string());
    struct Cross {
        const char* target;
        QLArchitecture architecture;
        bool is64Bit;
        bool needSwap;
    };
    // The expected swap is true for the big-endian targets because the host is little-endian. The
    // two PowerPC rows differ in class, so width and byte order are told apart.
    const Cross crosses[] = {
        {"i386-linux-gnu", QLArchitectureI386, false, false},
        {"powerpc-linux-gnu", QLArchitecturePPC, false, true},
        {"powerpc64-linux-gnu", QLArchitecturePPC64, true, true},
    };
    for (const Cross& cross : crosses) {
        const std::string name = std::string(cross.target) + ".o";
        ASSERT_EQ(CompileObject(clang, {"-target", cross.target, "-c"}, dir.path(), name), "");
        ExpectLikeReadelf(dir.file(name));
        const QLElfHeader header(dir.file(name), 0);
        EXPECT_EQ(header.architecture(), cross.architecture) << cross.target;
        EXPECT_EQ(header.is64Bit(), cross.is64Bit) << cross.target;
        EXPECT_EQ(header.needSwap(), cross.needSwap) << cross.target;
        EXPECT_EQ(header.elfFileType(), 1u) << cross.target;
    }
}

// Sixty-four bytes must stand at the offset: a 32-bit header alone (52
// bytes) is not enough.
TEST(ElfHeader, ReadsOnlyWhenSixtyFourBytesStandAtTheOffset) {
    const std::string header32 = HeaderBytes(1, 1, 2, 3, 0, 52);
    EXPECT_FALSE(QLElfHeader::isElf(header32.data(), header32.size(), 0));
    // 52 + 12 = 64: the same header passes once enough bytes follow it, whatever they hold.
    const std::string padded = header32 + std::string(12, '\0');
    EXPECT_TRUE(QLElfHeader::isElf(padded.data(), padded.size(), 0));

    // Ten filler bytes and a 64-byte header make 74 bytes, so offset 10 is the last one with a
    // whole header behind it.
    const std::string bytes = std::string(10, 'x') + HeaderBytes(2, 1, 3, 62);
    struct Case {
        unsigned long offset;
        bool elf;
    };
    // Offset 11 leaves 63 bytes, one too few. The huge offsets guard against wrap-around: with
    // 64-bit longs, ~0ul - 7 plus 64 is 56, which is below 74, so a test of offset + 64 against
    // the size would accept it.
    const Case cases[] = {
        {10, true},    {11, false},       {bytes.size() - 63, false}, {bytes.size(), false}, {bytes.size() + 1, false},
        {~0ul, false}, {~0ul - 7, false},
    };
    for (const Case& c : cases) {
        const QLElfHeader header(bytes.data(), bytes.size(), c.offset);
        EXPECT_EQ(header.isElf(), c.elf) << c.offset;
        if (!c.elf) {
            EXPECT_EQ(header.architecture(), QLArchitectureUnknown) << c.offset;
        }
    }
    // A null pointer is refused although the size claims 64 bytes, and a size of 0 is refused
    // although the pointer holds data.
    EXPECT_FALSE(QLElfHeader::isElf(nullptr, 64, 0));
    EXPECT_FALSE(QLElfHeader::isElf(bytes.data(), 0, 0));

    // The same edges in files.
    qltest::TempDir dir;
    ASSERT_TRUE(qltest::writeFile(dir.file("header32"), header32));
    ASSERT_TRUE(qltest::writeFile(dir.file("padded"), padded));
    ASSERT_TRUE(qltest::writeFile(dir.file("offset"), bytes));
    EXPECT_FALSE(QLElfHeader::isElf(dir.file("header32"), 0));
    EXPECT_TRUE(QLElfHeader::isElf(dir.file("padded"), 0));
    // The file reader gets the same offsets as the memory reader, including those past the end of
    // the file, and must agree on each.
    for (const Case& c : cases) EXPECT_EQ(QLElfHeader::isElf(dir.file("offset"), c.offset), c.elf) << c.offset;
}

// Bytes that are not ELF answer zero everywhere, and need a swap (byte order
// 0 is not little-endian).
TEST(ElfHeader, NonElfBytesAnswerZero) {
    const std::string text = "This is a text file, and a long one: it holds more than sixty-four bytes of prose.\n";
    // Only the fourth magic byte is wrong, while ABI, type and machine are all set. If the probe
    // kept rejected bytes, ABI 3 would show up below as Linux and type 3 as a shared object.
    std::string almost = HeaderBytes(2, 1, 3, 62, 3);
    almost[3] = 'G';
    for (const std::string& bytes : {text, almost, std::string(64, '\0')}) {
        const QLElfHeader header(bytes.data(), bytes.size(), 0);
        EXPECT_FALSE(header.isElf());
        EXPECT_EQ(header.elfAbi(), 0);
        EXPECT_EQ(header.elfAbiVersion(), 0);
        EXPECT_EQ(header.elfFileType(), 0u);
        EXPECT_EQ(header.operatingSystem(), QLOperatingSystemUnknown);
    }
    // Only ten bytes are offered, so this covers the answers when nothing could be read, beside
    // the full-length non-ELF bytes above.
    const QLElfHeader zero(text.data(), 10, 0);
    EXPECT_TRUE(zero.needSwap());
    EXPECT_FALSE(zero.is64Bit());
    EXPECT_EQ(zero.architecture(), QLArchitectureUnknown);
}

// Fields are read in host order whatever the file's byte order; an unknown
// class is read with the 32-bit layout, and byte order 0 counts as swapped.
TEST(ElfHeader, SwapsEachFieldOfTheClassLayout) {
    struct Case {
        unsigned char elfClass, data;
        bool is64Bit, needSwap;
    };
    const Case cases[] = {
        {2, 1, true, false}, {2, 2, true, true}, {1, 2, false, true}, {1, 0, false, true}, {7, 2, false, true}};
    for (const Case& c : cases) {
        // Both values show a missed swap: 0x1234 would read as 0x3412, and machine 21 as 0x1500,
        // which is no known architecture.
        const std::string bytes = HeaderBytes(c.elfClass, c.data, 0x1234, 21);
        const QLElfHeader header(bytes.data(), bytes.size(), 0);
        EXPECT_TRUE(header.isElf());
        EXPECT_EQ(header.is64Bit(), c.is64Bit) << int(c.elfClass);
        EXPECT_EQ(header.needSwap(), c.needSwap) << int(c.data);
        EXPECT_EQ(header.elfFileType(), 0x1234u) << int(c.elfClass) << "/" << int(c.data);
        EXPECT_EQ(header.architecture(), QLArchitecturePPC64) << int(c.elfClass) << "/" << int(c.data);
    }
}

TEST(ElfHeader, OperatingSystemAndMachines) {
    struct Abi {
        unsigned char abi;
        QLOperatingSystem os;
    };
    // ABI 0 is System V, which names no particular system, so it answers Unknown just as the
    // unlisted 97 does.
    for (const Abi& a : {Abi{0, QLOperatingSystemUnknown}, Abi{3, QLOperatingSystemLinux},
                         Abi{9, QLOperatingSystemFreeBSD}, Abi{97, QLOperatingSystemUnknown}}) {
        const std::string bytes = HeaderBytes(2, 1, 2, 62, a.abi);
        const QLElfHeader header(bytes.data(), bytes.size(), 0);
        EXPECT_EQ(header.operatingSystem(), a.os) << int(a.abi);
        EXPECT_EQ(header.elfAbi(), a.abi);
    }
    struct Machine {
        unsigned int machine;
        QLArchitecture architecture;
    };
    // Three machine numbers share the one MIPS value. The numbers 43 and 183 are real inputs
    // without an architecture here and must answer Unknown, not that of a neighbour.
    const Machine machines[] = {
        {3, QLArchitectureI386}, {62, QLArchitectureX86_64},  {20, QLArchitecturePPC},      {21, QLArchitecturePPC64},
        {23, QLArchitectureSPU}, {8, QLArchitectureMIPS},     {10, QLArchitectureMIPS},     {51, QLArchitectureMIPS},
        {40, QLArchitectureARM}, {43, QLArchitectureUnknown}, {183, QLArchitectureUnknown}, {0, QLArchitectureUnknown},
    };
    for (const Machine& m : machines) {
        for (unsigned char data : {1, 2}) {
            // The class stays 32-bit even for machines 62 and 21, so the architecture must come
            // from the machine field alone. Each number is written in both byte orders and must
            // read the same.
            const std::string bytes = HeaderBytes(1, data, 1, m.machine);
            EXPECT_EQ(QLElfHeader(bytes.data(), bytes.size(), 0).architecture(), m.architecture)
                << m.machine << " byte order " << int(data);
        }
    }
}

TEST(ElfHeader, NameTables) {
    // The position in the array is the ABI value, with null where no name is expected. The texts
    // are compared character by character, including the double blank in "HP -  Non-Stop Kernel".
    const char* const abis[] = {"UNIX - System V", "UNIX - HP-UX",   "UNIX - NetBSD",         "UNIX - Linux",
                                nullptr,           nullptr,          "UNIX - Solaris",        "UNIX - AIX",
                                "UNIX - IRIX",     "UNIX - FreeBSD", "UNIX - TRU64",          "Novell - Modesto",
                                "UNIX - OpenBSD",  "UNIX - OpenVMS", "HP -  Non-Stop Kernel", "Amiga Research OS"};
    // The counter is wider than the argument: an unsigned char would wrap from 255 to 0 and never
    // end the loop.
    for (unsigned int abi = 0; abi < 256; ++abi) {
        const char* name = QLElfHeader::elfAbiName(static_cast<unsigned char>(abi));
        const char* expected = abi < 16 ? abis[abi] : nullptr;
        if (expected)
            EXPECT_STREQ(name, expected) << abi;
        else
            EXPECT_EQ(name, nullptr) << abi;
    }

    struct Name {
        unsigned int value;
        const char* text;
    };
    // The values stand at the edges of the ranges: 0xfe00 to 0xfeff is OS, 0xff00 to 0xffff is
    // PROC. The last, 0x10000, no longer fits 16 bits and must not be cut down to 0, which would
    // read "NONE - None". Hex digits come out in lower case.
    const Name fileTypes[] = {
        {0, "NONE - None"},
        {1, "REL - Relocatable file"},
        {2, "EXEC - Executable file"},
        {3, "DYN - Shared object file"},
        {4, "CORE - Core file"},
        {7, "UNKNOWN [0x7]"},
        {0xfe00, "OS [0xfe00] - Operating-system specific"},
        {0xFE04, "OS [0xfe04] - Operating-system specific"},
        {0xfeff, "OS [0xfeff] - Operating-system specific"},
        {0xff00, "PROC [0xff00] - Processor-specific"},
        {0xffff, "PROC [0xffff] - Processor-specific"},
        {0x10000, "UNKNOWN [0x10000]"},
    };
    for (const Name& n : fileTypes) EXPECT_EQ(QLElfHeader::elfFileTypeName(n.value), n.text) << n.value;

    // Unlike file types, the OS, PROC and USER names show the distance from the start of their
    // range: 0x6ffffff6 - 0x60000000 gives 0xffffff6. Values in the gaps and just outside the
    // ranges show the whole number as UNKNOWN.
    const Name sectionTypes[] = {
        {0, "NULL"},
        {1, "PROGBITS"},
        {2, "SYMTAB"},
        {3, "STRTAB"},
        {4, "RELA"},
        {5, "HASH"},
        {6, "DYNAMIC"},
        {7, "NOTE"},
        {8, "NOBITS"},
        {9, "REL"},
        {10, "SHLIB"},
        {11, "DYNSYM"},
        {12, "UNKNOWN [0xc]"},
        {13, "UNKNOWN [0xd]"},
        {14, "INIT_ARRAY"},
        {15, "FINI_ARRAY"},
        {16, "PREINIT_ARRAY"},
        {17, "GROUP"},
        {18, "SYMTAB_SHNDX"},
        {19, "UNKNOWN [0x13]"},
        {0x5fffffff, "UNKNOWN [0x5fffffff]"},
        {0x60000000, "OS [0x0]"},
        {0x6ffffff6, "OS [0xffffff6]"},
        {0x70000000, "PROC [0x0]"},
        {0x70000001, "PROC [0x1]"},
        {0x80000000, "USER [0x0]"},
        {0x8fffffff, "USER [0xfffffff]"},
        {0x90000000, "UNKNOWN [0x90000000]"},
        {0xffffffff, "UNKNOWN [0xffffffff]"},
    };
    for (const Name& n : sectionTypes) EXPECT_EQ(QLElfHeader::elfSectionTypeName(n.value), n.text) << n.value;
}

// Each call answers its own text, so threads that name types at once never
// see another thread's value.
TEST(ElfHeader, FormattedNamesAreEachCallersOwn) {
    std::vector<std::thread> threads;
    // The threads only count mismatches, and the count is atomic because all of them may raise it
    // at once; the one expectation runs after they have ended.
    std::atomic<int> wrong{0};
    for (unsigned int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes it while threads run. The
        // counter is captured by reference and outlives them, as they are joined below.
        threads.emplace_back([t, &wrong] {
            // Each thread has its own pair of values, for example 0xfe02 and 0x60000002 for the
            // third, so text from another thread would differ from its own.
            const unsigned int fileType = 0xfe00 + t;
            const unsigned int sectionType = 0x60000000u + t;
            const std::string fileText = QLElfHeader::elfFileTypeName(fileType);
            const std::string sectionText = QLElfHeader::elfSectionTypeName(sectionType);
            for (int i = 0; i < 20000; ++i) {
                if (QLElfHeader::elfFileTypeName(fileType) != fileText) ++wrong;
                if (QLElfHeader::elfSectionTypeName(sectionType) != sectionText) ++wrong;
            }
        });
    }
    // Joining comes before the count is read, and it is required anyway: destroying a thread that
    // is still joinable ends the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Paths that are no readable regular file give a zero header at once.
TEST(ElfHeader, PathsThatCannotBeReadGiveNoHeader) {
    qltest::TempDir dir;
    const std::string elf = HeaderBytes(2, 1, 2, 62);
    ASSERT_TRUE(qltest::writeFile(dir.file("elf"), elf));
    ASSERT_TRUE(qltest::writeFile(dir.file("empty"), ""));
    // These fifteen bytes keep the magic intact, so only their length can be the reason for
    // refusing them.
    ASSERT_TRUE(qltest::writeFile(dir.file("fifteen"), elf.substr(0, 15)));
    ASSERT_EQ(::mkdir(dir.file("directory").c_str(), 0700), 0);
    // The same bytes in a regular file are accepted, which shows that the refusals below come from
    // the paths.
    EXPECT_TRUE(QLElfHeader::isElf(dir.file("elf"), 0));
    // The entries fail in different ways: nothing to open, too few bytes, a directory that opens
    // but cannot be read, and a device that would supply zero bytes without end.
    for (const std::string& path : {dir.file("missing"), dir.file("empty"), dir.file("fifteen"), dir.file("directory"),
                                    std::string("/dev/zero"), std::string("")}) {
        const QLElfHeader header(path, 0);
        EXPECT_FALSE(header.isElf()) << path;
        EXPECT_EQ(header.architecture(), QLArchitectureUnknown) << path;
        EXPECT_FALSE(QLElfHeader::isElf(path, 0)) << path;
    }
}

// A FIFO at the path is neither waited on nor read.
TEST(ElfHeader, FifoAtThePathNeverBlocks) {
    qltest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An ordinary open for reading would wait here, since the FIFO has no writer. The static check
    // and the constructor are probed separately.
    EXPECT_FALSE(ProbeFifo(fifo, [&] { return QLElfHeader::isElf(fifo, 0); }));
    EXPECT_FALSE(ProbeFifo(fifo, [&] { return QLElfHeader(fifo, 0).isElf(); }));
}

// A file the caller may not read gives no header.
TEST(ElfHeader, UnreadableFileGivesNoHeader) {
    QLTEST_SKIP_IF(qltest::missingRoot("switching to user nobody"));
    qltest::TempDir dir;
    // User nobody must be able to pass through the directory; otherwise the open would fail there
    // and the file's own mode would not be tested.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("private");
    ASSERT_TRUE(qltest::writeFile(path, HeaderBytes(2, 1, 2, 62)));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // Root still reads the file, so its contents are a valid header and a later refusal can only
    // come from the permissions.
    ASSERT_TRUE(QLElfHeader::isElf(path, 0));
    // The switch of user happens in a child, because a process that has given up root cannot take
    // it back and later tests may need it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is no longer root, changing the group would be
        // refused. The child leaves by _exit throughout, so it runs none of the exit handlers and
        // flushes none of the output buffers copied from the parent.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd >= 0) ::_exit(4);  // readable after all: the test shows nothing
        ::_exit(QLElfHeader::isElf(path, 0) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only after a normal exit; a child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: read although unreadable, 3: no switch to nobody, 4: file readable";
}
