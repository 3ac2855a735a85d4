// The windowed driver buffer over the stand-in driver: each read's stream
// counted and written whole to a window file, corrupt streams kept, the
// adaptive-sampling and sample-limit steps, and real transfers from the
// stand-in's FIFO while a writer feeds it as a driver does.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <sstream>
#include <thread>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "DriverBufferFixture.h"
#include "DriverWordStream.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLDriverBufferWindow.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLTestSupport.h"

using namespace Quellora;

namespace {

boost::shared_ptr<QLSessionConfig> plainConfig() {
    boost::shared_ptr<QLSessionConfig> config = boost::make_shared<QLSessionConfig>();
    config->adaptiveEnable = false;
    config->sampleLimitEnable = false;
    return config;
}

// Starts from plainConfig, so adaptive sampling is off unless the caller turns it on; when on, it
// takes the place of the limit.
boost::shared_ptr<QLSessionConfig> limitConfig(uint64_t limit, QLSessionConfig::SampleLimitAction action) {
    boost::shared_ptr<QLSessionConfig> config = plainConfig();
    config->sampleLimitEnable = true;
    config->sampleLimit = limit;
    config->sampleLimitAction = action;
    return config;
}

// A stream of `samples` samples in words of `wordSize` bytes.
std::string samples(unsigned wordSize, int count) {
    // The processor switch in front holds no sample, so the stream counts exactly `count`. It
    // takes three words and each sample two: samples(8, 3) is 3 + 6 = 9 words, or 72 bytes.
    standin::WordStream words(wordSize);
    words.cpu(0);
    for (int i = 0; i < count; ++i) words.sample(0x400000 + i, 1);
    return words.bytes();
}

class DriverBufferWindowTest : public standin::DriverBufferTest {
protected:
    // Every test starts with an empty buffer on top of the base fixture's driver files.
    void SetUp() override {
        standin::DriverBufferTest::SetUp();
        holdBytes("");
    }

