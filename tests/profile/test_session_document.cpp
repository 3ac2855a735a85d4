// The session document: data blocks with their times, ticks and stores, the
// identifier lists, the object lists and the session information of a
// profile, read back (twice in one process), and broken documents: every
// prefix, garbled identifiers and a store that refers to itself.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Commands.h"
#include "Files.h"
#include "LogCapture.h"
#include "ProfileTestSupport.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLCallStackTenureArchiver.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionDataSystemCallTenures.h"
#include "QLProfile/QLSessionDataThreadTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLSystemCallTenureArchiver.h"
#include "QLProfile/QLThreadTenureArchiver.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "QLTruncationSweep.h"
#include "TempDir.h"

using namespace Quellora;
using namespace ProfileTest;
using ::testing::HasSubstr;

namespace {

typedef boost::shared_ptr<QLSessionDataCallStackTenures> CallStackBlock;

// Every test builds its times from this fixed moment, so durations are exact and no expectation
// depends on the clock of the machine running the tests.
const boost::posix_time::ptime kBegin(boost::gregorian::date(2026, 3, 4), boost::posix_time::hours(10));

// Encodes one object under the key and returns the whole document. Uniquing is switched on before
// encoding begins, and the stream is read only after finishEncoding. An exception from the
// encoding passes through to the caller, which the test of a block without a store relies on.
template <class T>
std::string WriteObject(const T& object, const std::string& key) {
    std::ostringstream out;
    boost::shared_ptr<QLArchiver> archiver = QLArchiver::createArchiver(out);
    archiver->setObjectUniquingEnabled(true);
    archiver->encodeObjectForKey(&object, key);
    archiver->finishEncoding();
    return out.str();
}

// Default-constructs T and lets the decoder fill it in place, so T needs a default constructor and
// anything it holds afterwards came from that constructor or the document. Each call has its own
// unarchiver, and decoding errors reach the caller as exceptions.
template <class T>
boost::shared_ptr<T> ReadObject(const std::string& document, const std::string& key) {
    std::istringstream in(document);
    boost::shared_ptr<QLUnarchiver> unarchiver = QLUnarchiver::createUnarchiver(in);
    boost::shared_ptr<T> object(new T());
    unarchiver->decodeObjectForKey(key, static_cast<QLUnarchivable*>(object.get()));
    return object;
}

// Changes the first occurrence only. A text that is not found fails the test and comes back
// unchanged; without that check a change of the file format would turn a "broken" document into an
// intact one unnoticed.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The text with the first `from` after `anchor` replaced.
std::string ReplacedAfter(std::string text, const std::string& anchor, const std::string& from, const std::string& to) {
    const std::size_t start = text.find(anchor);
    // A missing anchor carries npos on to the check below, so a lost anchor and a lost text fail
    // in the same way. The search starts at the anchor itself, not behind it.
    const std::size_t at = start == std::string::npos ? start : text.find(from, start);
    EXPECT_NE(at, std::string::npos) << anchor << " ... " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The text with the number of its first object reference replaced.
std::string DanglingReference(std::string text) {
    const std::string attribute = " objref=\"";
    const std::size_t at = text.find(attribute);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return text;
    const std::size_t begin = at + attribute.size();
    // Only the characters between the quotes go: with objref="12", begin points at the 1, the
    // length is 2, and the result is objref="99999". The number has to be higher than the object
    // numbers a small document uses.
    text.replace(begin, text.find('"', begin) - begin, "99999");
    return text;
}

// Gives each test one process and one thread of another system, registered before the test body
// runs, and a small profile built on them.
class SessionDocument : public ProfileRegistryTest {
protected:
    void SetUp() override {
        process_ = ProcessId(4242, 77, OtherSystem());
        // The thread identifier embeds the process identifier, so process_ has to be assigned
        // first.
        thread_ = ThreadId(process_, 4243, 78);
        RegisterProcess(process_, "worker", "/usr/bin/worker");
        RegisterThread(thread_);
    }

    // A profile of three samples of one thread of another machine.
    boost::shared_ptr<QLSessionProfile> SmallProfile() {
        boost::shared_ptr<QLUniqueCallStackTenureArchiver> store(new QLUniqueCallStackTenureArchiver());
        // All three samples share this one context, which is why the tests expect exactly one
        // context, one thread and one process.
        const QLContext& context = QLContext::uniqueContext(thread_, 1, QLContext::USER);
        store->archive(context, 0, 10, {0x401010, 0x402020});
        // The middle sample differs from its neighbours in the first frame only. The first and
        // third stacks are equal, so the store also meets a stack it has seen before, and a mix-up
        // in sample order shows at index 1.
        store->archive(context, 10, 20, {0x401014, 0x402020});
        store->archive(context, 20, 30, {0x401010, 0x402020});
        boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER));
        config->timeLimitEnable = true;
        config->timeLimit = 3.5;
        boost::shared_ptr<QLSessionProfile> profile(
            new QLSessionProfile(config, kBegin, kBegin + boost::posix_time::seconds(3), false, true));
        // The block's ticks 0 to 30 cover the three adjoining samples, 0-10, 10-20 and 20-30, and
        // its times equal those of the profile.
        profile->setCallStackData(CallStackBlock(
            new QLSessionDataCallStackTenures(kBegin, kBegin + boost::posix_time::seconds(3), 0, 30, store)));
        profile->notes = "a note";
        return profile;
    }

