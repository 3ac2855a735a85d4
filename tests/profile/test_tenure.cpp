// Tenures and context tenures: tick arithmetic, the constant weight, the
// interned context and the archive form with its tolerant number reading.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "ProfileTestSupport.h"
#include "QLProfile/QLContextTenure.h"
#include "QLProfile/QLTenure.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

// Hands out the interned object by reference, so the tests may compare contexts by address. The
// default CPU 3 is what comes back as 0x3 in the archive test.
const QLContext& SomeContext(long tid = 77, unsigned int cpu = 3, QLContext::ThreadState state = QLContext::USER) {
    return QLContext::uniqueContext(ThreadId(ProcessId(4242), tid), cpu, state);
}

// Takes the base type, yet a context tenure passed in is written with its Context element too,
// while a plain one gets only its two time stamps.
std::string TenureDocument(const QLTenure& tenure) {
    return qltest::WriteDocument([&](QLArchiver& archiver) { archiver.encodeObjectForKey(&tenure, "Tenure"); });
}

}  // namespace

TEST(Tenure, DefaultIsEmptyWeighsOneInTheInvalidContext) {
    QLContextTenure tenure;
    EXPECT_EQ(tenure.beginTick(), 0u);
    EXPECT_EQ(tenure.endTick(), 0u);
    EXPECT_EQ(tenure.durationTicks(), 0u);
    EXPECT_EQ(tenure.tickRange(), QLRange<unsigned long>(0, 0));
    EXPECT_EQ(tenure.weight(), 1.0);
    EXPECT_EQ(&tenure.context(), &QLContext::invalidContext());
    // Setting a weight has no effect: the value read back is still 1.0, and the archive gets no
    // Weight element.
    tenure.setWeight(0.5);
    EXPECT_EQ(tenure.weight(), 1.0);
    EXPECT_EQ(qltest::XPathNumber(TenureDocument(tenure), "count(//Weight)"), "0");
}

TEST(Tenure, TickArithmeticWrapsModulo2To64) {
    // An end before the begin is accepted, and the duration is the unsigned difference: 4 - 10 is
    // -6, which modulo 2^64 is 2^64 - 6, the same as UINT64_MAX - 5.
    QLTenure backwards(10, 4);
    EXPECT_EQ(backwards.durationTicks(), UINT64_MAX - 5);
    EXPECT_EQ(backwards.tickRange().location(), 10u);
    EXPECT_EQ(backwards.tickRange().length(), UINT64_MAX - 5);

    QLTenure shifted(10, 20);
    shifted.offsetTicks(5);
    EXPECT_EQ(shifted.beginTick(), 15u);
    EXPECT_EQ(shifted.endTick(), 25u);
    QLTenure earlier(10, 20);
    // UINT64_MAX - 4 is 2^64 - 5 and so acts as an offset of -5: 10 becomes 5 and 20 becomes 15.
    // This is how an unsigned offset moves a tenure back.
    earlier.offsetTicks(UINT64_MAX - 4);
    EXPECT_EQ(earlier.beginTick(), 5u);
    EXPECT_EQ(earlier.endTick(), 15u);
}

TEST(Tenure, EqualContextsShareTheInternedInstance) {
    const QLThreadId& thread = ThreadId(ProcessId(4242), 78);
    const QLContext a(thread, 1, QLContext::SUPERVISOR);
    const QLContext b(thread, 1, QLContext::SUPERVISOR);
    // Two separate objects of equal value are needed here. Were they one object, the equal
    // addresses below would say nothing about interning.
    ASSERT_NE(&a, &b);
    QLContextTenure first(a, 1, 2);
    QLContextTenure second(b, 3, 4);
    EXPECT_EQ(&first.context(), &second.context());
    QLContextTenure third;
    // The setter has to intern just as the constructor does, or a tenure filled in later would
    // name a different address for an equal context.
    third.setContext(b);
    EXPECT_EQ(&third.context(), &first.context());
}

