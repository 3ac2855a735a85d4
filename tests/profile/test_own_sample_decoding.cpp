// Decoding the own driver's window files into call-stack samples: contexts,
// ticks and frames of traced samples in both word widths, decimation and
// adapt records, the sample limit, and every kind of bad input (streams cut
// at every word, unknown codes, processor indexes out of range, unknown and
// mismatching threads), which warn, keep the corrupt file and go on.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "DriverWordStream.h"
#include "Files.h"
#include "LogCapture.h"
#include "OwnSampleDecoder.h"
#include "ProfileTestSupport.h"
#include "QLCore/QLContext.h"
#include "QLCore/QLException.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSampleArchiver.h"
#include "TempDir.h"

using namespace Quellora;
using namespace ProfileTest;
using standin::OwnSampleDecoder;
using standin::WordStream;

namespace {

// Window files of the test, in a directory of their own.
class WindowFiles {
public:
    // A file of the stream's words, counted as `samples` samples.
    QLFileBufferId add(const WordStream& stream, uint64_t samples = 0) {
        // The list length gives the name, so after files().clear() numbering restarts at window0
        // and the next file is written over the old one. Files in the list together keep distinct
        // names.
        QLFileBufferId file;
        file.path = dir_.file("window" + std::to_string(files_.size()));
        qltest::writeFile(file.path, stream.bytes());
        // Counted in words of the stream, not in bytes, so the same stream has the same count in
        // both word widths.
        file.recordCount = stream.words();
        file.sampleCount = samples;
        files_.push_back(file);
        // A copy: a later change to recordCount or corrupted has to go through files(), while the
        // path in the copy stays good for rewriting the file.
        return file;
    }
    // Handed out for change because tests clear it, append files that do not exist, and read back
    // the corrupted flag that the decoder sets on these very entries.
    std::deque<QLFileBufferId>& files() { return files_; }
    const std::string& directory() const { return dir_.path(); }

private:
    qltest::TempDir dir_;
    std::deque<QLFileBufferId> files_;
};

// Streams carry absolute stamps of kStart plus an offset and the decoder gets kStart as its start
// tick, so decoded ticks are the offsets alone: a stamp of 1000010 comes back as 10.
const uint64_t kStart = 1000000;

// Plain copy of one stored sample. It stays valid when the next decode() replaces the decoder, and
// begin and end count from the start tick.
struct Decoded {
    uint64_t tid;
    uint32_t processor;
    QLContext::ThreadState state;
    uint64_t begin;
    uint64_t end;
    std::vector<uint64_t> frames;
};

// Registers process 300 with threads 301 and 302, the identifiers the streams refer to. A test
// adjusts config and fills windows, then calls decode(), then reads samples(); config has to be
// set first because the decoder is built from it inside decode().
class OwnDecodingTest : public ProfileRegistryTest {
protected:
    void SetUp() override {
        RegisterProcess(ProcessId(300), "decoded", "/usr/bin/decoded");
        RegisterThread(ThreadId(ProcessId(300), 301));
        RegisterThread(ThreadId(ProcessId(300), 302));
        config = boost::make_shared<QLSessionConfig>(QLSessionConfig::TRIGGER_TIMER_OS);
        // Off by default so that each written sample can be expected in the store; the decimation
        // tests switch it on before they decode.
        config->adaptiveEnable = false;
    }