    // One read of `bytes` through an open buffer; its result.
    int readBytes(QLDriverBufferWindow& buffer, const std::string& bytes) {
        // Replaces what the buffer held, so the window of this read has these bytes and no earlier
        // ones.
        holdBytes(bytes);
        return buffer.read();
    }
};

TEST_F(DriverBufferWindowTest, CountsAndKeepsEachReadAsAWindow) {
    struct Case {
        const char* what;
        std::function<void(standin::WordStream&)> build;
        uint64_t samples;
        bool corrupted;
        int32_t adaptFactor;
        const char* warning;  // "" for none
    };
    // An address with its event is one sample, and so is an address whose event is cut off by the
    // end. Within a trace only the first pair counts: sample, frame, frame, trace end, sample
    // gives 2. A trace end without a begin takes nothing back, hence 3. At a corrupt point
    // counting stops, but the samples before it stay: code 12 after one sample gives 1, though two
    // more follow.
    const std::vector<Case> cases = {
        {"samples", [](standin::WordStream& s) { s.sample(1, 2).sample(3, 4).sample(5, 6); }, 3, false, 1, ""},
        {"a lone address at the end", [](standin::WordStream& s) { s.sample(1, 2).loneAddress(3); }, 2, false, 1, ""},
        {"a trace: one sample, two frames",
         [](standin::WordStream& s) { s.traceBegin().sample(1).sample(2).sample(3).traceEnd().sample(4); }, 2, false, 1,
         ""},
        {"frames continuing from the last read count as samples",
         [](standin::WordStream& s) { s.sample(1).sample(2).traceEnd().sample(3); }, 3, false, 1, ""},
        {"switches and time stamps around a sample",
         [](standin::WordStream& s) {
             // Only sample(9) may count in this stream. The codes differ in how many words follow
             // them, so skipping one too few would turn an operand into a sample, and skipping one
             // too many would swallow the next escape word.
             s.cpu(1).context(10, 11).escape(3, {5}).escape(4).escape(5).escape(6).escape(7, {11});
             s.escape(10).escape(11, {1}).escape(13).escape(14);
             // Two of these time stamps need more than 32 bits, so at word size 4 the value is
             // spread over two words and both must be skipped.
             s.timeStamp(100, 0x123456789ull).timeStamp(102, 0x200000001ull).sample(9).timeStamp(103, 7);
             s.timeStamp(101, 8);
         },
         1, false, 1, ""},
        {"an adapt factor", [](standin::WordStream& s) { s.sample(1).adapt(3).sample(2); }, 2, false, 3, ""},
        {"the escape word last", [](standin::WordStream& s) { s.sample(1).word(s.escapeWord()); }, 1, true, 1,
         "buffer corrupted - unterminated escape code sequence"},
        {"a context switch cut off", [](standin::WordStream& s) { s.sample(1).word(s.escapeWord()).word(1).word(10); },
         1, true, 1, "buffer corrupted - unterminated CTX_SWITCH_CODE  [Linux/QLDriverBufferWindow:"},
        {"a processor switch cut off", [](standin::WordStream& s) { s.word(s.escapeWord()).word(2); }, 0, true, 1,
         "buffer corrupted - unterminated CPU_SWITCH_CODE sequence"},
        {"a group switch cut off", [](standin::WordStream& s) { s.word(s.escapeWord()).word(7); }, 0, true, 1,
         "buffer corrupted - unterminated CTX_TGID_CODE  [Linux/QLDriverBufferWindow:"},
        {"a domain switch cut off", [](standin::WordStream& s) { s.word(s.escapeWord()).word(11); }, 0, true, 1,
         "buffer corrupted - unterminated DOMAIN_SWITCH_CODE  [Linux/QLDriverBufferWindow:"},
        {"a cookie cut off", [](standin::WordStream& s) { s.word(s.escapeWord()).word(3); }, 0, true, 1,
         "buffer corrupted - unterminated COOKIE_SWITCH_CODE sequence"},
        {"a time stamp cut off", [](standin::WordStream& s) { s.sample(1).word(s.escapeWord()).word(102); }, 1, true, 1,
         "buffer corrupted - unterminated QL_SAMPLE_BEGIN_TIMESTAMP_CODE sequence"},
        {"an adapt factor cut off keeps the factor",
         [](standin::WordStream& s) { s.adapt(2).word(s.escapeWord()).word(104); }, 0, true, 2,
         "buffer corrupted - unterminated QL_ADAPT_SAMPLING_INTERVAL_CODE sequence"},
        {"code 12 stops the count", [](standin::WordStream& s) { s.sample(1).escape(12).sample(2).sample(3); }, 1, true,
         1, "buffer corrupted (unknown escape code 12)"},
        {"code 105", [](standin::WordStream& s) { s.escape(105).sample(2); }, 0, true, 1,
         "buffer corrupted (unknown escape code 105)"},
    };
    // The same rows at both word widths. The size file counts words, so 65536 / w keeps the
    // capacity at 65536 bytes for either.
    for (unsigned w : {4u, 8u}) {
        setSizes(w, 65536 / w);
        QLDriverBufferWindow buffer(filesystem_);
        ASSERT_TRUE(buffer.open(plainConfig()));
        EXPECT_EQ(buffer.is64Bit, w == 8);
        EXPECT_EQ(buffer.capacity, 65536u);
        // Running sums over the rows: the buffer stays open for all of them, and its own counters
        // must add up across reads.
        uint64_t total = 0;
        uint64_t records = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", word size " + std::to_string(w));
            standin::WordStream words(w);
            c.build(words);
            int result = 0;
            const std::string log = qltest::LogCapture::during([&] { result = readBytes(buffer, words.bytes()); });
            // The byte count comes back for a corrupt stream too, so the result alone does not
            // tell a caller about corruption.
            EXPECT_EQ(result, static_cast<int>(words.bytes().size()));
            ASSERT_FALSE(buffer.fileBuffers.empty());
            // The newest window is the last in the list. The reference is used up before the next
            // read can add another entry.
            const QLFileBufferId& window = buffer.fileBuffers.back();
            EXPECT_EQ(window.sampleCount, c.samples);
            EXPECT_EQ(window.corrupted, c.corrupted);
            // Counts words, not samples, and includes those after a corrupt point.
            EXPECT_EQ(window.recordCount, words.words());
            // Written whole, past a corrupt point too.
            EXPECT_EQ(qltest::readFile(window.path), words.bytes());
            EXPECT_EQ(buffer.adaptFactor, c.adaptFactor);
            if (*c.warning) {
                EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
                EXPECT_NE(log.find("[" + root_ + "] " + c.warning), std::string::npos) << log;
            } else {
                EXPECT_EQ(log, "");
            }
            total += c.samples;
            records += words.words();
            EXPECT_EQ(buffer.totalSampleCount, total);
            // With no limit and no adapting, nothing lowers the held count, so it stays equal to
            // the total.
            EXPECT_EQ(buffer.heldSampleCount, total);
            EXPECT_EQ(buffer.recordCount, records);
            // The factor carries over from one read to the next; without this reset the rows after
            // an adapt record would not see the 1 they expect.
            buffer.adaptFactor = 1;
        }
        EXPECT_TRUE(buffer.corrupted);
        EXPECT_FALSE(buffer.sampleLimitReached());
    }
}

