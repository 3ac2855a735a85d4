// The driver buffer base and the simple buffer over the stand-in driver:
// word width and capacity, the dump request, the loss counters, and the
// simple buffer's one temporary file of whole words.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DriverBufferFixture.h"
#include "QLCore/QLException.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLDriverBufferSimple.h"
#include "QLTestSupport.h"

using namespace Quellora;

namespace {

using DriverBufferSimpleTest = standin::DriverBufferTest;

std::string exceptionText(const std::function<void()>& body) {
    try {
        body();
    } catch (const QLException& e) {
        return e.message;
    }
    return "no exception";
}

TEST_F(DriverBufferSimpleTest, TakesWordWidthAndCapacityFromTheDriver) {
    struct Case {
        const char* pointerSize;
        const char* bufferSize;
        uint64_t width;
        uint64_t words;
    };
    // Capacity is width times words: 4 * 131072 = 524288 bytes in the first row. In the last row
    // the text starts with no digit, so the width is 0 and the capacity is 0 as well, whatever the
    // word count.
    const std::vector<Case> cases = {
        {"4\n", "131072\n", 4, 131072},
        {"8", "4096 words\n", 8, 4096},  // leading digits
        {"x8\n", "12\n", 0, 12},         // no digits
    };
    for (const Case& c : cases) {
        put("pointer_size", c.pointerSize);
        put("buffer_size", c.bufferSize);
        QLDriverBufferSimple buffer(filesystem_);
        EXPECT_EQ(buffer.pointerSize, c.width);
        EXPECT_EQ(buffer.is64Bit, c.width == 8);
        EXPECT_EQ(buffer.bufferSize, c.words);
        EXPECT_EQ(buffer.capacity, c.width * c.words);
        // Construction reads the sizes but opens nothing.
        EXPECT_EQ(buffer.fileDescriptor, -1);
    }
    // Unreadable files leave 0; open reads the size again, not the width.
    ::unlink(file("pointer_size").c_str());
    ::unlink(file("buffer_size").c_str());
    // Built while both files are missing. They come back before open, which then picks up 100
    // words but keeps the width of 0 from construction, and returns false.
    QLDriverBufferSimple buffer(filesystem_);
    EXPECT_EQ(buffer.capacity, 0u);
    put("pointer_size", "4\n");
    put("buffer_size", "100\n");
    qltest::LogCapture::during([&] { EXPECT_FALSE(buffer.open()); });
    EXPECT_EQ(buffer.bufferSize, 100u);
    EXPECT_EQ(buffer.pointerSize, 0u);
}

TEST_F(DriverBufferSimpleTest, AppendsWholeWordsToOneFile) {
    setSizes(4, 16384);
    QLDriverBufferSimple buffer(filesystem_);
    ASSERT_TRUE(buffer.open());
    // Copied, as the name is still needed after close to see that the file is gone.
    const std::string path = buffer.path;
    EXPECT_TRUE(FileExists(path));
    const int driver = openDriverSide();
    ASSERT_GE(driver, 0);
    // Ten bytes of 4-byte words: eight go to the file, two are dropped.
    ASSERT_EQ(::write(driver, "abcdefghij", 10), 10);
    // The result is the number of bytes taken from the driver, 10, not the 8 written to the file.
    // recordCount counts whole words, 10 / 4 = 2, and the next 16 bytes add four more to make 6.
    EXPECT_EQ(buffer.read(), 10);
    EXPECT_EQ(buffer.recordCount, 2u);
    ASSERT_EQ(::write(driver, "0123456789ABCDEF", 16), 16);
    EXPECT_EQ(buffer.read(), 16);
    EXPECT_EQ(buffer.recordCount, 6u);
    ::close(driver);
    // getFile finishes the output: the read after it is refused although the driver descriptor is
    // still open. After close the message names the descriptor instead, so that check comes before
    // the one on the output file.
    EXPECT_EQ(buffer.getFile(), path);
    EXPECT_EQ(qltest::readFile(path), "abcdefgh0123456789ABCDEF");
    EXPECT_EQ(exceptionText([&] { buffer.read(); }), "[" + root_ + "] invalid output file");
    buffer.close();
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(exceptionText([&] { buffer.read(); }), "[" + root_ + "] invalid file descriptor");
}

TEST_F(DriverBufferSimpleTest, AnEmptyReadWritesAndLogsNothing) {
    holdBytes("");
    QLDriverBufferSimple buffer(filesystem_);
    ASSERT_TRUE(buffer.open());
    qltest::LogSwitches switches;
    // With debug logging on, the empty log shows that not even a debug line is written for an
    // empty read.
    _QLLogDebug = true;
    const std::string log = qltest::LogCapture::during([&] { EXPECT_EQ(buffer.read(), 0); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(buffer.recordCount, 0u);
    EXPECT_EQ(qltest::readFile(buffer.getFile()), "");
}

TEST_F(DriverBufferSimpleTest, OpeningAgainLeavesOneTemporaryFile) {
    QLDriverBufferSimple buffer(filesystem_);
    ASSERT_TRUE(buffer.open());
    // Copied, because the second open gives buffer.path a new name.
    const std::string first = buffer.path;
    ASSERT_TRUE(buffer.open());
    EXPECT_NE(buffer.path, first);
    EXPECT_FALSE(FileExists(first));
    EXPECT_TRUE(FileExists(buffer.path));
    // The destructor deletes its file.
    std::string other;
    {
        QLDriverBufferSimple gone(filesystem_);
        ASSERT_TRUE(gone.open());
        other = gone.path;
        EXPECT_TRUE(FileExists(other));
    }
    EXPECT_FALSE(FileExists(other));
    // The destruction of one buffer leaves the file of the other alone.
    EXPECT_TRUE(FileExists(buffer.path));
    // A missing buffer file: no temporary file is made.
    ::unlink(file("buffer").c_str());
    qltest::LogCapture::during([&] { EXPECT_FALSE(buffer.open()); });
    // The earlier successful open has left no output behind either.
    EXPECT_EQ(buffer.output, nullptr);
}

TEST_F(DriverBufferSimpleTest, SendsTheDumpRequest) {
    // Not opened yet: the control file takes the request without a buffer descriptor.
    QLDriverBufferSimple buffer(filesystem_);
    // Through the control file when the driver has one.
    EXPECT_TRUE(buffer.dump());
    EXPECT_EQ(qltest::readFile(file("dump")), "1");
    // Else as one 4-byte word written to the buffer file.
    ::unlink(file("dump").c_str());
    // With no control file and no open buffer there is nowhere to send the request, so dump fails.
    EXPECT_FALSE(buffer.dump());
    ASSERT_TRUE(buffer.open());
    EXPECT_TRUE(buffer.dump());
    // O_NONBLOCK keeps the read below from hanging should the buffer be a FIFO with nothing in it.
    // The array has room for 8 bytes, so a request longer than one 4-byte word would show in the
    // count.
    const int reader = ::open(file("buffer").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    char word[8];
    EXPECT_EQ(::read(reader, word, sizeof word), 4);
    EXPECT_EQ(std::string(word, 4), std::string(4, '\0'));
    ::close(reader);
}

TEST_F(DriverBufferSimpleTest, ReportsEveryLossCounter) {
    const uint32_t processors = LocalMachineProcessorCount();
    // The third processor where there is one, else the last: 2 of 8 processors, 1 of 2, 0 of 1.
    const uint32_t lossy = processors > 2 ? 2 : processors - 1;
    QLDriverBufferSimple buffer(filesystem_);
    auto check = [&](bool expected, const std::vector<std::string>& warnings) {
        // Starts as the opposite of what is expected, so the check cannot pass without the call's
        // own result.
        bool overflowed = !expected;
        const std::string log = qltest::LogCapture::during([&] { overflowed = buffer.bufferOverflowed(); });
        EXPECT_EQ(overflowed, expected) << log;
        size_t lines = 0;
        // Counts the warnings, so that one too many fails the test as much as one missing.
        for (size_t at = log.find("WARNING"); at != std::string::npos; at = log.find("WARNING", at + 1)) ++lines;
        EXPECT_EQ(lines, warnings.size()) << log;
        for (const std::string& warning : warnings)
            EXPECT_NE(log.find("[" + root_ + "] " + warning + "  [Linux/QLDriverBuffer:"), std::string::npos)
                << warning << "\n"
                << log;
    };
    // No per-processor counters: only the buffer's.
    ASSERT_TRUE(qltest::runCommand({"rm", "-r", file("stats/cpu0")}).status == 0);
    // With the directory of cpu0 gone, the per-processor counters are left out without a warning.
    check(false, {});
    put("stats/event_lost_overflow", "5\n");
    check(true, {"buffer has overflowed - 5 records have been lost"});
    ::unlink(file("stats/event_lost_overflow").c_str());
    // A buffer counter that cannot be opened is answered like a loss: true, with a warning of its
    // own.
    check(true, {"unable to open stats/event_lost_overflow to check for overflow"});
    // A counter for every processor of this machine; one reports losses, and
    // every counter is still read.
    put("stats/event_lost_overflow", "0\n");
    for (uint32_t cpu = 0; cpu < processors; ++cpu) {
        const std::string dir = "stats/cpu" + std::to_string(cpu);
        ASSERT_EQ(::mkdir(file(dir).c_str(), 0755), 0);
        put(dir + "/sample_lost_overflow", cpu == lossy ? "17\n" : "0\n");
    }
    const std::string cpu = "CPU" + std::to_string(lossy);
    check(true, {cpu + " buffer has overflowed - 17 records have been lost."});
    // With a single processor the last counter is also the lossy one and the only one, so there is
    // nothing more to combine.
    if (processors > 1) {
        const std::string last = "stats/cpu" + std::to_string(processors - 1) + "/sample_lost_overflow";
        ::unlink(file(last).c_str());
        put("stats/event_lost_overflow", "3\n");
        std::vector<std::string> all = {"buffer has overflowed - 3 records have been lost",
                                        "unable to open " + last + " to check for overflow"};
        // With two or three processors the lossy one is the last, whose counter was just removed,
        // so its 17 records can't be reported. With four, processor 2 reports its loss and
        // processor 3 is the unreadable one, which makes three warnings.
        if (lossy != processors - 1) all.push_back(cpu + " buffer has overflowed - 17 records have been lost.");
        check(true, all);
    }
}

}  // namespace