    // Decodes the files with a fresh decoder; answers the log.
    std::string decode(unsigned wordSize = 8, int32_t factor = 1) {
        // A new decoder for each call drops the stored samples, the warnings and the carried-over
        // thread and processor, so the cases of a loop do not add up. The word size has to be the
        // one the stream was written with.
        decoder.reset(new OwnSampleDecoder(config, wordSize));
        decoder->setStartTick(kStart);
        decoder->setAdaptFactor(factor);
        return qltest::LogCapture::during([&] { decoder->_processSamples(windows.files()); });
    }
    // Reads the store of the latest decoder, so one must have been created before; samples come in
    // the order they were stored.
    std::vector<Decoded> samples() const {
        std::vector<Decoded> out;
        for (const auto& sample : decoder->store().samples()) {
            Decoded d;
            d.tid = static_cast<uint64_t>(sample->context().threadId().nativeIdentifier());
            d.processor = sample->context().processorIndex();
            d.state = sample->context().threadState();
            d.begin = sample->beginTick();
            d.end = sample->endTick();
            sample->getFrames(d.frames);
            out.push_back(d);
        }
        return out;
    }
    // One traced sample of thread 301 on processor `cpu` with its stamps.
    static WordStream& traced(WordStream& s, uint64_t pc, std::vector<uint64_t> frames, uint64_t begin, uint64_t end,
                              uint64_t cpu = 0) {
        // The stamps come before the trace they belong to. Inside the trace the first address is
        // the sampled one and the rest follow as its callers: pc 0x401000 with frames {0x401100,
        // 0x401200} decodes to three frames in that order.
        s.cpu(cpu)
            .context(301, 300)
            .timeStamp(102, kStart + begin)
            .timeStamp(103, kStart + end)
            .traceBegin()
            .sample(pc);
        for (uint64_t frame : frames) s.sample(frame);
        return s.traceEnd();
    }

    boost::shared_ptr<QLSessionConfig> config;
    std::unique_ptr<OwnSampleDecoder> decoder;
    WindowFiles windows;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping matches count too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(OwnDecodingTest, TracedSamplesInBothWordWidths) {
    for (unsigned wordSize : {4u, 8u}) {
        SCOPED_TRACE(wordSize);
        // Both widths share the fixture's file list; without this the second round would decode
        // the 4-byte file with 8-byte words.
        windows.files().clear();
        WordStream s(wordSize);
        traced(s, 0x401000, {0x401100, 0x401200}, 10, 20);
        // In kernel mode on processor 1, no trace: a single-frame sample.
        const uint64_t kernelPc = wordSize == 8 ? 0xffffffff81000010ull : 0xc1000010u;
        // No context record here: the thread is still 301 from the traced sample, and only
        // processor, mode and stamps change.
        s.cpu(1).escape(4).timeStamp(102, kStart + 30).timeStamp(103, kStart + 35).sample(kernelPc, 7);
        // These records have to pass without a warning and leave the sample before them alone: its
        // ticks are still expected as 30 and 35, not 1 and 2.
        s.escape(5).escape(6).timeStamp(100, 1).timeStamp(101, 2);
        windows.add(s);
        const std::string log = decode(wordSize);
        EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
        const std::vector<Decoded> d = samples();
        ASSERT_EQ(d.size(), 2u);
        EXPECT_EQ(d[0].tid, 301u);
        EXPECT_EQ(d[0].state, QLContext::USER);
        EXPECT_EQ(d[0].processor, 0u);
        EXPECT_EQ(d[0].begin, 10u);
        EXPECT_EQ(d[0].end, 20u);
        EXPECT_EQ(d[0].frames, (std::vector<uint64_t>{0x401000, 0x401100, 0x401200}));
        // An index is valid only below the machine's processor count, and on a machine with one
        // processor index 1 counts on processor 0.
        if (LocalMachineProcessorCount() > 1) {
            EXPECT_EQ(d[1].processor, 1u);
        }
        EXPECT_EQ(d[1].state, QLContext::SUPERVISOR);
        EXPECT_EQ(d[1].begin, 30u);
        EXPECT_EQ(d[1].end, 35u);
        EXPECT_EQ(d[1].frames, (std::vector<uint64_t>{kernelPc}));
    }
}

// A sample stays pending until a later one pushes it out or decoding ends, so the border between
// two files is where one could be lost or stored twice. Two samples in, exactly two out.
TEST_F(OwnDecodingTest, TheLastSampleOfAFileIsStoredOnceAndStateCarriesOver) {
    WordStream first(8), second(8);
    first.cpu(0).context(302, 300).sample(0x1000);
    // The next file goes on with the same thread and mode.
    second.sample(0x2000);
    windows.add(first);
    windows.add(second);
    decode();
    const std::vector<Decoded> d = samples();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].frames, std::vector<uint64_t>{0x1000});
    EXPECT_EQ(d[1].tid, 302u);
    EXPECT_EQ(d[1].frames, std::vector<uint64_t>{0x2000});
}