TEST_F(DriverBufferWindowTest, AShortReadMakesNoWindowAndPartialWordsAreDropped) {
    QLDriverBufferWindow buffer(filesystem_);
    ASSERT_TRUE(buffer.open(plainConfig()));
    EXPECT_EQ(readBytes(buffer, ""), 0);
    // Seven bytes are less than one 8-byte word: the bytes are reported as read, but no window is
    // made and no record counted.
    EXPECT_EQ(readBytes(buffer, "1234567"), 7);
    EXPECT_TRUE(buffer.fileBuffers.empty());
    EXPECT_EQ(buffer.recordCount, 0u);
    // Twelve bytes of 4-byte words read at 8: one whole word, a sample with
    // event 0; the last four bytes are not written.
    standin::WordStream four(4);
    // On a little-endian host the first two words join to 0x00000002ffffffff, an ordinary address
    // and no escape word. No event follows, so it counts as a lone address. 12 / 8 leaves one
    // whole word.
    four.word(0xffffffff).word(2).word(3);
    EXPECT_EQ(readBytes(buffer, four.bytes()), 12);
    ASSERT_EQ(buffer.fileBuffers.size(), 1u);
    EXPECT_EQ(buffer.fileBuffers[0].sampleCount, 1u);
    EXPECT_EQ(buffer.fileBuffers[0].recordCount, 1u);
    EXPECT_FALSE(buffer.fileBuffers[0].corrupted);
    EXPECT_EQ(qltest::readFile(buffer.fileBuffers[0].path), four.bytes().substr(0, 8));
}

TEST_F(DriverBufferWindowTest, EveryPrefixOfAValidStreamCountsUpToItsCut) {
    for (unsigned w : {4u, 8u}) {
        setSizes(w, 4096);
        // Mixes switches, time stamps, a trace, an adapt factor and a lone address, so that
        // cutting after each word in turn hits the records at every inner position.
        standin::WordStream words(w);
        words.cpu(2).context(100, 100).timeStamp(100, 0x1122334455ull).timeStamp(102, 5).sample(0x1000, 1);
        words.timeStamp(103, 6).traceBegin().sample(0x2000, 1).sample(0x3000).sample(0x4000).traceEnd();
        words.adapt(2).escape(4).sample(0x5000, 2).escape(5).loneAddress(0x6000);
        QLDriverBufferWindow buffer(filesystem_);
        ASSERT_TRUE(buffer.open(plainConfig()));
        for (size_t cut = 1; cut <= words.words(); ++cut) {
            SCOPED_TRACE("word size " + std::to_string(w) + ", " + std::to_string(cut) + " words");
            // Works out the expected result from the record positions. A record that begins at or
            // after the cut is not there at all. An escape record that began but ends after the
            // cut is corrupt. A sample counts as soon as its address is in. For instance, the
            // first switch covers words 0 to 2, so cuts 1 and 2 are corrupt and cut 3 is not.
            uint64_t expected = 0;
            bool corrupt = false;
            for (const standin::WordStream::Record& r : words.records()) {
                if (r.begin >= cut) break;
                if (r.escape && r.end > cut) corrupt = true;
                if (!r.escape && r.sample) ++expected;
            }
            // A partial word at the end changes nothing.
            const std::string bytes = words.prefix(cut) + std::string(w - 1, '\x7f');
            qltest::LogCapture::during([&] { EXPECT_EQ(readBytes(buffer, bytes), static_cast<int>(bytes.size())); });
            const QLFileBufferId& window = buffer.fileBuffers.back();
            EXPECT_EQ(window.sampleCount, expected);
            EXPECT_EQ(window.corrupted, corrupt);
            EXPECT_EQ(qltest::readFile(window.path), words.prefix(cut));
        }
    }
}

