/*
 * Exercises the platform layer's file helpers against real files: temporary entries, checksums,
 * reads and writes, attributes, copying and sweeping by prefix. The fixture gives its tests a
 * scratch directory in which they build their files by name. The choice of temporary and home
 * directory is state of the whole process, so those tests run in a child process or in a separate
 * probe program, and the sweep test sets the temporary directory back at its end. Tests that need
 * root or mount namespaces skip themselves where these are missing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <random>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "LogCapture.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "TempDir.h"

using namespace Quellora;
using ::testing::HasSubstr;

namespace {

class FilesTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const { qltest::writeFile(path(name), text); }
    qltest::TempDir scratch_;
    // Must stay below scratch_: members are initialised in the order of their declaration, and
    // this one reads the scratch directory's path.
    const std::string dir_ = scratch_.path();
};

}  // namespace

TEST_F(FilesTest, TemporaryEntriesArePrivate) {
    std::string file, directory;
    ASSERT_TRUE(CreateTempFile(file, "ql-private"));
    ASSERT_TRUE(CreateTempDirectory(directory, "ql-private"));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so the mode has to be exactly
    // 0600 and not merely contain it.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    ASSERT_EQ(stat(directory.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The path is <temp>/<prefix>.<six characters>.
    EXPECT_EQ(file.rfind(GetTempDirectory() + "/ql-private.", 0), 0u);
    // After the directory come 1 character for the slash, 11 for "ql-private." and 6 for the
    // random part, 18 in all.
    EXPECT_EQ(file.size(), GetTempDirectory().size() + 1 + 11 + 6);
    // These entries lie in the general temporary directory and not in the fixture's, so they are
    // removed by hand.
    FileRemove(file);
    DirectoryRemove(directory, false);
}

TEST_F(FilesTest, Crc32MatchesZlib) {
    write("empty", "");
    write("digits", "123456789");
    // The size is 1572871 bytes, and the odd 7 at the end leaves a partial last block for any
    // reader that works in even-sized blocks. The fixed seed gives the same bytes on every run.
    std::string big(1536 * 1024 + 7, '\0');
    std::mt19937 rng(7);
    for (char& c : big) c = static_cast<char>(rng());
    write("big", big);
    // An empty file also has checksum 0, the value a missing file answers, so the return value
    // alone cannot tell the two apart.
    EXPECT_EQ(FileCrc32(path("empty")), 0u);
    EXPECT_EQ(FileCrc32(path("digits")), 0xCBF43926u);
    EXPECT_EQ(FileCrc32(path("big")),
              static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(big.data()), big.size())));

    // A missing file answers 0 with one warning per call.
    const std::string log = qltest::LogCapture::during([&] {
        EXPECT_EQ(FileCrc32(path("missing")), 0u);
        EXPECT_EQ(FileCrc32(path("missing")), 0u);
    });
    // The expected text stops after "[QLPlatform:" so that the test does not depend on what the
    // log puts behind it.
    const std::string warning = "WARNING: failed to open file " + path("missing") +
                                " for CRC32 check - No such file or directory  [QLPlatform:";
    const size_t first = log.find(warning);
    ASSERT_NE(first, std::string::npos) << log;
    // Searching on from just behind the first match finds the second call's warning, so repeats
    // are not suppressed.
    EXPECT_NE(log.find(warning, first + 1), std::string::npos);
}

TEST_F(FilesTest, ReadStringAndInteger) {
    struct Case {
        std::string content, firstLine;
    };
    // Only the first line is returned, without its newline. An empty file is a successful read of
    // an empty text, and the old content of `out` is replaced each time.
    for (const Case& c : {Case{"one\ntwo\n", "one"}, Case{"no newline", "no newline"}, Case{"", ""}}) {
        write("s", c.content);
        std::string out = "stale";
        EXPECT_TRUE(FileReadString(path("s"), out));
        EXPECT_EQ(out, c.firstLine);
    }
    std::string out = "stale";
    EXPECT_FALSE(FileReadString(path("missing"), out));
    // A failed read clears the text as well, so a caller cannot keep its earlier value by ignoring
    // the result.
    EXPECT_EQ(out, "");

    write("n", "  1234\n");
    int value = 0;
    EXPECT_TRUE(FileReadInteger(path("n"), value));
    EXPECT_EQ(value, 1234);
    write("n", "letters");
    // True only says that the file could be read. Text without a number leaves the value as it
    // was, here 7, so callers must set a default first.
    value = 7;
    EXPECT_TRUE(FileReadInteger(path("n"), value));
    EXPECT_EQ(value, 7);
    uint64_t big = 0;
    // This is the largest 64-bit unsigned value, 2^64 - 1; reading it through a signed or narrower
    // type would lose it.
    write("n", "18446744073709551615");
    EXPECT_TRUE(FileReadInteger(path("n"), big));
    EXPECT_EQ(big, 18446744073709551615ull);
    EXPECT_FALSE(FileReadInteger(path("missing"), value));
}

TEST_F(FilesTest, WritesReportWhatTheKernelRejects) {
    ASSERT_TRUE(FileWriteString(path("w"), "text"));
    EXPECT_EQ(qltest::readFile(path("w")), "text");
    ASSERT_TRUE(FileWriteInteger(path("w"), -42));
    EXPECT_EQ(qltest::readFile(path("w")), "-42");
    // Missing parent directories are not created.
    EXPECT_FALSE(FileWriteString(path("no/such/dir"), "x"));

    // procfs refuses values at write time; the writes must say so. Neither
    // value is valid, so the setting never changes.
    QLTEST_SKIP_IF(qltest::missingRoot("writing /proc/sys"));
    const std::string setting = "/proc/sys/kernel/kptr_restrict";
    std::string before;
    ASSERT_TRUE(FileReadString(setting, before));
    // With buffered output the kernel's refusal shows only when the data is flushed, so the result
    // has to be taken after that point and not after the formatting.
    EXPECT_FALSE(FileWriteString(setting, "abc"));
    EXPECT_FALSE(FileWriteInteger(setting, 99));
    std::string after;
    FileReadString(setting, after);
    EXPECT_EQ(after, before);
}

TEST_F(FilesTest, AttributesOfSpecialPaths) {
    write("f", "abc");
    ASSERT_EQ(symlink(dir_.c_str(), path("dirlink").c_str()), 0);
    ASSERT_EQ(symlink(path("gone").c_str(), path("dangling").c_str()), 0);
    EXPECT_EQ(FileSizeBytes(path("f")), 3);
    // A size is given for the regular file only; a directory answers -1, just like a missing path.
    EXPECT_EQ(FileSizeBytes(dir_), -1);
    EXPECT_EQ(FileSizeBytes(path("missing")), -1);
    // Links are followed, so a link to a directory counts as a directory. For the same reason the
    // dangling link below does not exist as a file.
    EXPECT_TRUE(DirectoryExists(path("dirlink")));
    EXPECT_FALSE(DirectoryExists(path("f")));
    EXPECT_EQ(FileModeFlags(path("missing")), 0u);
    EXPECT_TRUE(S_ISREG(FileModeFlags(path("f"))));
    EXPECT_TRUE(FileCanRead(dir_));
    // A directory is not writable in this sense, even though files have just been created in it,
    // while FileCanRead accepts it.
    EXPECT_FALSE(FileCanWrite(dir_));
    EXPECT_TRUE(FileCanWrite(path("f")));
    EXPECT_FALSE(FileExists(path("dangling")));
    EXPECT_TRUE(FileExists(path("f")));
    EXPECT_TRUE(DirectoryCanRead(dir_));
    // A missing file gives 0 here and not_a_date_time from FileModifiedTime, so the first form
    // cannot be told from a file dated to the epoch itself.
    EXPECT_EQ(FileModifiedTimeSinceISOEpoch(path("missing")), 0);
    EXPECT_TRUE(FileModifiedTime(path("missing")).is_not_a_date_time());
    struct stat st;
    ASSERT_EQ(stat(path("f").c_str(), &st), 0);
    EXPECT_EQ(FileModifiedTimeSinceISOEpoch(path("f")), st.st_mtime);
    // to_time_t counts from the epoch without a time zone, so equality needs FileModifiedTime to
    // answer in UTC.
    EXPECT_EQ(boost::posix_time::to_time_t(FileModifiedTime(path("f"))), st.st_mtime);
}

TEST_F(FilesTest, CopyNeverOverwrites) {
    write("src", "new");
    write("dst", "old");
    // An existing target makes the copy fail and keeps its old content.
    EXPECT_FALSE(FileCopy(path("src"), path("dst")));
    EXPECT_EQ(qltest::readFile(path("dst")), "old");
    EXPECT_TRUE(FileCopy(path("src"), path("copy")));
    EXPECT_EQ(qltest::readFile(path("copy")), "new");
    EXPECT_TRUE(FileCreate(path("created")));
    EXPECT_TRUE(FileCreate(path("src")));  // an existing file stays as it is
    EXPECT_EQ(qltest::readFile(path("src")), "new");
    EXPECT_TRUE(FileRemove(path("created")));
    // Removing a file that is already gone is reported as false, not as success.
    EXPECT_FALSE(FileRemove(path("created")));
}

TEST_F(FilesTest, SweepsByPrefix) {
    // Points the creating and sweeping functions at the scratch directory, so the sweep cannot
    // meet entries of other programs in the usual temporary directory.
    ASSERT_TRUE(SetTempDirectory(dir_));
    std::string a, b, full, other;
    ASSERT_TRUE(CreateTempFile(a, "sweep"));
    ASSERT_TRUE(CreateTempDirectory(b, "sweep"));
    ASSERT_TRUE(CreateTempDirectory(full, "sweep"));
    ASSERT_TRUE(CreateTempFile(other, "keep"));
    // write() puts dir_ in front of the name, so the directory and its slash are cut off the full
    // path first.
    write(full.substr(dir_.size() + 1) + "/inside", "x");

    const std::string log = qltest::LogCapture::during([&] {
        EXPECT_TRUE(RemoveTempFiles("sweep"));
        // The sweep answers true even though one matching directory could not be removed; that
        // shows in the log only.
        EXPECT_TRUE(RemoveTempDirectories("sweep"));
    });
    EXPECT_FALSE(FileExists(a));
    EXPECT_FALSE(FileExists(b));
    // The sweep does not empty directories: the one holding "inside" stays whole and is named in
    // the warning, while the entry with the prefix "keep" is not touched.
    EXPECT_TRUE(DirectoryExists(full));
    EXPECT_TRUE(FileExists(other));
    EXPECT_THAT(log, HasSubstr("WARNING: failed to remove temp directory \"" + full + "\""));
    // The setting outlives this test, and later ones in the same process would otherwise create
    // their temporary entries in this scratch directory.
    SetTempDirectory("/tmp");
}

TEST(TempDirectory, MissingDirectoryWarnsOnce) {
    // Runs in a child so that the used-up warning and the log capture do not reach other tests.
    // The exit status is 0 only if both directories were refused, the first was warned about and
    // the second was not mentioned.
    EXPECT_EXIT(
        {
            StartCaptureLog();
            const bool a = SetTempDirectory("/no/such/dir");
            const bool b = SetTempDirectory("/no/other/dir");
            std::string text;
            StopCaptureLog(text);
            const std::string warning = "Temporary file path (/no/such/dir) does not exist - ignoring.";
            const bool once = text.find(warning) != std::string::npos && text.find("/no/other") == std::string::npos;
            _exit(!a && !b && once ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// /tmp and /var/tmp made unusable (read-only) inside a private mount namespace.
// The probe then mounts a writable tmpfs over /var/tmp to show the retry.
TEST(TempDirectory, FallsBackToVarTmpThenNothing) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    // Gives back a setup step for the probe's process. The list is captured by copy because the
    // step runs after this call has returned.
    auto readOnly = [](std::vector<const char*> dirs) {
        return [dirs] {
            // Marking the whole tree private keeps the mounts below from spreading to the host
            // through shared mounts. Each directory is then bound onto itself to become a mount
            // point, and made read-only in a second step because Linux ignores MS_RDONLY on the
            // first bind.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return false;
            // Read-only bind mounts keep the contents visible (this build may live there).
            for (const char* d : dirs)
                if (mount(d, d, nullptr, MS_BIND, nullptr) != 0 ||
                    mount(nullptr, d, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                    return false;
            return true;
        };
    };
    auto r = qltest::runCommand({QL_CORE_PROBE_PATH, "temp-dir"}, {}, readOnly({"/tmp"}));
    EXPECT_EQ(r.out, "[/var/tmp]\n") << r.err;
    // Neither usable: the empty text, and both are tried again next time.
    r = qltest::runCommand({QL_CORE_PROBE_PATH, "temp-dir", "/var/tmp"}, {}, readOnly({"/tmp", "/var/tmp"}));
    // Both answers come from the same probe process, so an unsuccessful search must not be
    // remembered as the result.
    EXPECT_EQ(r.out, "[][/var/tmp]\n") << r.err;
}

TEST(HomeDirectory, FixedAtFirstUse) {
    // The null pointer stands for an unset HOME and "" for one that is set but empty; both must
    // give ".".
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        // Each value needs its own process because the first call fixes the answer. A plain fork
        // inherits what the parent has already fixed, so GetHomeDirectory must not be called
        // earlier in this program.
        EXPECT_EXIT(
            {
                if (value)
                    setenv("HOME", value, 1);
                else
                    unsetenv("HOME");
                const std::string first = GetHomeDirectory();
                setenv("HOME", "/elsewhere", 1);
                _exit(first == "." && GetHomeDirectory() == "." ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