    QLProcessId process_;
    QLThreadId thread_;
};

}  // namespace

TEST(SessionDataBlock, TicksAndTimes) {
    CallStackBlock block(new QLSessionDataCallStackTenures(
        kBegin + boost::posix_time::milliseconds(250), kBegin + boost::posix_time::seconds(1), 0x10, 0x30,
        boost::shared_ptr<QLUniqueCallStackTenureArchiver>(new QLUniqueCallStackTenureArchiver())));
    // From 250 ms to 1 s is 0.75 s, and 0x30 - 0x10 is 0x20, or 32 ticks.
    EXPECT_DOUBLE_EQ(block->durationTime(), 0.75);
    EXPECT_EQ(block->durationTicks(), 0x20u);
    const std::string document = WriteObject(*block, "Block");
    EXPECT_THAT(document, HasSubstr("<StartTimeStamp>0x10</StartTimeStamp>"));
    EXPECT_THAT(document, HasSubstr("<EndTimeStamp>0x30</EndTimeStamp>"));
    EXPECT_THAT(document, HasSubstr("<UniqueCallStacksV2"));
    CallStackBlock back = ReadObject<QLSessionDataCallStackTenures>(document, "Block");
    EXPECT_EQ(back->beginTick(), 0x10u);
    EXPECT_EQ(back->endTick(), 0x30u);
    EXPECT_EQ(back->beginTime(), block->beginTime());
    // The block read into was default-constructed, so the kind of store can only have come from
    // the document's element.
    EXPECT_TRUE(boost::dynamic_pointer_cast<QLUniqueCallStackTenureArchiver>(back->store()));

    // The prefix decides the number base: 16 is decimal, 020 is octal (2 * 8) and 0x10 is
    // hexadecimal, and all three must give 16.
    for (const char* text : {"16", "020", "0x10"}) {
        back = ReadObject<QLSessionDataCallStackTenures>(
            Replaced(document, "<StartTimeStamp>0x10<", std::string("<StartTimeStamp>") + text + "<"), "Block");
        EXPECT_EQ(back->beginTick(), 16u) << text;
    }
    // A time stamp that is no number reads as 0 and does not throw, unlike the structural damage
    // tested further down.
    back = ReadObject<QLSessionDataCallStackTenures>(
        Replaced(document, "<StartTimeStamp>0x10<", "<StartTimeStamp>none<"), "Block");
    EXPECT_EQ(back->beginTick(), 0u);
}

TEST(SessionDataBlock, Conversions) {
    QLSessionDataThreadTenures block(kBegin, kBegin + boost::posix_time::seconds(2), 1000, 2000,
                                     boost::shared_ptr<QLThreadTenureArchiver>(new QLThreadTenureArchiver()));
    // The span is 1000 ticks in 2 s, or 500 ticks a second, so 250 ticks are 0.5 s and back again.
    // Both conversions take offsets from the block's begin, not absolute ticks.
    EXPECT_DOUBLE_EQ(block.timeForTick(250), 0.5);
    EXPECT_EQ(block.tickForTime(0.5), 250u);
    // One tick before the begin of 1000, so the unsigned difference is 2^64 - 1.
    block.setEndTick(999);
    EXPECT_EQ(block.durationTicks(), UINT64_MAX);  // wraps, never negative
    // 1.0 s is half of the 2 s span. As a double the wrapped duration rounds to 2^64, and half of
    // that is exactly 2^63.
    EXPECT_EQ(block.tickForTime(1.0), 1ull << 63);
    // No duration, or no time: 0 rather than a division by zero or a NaN.
    block.setEndTick(1000);
    EXPECT_EQ(block.timeForTick(5), 0.0);
    EXPECT_EQ(block.tickForTime(1.0), 0u);
    block.setEndTick(2000);
    // A default ptime is not_a_date_time, so the difference to the begin is no usable duration.
    block.setEndTime(boost::posix_time::ptime());
    EXPECT_EQ(block.durationTime(), 0.0);
    EXPECT_EQ(block.timeForTick(5), 0.0);
    EXPECT_EQ(block.tickForTime(1.0), 0u);
    block.setEndTime(kBegin);
    // Converting a NaN to an integer is undefined in C++, so it has to be caught before the cast.
    EXPECT_EQ(block.tickForTime(std::nan("")), 0u);
}