TEST_F(OwnDecodingTest, DecimationKeepsOneSampleInTheFactor) {
    config->adaptiveEnable = true;
    WordStream s(8);
    traced(s, 0xa1, {0xf1}, 100, 110);
    traced(s, 0xa2, {0xf2}, 200, 210);
    traced(s, 0xa3, {0xf3}, 300, 310);
    windows.add(s);
    // With factor 3 the three samples form one group and leave a single sample.
    decode(8, 3);
    const std::vector<Decoded> d = samples();
    ASSERT_EQ(d.size(), 1u);
    // Begin stamp of the group's first sample, end stamp of its last.
    EXPECT_EQ(d[0].begin, 100u);
    EXPECT_EQ(d[0].end, 310u);
    // The frames are those of the group's last sample, 0xa3, although the begin stamp is from
    // 0xa1.
    EXPECT_EQ(d[0].frames, (std::vector<uint64_t>{0xa3, 0xf3}));
}

TEST_F(OwnDecodingTest, AdaptRecordsChangeTheDecimation) {
    struct Case {
        int32_t factor;
        // 64 bits wide so that a case can set bits above the low 32.
        uint64_t adapt;
        size_t kept;  // of 8 samples after the adapt record
        bool warned;
    };
    // The record divides the current factor, and one sample in the quotient is kept. With factor 4
    // and adapt 2 the quotient is 2, so 4 of 8 samples stay; an ignored record leaves the factor
    // at 4 and 2 of 8 stay.
    const Case cases[] = {
        {4, 2, 4, false},               // 4 / 2
        {4, 8, 8, false},               // quotient 0: every sample
        {4, 0, 2, true},                // ignored: one in four stays
        {4, 0xffffffffu, 2, true},      // -1 in the low 32 bits: ignored
        {4, 0x100000002ull, 4, false},  // only the low 32 bits count
    };
    config->adaptiveEnable = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adapt);
        windows.files().clear();
        WordStream s(8);
        s.cpu(0).context(301, 300).adapt(c.adapt);
        for (int i = 0; i < 8; ++i) s.sample(0x100 + i);
        windows.add(s);
        const std::string log = decode(8, c.factor);
        EXPECT_EQ(samples().size(), c.kept);
        EXPECT_EQ(log.find("invalid adapt factor") != std::string::npos, c.warned) << log;
    }
}

TEST_F(OwnDecodingTest, TheSampleLimitEndsDecoding) {
    config->sampleLimitEnable = true;
    config->sampleLimit = 5;
    WordStream s(8);
    s.cpu(0).context(301, 300);
    for (int i = 0; i < 8; ++i) s.sample(0x100 + i);
    windows.add(s);
    // A later file is never opened: it does not exist.
    QLFileBufferId missing;
    // Opening a missing file makes _processSamples throw, so decode() returning normally shows
    // that decoding ended at the fifth sample, within the first file.
    missing.path = windows.directory() + "/never-written";
    missing.recordCount = 4;
    windows.files().push_back(missing);
    decode();
    EXPECT_EQ(samples().size(), 5u);
}

TEST_F(OwnDecodingTest, ThreadsThatCannotBeResolvedSkipTheirSamples) {
    WordStream s(8);
    // Five samples are written in all and only the last one has a thread that fits its process.
    // The earlier faults must not stick: a valid context record makes samples count again.
    s.cpu(0).sample(0x10);                             // before any context switch
    s.context(999999, 300).sample(0x20).sample(0x21);  // unknown thread
    s.context(301, 0xffffffffu).sample(0x30);          // pid -1: found in another process
    s.context(301, 300).sample(0x40);
    windows.add(s);
    const std::string log = decode();
    const std::vector<Decoded> d = samples();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].frames, std::vector<uint64_t>{0x40});
    EXPECT_EQ(Count(log, "skipping sample with invalid thread id (tgid=0 tid=0)"), 1u) << log;
    // The unknown thread is reported once at the switch, then once more for each of its two
    // samples.
    EXPECT_EQ(Count(log, "OP_CTX_SWITCH_CODE - unknown thread - tid:999999 tgid:300"), 1u) << log;
    EXPECT_EQ(Count(log, "skipping sample with invalid thread id (tgid=300 tid=999999)"), 2u) << log;
    EXPECT_EQ(Count(log, "tid:301 tgid:4294967295 doesn't match registered thread"), 1u) << log;
}

