/*
 * Checks the life of the process-wide log file: opening it, trimming a large one, redirecting
 * standard error into it, closing it, and the path named in the support text. A case typically
 * calls InitLogFile(), produces output, calls DeinitLogFile() and only then reads the file back.
 * The fixture gives each case a scratch directory of its own and closes the log afterwards, so a
 * case that stops early does not leave its file open for the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "Commands.h"
#include "Files.h"
#include "LogCapture.h"
#include "LogSwitches.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "TempDir.h"

using namespace Quellora;
using ::testing::HasSubstr;

namespace {

class LogFileTest : public ::testing::Test {
protected:
    // Most cases have already closed the log by now, so DeinitLogFile() must accept being called
    // with nothing open.
    void TearDown() override { DeinitLogFile(); }
    // Must stay declared before dir_, which is initialized from it.
    qltest::TempDir scratch_;
    const std::string dir_ = scratch_.path();
};

// Writes `size` bytes of 100-byte lines (the last one cut short).
void writeLines(const std::string& path, size_t size) {
    std::string line(99, 'x');
    line += '\n';
    std::string text;
    text.reserve(size);
    while (text.size() < size) text += line;
    text.resize(size);
    qltest::writeFile(path, text);
}

}  // namespace

TEST_F(LogFileTest, TrimsOnlyAboveTwoMebibytes) {
    struct Case {
        size_t size;
        bool trimmed;
    };
    for (const Case c : {Case{2097152, false}, Case{2097153, true}, Case{5000000, true}}) {
        SCOPED_TRACE(c.size);
        const std::string path = dir_ + "/trim.log";
        writeLines(path, c.size);
        {
            qltest::LogSwitches switches;
            _QLPrintError = false;  // entries below go to the file only
            InitLogFile(path, false);
            DeinitLogFile();
        }
        const int64_t size = FileSizeBytes(path);
        if (!c.trimmed) {
            EXPECT_EQ(size, static_cast<int64_t>(c.size));
        } else {
            // The newest mebibyte is kept, less the partial line at its start. For 2097153 bytes
            // the last 1048576 begin at offset 1048577, the next line starts at 1048600, and
            // 1048553 bytes remain.
            EXPECT_LE(size, 1048576);
            EXPECT_GT(size, 1048576 - 100);
            // The kept text starts after a newline: with 100-byte lines, at a line start.
            EXPECT_EQ(qltest::readFile(path).substr(0, 99), std::string(99, 'x'));
            EXPECT_EQ((c.size - size) % 100, 0u);
        }
        FileRemove(path);
    }
}

TEST_F(LogFileTest, EntriesGoToTheFileAndSecondInitIsIgnored) {
    // The "new" directory does not exist yet, so InitLogFile() has to create it.
    const std::string first = dir_ + "/new/first.log";
    const std::string second = dir_ + "/second.log";
    InitLogFile(first, false);
    InitLogFile(second, false);
    {
        qltest::LogSwitches switches;
        // This switch silences the console only; the warning must still reach the file.
        _QLPrintWarning = false;
        QL_LOG_WARNING("to the file");
    }
    DeinitLogFile();
    EXPECT_THAT(qltest::readFile(first), HasSubstr("WARNING: to the file  [test_log_file:"));
    EXPECT_FALSE(FileExists(second));

    testing::internal::CaptureStdout();
    // The log is closed by now, yet its path is still reported, and the ignored second call has
    // not replaced it.
    PrintSupportInfo();
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("This bug has been recorded in the log file at " + first + ". \n"));
}

TEST_F(LogFileTest, BareFileNameWarnsAndStillOpens) {
    const std::string cwd = GetWorkingDirectory();
    // A bare name has no directory part to create, hence the expected warning, and it opens
    // relative to the working directory. Moving there first puts the file in the scratch
    // directory.
    ASSERT_TRUE(SetWorkingDirectory(dir_));
    qltest::LogCapture capture;
    InitLogFile("bare.log", false);
    const std::string text = capture.stop();
    DeinitLogFile();
    SetWorkingDirectory(cwd);
    EXPECT_THAT(text, HasSubstr("WARNING: an exception occurred while trying to create log file directory"));
    EXPECT_TRUE(FileExists(dir_ + "/bare.log"));
}

// A file that cannot be opened keeps no stream and no path; a later call may
// open another.
TEST_F(LogFileTest, UnopenableFileIsReportedAndRetried) {
    // Sets a recognizable path, so that the support text below can show that the failed open left
    // it unchanged.
    SetLogFilePathName("/before");
    // A directory in the file's place makes the open fail even for root, whom permissions would
    // not stop.
    const std::string blocked = dir_ + "/is-a-directory";
    ASSERT_TRUE(DirectoryCreate(blocked));
    std::string text;
    {
        qltest::LogCapture capture;
        InitLogFile(blocked, false);
        text = capture.stop();
    }
    EXPECT_THAT(text, HasSubstr("WARNING: unable to open log file " + blocked + " - Is a directory"));

    testing::internal::CaptureStdout();
    PrintSupportInfo();
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("log file at /before. "));

    const std::string good = dir_ + "/good.log";
    InitLogFile(good, false);
    QL_LOG_ERROR("after retry");
    DeinitLogFile();
    EXPECT_THAT(qltest::readFile(good), HasSubstr("ERROR: after retry"));
}

TEST_F(LogFileTest, RedirectedStandardErrorLandsInTheFileAndComesBack) {
    const std::string path = dir_ + "/stderr.log";
    InitLogFile(path, true);
    std::fputs("raw stderr line\n", stderr);
    // Ends the redirection, so it has to come before the file is read and before standard error is
    // tried again.
    DeinitLogFile();
    EXPECT_THAT(qltest::readFile(path), HasSubstr("raw stderr line\n"));
    // Standard error works again after the redirection ends.
    testing::internal::CaptureStderr();
    std::fputs("back\n", stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "back\n");
}

TEST(LogFileSupport, DefaultPathBeforeAnyLogFile) {
    // Needs a fresh process, because other cases set the path in this one. The rfind() from
    // position 0 tests that the output starts with the text.
    auto r = qltest::runCommand({QL_CORE_PROBE_PATH, "support-info"});
    EXPECT_EQ(r.out.rfind("This bug has been recorded in the log file at /path/to/log/file. \n", 0), 0u) << r.out;
    EXPECT_THAT(r.out, HasSubstr("\nPlease send this log file to "));
}