TEST(SessionDataBlock, StoreKindsKeepTheirKeys) {
    boost::shared_ptr<QLCallStackTenureArchiver> plain(new QLCallStackTenureArchiver());
    QLSessionDataCallStackTenures block(kBegin, kBegin, 1, 2, plain);
    std::string document = WriteObject(block, "Block");
    // The opening bracket matters: this text cannot match inside <UniqueCallStacksV2, so it proves
    // the plain store's own key.
    EXPECT_THAT(document, HasSubstr("<CallStacks"));
    EXPECT_TRUE(boost::dynamic_pointer_cast<QLCallStackTenureArchiver>(
        ReadObject<QLSessionDataCallStackTenures>(document, "Block")->store()));

    QLSessionDataSystemCallTenures calls(
        kBegin, kBegin, 1, 2, boost::shared_ptr<QLSystemCallTenureArchiver>(new QLSystemCallTenureArchiver()));
    EXPECT_THAT(WriteObject(calls, "Block"), HasSubstr("<SysCalls"));
    QLSessionDataThreadTenures tenures(kBegin, kBegin, 1, 2,
                                       boost::shared_ptr<QLThreadTenureArchiver>(new QLThreadTenureArchiver()));
    document = WriteObject(tenures, "Block");
    EXPECT_THAT(document, HasSubstr("<Tenures"));
    EXPECT_TRUE(ReadObject<QLSessionDataThreadTenures>(document, "Block")->store());

    // Without a store a block cannot be written.
    QLSessionDataThreadTenures empty;
    // The default constructor leaves the store null. Writing must throw here, since ReadObject
    // could not restore a block from a document that lacks its store.
    EXPECT_THROW(WriteObject(empty, "Block"), QLException);
}

// Each search starts where the previous element was found, so the loop checks the order as well as
// the presence. The names lack the closing bracket and so match elements with attributes or
// without content too.
TEST_F(SessionDocument, EmptyProfileWritesEveryElementInOrder) {
    QLSessionProfile profile(boost::shared_ptr<QLSessionConfig>(new QLSessionConfig()), kBegin, kBegin, false, true);
    const std::string document = WriteObject(profile, "Session");
    std::size_t at = 0;
    for (const char* element : {"xmlns=\"urn:quellora:session\"",
                                "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
                                "xsi:schemaLocation=\"VeskFileFormat.xsd\"",
                                "<SystemIds",
                                "<ProcessIds",
                                "<ThreadIds",
                                "<Contexts",
                                "<ModuleIds",
                                "<SymbolIds",
                                "<SourceFileIds",
                                "<SourceFiles",
                                "<Symbols",
                                "<Modules",
                                "<Systems",
                                "<Processes",
                                "<Threads",
                                "<SessionInfo",
                                "<Config",
                                "<StartTime",
                                "<EndTime",
                                "<Properties",
                                "<Notes",
                                "<SessionData"}) {
        const std::size_t found = document.find(element, at);
        // Stops at the first gap, because later searches would otherwise start from npos and fail
        // as well.
        ASSERT_NE(found, std::string::npos) << element << " after " << at << " in\n" << document;
        at = found;
    }
    // A block that was never attached is left out instead of being written empty, and reads back
    // as null below.
    EXPECT_THAT(document, ::testing::Not(HasSubstr("<CallStackData")));
    qltest::TempDir dir;
    qltest::writeFile(dir.file("empty.xml"), document);
    // Needs xmllint on the machine. It checks that the document is well formed, not that it fits
    // the schema, as no schema option is given.
    EXPECT_EQ(qltest::runCommand({"xmllint", "--noout", dir.file("empty.xml")}).status, 0);

    boost::shared_ptr<QLSessionProfile> back = ReadObject<QLSessionProfile>(document, "Session");
    EXPECT_FALSE(back->callStackData());
    EXPECT_TRUE(back->systemIds().empty());
    EXPECT_EQ(*back->config(), *profile.config());
}