TEST_F(OwnDecodingTest, TheKernelsIdleContextIsTheKernelThread) {
    const boost::shared_ptr<QLProcess> kernel = QLProcess::kernelProcessForSystem(ThisSystem(), false);
    ASSERT_TRUE(kernel);
    std::vector<boost::shared_ptr<QLThread>> threads;
    kernel->getThreads(threads, false, true);
    // Other tests empty the registries: the kernel's thread comes back.
    if (threads.empty()) {
        // The list was read before this registration, so it has to be fetched again.
        RegisterThread(QLThreadId::uniqueThreadId(kernel->processId(), 0, kernel->processId().order()));
        kernel->getThreads(threads, false, true);
    }
    ASSERT_FALSE(threads.empty());
    WordStream s(8);
    // Thread 0 of process 0 is accepted here because a context record names it and the mode is
    // kernel; the same pair without any context record is skipped in the test above.
    s.cpu(0).context(0, 0).escape(4).sample(0xffffffff81000000ull);
    windows.add(s);
    decode();
    ASSERT_EQ(samples().size(), 1u);
    EXPECT_EQ(decoder->store().samples()[0]->context().threadId(), threads.front()->threadId());
}

TEST_F(OwnDecodingTest, ProcessorIndexesOutOfRangeCountOnProcessorZero) {
    const uint32_t count = LocalMachineProcessorCount();
    WordStream s(8);
    // The count itself is the first index out of range, as valid ones end at count - 1; 0xffffffff
    // is the largest 32-bit index.
    s.context(301, 300).cpu(count).sample(0x10).cpu(0xffffffffu).sample(0x20);
    windows.add(s);
    const std::string log = decode();
    const std::vector<Decoded> d = samples();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].processor, 0u);
    EXPECT_EQ(d[1].processor, 0u);
    EXPECT_NE(log.find("invalid cpu index in CPU_SWITCH_CODE, using cpu index 0 as default: " + std::to_string(count)),
              std::string::npos)
        << log;
}