TEST_F(DriverBufferWindowTest, RandomWordsNeverEscapeTheRead) {
    // A fixed seed gives the same streams on each run, so a failure can be repeated.
    std::mt19937_64 random(45);
    for (unsigned w : {4u, 8u}) {
        setSizes(w, 4096);
        QLDriverBufferWindow buffer(filesystem_);
        ASSERT_TRUE(buffer.open(plainConfig()));
        for (int round = 0; round < 200; ++round) {
            standin::WordStream words(w);
            const size_t count = random() % 64;
            for (size_t i = 0; i < count; ++i) {
                // Escape words and small codes often, so that records form.
                const uint64_t pick = random() % 4;
                // A quarter of the words are escape words and a quarter are values from 0 to 109,
                // a range that takes in the codes used in the tests above. The other half are
                // random values.
                words.word(pick == 0 ? words.escapeWord() : pick == 1 ? random() % 110 : random());
            }
            const std::string bytes = words.bytes() + std::string(random() % w, '\xff');
            qltest::LogCapture::during([&] { EXPECT_EQ(readBytes(buffer, bytes), static_cast<int>(bytes.size())); });
            // Without a whole word no window was added, so back() would give the window of an
            // earlier round, or nothing at all.
            if (count == 0) continue;
            const QLFileBufferId& window = buffer.fileBuffers.back();
            EXPECT_EQ(qltest::readFile(window.path), words.bytes());
            // A sample takes two words, except a lone address at the end: five words can hold at
            // most three samples.
            EXPECT_LE(window.sampleCount, (count + 1) / 2);
        }
    }
}

TEST_F(DriverBufferWindowTest, CloseKeepsOnlyCorruptedWindows) {
    QLDriverBufferWindow buffer(filesystem_);
    ASSERT_TRUE(buffer.open(plainConfig()));
    readBytes(buffer, samples(8, 2));
    // One valid sample and then an unknown code, which makes this second window the corrupted one.
    qltest::LogCapture::during([&] { readBytes(buffer, samples(8, 1) + standin::WordStream(8).escape(12).bytes()); });
    ASSERT_EQ(buffer.fileBuffers.size(), 2u);
    // Copied, because close empties the list these paths live in.
    const std::string good = buffer.fileBuffers[0].path;
    const std::string bad = buffer.fileBuffers[1].path;
    for (const std::string& path : {good, bad}) {
        // Owner-only files in the temporary directory, named by the prefix.
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask 07777 includes the set-id and sticky bits, so those must be clear as well.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(path.substr(0, path.rfind('/')), GetTempDirectory());
        // rfind with position 0 matches at the start only, so this tests that the name begins with
        // the prefix.
        EXPECT_EQ(path.substr(path.rfind('/') + 1).rfind(QLDriverFilesystem::TEMP_FILE_PREFIX + ".", 0), 0u);
    }
    EXPECT_TRUE(buffer.corrupted);
    buffer.close();
    EXPECT_TRUE(buffer.fileBuffers.empty());
    EXPECT_EQ(buffer.fileDescriptor, -1);
    EXPECT_FALSE(FileExists(good));
    // The corrupted file outlives the buffer's record of it, so the test has to delete it itself.
    EXPECT_TRUE(FileExists(bad));
    ::unlink(bad.c_str());
    // open passes through close: a recording left open loses its windows,
    // except the corrupted ones, and starts afresh.
    ASSERT_TRUE(buffer.open(plainConfig()));
    readBytes(buffer, samples(8, 3));
    qltest::LogCapture::during([&] { readBytes(buffer, standin::WordStream(8).escape(105).bytes()); });
    // The good window was read first and is entry 0, the corrupted one entry 1.
    const std::string kept = buffer.fileBuffers[1].path;
    const std::string dropped = buffer.fileBuffers[0].path;
    // Set by hand so that the check below shows open putting it back to 1.
    buffer.adaptFactor = 5;
    ASSERT_TRUE(buffer.open(plainConfig()));
    EXPECT_TRUE(buffer.fileBuffers.empty());
    EXPECT_FALSE(FileExists(dropped));
    EXPECT_TRUE(FileExists(kept));
    ::unlink(kept.c_str());
    EXPECT_EQ(buffer.totalSampleCount, 0u);
    EXPECT_EQ(buffer.heldSampleCount, 0u);
    EXPECT_EQ(buffer.adaptFactor, 1);
    EXPECT_FALSE(buffer.corrupted);
}