TEST(Tenure, TicksAreWrittenInLowerCaseHexadecimal) {
    if (!qltest::missingXmllint().empty()) GTEST_SKIP() << qltest::missingXmllint();
    QLContextTenure tenure(SomeContext(), 0, 255);
    const std::string document = TenureDocument(tenure);
    EXPECT_TRUE(qltest::WellFormed(document));
    EXPECT_EQ(qltest::XPathString(document, "/Root/Tenure/TimeStamp"), "0x0");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Tenure/EndTimeStamp"), "0xff");
    // Context first, then the two time stamps.
    EXPECT_EQ(qltest::XPathString(document, "name(/Root/Tenure/*[1])"), "Context");
    EXPECT_EQ(qltest::XPathString(document, "name(/Root/Tenure/*[2])"), "TimeStamp");
    EXPECT_EQ(qltest::XPathString(document, "name(/Root/Tenure/*[3])"), "EndTimeStamp");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Tenure/Context/CPUIdx"), "0x3");

    // The largest tick takes all sixteen digits, so nothing is cut or turned negative on the way.
    // Having no context, a plain tenure writes just two elements.
    QLTenure plain(UINT64_MAX, 1);
    const std::string plainDocument = TenureDocument(plain);
    EXPECT_EQ(qltest::XPathNumber(plainDocument, "count(/Root/Tenure/*)"), "2");
    EXPECT_EQ(qltest::XPathString(plainDocument, "/Root/Tenure/TimeStamp"), "0xffffffffffffffff");
}

TEST(Tenure, TimeStampTextsReadInBaseZeroAndNonNumbersAsZero) {
    // The prefix picks the base: 0x or 0X means hexadecimal and a leading 0 octal, so 017 is 1 * 8
    // + 7 = 15. Leading blanks are skipped, reading stops at the first character that is no digit,
    // and a number too large for 64 bits gives the maximum.
    const struct {
        const char* text;
        uint64_t tick;
    } cases[] = {
        {"0x1F", 31},  {"0X1f", 31}, {"017", 15},
        {"17", 17},    {"", 0},      {"  42", 42},
        {"12abc", 12}, {"abc", 0},   {"99999999999999999999", UINT64_MAX},
    };
    for (const auto& c : cases) {
        // The elements are written as plain strings because encoding a tenure would give only the
        // hexadecimal form.
        const std::string document = qltest::WriteDocument([&](QLArchiver& archiver) {
            archiver.beginElementWithName("Tenure");
            archiver.encodeCStringForKey(c.text, "TimeStamp");
            archiver.encodeCStringForKey("5", "EndTimeStamp");
            archiver.endElementWithName("Tenure");
        });
        // Starts at 1 so that a text read as 0 differs from a tick that was never set.
        QLTenure tenure(1, 1);
        qltest::ReadDocument(document,
                             [&](QLUnarchiver& unarchiver) { unarchiver.decodeObjectForKey("Tenure", &tenure); });
        EXPECT_EQ(tenure.beginTick(), c.tick) << '"' << c.text << '"';
        EXPECT_EQ(tenure.endTick(), 5u);
    }
}

TEST(Tenure, ContextTenureRoundTripsAlsoWhenTheDocumentRefersToAnEarlierContext) {
    if (!qltest::missingXmllint().empty()) GTEST_SKIP() << qltest::missingXmllint();
    const QLContext& context = SomeContext(90, 2, QLContext::HYPERVISOR);
    QLContextTenure first(context, 0x10, 0x20);
    QLContextTenure second(context, 0x30, 0x40);
    // Without uniquing both tenures carry their context in full; with it the second holds only an
    // objref to the first.
    for (bool uniquing : {false, true}) {
        const std::string document = qltest::WriteDocument(
            [&](QLArchiver& archiver) {
                archiver.encodeObjectForKey(&first, "Tenure");
                archiver.encodeObjectForKey(&second, "Tenure");
            },
            uniquing);
        EXPECT_TRUE(qltest::WellFormed(document));
        if (uniquing) {
            EXPECT_EQ(qltest::XPathNumber(document, "count(//Context[@objref])"), "1") << document;
        }
        QLContextTenure a, b;
        // Repeated reads under one key take the elements in document order, so the context that is
        // referred to has been read before the reference to it.
        qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) {
            unarchiver.decodeObjectForKey("Tenure", &a);
            unarchiver.decodeObjectForKey("Tenure", &b);
        });
        EXPECT_EQ(&a.context(), &context) << document;
        EXPECT_EQ(&b.context(), &context) << document;
        EXPECT_EQ(a.beginTick(), 0x10u);
        EXPECT_EQ(b.endTick(), 0x40u);
    }
}

TEST(Tenure, MissingElementFailsTheRead) {
    const std::string document = qltest::WriteDocument([&](QLArchiver& archiver) {
        archiver.beginElementWithName("Tenure");
        archiver.encodeCStringForKey("0x1", "TimeStamp");
        archiver.endElementWithName("Tenure");
    });
    QLTenure tenure;
    const std::string message = qltest::ThrownMessage([&] {
        qltest::ReadDocument(document,
                             [&](QLUnarchiver& unarchiver) { unarchiver.decodeObjectForKey("Tenure", &tenure); });
    });
    // The message has to name the element that was not found, not just report a failed read.
    EXPECT_NE(message.find("EndTimeStamp"), std::string::npos) << message;
}