TEST_F(OwnDecodingTest, ACorruptFileIsAbandonedKeptAndLaterFilesDecoded) {
    struct Case {
        const char* name;
        std::vector<uint64_t> tail;  // words after one good sample
        const char* warning;
    };
    // The word with all bits set introduces a record; the next word is its code and the operands
    // follow.
    const uint64_t E = ~uint64_t(0);
    // Each tail either stops before a record is complete or has a code the decoder does not know.
    // The context record takes two operands, so {E, 1, 301} lacks the second. Codes are read from
    // the low 32 bits, which is why 0x1ffffffff is reported as 0xffffffff.
    const Case cases[] = {
        {"escape last", {E}, "unterminated escape code sequence"},
        {"oprofile cookie", {E, 3, 0x1234}, "unknown escape code 0x3"},
        {"unknown code", {E, 0x1ffffffffull}, "unknown escape code 0xffffffff"},
        {"context cut", {E, 1, 301}, "OP_CTX_SWITCH_CODE: unterminated sequence"},
        {"processor cut", {E, 2}, "OP_CPU_SWITCH_CODE - unterminated sequence"},
        {"begin stamp cut", {E, 102}, "QL_CPU_SAMPLING_BEGIN_TIMESTAMP_CODE - unterminated sequence"},
        {"end stamp cut", {E, 101}, "QL_CPU_SAMPLING_END_TIMESTAMP_CODE - unterminated sequence"},
        {"adapt cut", {E, 104}, "OP_QL_ADAPT_SAMPLING_INTERVAL_CODE - unterminated sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows.files().clear();
        WordStream bad(8), good(8);
        bad.cpu(0).context(301, 300).sample(0x10);
        for (uint64_t word : c.tail) bad.word(word);
        // Has no processor or context record, so it is stored only if thread 301 carries over from
        // the abandoned file.
        good.sample(0x20);
        windows.add(bad);
        windows.add(good);
        const std::string log = decode();
        // The sample before the fault stays pending and is stored by the
        // next file's sample.
        const std::vector<Decoded> d = samples();
        ASSERT_EQ(d.size(), 2u);
        EXPECT_EQ(d[0].frames, std::vector<uint64_t>{0x10});
        EXPECT_EQ(d[1].frames, std::vector<uint64_t>{0x20});
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        EXPECT_NE(log.find("Processing of samples from " + windows.files()[0].path + " was aborted with "),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("inconsistent buffer corruption"), std::string::npos);
        // The decoder sets the flag on the entry in the list it was given; the later file must
        // stay unmarked.
        EXPECT_TRUE(windows.files()[0].corrupted);
        EXPECT_FALSE(windows.files()[1].corrupted);
        EXPECT_TRUE(decoder->errors().testWarningId(QLSamplerWarningBufferCorrupt));
    }
}

TEST_F(OwnDecodingTest, AFileTheBufferMarkedAlreadyIsNotReportedTwice) {
    WordStream bad(8);
    bad.cpu(0).word(~uint64_t(0));
    windows.add(bad);
    windows.files()[0].corrupted = true;
    // Not through decode(), which would build another decoder and lose the warning id set on this
    // one.
    decoder.reset(new OwnSampleDecoder(config));
    // Flag and warning id together stand for a corruption found earlier. The parse fault is still
    // logged, but the complaint about a mismatch between the two must not appear.
    decoder->errors().setWarningId(QLSamplerWarningBufferCorrupt);
    const std::string log = qltest::LogCapture::during([&] { decoder->_processSamples(windows.files()); });
    EXPECT_NE(log.find("unterminated escape code sequence"), std::string::npos);
    EXPECT_EQ(log.find("inconsistent buffer corruption"), std::string::npos) << log;
}

TEST_F(OwnDecodingTest, StreamsCutAtEveryWordNeverCrash) {
    config->adaptiveEnable = true;
    for (unsigned wordSize : {4u, 8u}) {
        WordStream full(wordSize);
        traced(full, 0xa1, {0xf1, 0xf2}, 10, 20);
        full.adapt(2);
        traced(full, 0xa2, {0xf3}, 30, 40, 1);
        // Runs from the empty stream up to and including the complete one.
        for (size_t words = 0; words <= full.words(); ++words) {
            SCOPED_TRACE(words);
            windows.files().clear();
            WordStream cut(wordSize);
            cut.word(0);  // replaced below
            QLFileBufferId file = windows.add(cut);
            // The placeholder only gets the file a name and a list entry; its content is now the
            // first `words` words.
            qltest::writeFile(file.path, full.prefix(words));
            // Has to match the shortened content, and is set on the list entry because `file` is a
            // copy.
            windows.files()[0].recordCount = words;
            decode(wordSize, 2);
            // Cuts inside a record may warn, so the log is not checked; the stream holds two
            // samples and no cut may yield more.
            EXPECT_LE(samples().size(), 2u);
        }
    }
}

TEST_F(OwnDecodingTest, AFileThatCannotBeMappedEndsDecodingWithSamplesKept) {
    WordStream s(8);
    s.cpu(0).context(301, 300).sample(0x10);
    windows.add(s);
    QLFileBufferId missing;
    missing.path = windows.directory() + "/gone";
    missing.recordCount = 2;
    windows.files().push_back(missing);
    decoder.reset(new OwnSampleDecoder(config));
    try {
        qltest::LogCapture capture;
        decoder->_processSamples(windows.files());
        // Returns from the test, so the check of the store below runs only after the exception.
        FAIL() << "no exception";
    } catch (const QLException& e) {
        EXPECT_EQ(e.message, "failed to open file \"" + missing.path + "\"");
    }
    // The sample from the first file has to reach the store even though the call ended by an
    // exception.
    EXPECT_EQ(decoder->store().size(), 1u);
}