TEST_F(DriverBufferWindowTest, AsksAnAdaptingDriverInsteadOfLimiting) {
    makeDriver(standin::Layout::Own);
    holdBytes("");
    put("adapt", "");
    // A limit of 1 that would stop at the first read of three samples, if adapting did not take
    // precedence.
    boost::shared_ptr<QLSessionConfig> config = limitConfig(1, QLSessionConfig::SAMPLE_LIMIT_ACTION_STOP);
    config->adaptiveEnable = true;
    config->adaptiveThreshold = 4;
    QLDriverBufferWindow buffer(filesystem_);
    ASSERT_TRUE(buffer.open(config));
    // Above the limit but not the threshold: nothing asked, nothing stopped.
    EXPECT_EQ(readBytes(buffer, samples(8, 3)), static_cast<int>(samples(8, 3).size()));
    EXPECT_EQ(qltest::readFile(file("adapt")), "");
    EXPECT_EQ(buffer.heldSampleCount, 3u);
    // 3 + 2 = 5 is above the threshold of 4, so the driver is asked by a "1" in its adapt file.
    // The held count then starts again from 0, while the total and both windows stay.
    EXPECT_GT(readBytes(buffer, samples(8, 2)), 0);
    EXPECT_EQ(qltest::readFile(file("adapt")), "1");
    EXPECT_EQ(buffer.heldSampleCount, 0u);
    EXPECT_EQ(buffer.totalSampleCount, 5u);
    EXPECT_EQ(buffer.fileBuffers.size(), 2u);
    EXPECT_FALSE(buffer.sampleLimitReached());
    // A driver that refuses the request: the count keeps growing, so the
    // next read asks again.
    ::unlink(file("adapt").c_str());
    // A directory in place of the control file makes the request fail, since a directory can't be
    // opened for writing.
    ASSERT_EQ(::mkdir(file("adapt").c_str(), 0755), 0);
    qltest::LogSwitches switches;
    _QLLogDebug = true;
    std::string log = qltest::LogCapture::during([&] { readBytes(buffer, samples(8, 5)); });
    // Five new samples on top of 0 exceed the threshold again, but a failed request does not clear
    // the count.
    EXPECT_EQ(buffer.heldSampleCount, 5u);
    EXPECT_NE(log.find("[" + root_ + "] unable to modify the sampling rate"), std::string::npos) << log;
}

TEST_F(DriverBufferWindowTest, WrapDropsTheOldestWindowsButNeverTheNewest) {
    QLDriverBufferWindow buffer(filesystem_);
    // The oldest window goes while more than 5 samples are held, but only if it holds fewer than
    // are held in all. That second condition is what saves a lone window.
    ASSERT_TRUE(buffer.open(limitConfig(5, QLSessionConfig::SAMPLE_LIMIT_ACTION_WRAP)));
    // A single window above the limit stays.
    readBytes(buffer, samples(8, 7));
    ASSERT_EQ(buffer.fileBuffers.size(), 1u);
    const std::string first = buffer.fileBuffers[0].path;
    // The oldest holding as many as are held: nothing goes.
    readBytes(buffer, standin::WordStream(8).cpu(1).bytes());
    // Held is still 7, above the limit, but the oldest window accounts for all 7, so both windows
    // stay.
    EXPECT_EQ(buffer.fileBuffers.size(), 2u);
    // Now the oldest holds fewer: it goes, the empty one stays (7 + 0 + 2
    // held, 7 dropped: 2 left).
    readBytes(buffer, samples(8, 2));
    ASSERT_EQ(buffer.fileBuffers.size(), 2u);
    EXPECT_FALSE(FileExists(first));
    EXPECT_EQ(buffer.heldSampleCount, 2u);
    // The total counts every sample read, 7 + 0 + 2, and dropping a window does not lower it.
    EXPECT_EQ(buffer.totalSampleCount, 9u);
    // Three windows of three: the first two go while above the limit.
    buffer.close();
    ASSERT_TRUE(buffer.open(limitConfig(5, QLSessionConfig::SAMPLE_LIMIT_ACTION_WRAP)));
    readBytes(buffer, samples(8, 3));
    readBytes(buffer, samples(8, 3));
    // 3 + 3 = 6 is above 5 and the oldest holds 3 of those 6, so it goes and 3 are left.
    EXPECT_EQ(buffer.fileBuffers.size(), 1u);
    EXPECT_EQ(buffer.heldSampleCount, 3u);
    // A window file already gone: a WARNING, and it leaves the list all the same.
    readBytes(buffer, samples(8, 1));
    // 3 + 1 + 3 = 7 drops the window of three, which leaves the window of one sample as the
    // oldest, with 4 held.
    readBytes(buffer, samples(8, 3));
    const std::string gone = buffer.fileBuffers[0].path;
    ::unlink(gone.c_str());
    // Held rises to 4 + 3 = 7. The missing file's window is taken off with its 1 sample, but 6 is
    // still above the limit, so the next window of three goes too and 3 remain.
    const std::string log = qltest::LogCapture::during([&] { readBytes(buffer, samples(8, 3)); });
    EXPECT_NE(log.find("[" + root_ + "] unable to remove " + gone + " - 1 events"), std::string::npos) << log;
    EXPECT_LE(buffer.heldSampleCount, 5u);
    // Since the reopening: 3 + 3 + 1 + 3 + 3.
    EXPECT_EQ(buffer.totalSampleCount, 13u);
    EXPECT_FALSE(buffer.sampleLimitReached());
}

