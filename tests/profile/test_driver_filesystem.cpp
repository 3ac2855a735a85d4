// The accessor of a kernel driver's control directory over a stand-in
// directory, a FIFO, /dev/full and the real lookup_dcookie system call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "QLCore/QLPlatform.h"
#include "QLProfile/QLDriverFilesystem.h"
#include "QLTestSupport.h"

using namespace Quellora;

namespace {

// Each test starts with a fresh temporary directory holding one control file, buffer_size, and an
// accessor rooted there. Whole-file reads and writes go by name through fs_, while the descriptor
// tests open a name first and pass the number on to later calls. Outcomes are judged by the return
// value, by what is left in the output argument, and by the log text captured around the call.
// Output variables are often preset to a wrong value, so that a call which leaves them untouched
// is noticed.
class DriverFilesystemTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(qltest::writeFile(dir_.file("buffer_size"), "131072\n")); }

    qltest::TempDir dir_;
    // Built from dir_.path(), so it must stay declared after dir_: members are initialised in
    // declaration order.
    QLDriverFilesystem fs_{dir_.path()};
};

TEST_F(DriverFilesystemTest, ReadsTheFirstLineOfAControlFile) {
    std::string text = "stale";
    EXPECT_TRUE(fs_.readString("buffer_size", text));
    EXPECT_EQ(text, "131072");
    // A root ending in a separator gives a double one, which the system takes.
    QLDriverFilesystem slashed(dir_.path() + "/");
    EXPECT_TRUE(slashed.readString("buffer_size", text));
    EXPECT_EQ(text, "131072");
    ASSERT_TRUE(qltest::writeFile(dir_.file("two"), "first\nsecond\n"));
    EXPECT_TRUE(fs_.readString("two", text));
    EXPECT_EQ(text, "first");
    // An empty file and a missing one both leave the text empty; only the return value tells them
    // apart.
    ASSERT_TRUE(qltest::writeFile(dir_.file("empty"), ""));
    EXPECT_TRUE(fs_.readString("empty", text));
    EXPECT_EQ(text, "");
    text = "stale";
    EXPECT_FALSE(fs_.readString("missing", text));
    EXPECT_EQ(text, "");
    // A device that never ends a line gives its first page.
    QLDriverFilesystem dev("/dev");
    EXPECT_TRUE(dev.readString("zero", text));
    // Built from a count and a character, because a literal of NULs would end at its first one.
    EXPECT_EQ(text, std::string(4096, '\0'));
    // A directory opens but cannot be read.
    ASSERT_EQ(::mkdir(dir_.file("pmc0").c_str(), 0755), 0);
    text = "stale";
    EXPECT_FALSE(fs_.readString("pmc0", text));
    EXPECT_EQ(text, "");
}