TEST_F(SessionDocument, IdentifiersFollowBlocksAttachedLate) {
    boost::shared_ptr<QLSessionProfile> profile = SmallProfile();
    // This pointer keeps the block alive while the profile lets go of it.
    const CallStackBlock block = profile->callStackData();
    profile->setCallStackData(CallStackBlock());
    EXPECT_TRUE(profile->threadIds().empty());
    // The identifier lists follow the attached block: empty after detaching, filled again by
    // attaching, without rebuilding the profile.
    profile->setCallStackData(block);
    EXPECT_EQ(profile->threadIds().count(thread_), 1u);
    EXPECT_EQ(profile->processIds().count(process_), 1u);
    EXPECT_EQ(profile->contexts().size(), 1u);
}

TEST_F(SessionDocument, SmallProfileReadsBackTwice) {
    qltest::LogCapture capture;  // the other machine's kernel process is not registered
    boost::shared_ptr<QLSessionProfile> profile = SmallProfile();
    const std::string document = WriteObject(*profile, "Session");
    EXPECT_THAT(document, HasSubstr("<Notes>a note</Notes>"));
    // The failed lookup is only logged. The document is complete all the same, as the reads below
    // show.
    EXPECT_THAT(capture.stop(), HasSubstr("ERROR: failed to lookup system: "));
    // The second pass reads identifiers this process has already met in the first, and must give
    // the same result.
    for (int read = 0; read < 2; ++read) {
        boost::shared_ptr<QLSessionProfile> back = ReadObject<QLSessionProfile>(document, "Session");
        ASSERT_TRUE(back->callStackData());
        EXPECT_EQ(back->callStackData()->size(), 3u);
        EXPECT_EQ(back->notes, "a note");
        EXPECT_EQ(*back->config(), *profile->config());
        EXPECT_EQ(back->endTime(), profile->endTime());
        EXPECT_EQ(back->threadIds(), profile->threadIds());
        std::vector<uint64_t> frames;
        back->callStackData()->samples()[1]->getFrames(frames);
        EXPECT_EQ(frames, (std::vector<uint64_t>{0x401014, 0x402020}));
    }
    // Without the optional notes.
    boost::shared_ptr<QLSessionProfile> back =
        ReadObject<QLSessionProfile>(Replaced(document, "<Notes>a note</Notes>", ""), "Session");
    // The whole element was cut out, so the document stays well formed and the absent notes become
    // an empty string.
    EXPECT_EQ(back->notes, "");
}

TEST_F(SessionDocument, BrokenDocumentsThrowAndLeaveTheRegistriesUsable) {
    qltest::LogCapture capture;
    const std::string document = WriteObject(*SmallProfile(), "Session");
    qltest::truncationSweep(document, [&](std::string_view prefix) {
        // What follows the root's end tag (the last line end) is not needed.
        if (prefix.size() >= document.rfind("</Session>") + std::string("</Session>").size()) return;
        EXPECT_THROW(ReadObject<QLSessionProfile>(std::string(prefix), "Session"), QLException) << prefix.size();
    });

    // A list that is missing, an identifier whose text is garbled, an
    // identifier reference to nothing, and a store that refers to itself.
    const std::vector<std::string> broken = {
        Replaced(document, "<ThreadIds>", "<ThreadIdz>"),
        ReplacedAfter(document, "<ThreadIds>", "<ProcId", "<ProcessIdent"),
        ReplacedAfter(document, "<Contexts>", "<CPUIdx>", "<CPUIndex>"),
        DanglingReference(document),
        // A frame named as its own caller: the store's trie would be a cycle.
        ReplacedAfter(document, "<UniqueCallStacksV2", "<ParentDesc>-1<", "<ParentDesc>0<"),
    };
    // Each entry carries a single change to a document that otherwise reads well, and the index in
    // the message tells which one was accepted.
    for (std::size_t i = 0; i < broken.size(); ++i)
        EXPECT_THROW(ReadObject<QLSessionProfile>(broken[i], "Session"), QLException) << i;

    // The intact document must still read after all the failures, so an abandoned decode may leave
    // nothing behind that disturbs a later one.
    const boost::shared_ptr<QLSessionProfile> back = ReadObject<QLSessionProfile>(document, "Session");
    ASSERT_TRUE(back->callStackData());
    EXPECT_EQ(back->callStackData()->size(), 3u);
}