TEST_F(DriverBufferWindowTest, StopReturnsZeroOnceTheLimitIsCrossed) {
    QLDriverBufferWindow buffer(filesystem_);
    ASSERT_TRUE(buffer.open(limitConfig(5, QLSessionConfig::SAMPLE_LIMIT_ACTION_STOP)));
    // The held count goes 3, then 5, then 6; only the last is above the limit of 5.
    EXPECT_GT(readBytes(buffer, samples(8, 3)), 0);
    // At the limit, not above it.
    EXPECT_GT(readBytes(buffer, samples(8, 2)), 0);
    EXPECT_FALSE(buffer.sampleLimitReached());
    // An empty read answers 0 but is no limit.
    EXPECT_EQ(readBytes(buffer, ""), 0);
    EXPECT_FALSE(buffer.sampleLimitReached());
    // This read took bytes and still answers 0, as the empty read did. A caller has to ask
    // sampleLimitReached to tell the two apart.
    EXPECT_EQ(readBytes(buffer, samples(8, 1)), 0);
    EXPECT_TRUE(buffer.sampleLimitReached());
    // The window of the read that crossed is kept.
    EXPECT_EQ(buffer.fileBuffers.size(), 3u);
    EXPECT_EQ(buffer.heldSampleCount, 6u);
    // Opening again clears the reached limit along with the counts.
    ASSERT_TRUE(buffer.open(limitConfig(5, QLSessionConfig::SAMPLE_LIMIT_ACTION_STOP)));
    EXPECT_FALSE(buffer.sampleLimitReached());
}

TEST_F(DriverBufferWindowTest, RefusesWhatItCannotRead) {
    QLDriverBufferWindow buffer(filesystem_);
    // Returns the message of the QLException that body throws, or "no exception".
    auto message = [&](const std::function<void()>& body) {
        try {
            body();
        } catch (const QLException& e) {
            return e.message;
        }
        return std::string("no exception");
    };
    const std::string prefix = "[" + root_ + "] ";
    // Not opened yet, so there is no config. After open and close the config is accepted and the
    // missing descriptor is what gets reported.
    EXPECT_EQ(message([&] { buffer.read(); }), prefix + "invalid config");
    ASSERT_TRUE(buffer.open(plainConfig()));
    buffer.close();
    EXPECT_EQ(message([&] { buffer.read(); }), prefix + "invalid file descriptor");
    boost::shared_ptr<QLSessionConfig> config = plainConfig();
    config->adaptiveEnable = true;
    // open accepts a threshold of 0, and likewise a limit of 0 below; it is read that refuses
    // them.
    config->adaptiveThreshold = 0;
    ASSERT_TRUE(buffer.open(config));
    EXPECT_EQ(message([&] { buffer.read(); }), prefix + "invalid adaptive sampling threshold");
    ASSERT_TRUE(buffer.open(limitConfig(0, QLSessionConfig::SAMPLE_LIMIT_ACTION_STOP)));
    EXPECT_EQ(message([&] { buffer.read(); }), prefix + "invalid sample limit");
    ASSERT_TRUE(buffer.open(limitConfig(5, QLSessionConfig::SAMPLE_LIMIT_ACTION_UNKNOWN)));
    // One sample is well below the limit of 5, so the action is checked even when the limit is not
    // exceeded.
    EXPECT_EQ(message([&] { readBytes(buffer, samples(8, 1)); }), prefix + "unknown sample limit action");
    // A word width or buffer size no read can work with fails open.
    struct Case {
        const char* pointerSize;
        const char* bufferSize;
        std::string error;
    };
    // Text without leading digits gives 0, and so does a number too large for 64 bits. The last
    // size fits, being 2^60, but at 8 bytes a word it makes 2^63 bytes, one more than a signed
    // 64-bit count can express.
    const std::vector<Case> cases = {
        {"2\n", "1024\n", "unsupported pointer size 2"},
        {"\n", "1024\n", "unsupported pointer size 0"},
        {"16\n", "1024\n", "unsupported pointer size 16"},
        {"8\n", "0\n", "invalid buffer size 0"},
        {"8\n", "garbage\n", "invalid buffer size 0"},
        {"4\n", "99999999999999999999\n", "invalid buffer size 0"},
        {"8\n", "1152921504606846976\n", "invalid buffer size 1152921504606846976"},
    };
    for (const Case& c : cases) {
        put("pointer_size", c.pointerSize);
        put("buffer_size", c.bufferSize);
        QLDriverBufferWindow refused(filesystem_);
        // Starts as true, so only the result of open can make the check below pass.
        bool opened = true;
        const std::string log = qltest::LogCapture::during([&] { opened = refused.open(plainConfig()); });
        EXPECT_FALSE(opened) << c.error;
        EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
        EXPECT_NE(log.find(prefix + c.error), std::string::npos) << log;
        EXPECT_EQ(refused.fileDescriptor, -1);
        // A refused open leaves no config behind, so read reports that and not the descriptor.
        EXPECT_EQ(message([&] { refused.read(); }), prefix + "invalid config");
    }
    // A missing buffer file fails open, with the control directory's entry.
    setSizes(8, 1024);
    ::unlink(file("buffer").c_str());
    // The sizes are valid again after the refused ones above, which leaves the missing buffer file
    // as the cause of the failure.
    QLDriverBufferWindow missing(filesystem_);
    bool opened = true;
    const std::string log = qltest::LogCapture::during([&] { opened = missing.open(plainConfig()); });
    EXPECT_FALSE(opened);
    EXPECT_NE(log.find("failed to open " + file("buffer") + " - No such file or directory (2)"), std::string::npos)
        << log;
}