// A FIFO in place of a control file fails within a second instead of
// waiting for ever: read with no writer, read with a writer that sends
// nothing, written with no reader.
TEST_F(DriverFilesystemTest, AFifoInPlaceOfAControlFileFailsWithinASecond) {
    ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
    // Shared by the last two cases: the second opens the FIFO into it and the third closes it, so
    // the cases must run in array order. Opened for reading and writing, it counts as a writer
    // that sends nothing, and closing it leaves the FIFO with no reader for the write case.
    int silent = -1;
    const struct {
        const char* name;
        std::function<bool()> call;
        std::function<void()> setup;
    } cases[] = {
        {"read, no writer",
         [&] {
             std::string text;
             return fs_.readString("fifo", text);
         },
         [] {}},
        {"read, a silent writer",
         [&] {
             std::string text;
             return fs_.readString("fifo", text);
         },
         [&] { silent = ::open(dir_.file("fifo").c_str(), O_RDWR | O_CLOEXEC); }},
        {"write, no reader", [&] { return fs_.writeString("fifo", "1"); }, [&] { ::close(silent); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        // The clock starts after setup, so only the accessor's call is measured.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.call());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

TEST_F(DriverFilesystemTest, WritesValuesWithoutALineFeed) {
    // All cases write the same file, which starts as "131072" with a line feed. The shorter "42"
    // must replace it whole, with no old digits left behind. The value 4294967296 is 2^32, one
    // more than 32 unsigned bits can hold, so a narrowing conversion would write 0.
    const std::vector<std::tuple<std::function<bool()>, std::string>> cases = {
        {[&] { return fs_.writeString("buffer_size", "42"); }, "42"},
        {[&] { return fs_.writeInt<int32_t>("buffer_size", -3); }, "-3"},
        {[&] { return fs_.writeInt<uint64_t>("buffer_size", 4294967296ull); }, "4294967296"},
        {[&] { return fs_.writeInt<uint64_t>("buffer_size", 0); }, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(std::get<0>(c)());
        EXPECT_EQ(qltest::readFile(dir_.file("buffer_size")), std::get<1>(c));
    }
    EXPECT_TRUE(fs_.exists("buffer_size"));
    EXPECT_FALSE(fs_.exists("missing"));
}

TEST_F(DriverFilesystemTest, ReportsRefusedWritesAndCreatesNothing) {
    const std::string log = qltest::LogCapture::during([&] {
        // A control file the driver does not have stays absent.
        EXPECT_FALSE(fs_.writeString("missing", "1"));
        // A failed ASSERT returns only from this lambda, not from the test, and it compiles here
        // because the lambda returns void.
        ASSERT_EQ(::mkdir(dir_.file("pmc0").c_str(), 0755), 0);
        EXPECT_FALSE(fs_.writeString("pmc0", "1"));
        EXPECT_FALSE(fs_.writeString("nodir/count", "1"));
        // The device refuses the write itself.
        QLDriverFilesystem dev("/dev");
        // /dev/full can be opened but fails every write for lack of space, so the error comes from
        // the write step. /dev/null under the same root accepts the value.
        EXPECT_FALSE(dev.writeString("full", "1"));
        EXPECT_TRUE(dev.writeString("null", "1"));
    });
    EXPECT_FALSE(FileExists(dir_.file("missing")));
    EXPECT_EQ(log, "");
}

TEST_F(DriverFilesystemTest, DescriptorsOfAFifoReadWithTheSeekFlag) {
    ASSERT_EQ(::mkfifo(dir_.file("buffer").c_str(), 0600), 0);
    int fd = -1;
    // The same descriptor is written and read below, so it has to be open both ways. It then holds
    // both ends of the FIFO, and an empty FIFO never looks like end of file.
    ASSERT_TRUE(fs_.openFileDescriptor("buffer", fd));
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "a driver descriptor never reaches a child";
    int32_t count = -1;
    EXPECT_TRUE(fs_.writeFileDescriptor(fd, "words", 5, count, true));
    EXPECT_EQ(count, 5);
    char buffer[16] = {};
    // Sixteen bytes are asked for and five are waiting: a short read succeeds and count tells how
    // many arrived. A FIFO cannot seek, yet passing true for the last argument does not make the
    // call fail.
    EXPECT_TRUE(fs_.readFileDescriptor(fd, buffer, sizeof buffer, count, true));
    EXPECT_EQ(count, 5);
    EXPECT_EQ(std::string(buffer, 5), "words");

    // A driver that has nothing yet answers EAGAIN: the read waits for it.
    ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);
    // The write may happen before or after the reader first finds the FIFO empty; the expected
    // result is the same either way.
    std::thread reader([&] {
        char got[8] = {};
        int32_t n = 0;
        EXPECT_TRUE(fs_.readFileDescriptor(fd, got, sizeof got, n, true));
        EXPECT_EQ(std::string(got, n), "late");
    });
    int32_t written = 0;
    EXPECT_TRUE(fs_.writeFileDescriptor(fd, "late", 4, written, false));
    // Join before closing, since the thread still uses fd and captures locals by reference.
    reader.join();
    fs_.closeFileDescriptor(fd);
}

TEST_F(DriverFilesystemTest, EndOfFileAndNoDescriptor) {
    ASSERT_TRUE(qltest::writeFile(dir_.file("stats"), ""));
    int fd = -1;
    ASSERT_TRUE(fs_.openFileDescriptor("stats", fd));
    char buffer[8];
    int32_t count = -1;
    // End of file is a success with count 0, not an error.
    EXPECT_TRUE(fs_.readFileDescriptor(fd, buffer, sizeof buffer, count, true));
    EXPECT_EQ(count, 0);
    fs_.closeFileDescriptor(fd);

    const std::string log = qltest::LogCapture::during([&] {
        // Preset to 7 to show that a refused call still resets count to 0.
        count = 7;
        EXPECT_FALSE(fs_.readFileDescriptor(-1, buffer, sizeof buffer, count, true));
        EXPECT_EQ(count, 0);
        count = 7;
        EXPECT_FALSE(fs_.writeFileDescriptor(-1, buffer, sizeof buffer, count, false));
        EXPECT_EQ(count, 0);
        fs_.closeFileDescriptor(-1);
    });
    EXPECT_EQ(log, "");
}

TEST_F(DriverFilesystemTest, FailuresNameTheDescriptorAndItsPath) {
    std::string log = qltest::LogCapture::during([&] {
        // A failed open must overwrite the old number with -1, so the caller cannot go on using 5.
        int fd = 5;
        EXPECT_FALSE(fs_.openFileDescriptor("buffer", fd));
        EXPECT_EQ(fd, -1);
    });
    EXPECT_NE(log.find("failed to open " + dir_.path() + "/buffer - No such file or directory (2)"), std::string::npos)
        << log;

    // A descriptor open for writing only cannot be read.
    const int fd = ::open(dir_.file("buffer_size").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    log = qltest::LogCapture::during([&] {
        char buffer[4];
        int32_t count = 0;
        EXPECT_FALSE(fs_.readFileDescriptor(fd, buffer, sizeof buffer, count, false));
    });
    // The descriptor was opened directly, not through fs_, so the path in the message has to be
    // found from the number alone.
    EXPECT_NE(log.find("failed to read file descriptor #" + std::to_string(fd) + " [" + dir_.file("buffer_size") +
                       "] - Bad file descriptor (9)"),
              std::string::npos)
        << log;
    ::close(fd);

    // An open failure gives -5 and a log entry, which keeps it apart from the -1 of a request that
    // was refused.
    log = qltest::LogCapture::during([&] { EXPECT_EQ(fs_.ioControl("missing", 0x5401, nullptr), -5); });
    EXPECT_NE(log.find("failed to open " + dir_.path() + "/missing"), std::string::npos) << log;
    // A request the file does not know: the call's own -1, not logged.
    log = qltest::LogCapture::during([&] { EXPECT_EQ(fs_.ioControl("buffer_size", 0x5401, nullptr), -1); });
    EXPECT_EQ(log, "");
}

TEST_F(DriverFilesystemTest, TemporaryFiles) {
    std::string path;
    ASSERT_TRUE(fs_.createTempFile(path));
    const std::string name = path.substr(path.rfind('/') + 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(name.rfind(QLDriverFilesystem::TEMP_FILE_PREFIX + ".", 0), 0u) << path;
    // The seven characters after the prefix are the dot and a six-character suffix.
    EXPECT_EQ(name.size(), QLDriverFilesystem::TEMP_FILE_PREFIX.size() + 7);
    EXPECT_EQ(path.substr(0, path.rfind('/')), GetTempDirectory());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_TRUE(fs_.removeTempFile(path));
    EXPECT_FALSE(FileExists(path));
    // The file is already gone, so a second removal reports failure.
    EXPECT_FALSE(fs_.removeTempFile(path));
}

TEST(DriverFilesystem, LookupDcookieOnThisKernel) {
    QLDriverFilesystem fs("/dev/oprofile");
    std::string path = "kept";
    // Cookie 0 fails without a log entry, while 12345, logged as 0x3039, gives a warning. Neither
    // touches path, unlike readString, which clears its output on failure.
    std::string log = qltest::LogCapture::during([&] { EXPECT_FALSE(fs.lookupDcookie(0, path)); });
    EXPECT_EQ(log, "");
    log = qltest::LogCapture::during([&] { EXPECT_FALSE(fs.lookupDcookie(12345, path)); });
    EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
    EXPECT_NE(log.find("lookup dcookie 0x3039 failed (-1)"), std::string::npos) << log;
    EXPECT_EQ(path, "kept");
}

// The debug switch is read once when the library loads: a fresh process.
TEST(DriverFilesystem, DebugSwitchLogsEachOpen) {
    qltest::TempDir dir;
    ASSERT_TRUE(qltest::writeFile(dir.file("enable"), "0\n"));
    for (const bool on : {false, true}) {
        // Both runs set these two alike, so a difference in the output can only come from the
        // third variable.
        qltest::EnvChanges env = {{"QL_PRINT_DEBUG", std::string("1")}, {"QL_LOG_DEBUG", std::string("1")}};
        env["QL_DEBUG_DRIVER_FILESYSTEM"] = on ? std::optional<std::string>("") : std::nullopt;
        const qltest::CommandResult run = qltest::runCommand({QL_DRIVER_PROBE_PATH, "open", dir.path(), "enable"}, env);
        ASSERT_EQ(run.status, 0) << run.err;
        // Checked in both runs, so that a missing log entry cannot be explained by a failed open.
        EXPECT_NE(run.out.find("open 1 "), std::string::npos) << run.out;
        const std::string entry = "opened file descriptor #";
        // The two streams are joined because the check does not depend on which one carries the
        // entry.
        const std::string all = run.out + run.err;
        EXPECT_EQ(all.find(entry) != std::string::npos, on) << all;
        if (on) {
            EXPECT_NE(all.find(" [" + dir.file("enable") + "]"), std::string::npos) << all;
        }
    }
}

}  // namespace