TEST_F(DriverBufferWindowTest, TracesEveryRecordWhenAsked) {
    qltest::LogSwitches switches;
    // trace_ is static and shared by all windowed buffers, so its old value is kept and put back
    // right after the traced read.
    const bool traced = QLDriverBufferWindow::trace_;
    QLDriverBufferWindow::trace_ = true;
    setSizes(4, 1024);
    QLDriverBufferWindow buffer(filesystem_);
    ASSERT_TRUE(buffer.open(plainConfig()));
    standin::WordStream words(4);
    // These records are 4, 3 and 3 words long, then 2 for each trace mark and 2 for each address
    // with its event.
    words.context(7, 8).cpu(1).escape(3, {0xab}).traceBegin().sample(0x1f, 9).sample(0x2f).traceEnd();
    words.timeStamp(102, 0x100000002ull).adapt(3).escape(11, {4});
    // Turned on only now, so the opening above runs without it.
    _QLLogDebug = true;
    const std::string log = qltest::LogCapture::during([&] { readBytes(buffer, words.bytes()); });
    QLDriverBufferWindow::trace_ = traced;
    const std::string at = "[" + root_ + ":";
    // The number in the brackets is a word position, mostly the one after the record: the context
    // switch covers words 0 to 3 and shows 4, and the processor switch adds three to show 7. The
    // 4-byte time stamp takes four words, from 18 to 22. The domain switch is logged before its
    // operand is passed, so it shows 25 + 2 = 27 and not 28.
    for (const std::string& line :
         {at + "4] OP_CTX_SWITCH_CODE - tid:7 tgid/cookie:8", at + "7] OP_CPU_SWITCH_CODE - cpuid:1",
          at + "10] OP_COOKIE_SWITCH_CODE - cookie:0xab", at + "12] OP_TRACE_BEGIN_CODE",
          at + "14] SAMPLE - pc:0x1f event:9", at + "16] FRAME - pc:0x2f", at + "18] OP_TRACE_END_CODE",
          at + "22] OP_QL_SAMPLE_BEGIN_TIMESTAMP_CODE - timebase:0x100000002",
          at + "25] OP_QL_ADAPT_SAMPLING_INTERVAL_CODE - adapt factor:3", at + "27] OP_DOMAIN_SWITCH_CODE"})
        EXPECT_NE(log.find(line + "  [Linux/QLDriverBufferWindow:"), std::string::npos) << line << "\n" << log;
}

// The stand-in writes whole records as a driver does while the buffer
// drains it: every byte written reaches a window file, in order.
TEST_F(DriverBufferWindowTest, EveryByteTheDriverWritesReachesAWindow) {
    // The buffer must be a FIFO before it is opened below, so that reads take bytes out while the
    // writer adds more.
    useFifo();
    for (unsigned w : {4u, 8u}) {
        setSizes(w, 65536 / w);
        QLDriverBufferWindow buffer(filesystem_);
        ASSERT_TRUE(buffer.open(plainConfig()));
        const int driver = openDriverSide();
        ASSERT_GE(driver, 0);
        // Writes of whole records, each at most 4096 bytes.
        std::vector<std::string> writes;
        std::string all;
        uint64_t expected = 0;
        // Linux writes up to 4096 bytes to a pipe in one piece, so records stay whole. With w = 8,
        // count goes up to 4000 / 16 - 8 = 242, or 484 words of samples, which leaves room under
        // 4096 bytes for the processor switch and time stamp in front.
        for (int i = 0; i < 400; ++i) {
            standin::WordStream words(w);
            words.cpu(i % 4).timeStamp(102, i);
            const int count = 1 + i % (4000 / (2 * w) - 8);
            for (int j = 0; j < count; ++j) words.sample(0x1000 + j, 1);
            expected += count;
            writes.push_back(words.bytes());
            all += words.bytes();
        }
        // Needs a thread of its own: the streams together are larger than a default pipe, so the
        // writes block until the loop below has drained some.
        std::thread writer([&] {
            for (const std::string& bytes : writes)
                ASSERT_EQ(::write(driver, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        });
        uint64_t read = 0;
        // Ends by the byte count, not by an end of file, as the driver side stays open until the
        // writer is joined.
        while (read < all.size()) {
            const int n = buffer.read();
            ASSERT_GT(n, 0);
            read += static_cast<uint64_t>(n);
        }
        writer.join();
        ::close(driver);
        EXPECT_EQ(read, all.size());
        EXPECT_EQ(buffer.totalSampleCount, expected);
        // Also shows that no read ended in the middle of an escape record, which would have marked
        // its window corrupted.
        EXPECT_FALSE(buffer.corrupted);
        // The windows joined are what was written, byte for byte.
        const std::string joined = dir_.file("joined"), written = dir_.file("written");
        ASSERT_TRUE(qltest::writeFile(written, all));
        // Joins the files in list order, so the comparison fails if the windows are not in the
        // order of the reads.
        std::string script = "cat";
        for (const QLFileBufferId& window : buffer.fileBuffers) script += " " + window.path;
        const qltest::CommandResult cat = qltest::runShellPipeline(script + " > " + joined);
        ASSERT_EQ(cat.status, 0) << cat.err;
        const qltest::CommandResult cmp = qltest::runCommand({"cmp", joined, written});
        EXPECT_EQ(cmp.status, 0) << cmp.out << cmp.err;
        uint64_t windowSamples = 0;
        // The counts of the single windows must add up to the samples written, as the buffer's own
        // total does.
        for (const QLFileBufferId& window : buffer.fileBuffers) windowSamples += window.sampleCount;
        EXPECT_EQ(windowSamples, expected);
    }
}

}  // namespace

namespace {

// One read system call of the whole capacity per read, watched by strace.
TEST_F(DriverBufferWindowTest, EachReadIsOneReadOfTheCapacity) {
    // The test needs strace and is skipped where the tool is not installed.
    QLTEST_SKIP_IF(qltest::missingTool("strace", "strace"));
    useFifo();
    setSizes(8, 8192);
    const std::string trace = dir_.file("strace");
    // A separate probe program does the reading, so the trace holds its calls and not those of the
    // test. Its last argument, 25, is the number of calls counted at the end.
    const qltest::CommandResult run =
        qltest::runCommand({"strace", "-qq", "-e", "trace=openat,read", "-o", trace, QL_BUFFER_PROBE_PATH, root_, "25"},
                           {{"ASAN_OPTIONS", std::string("detect_leaks=0")}});  // no leak checker under strace
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::istringstream out(run.out);
    std::string word;
    int fd = -1;
    uint64_t capacity = 0;
    // The probe's first line gives the descriptor and the capacity, which are needed to recognise
    // its reads in the trace. 8 * 8192 is 65536.
    out >> word >> fd >> capacity;
    ASSERT_EQ(word, "buffer") << run.out;
    EXPECT_EQ(capacity, 65536u);
    EXPECT_NE(run.out.find("reads 25 50 25"), std::string::npos) << run.out;
    std::istringstream lines(qltest::readFile(trace));
    // The reads of the buffer file, from its opening on.
    int calls = 0;
    // The same descriptor number may have served other files earlier in the process, such as
    // libraries being loaded, so reads count only after the buffer file was opened under it.
    bool opened = false;
    const std::string open = "openat(AT_FDCWD, \"" + file("buffer") + "\", O_RDWR";
    const std::string call = "read(" + std::to_string(fd) + ", ";
    for (std::string line; std::getline(lines, line);) {
        // The returned descriptor is compared too, so a failed opening or one under another number
        // does not start the count.
        if (line.rfind(open, 0) == 0) opened = line.find(" = " + std::to_string(fd)) != std::string::npos;
        if (!opened || line.rfind(call, 0) != 0) continue;
        ++calls;
        // The requested size must be the full capacity, however few bytes the FIFO had to give.
        EXPECT_NE(line.find(", " + std::to_string(capacity) + ") = "), std::string::npos) << line;
    }
    // One system call for each read: more would mean that a read loops to fill its buffer.
    EXPECT_EQ(calls, 25);
}

}  // namespace
