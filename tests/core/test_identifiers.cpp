// Identifier values and sample contexts: hashes, comparisons, order,
// descriptions, interning and archive forms.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/unordered_set.hpp>
#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLCore/QLContext.h"
#include "QLCore/QLDiskId.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLIdentifierHash.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLNetworkId.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLProcessorId.h"
#include "QLCore/QLSectionId.h"
#include "QLCore/QLSymbolId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"

using namespace Quellora;
using boost::posix_time::ptime;
using qltest::ReadDocument;
using qltest::WriteDocument;

namespace {

// The test for orders made from times builds its cases around this instant, on both sides of it,
// because an order counts whole seconds from here.
const ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// Gives the text that operator<< streams for a value, so descriptions can be compared as plain
// strings.
template <class T>
std::string Describe(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

// The document with the text of the last element named key replaced (an
// identifier's own keys follow those of its parent).
std::string WithText(const std::string& document, const std::string& key, const std::string& text) {
    // Matches a bare tag with no attributes. The last one is wanted because a process document
    // holds SysId/NativeId before the process's own NativeId, so a search from the front would
    // change the system instead.
    const std::string open = "<" + key + ">", close = "</" + key + ">";
    const size_t begin = document.rfind(open);
    // Passing npos through keeps one check enough: a missing opening tag and a missing closing tag
    // both leave end at npos.
    const size_t end = begin == std::string::npos ? begin : document.find(close, begin);
    if (end == std::string::npos) {
        // Records a failure without stopping the caller, which then goes on with the unchanged
        // document.
        ADD_FAILURE() << "no element " << key;
        return document;
    }
    // Keeps everything up to and including the opening tag, drops the old text and resumes at the
    // closing tag. The new text goes in as it is, with no XML escaping.
    return document.substr(0, begin + open.size()) + text + document.substr(end);
}

// Writes value under key "Id" and reads it back into a default T.
template <class T>
T RoundTrip(const T& value, bool uniquing = false) {
    // The lambda captures value by reference, so the object written is the caller's own and not a
    // copy.
    const std::string document = WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&value, "Id"); }, uniquing);
    // Starts as a default identifier, so a read that left it untouched would not compare equal to
    // a valid original.
    T read;
    ReadDocument(document, [&](QLUnarchiver& u) { u.decodeObjectForKey("Id", &read); });
    return read;
}

// Reads a document that a test has altered by hand. T can't be deduced from a string, so callers
// name it, as in ReadFrom<QLSystemId>(...).
template <class T>
T ReadFrom(const std::string& document) {
    T read;
    ReadDocument(document, [&](QLUnarchiver& u) { u.decodeObjectForKey("Id", &read); });
    return read;
}

// The key "Id" given here is what the tests' paths of the form /Root/Id/... rely on, and the same
// key is used by RoundTrip and ReadFrom.
template <class T>
std::string Written(const T& value, bool uniquing = false) {
    return WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&value, "Id"); }, uniquing);
}

// Returns the interned instance, not a fresh value, so tests can compare parents with it by
// address as well as by value.
const QLSystemId& SystemAbc5() { return QLSystemId::uniqueSystemId("abc", 5); }

}  // namespace

// The expected hashes are written out as numbers instead of being computed, so any change to the
// way fields are combined fails here even if it is consistent across all types.
TEST(IdentifierHash, LiteralConstants) {
    EXPECT_EQ(QLStringHash("abc"), 0xA16FB515711ULL);
    const QLSystemId& system = SystemAbc5();
    EXPECT_EQ(hash_value(system), 0x2827B7F4530BAULL);
    EXPECT_EQ(hash_value(system), 0x2827B7F4530BAULL);  // cached
    // A separately built object with the same name and order must hash alike: the hash depends on
    // the value, not on the instance or on interning.
    EXPECT_EQ(hash_value(QLSystemId("abc", 5)), 0x2827B7F4530BAULL);

    // From here each identifier is built on the one before, system to process to thread to
    // context, so a changed system hash would show up in the later constants too.
    const QLProcessId process(system, 42, 7);
    EXPECT_EQ(hash_value(process), 0x29BBDBE6CD9C2CDFULL);
    const QLThreadId thread(process, 4242, 7);
    EXPECT_EQ(hash_value(thread), 0x1B1C7C7C94DD7CB3ULL);
    EXPECT_EQ(hash_value(QLContext(thread, 2, QLContext::USER)), 0x22B556F449829572ULL);

    EXPECT_EQ(hash_value(QLProcessorId(system, 3)), 0xA3BDDB19BDEB6BULL);
    EXPECT_EQ(hash_value(QLDiskId(system, "sda")), 0xA3CBC21D647067ULL);
    EXPECT_EQ(hash_value(QLNetworkId(system, "eth0")), 0xA14386D313F20EULL);
}

TEST(IdentifierHash, CharactersAreSignedAndFlagIsNotHashed) {
    // A byte of 0x80 or above enters the combination widened with its sign.
    uint64_t expected = 0;
    // The char 0x80 is -128 when signed, which widens to 0xFFFFFFFFFFFFFF80. One combination into
    // a zero seed must give the whole hash of a one-character string, so neither a length nor a
    // terminator is mixed in.
    QLHashCombine(expected, 0xFFFFFFFFFFFFFF80ULL);
    EXPECT_EQ(QLStringHash("\x80"), expected);

    const QLSystemId& current = QLSystemId::currentSystemId();
    // Rebuilt from name and order alone, so it is an ordinary value equal to the current id. Equal
    // values must have equal hashes, or lookups in hashed containers would miss them.
    const QLSystemId plain(current.nativeIdentifier(), static_cast<unsigned long>(current.order()));
    EXPECT_EQ(hash_value(plain), hash_value(current));
}

TEST(SystemId, InvalidAndInterning) {
    const QLSystemId& invalid = QLSystemId::invalidSystemId();
    // The invalid id is one shared instance, so repeated calls must return the same address.
    EXPECT_EQ(&invalid, &QLSystemId::invalidSystemId());
    EXPECT_FALSE(invalid.isValid());
    EXPECT_EQ(invalid.nativeIdentifier(), "");
    EXPECT_EQ(invalid.order(), 0u);
    EXPECT_EQ(Describe(invalid), "INVALID SYSTEM ID");
    EXPECT_EQ(Describe(SystemAbc5()), "System abc");

    const QLSystemId& a = QLSystemId::uniqueSystemId("abc", 5);
    EXPECT_EQ(&a, &QLSystemId::uniqueSystemId("abc", 5));
    // Interning goes by value: passing a temporary with the same name and order finds the instance
    // that the two-argument form returned. Changing the order alone, 5 to 6, gives another
    // instance.
    EXPECT_EQ(&a, &QLSystemId::uniqueSystemId(QLSystemId("abc", 5)));
    EXPECT_NE(&a, &QLSystemId::uniqueSystemId("abc", 6));
    // A copy keeps the object id of the value interned first.
    EXPECT_EQ(QLSystemId(a).objectId(), a.objectId());
}

// The order number is compared first and the name only breaks ties, which is why "zzz" with order
// 1 comes before "aaa" with order 2.
TEST(SystemId, Ordering) {
    EXPECT_LT(QLSystemId("zzz", 1), QLSystemId("aaa", 2));
    EXPECT_LT(QLSystemId("ab", 3), QLSystemId("abc", 3));
    EXPECT_LT(QLSystemId("abc", 3), QLSystemId("abd", 3));
    // Names compare as unsigned bytes: '~' is 0x7E and comes before 0x80. A signed comparison
    // would see 0x80 as -128 and reverse the two, and the hash above does use the signed value, so
    // the two rules differ.
    EXPECT_LT(QLSystemId("ab~", 3), QLSystemId("ab\x80", 3));
    const QLSystemId x("x", 1);
    // An id must not be less than itself, as sorting and ordered containers require of operator<.
    EXPECT_FALSE(x < x);
    EXPECT_TRUE(x >= x);
    EXPECT_NE(QLSystemId("x", 1), QLSystemId("x", 2));
}

// A time becomes whole seconds since 1970, cut toward zero. 1900 ms gives 1, and -2500 ms gives
// -2, stored unsigned as 0xFFFFFFFFFFFFFFFE; rounding down would have given -3. For the same
// reason -500 ms gives 0. The year 2400 lies 13569465600 seconds on; taking away three times 2^32
// leaves 684563712, which is 0x28CD9D00. The year 1500 case is -14831769599 after the cut, and its
// low 32 bits, 0x8BF52801, are extended with their sign.
TEST(SystemId, OrderFromTime) {
    using boost::posix_time::millisec;
    struct Case {
        ptime time;
        uint64_t order;
    } cases[] = {
        {kEpoch + millisec(1900), 1},
        {kEpoch - millisec(2500), 0xFFFFFFFFFFFFFFFEULL},
        {ptime(boost::gregorian::date(2012, 1, 1)), 1325376000},
        {kEpoch, 0},
        {kEpoch - millisec(500), 0},
        // Further from 1970 than a count of nanoseconds reaches: the low 32
        // bits of the seconds, toward zero as nearer times.
        {ptime(boost::gregorian::date(2400, 1, 1)), 0x28CD9D00},
        {ptime(boost::gregorian::date(1500, 1, 1)) + millisec(500), 0xFFFFFFFF8BF52801ULL},
    };
    for (const Case& c : cases) {
        // The four types that accept a time are run through the same table, since they must agree
        // on the conversion for their orders to be comparable.
        EXPECT_EQ(QLSystemId("s", c.time).order(), c.order) << c.time;
        EXPECT_EQ(QLProcessId(SystemAbc5(), 1, c.time).order(), c.order) << c.time;
        EXPECT_EQ(QLThreadId(QLProcessId(SystemAbc5(), 1, 1ul), 1, c.time).order(), c.order) << c.time;
        EXPECT_EQ(QLFileId(SystemAbc5(), "/f", c.time).order(), c.order) << c.time;
    }
    EXPECT_EQ(QLFileId::TIME_T_EPOCH, kEpoch);
}

// The current id must behave as an ordinary value: a copy, or an id rebuilt from its name and
// order, equals it.
TEST(SystemId, CurrentIdAndItsFlag) {
    const QLSystemId& current = QLSystemId::currentSystemId();
    EXPECT_EQ(&current, &QLSystemId::currentSystemId());
    EXPECT_TRUE(current.isValid());
    const QLSystemId copy(current);
    EXPECT_EQ(copy, current);
    const QLSystemId sameValue(current.nativeIdentifier(), static_cast<unsigned long>(current.order()));
    EXPECT_EQ(sameValue, current);
    // The current id is itself the interned instance for its value, so interning an equal value
    // leads back to it and not to a second object.
    EXPECT_EQ(&QLSystemId::uniqueSystemId(sameValue), &current);
    // One step in the order is enough to make a different value, with its own interned instance,
    // even though the name is the same.
    const QLSystemId& other =
        QLSystemId::uniqueSystemId(current.nativeIdentifier(), static_cast<unsigned long>(current.order() + 1));
    EXPECT_NE(&other, &current);
    EXPECT_NE(other, current);
}

// Orders are written in hexadecimal with a 0x prefix. Reading picks the base from the prefix, so
// "0x1f", "31" and the octal "037" all mean 31.
TEST(SystemId, ArchiveFormAndOrderTexts) {
    const std::string document = Written(SystemAbc5());
    EXPECT_EQ(qltest::XPathString(document, "/Root/Id/NativeId"), "abc");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Id/Order"), "0x5");
    EXPECT_EQ(RoundTrip(SystemAbc5()), SystemAbc5());
    for (const char* text : {"0x1f", "31", "037"})
        EXPECT_EQ(ReadFrom<QLSystemId>(WithText(document, "Order", text)).order(), 31u) << text;
    // An empty Order element reads as 0 instead of failing.
    EXPECT_EQ(ReadFrom<QLSystemId>(WithText(document, "Order", "")).order(), 0u);
}

TEST(ProcessId, ValidityDescriptionsAndInterning) {
    const QLProcessId& invalid = QLProcessId::invalidProcessId();
    EXPECT_EQ(&invalid, &QLProcessId::invalidProcessId());
    EXPECT_EQ(invalid.nativeIdentifier(), -1);
    EXPECT_EQ(invalid.order(), 0u);
    // The invalid process id refers to the shared invalid system id, so a walk up from it ends at
    // a real object.
    EXPECT_EQ(&invalid.asSystemId(), &QLSystemId::invalidSystemId());
    EXPECT_EQ(Describe(invalid), "INVALID PROCESS ID");

    // A process id is valid when its system is valid and its pid is not -1. Pid 0 counts as valid,
    // and so does -2: the test is for the one marker value, not for negative numbers.
    EXPECT_FALSE(QLProcessId(SystemAbc5(), -1, 1ul).isValid());
    EXPECT_FALSE(QLProcessId(QLSystemId(), 0, 1ul).isValid());
    EXPECT_TRUE(QLProcessId(SystemAbc5(), 0, 1ul).isValid());
    EXPECT_TRUE(QLProcessId(SystemAbc5(), -2, 1ul).isValid());
    EXPECT_EQ(Describe(QLProcessId(SystemAbc5(), 42, 7ul)), "Process 42; System abc");

    const QLProcessId& p = QLProcessId::uniqueProcessId(SystemAbc5(), 42, 7ul);
    EXPECT_EQ(&p, &QLProcessId::uniqueProcessId(SystemAbc5(), 42, 7ul));
    // The order takes part in interning, so a pid that is used again with another order is another
    // process.
    EXPECT_NE(&p, &QLProcessId::uniqueProcessId(SystemAbc5(), 42, 8ul));

    // A temporary parent is interned: the id keeps the canonical instance.
    const QLProcessId fromTemporary(QLSystemId("abc", 5), 1, 1ul);
    // Comparing addresses shows that the parent is the interned object and not the temporary,
    // which is gone by this line.
    EXPECT_EQ(&fromTemporary.asSystemId(), &SystemAbc5());
}

// Process ids compare by pid, then by order, then by system.
TEST(ProcessId, Ordering) {
    const QLSystemId a("a", 100), b("b", 1);
    // Pid 5 comes before 6 although its order, 900, is far above 1.
    EXPECT_LT(QLProcessId(b, 5, 900ul), QLProcessId(a, 6, 1ul));
    // Pids compare as signed numbers, so -1 comes before 0; unsigned, it would come last.
    EXPECT_LT(QLProcessId(a, -1, 5ul), QLProcessId(a, 0, 1ul));
    EXPECT_LT(QLProcessId(a, 5, 1ul), QLProcessId(a, 5, 2ul));
    // Pid and order tie here, so the systems decide, and b with order 1 precedes a with order 100
    // in spite of the names.
    EXPECT_LT(QLProcessId(b, 5, 1ul), QLProcessId(a, 5, 1ul));  // the system ids decide by order
}

TEST(ProcessId, CurrentProcess) {
    const QLProcessId& current = QLProcessId::currentProcessId();
    EXPECT_EQ(current.nativeIdentifier(), getpid());
    // The current process takes the order of the current system as its own.
    EXPECT_EQ(current.order(), QLSystemId::currentSystemId().order());
    EXPECT_EQ(&current.asSystemId(), &QLSystemId::currentSystemId());
    EXPECT_EQ(QLProcessId(current), current);
}

TEST(ProcessId, ArchiveTexts) {
    // An id with pid -1 is invalid but must still be archived faithfully, so the sign has to
    // survive the trip.
    const QLProcessId process(SystemAbc5(), -1, 7ul);
    const std::string document = Written(process);
    EXPECT_EQ(qltest::XPathString(document, "/Root/Id/NativeId"), "-1");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Id/Order"), "0x7");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Id/SysId/NativeId"), "abc");
    const QLProcessId read = RoundTrip(process);
    EXPECT_EQ(read, process);
    // Reading interns the parent as well: the system decoded from the document is the very
    // instance the test began with.
    EXPECT_EQ(&read.asSystemId(), &SystemAbc5());
    // Pids are read with the base taken from the prefix, so "020" is octal 16, and are then cut to
    // an int: 4294967297 is 2^32 + 1 and becomes 1. Text that is no number gives 0, which is a
    // valid pid, not the invalid marker.
    struct {
        const char* text;
        int pid;
    } cases[] = {{"-1", -1}, {"0x10", 16}, {"020", 16}, {"4294967297", 1}, {"junk", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ReadFrom<QLProcessId>(WithText(document, "NativeId", c.text)).nativeIdentifier(), c.pid) << c.text;
}

TEST(ThreadId, ValidityOrderingAndArchive) {
    const QLThreadId& invalid = QLThreadId::invalidThreadId();
    EXPECT_EQ(&invalid, &QLThreadId::invalidThreadId());
    EXPECT_EQ(invalid.nativeIdentifier(), -1);
    EXPECT_EQ(&invalid.asProcessId(), &QLProcessId::invalidProcessId());
    EXPECT_EQ(Describe(invalid), "INVALID THREAD ID");

    const QLProcessId& p = QLProcessId::uniqueProcessId(SystemAbc5(), 42, 7ul);
    const QLProcessId& q = QLProcessId::uniqueProcessId(QLSystemId("zzz", 1), 1, 1ul);
    // Thread number 0 is valid on a valid process, while number 12 on an invalid process is not:
    // validity needs the whole chain of parents.
    EXPECT_TRUE(QLThreadId(p, 0, 1ul).isValid());
    EXPECT_FALSE(QLThreadId(QLProcessId(), 12, 1ul).isValid());
    EXPECT_EQ(Describe(QLThreadId(p, 4242, 7ul)), "Thread 4242; Process 42; System abc");
    // These two lines swap the processes p and q, and thread 5 comes first both times, despite its
    // larger order. The thread number therefore decides before the order and before the process.
    EXPECT_LT(QLThreadId(p, 5, 100ul), QLThreadId(q, 6, 1ul));
    EXPECT_LT(QLThreadId(q, 5, 100ul), QLThreadId(p, 6, 1ul));
    EXPECT_LT(QLThreadId(p, 5, 1ul), QLThreadId(p, 5, 2ul));

    const QLThreadId& t = QLThreadId::uniqueThreadId(p, 4242, 7ul);
    EXPECT_EQ(&t, &QLThreadId::uniqueThreadId(QLThreadId(p, 4242, 7ul)));
    // Parent references lead to interned instances at both levels, process and system.
    EXPECT_EQ(&t.asProcessId(), &p);
    EXPECT_EQ(&t.asSystemId(), &SystemAbc5());

    const std::string document = Written(t);
    // The process's keys sit inside ProcId while the thread's own NativeId is a direct child, so
    // both can use the same key name.
    EXPECT_EQ(qltest::XPathString(document, "/Root/Id/ProcId/NativeId"), "42");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Id/NativeId"), "4242");
    EXPECT_EQ(RoundTrip(t), t);
}

TEST(ThreadId, NativeIdKeepsSixtyFourBits) {
    const QLProcessId& p = QLProcessId::uniqueProcessId(SystemAbc5(), 42, 7ul);
    // The last NativeId in the document is the thread's own. 4294967296 is 2^32, which would
    // become 0 if cut to 32 bits as a pid is.
    const std::string document = WithText(Written(QLThreadId(p, 4242, 7ul)), "NativeId", "4294967296");
    EXPECT_EQ(ReadFrom<QLThreadId>(document).nativeIdentifier(), 4294967296L);
}

TEST(Context, ValidityStatesAndOrdering) {
    const QLContext& invalid = QLContext::invalidContext();
    EXPECT_EQ(&invalid, &QLContext::invalidContext());
    EXPECT_FALSE(invalid.isValid());
    EXPECT_EQ(&invalid.threadId(), &QLThreadId::invalidThreadId());
    const std::string invalidDocument = Written(invalid);
    // An invalid context has the index 0xFFFFFFFF, written in hexadecimal, and the state OTHER,
    // written as X.
    EXPECT_EQ(qltest::XPathString(invalidDocument, "/Root/Id/CPUIdx"), "0xffffffff");
    EXPECT_EQ(qltest::XPathString(invalidDocument, "/Root/Id/State"), "X");

    const QLProcessId& p = QLProcessId::uniqueProcessId(SystemAbc5(), 42, 7ul);
    const QLThreadId& t1 = QLThreadId::uniqueThreadId(p, 10, 1ul);
    const QLThreadId& t2 = QLThreadId::uniqueThreadId(p, 11, 1ul);
    // Besides the thread, both other fields count: the state OTHER or the index 0xFFFFFFFF makes a
    // context invalid even on a valid thread.
    EXPECT_TRUE(QLContext(t1, 0, QLContext::USER).isValid());
    EXPECT_FALSE(QLContext(t1, 0, QLContext::OTHER).isValid());
    EXPECT_FALSE(QLContext(t1, 0xFFFFFFFFu, QLContext::USER).isValid());
    EXPECT_TRUE(QLContext(t1, 0, QLContext::USER).isUser());

    // Contexts compare by thread, then by processor index, then by state. The index is unsigned,
    // so 0xFFFFFFFF comes after 1, and thread 10 comes before thread 11 whatever the index and
    // state.
    EXPECT_LT(QLContext(t1, 1, QLContext::OTHER), QLContext(t1, 1, QLContext::USER));
    EXPECT_LT(QLContext(t1, 1, QLContext::SUPERVISOR), QLContext(t1, 1, QLContext::HYPERVISOR));
    EXPECT_LT(QLContext(t1, 1, QLContext::HYPERVISOR), QLContext(t1, 0xFFFFFFFFu, QLContext::OTHER));
    EXPECT_LT(QLContext(t1, 9, QLContext::HYPERVISOR), QLContext(t2, 0, QLContext::OTHER));

    const QLContext& c = QLContext::uniqueContext(t1, 2, QLContext::USER);
    EXPECT_EQ(&c, &QLContext::uniqueContext(t1, 2, QLContext::USER));
    // The index and the state are both part of the value that is interned; changing either one
    // gives another instance.
    EXPECT_NE(&c, &QLContext::uniqueContext(t1, 3, QLContext::USER));
    EXPECT_NE(&c, &QLContext::uniqueContext(t1, 2, QLContext::SUPERVISOR));
    const QLContext fromTemporary(QLThreadId(p, 10, 1ul), 2, QLContext::USER);
    // The thread passed in was a temporary equal to t1, and the context holds the interned t1 in
    // its place.
    EXPECT_EQ(&fromTemporary.threadId(), &t1);
}

TEST(Context, ArchiveStates) {
    const QLProcessId& p = QLProcessId::uniqueProcessId(SystemAbc5(), 42, 7ul);
    const QLContext context(QLThreadId(p, 10, 1ul), 2, QLContext::SUPERVISOR);
    const std::string document = Written(context);
    EXPECT_EQ(qltest::XPathString(document, "/Root/Id/CPUIdx"), "0x2");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Id/State"), "S");
    const QLContext read = RoundTrip(context);
    EXPECT_EQ(read, context);
    EXPECT_EQ(&read.threadId(), &QLThreadId::uniqueThreadId(context.threadId()));
    // The first letter alone decides when a state is read, so "Sx" and "SUPERVISOR" both give
    // SUPERVISOR. Case matters: "u" is not USER. Empty or unknown text falls back to OTHER.
    struct {
        const char* text;
        QLContext::ThreadState state;
    } cases[] = {{"S", QLContext::SUPERVISOR}, {"Sx", QLContext::SUPERVISOR}, {"SUPERVISOR", QLContext::SUPERVISOR},
                 {"H", QLContext::HYPERVISOR}, {"U", QLContext::USER},        {"u", QLContext::OTHER},
                 {"", QLContext::OTHER},       {"X", QLContext::OTHER}};
    for (const auto& c : cases)
        EXPECT_EQ(ReadFrom<QLContext>(WithText(document, "State", c.text)).threadState(), c.state) << c.text;
    QLContext odd(context);
    // The cast forces in a number that has no letter of its own; writing it must still produce a
    // state that can be read, X.
    odd.setThreadState(static_cast<QLContext::ThreadState>(7));
    EXPECT_EQ(qltest::XPathString(Written(odd), "/Root/Id/State"), "X");
    // Unreadable text gives index 0, an ordinary processor index, not the 0xFFFFFFFF of an invalid
    // context.
    EXPECT_EQ(ReadFrom<QLContext>(WithText(document, "CPUIdx", "junk")).processorIndex(), 0u);
}

TEST(FileId, ValuesOrderingAndArchive) {
    const QLFileId& invalid = QLFileId::invalidFileId();
    EXPECT_EQ(&invalid, &QLFileId::invalidFileId());
    EXPECT_FALSE(QLFileId().isValid());
    EXPECT_EQ(QLFileId().path(), "");
    EXPECT_EQ(QLFileId().order(), 0u);
    EXPECT_EQ(Describe(QLFileId()), "INVALID FILE ID");

    const QLFileId y2012(SystemAbc5(), "/usr/lib/libc.so.6", ptime(boost::gregorian::date(2012, 1, 1)));
    EXPECT_EQ(y2012.order(), 1325376000u);
    EXPECT_EQ(Describe(y2012), "File \"/usr/lib/libc.so.6\"; System abc");
    const std::string document = Written(y2012);
    // 0x4effa200 is 1325376000, the seconds from 1970 to the start of 2012.
    EXPECT_EQ(qltest::XPathString(document, "/Root/Id/Order"), "0x4effa200");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Id/Path"), "/usr/lib/libc.so.6");
    EXPECT_EQ(RoundTrip(y2012), y2012);

    const QLFileId before1970(SystemAbc5(), "/usr/lib/libc.so.6", kEpoch - boost::posix_time::seconds(2));
    EXPECT_EQ(before1970.order(), 0xFFFFFFFFFFFFFFFEULL);
    // Orders compare unsigned, so the -2 of a time before 1970 is a huge number and sorts after
    // 2012.
    EXPECT_LT(y2012, before1970);

    const QLFileId& interned = QLFileId::uniqueFileId(y2012);
    // Interning a finished id and interning its parts, with the order worked out again from the
    // time, must reach the same instance.
    EXPECT_EQ(&interned,
              &QLFileId::uniqueFileId(SystemAbc5(), "/usr/lib/libc.so.6", ptime(boost::gregorian::date(2012, 1, 1))));
    EXPECT_NE(&interned, &QLFileId::uniqueFileId(before1970));

    // The versions of one path stand together, in order of their orders.
    std::vector<QLFileId> files = {QLFileId(SystemAbc5(), "/b", 2ul), QLFileId(SystemAbc5(), "/a", 9ul),
                                   QLFileId(SystemAbc5(), "/b", 1ul), QLFileId(SystemAbc5(), "/a", 3ul)};
    // The path decides before the order, unlike in system ids, where the order comes first: "/a"
    // with order 9 still precedes "/b" with order 1.
    std::sort(files.begin(), files.end());
    std::vector<std::pair<std::string, uint64_t>> got;
    for (const QLFileId& f : files) got.emplace_back(f.path(), f.order());
    EXPECT_EQ(got, (std::vector<std::pair<std::string, uint64_t>>{{"/a", 3}, {"/a", 9}, {"/b", 1}, {"/b", 2}}));
}

TEST(FileId, PathDecompositions) {
    // The extension starts at the last dot of the leaf and includes it, so "libc.so.6" splits into
    // "libc.so" and ".6". Without a dot the extension is empty and the base is the whole leaf. The
    // parent carries no trailing slash, and an empty path gives empty parts.
    struct {
        const char* path;
        bool absolute;
        const char* parent;
        const char* leaf;
        const char* extension;
        const char* leafBase;
    } cases[] = {
        {"/usr/lib/libc.so.6", true, "/usr/lib", "libc.so.6", ".6", "libc.so"},
        {"/usr/bin/make", true, "/usr/bin", "make", "", "make"},
        {"lib/x.o", false, "lib", "x.o", ".o", "x"},
        {"", false, "", "", "", ""},
    };
    for (const auto& c : cases) {
        const QLFileId file(SystemAbc5(), c.path, 1ul);
        EXPECT_EQ(file.isAbsolutePath(), c.absolute) << c.path;
        EXPECT_EQ(file.pathParent(), c.parent) << c.path;
        EXPECT_EQ(file.pathLeaf(), c.leaf) << c.path;
        EXPECT_EQ(file.pathExtension(), c.extension) << c.path;
        EXPECT_EQ(file.pathLeafBase(), c.leafBase) << c.path;
    }
}

TEST(FileId, SystemPaths) {
    // Short local names keep the table below readable, one case to a line.
    const QLOperatingSystem linux = QLOperatingSystemLinux, freebsd = QLOperatingSystemFreeBSD,
                            mac = QLOperatingSystemMacOSX, windows = QLOperatingSystemWindows,
                            android = QLOperatingSystemAndroid, unknown = QLOperatingSystemUnknown;
    // Matching goes by prefix, and the trailing separator matters. On Linux "/binutils" matches
    // like "/bin", but "/opt/kde" and "/opt/kde3/lib/x" do not, as that prefix ends in a slash.
    // Windows ignores case, takes either slash, wants a drive of one letter and needs a separator
    // after the directory, so "C:\Windows" alone is not a system path. "/" counts on Mac OS X as a
    // whole path, not as a prefix, or "/Applications/x" would match too.
    struct {
        QLOperatingSystem os;
        const char* path;
        bool system;
    } cases[] = {
        {linux, "/usr/libexec/x", true},
        {linux, "/lib64/libc.so.6", true},
        {linux, "/binutils", true},
        {linux, "/opt/kde/lib/x", true},
        {linux, "/opt/gnome/x", true},
        {linux, "/boot/vmlinuz", true},
        {linux, "/usr/sbin/sshd", true},
        {linux, "/opt/kde3/lib/x", false},
        {linux, "/opt/kde", false},
        {linux, "/home/u/a.out", false},
        {linux, "/usr/local/bin/x", false},
        {linux, "/USR/lib/x", false},
        {linux, "usr/lib/x", false},
        {freebsd, "/sbin/init", true},
        {freebsd, "/home/x", false},
        {mac, "/mach_kernel", true},
        {mac, "/", true},
        {mac, "/System/Library/x", true},
        {mac, "/usr/lib/dyld", true},
        {mac, "/Applications/x", false},
        {mac, "/boot/x", false},
        {mac, "mach_kernel", false},
        {windows, "C:\\Windows\\System32\\kernel32.dll", true},
        {windows, "c:/WINDOWS/x", true},
        {windows, "d::\\windows//", true},
        {windows, "C:\\Windows", false},
        {windows, "D:\\Program Files\\x", false},
        {windows, "CD:\\Windows\\x", false},
        {android, "/system/lib/libc.so", true},
        {android, "/System/lib", false},
        {unknown, "/usr/lib/x", false},
        {static_cast<QLOperatingSystem>(99), "/usr/lib/x", false},
    };
    // An unknown system, or a number outside the enumeration such as 99, has no system paths and
    // must simply answer false.
    for (const auto& c : cases)
        EXPECT_EQ(QLFileId(SystemAbc5(), c.path, 1ul).isSystemPath(c.os), c.system)
            << OperatingSystemToString(c.os) << " " << c.path;
}

TEST(ModuleSectionSymbol, InvalidValuesAndValidity) {
    EXPECT_EQ(&QLModuleId::invalidModuleId(), &QLModuleId::invalidModuleId());
    EXPECT_EQ(&QLSectionId::invalidSectionId(), &QLSectionId::invalidSectionId());
    EXPECT_EQ(&QLSymbolId::invalidSymbolId(), &QLSymbolId::invalidSymbolId());
    EXPECT_EQ(Describe(QLModuleId::invalidModuleId()), "INVALID MODULE ID");
    EXPECT_EQ(Describe(QLSectionId::invalidSectionId()), "INVALID SECTION ID");
    EXPECT_EQ(Describe(QLSymbolId::invalidSymbolId()), "INVALID SYMBOL ID");
    EXPECT_EQ(QLSymbolId().sectionOffset(), 0);
    EXPECT_EQ(QLSectionId().index(), -1);

    const QLModuleId module(QLFileId(SystemAbc5(), "/a", 1ul), QLArchitectureUnknown);
    // The architecture plays no part in validity: a module with an unknown one is valid through
    // its file.
    EXPECT_TRUE(module.isValid());
    EXPECT_FALSE(QLSectionId(module, -1).isValid());
    EXPECT_TRUE(QLSectionId(module, 0).isValid());
    // A symbol is valid when its section is. Offset 0 is fine, and a good offset does not rescue a
    // section with index -1.
    EXPECT_TRUE(QLSymbolId(QLSectionId(module, 0), 0).isValid());
    EXPECT_FALSE(QLSymbolId(QLSectionId(module, -1), 5).isValid());

    const QLSymbolId symbol(QLSectionId(QLModuleId(QLFileId(SystemAbc5(), "/lib/x.so", 1ul), QLArchitectureX86_64), 3),
                            -16);
    // The description runs from the innermost part outward, and the offset is printed signed.
    EXPECT_EQ(Describe(symbol), "Symbol @ -16; Section # 3; Module \"x86_64\"; File \"/lib/x.so\"; System abc");
    // A symbol reaches its module through its section, so both routes must end at the same object
    // and not at equal copies.
    EXPECT_EQ(&symbol.asModuleId(), &symbol.asSectionId().asModuleId());
    EXPECT_EQ(&symbol.asSystemId(), &SystemAbc5());
}

TEST(ModuleSectionSymbol, Ordering) {
    const QLFileId a(SystemAbc5(), "/a", 1ul), b(SystemAbc5(), "/b", 1ul);
    // Modules compare by architecture first and by file second, so file b on i386 precedes file a
    // on x86_64.
    EXPECT_LT(QLModuleId(b, QLArchitectureI386), QLModuleId(a, QLArchitectureX86_64));
    EXPECT_LT(QLModuleId(a, QLArchitectureX86_64), QLModuleId(b, QLArchitectureX86_64));
    const QLModuleId ma(a, QLArchitectureX86_64), mb(b, QLArchitectureX86_64);
    // Stops the test if it fails, because the next checks use mb being the larger module: section
    // 1 of mb must still come before section 2 of ma, so the index outranks the module.
    ASSERT_LT(ma, mb);
    EXPECT_LT(QLSectionId(mb, 1), QLSectionId(ma, 2));
    // Offsets compare as signed numbers, so -1 comes before 0.
    EXPECT_LT(QLSymbolId(QLSectionId(ma, 1), -1), QLSymbolId(QLSectionId(ma, 1), 0));
    // The section index and the offset both favour the left side while the module favours the
    // right, so the module does not decide.
    EXPECT_LT(QLSymbolId(QLSectionId(mb, 1), 0), QLSymbolId(QLSectionId(ma, 2), 1));
    EXPECT_NE(&QLModuleId::uniqueModuleId(a, QLArchitectureI386), &QLModuleId::uniqueModuleId(a, QLArchitectureX86_64));
    EXPECT_EQ(&QLSymbolId::uniqueSymbolId(QLSectionId(ma, 1), 8),
              &QLSymbolId::uniqueSymbolId(QLSymbolId(QLSectionId(ma, 1), 8)));
}

TEST(ModuleSectionSymbol, ArchiveForms) {
    const QLModuleId module(QLFileId(SystemAbc5(), "/lib/x.so", 1ul), QLArchitectureX86_64);
    const std::string moduleDocument = Written(module);
    // The file id's keys sit directly in the module element.
    EXPECT_EQ(qltest::XPathString(moduleDocument, "/Root/Id/Path"), "/lib/x.so");
    EXPECT_EQ(qltest::XPathString(moduleDocument, "/Root/Id/SysId/NativeId"), "abc");
    EXPECT_EQ(qltest::XPathString(moduleDocument, "/Root/Id/Arch"), "x86_64");
    EXPECT_EQ(RoundTrip(module), module);
    std::string withoutArch = moduleDocument;
    const size_t arch = withoutArch.find("<Arch>");
    ASSERT_NE(arch, std::string::npos);
    // Removes the whole element, tags included; 7 is the length of "</Arch>". The result stands
    // for an archive without the key, which must read as an unknown architecture, the same as an
    // unfamiliar name such as "vax".
    withoutArch.erase(arch, withoutArch.find("</Arch>") + 7 - arch);
    const QLModuleId noArch = ReadFrom<QLModuleId>(withoutArch);
    EXPECT_EQ(noArch.architecture(), QLArchitectureUnknown);
    EXPECT_NE(noArch, module);
    EXPECT_EQ(ReadFrom<QLModuleId>(WithText(moduleDocument, "Arch", "vax")).architecture(), QLArchitectureUnknown);

    // The index -1 makes this section invalid, yet it must be written and read back unchanged.
    const QLSectionId section(module, -1);
    const std::string sectionDocument = Written(section);
    EXPECT_EQ(qltest::XPathString(sectionDocument, "/Root/Id/Index"), "-1");
    // A section stores its module under the key FileId, and the architecture is found inside that
    // element.
    EXPECT_EQ(qltest::XPathString(sectionDocument, "/Root/Id/FileId/Arch"), "x86_64");
    EXPECT_EQ(RoundTrip(section).index(), -1);
    EXPECT_EQ(ReadFrom<QLSectionId>(WithText(sectionDocument, "Index", "0x10")).index(), 16);

    const QLSymbolId symbol(QLSectionId(module, 2), 0x40);
    const std::string symbolDocument = Written(symbol);
    // Offsets are written in decimal, 0x40 as 64, unlike orders and processor indexes of contexts,
    // which are in hexadecimal.
    EXPECT_EQ(qltest::XPathString(symbolDocument, "/Root/Id/Offset"), "64");
    EXPECT_EQ(qltest::XPathString(symbolDocument, "/Root/Id/SectId/FileId/Path"), "/lib/x.so");
    const QLSymbolId read = RoundTrip(symbol);
    EXPECT_EQ(read, symbol);
    EXPECT_EQ(&read.asSectionId(), &QLSectionId::uniqueSectionId(QLSectionId(module, 2)));
}

TEST(ProcessorDiskNetwork, ValuesAndOrdering) {
    EXPECT_EQ(Describe(QLProcessorId::invalidProcessorId()), "INVALID PROCESSOR ID");
    EXPECT_EQ(Describe(QLDiskId::invalidDiskId()), "INVALID DISK ID");
    EXPECT_EQ(Describe(QLNetworkId::invalidNetworkId()), "INVALID NETWORK ID");
    EXPECT_FALSE(QLProcessorId::invalidProcessorId().isValid());
    // Here -2 is invalid, whereas a process id accepts it as a pid.
    EXPECT_FALSE(QLProcessorId(SystemAbc5(), -2).isValid());
    EXPECT_TRUE(QLProcessorId(SystemAbc5(), 0).isValid());
    EXPECT_FALSE(QLDiskId(QLSystemId::invalidSystemId(), "sda").isValid());
    // The description follows validity: a disk with a name but no valid system is described as
    // invalid, and the name is not shown.
    EXPECT_EQ(Describe(QLDiskId(QLSystemId::invalidSystemId(), "sda")), "INVALID DISK ID");
    EXPECT_EQ(Describe(QLProcessorId(SystemAbc5(), 3)), "Processor 3; System abc");
    EXPECT_EQ(Describe(QLDiskId(SystemAbc5(), "sda")), "Disk \"sda\"; System abc");
    EXPECT_EQ(Describe(QLNetworkId(SystemAbc5(), "eth0")), "Network \"eth0\"; System abc");

    // Machine A sorts before machine B by order. The checks below put the smaller name or index on
    // B to show that it decides first, and that the system only breaks ties.
    const QLSystemId machineA("A", 1), machineB("B", 2);
    EXPECT_LT(QLDiskId(machineB, "sda"), QLDiskId(machineA, "sdb"));
    EXPECT_LT(QLDiskId(machineA, "sda"), QLDiskId(machineB, "sda"));
    EXPECT_LT(QLProcessorId(machineB, 0), QLProcessorId(machineA, 1));
    EXPECT_LT(QLNetworkId(machineB, "eth0"), QLNetworkId(machineA, "eth1"));

    const QLNetworkId& eth0 = QLNetworkId::uniqueNetworkId(SystemAbc5(), "eth0");
    EXPECT_EQ(&eth0, &QLNetworkId::uniqueNetworkId(SystemAbc5(), "eth0"));
    EXPECT_NE(&eth0, &QLNetworkId::uniqueNetworkId(SystemAbc5(), "eth1"));
    EXPECT_EQ(&eth0, &QLNetworkId::uniqueNetworkId(QLNetworkId(SystemAbc5(), "eth0")));
    EXPECT_EQ(&QLDiskId::uniqueDiskId(SystemAbc5(), "sda"), &QLDiskId::uniqueDiskId(QLDiskId(SystemAbc5(), "sda")));
    EXPECT_EQ(&QLProcessorId::uniqueProcessorId(SystemAbc5(), 1),
              &QLProcessorId::uniqueProcessorId(QLProcessorId(SystemAbc5(), 1)));

    // Virtual descriptions: a base reference to a file id describes it too.
    const QLFileId file(SystemAbc5(), "/x", 1ul);
    std::ostringstream os;
    static_cast<const QLFileId&>(file).getDescription(os);
    EXPECT_EQ(os.str(), "File \"/x\"; System abc");
}

TEST(ProcessorDiskNetwork, ArchiveForms) {
    const std::string processorDocument = Written(QLProcessorId(SystemAbc5(), 7));
    EXPECT_EQ(qltest::XPathString(processorDocument, "/Root/Id/Idx"), "7");
    // The same rule for the base as elsewhere: plain, hexadecimal and octal texts for 7 must
    // agree.
    for (const char* text : {"7", "0x7", "07"})
        EXPECT_EQ(ReadFrom<QLProcessorId>(WithText(processorDocument, "Idx", text)).index(), 7) << text;
    const QLDiskId disk(SystemAbc5(), "nvme0n1");
    EXPECT_EQ(qltest::XPathString(Written(disk), "/Root/Id/Name"), "nvme0n1");
    EXPECT_EQ(RoundTrip(disk), disk);
    const QLNetworkId network(SystemAbc5(), "eth0");
    EXPECT_EQ(RoundTrip(network), network);
    // An empty name makes a network id invalid even though its system was read correctly.
    EXPECT_FALSE(ReadFrom<QLNetworkId>(WithText(Written(network), "Name", "")).isValid());
}

// With uniquing on, every identifier value is written once in full and
// referred to afterwards, whichever copy is passed; the document reads back.
TEST(UniquedArchive, EachValueOnceInFull) {
    // The machine name is found in no other test and serves below to count how often this system
    // is written in full.
    const QLProcessId& process = QLProcessId::uniqueProcessId(QLSystemId("uniq-machine", 77), 4000, 9ul);
    // Two objects with equal values at different addresses, so sharing between them in the archive
    // can't come from comparing the addresses passed in.
    const QLThreadId threadCopy1(process, 4001, 9ul), threadCopy2(process, 4001, 9ul);
    const QLThreadId otherThread(process, 4002, 9ul);
    const QLContext context(threadCopy1, 1, QLContext::USER);
    const QLSymbolId symbol(
        QLSectionId(QLModuleId(QLFileId(process.asSystemId(), "/u/lib.so", 3ul), QLArchitectureX86_64), 1), 12);
    const QLSymbolId symbolCopy(symbol);
    const QLSectionId sameSection(symbol.asSectionId());

    // The sequence of writes matters to the checks below: the first occurrence of a value is the
    // full one and later ones refer back. P therefore comes before the threads, T1 before T2 and
    // C, and S1 before S2 and Sect.
    const std::string document = WriteDocument(
        [&](QLArchiver& a) {
            a.encodeObjectForKey(&process, "P");
            a.encodeObjectForKey(&threadCopy1, "T1");
            a.encodeObjectForKey(&threadCopy2, "T2");
            a.encodeObjectForKey(&otherThread, "T3");
            a.encodeObjectForKey(&context, "C");
            a.encodeObjectForKey(&symbol, "S1");
            a.encodeObjectForKey(&symbolCopy, "S2");
            a.encodeObjectForKey(&sameSection, "Sect");
        },
        true);
    ASSERT_TRUE(qltest::WellFormed(document)) << document;

    // The object id in the archive is that of the interned thread, so the expected text is built
    // from it and not from either copy.
    const QLThreadId& canonicalThread = QLThreadId::uniqueThreadId(threadCopy1);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%x", canonicalThread.objectId());
    EXPECT_EQ(qltest::XPathString(document, "/Root/T1/@objid"), hex);
    EXPECT_EQ(qltest::XPathString(document, "/Root/T2/@objref"), hex);
    // A reference is an empty element: the attribute stands in for all the children.
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/T2/*)"), "0");
    EXPECT_EQ(qltest::XPathString(document, "/Root/C/ThreadId/@objref"), hex);
    // The process was written as its own element first: threads refer to it.
    EXPECT_EQ(qltest::XPathString(document, "/Root/T1/ProcId/@objref"),
              qltest::XPathString(document, "/Root/P/@objid"));
    EXPECT_EQ(qltest::XPathString(document, "/Root/T3/ProcId/@objref"),
              qltest::XPathString(document, "/Root/P/@objid"));
    // The file's system is the process's machine, already written in full.
    EXPECT_EQ(qltest::XPathString(document, "/Root/S1/SectId/FileId/SysId/@objref"),
              qltest::XPathString(document, "/Root/P/SysId/@objid"));
    EXPECT_EQ(qltest::XPathString(document, "/Root/S2/@objref"), qltest::XPathString(document, "/Root/S1/@objid"));
    EXPECT_EQ(qltest::XPathString(document, "/Root/Sect/@objref"),
              qltest::XPathString(document, "/Root/S1/SectId/@objid"));
    // Each value in full exactly once: NativeId text of the machine appears once.
    EXPECT_EQ(qltest::XPathNumber(document, "count(//NativeId[text()='uniq-machine'])"), "1");
    // Counts elements with a NativeId child of 4001. T1 is the one match, as T2 and the context's
    // thread are references.
    EXPECT_EQ(qltest::XPathNumber(document, "count(//*[NativeId='4001'])"), "1");

    QLProcessId p;
    QLThreadId t1, t2, t3;
    QLContext c;
    QLSymbolId s1, s2;
    QLSectionId sect;
    // Values are read in the sequence they were written, so the full element is decoded before the
    // references to it.
    ReadDocument(document, [&](QLUnarchiver& u) {
        u.decodeObjectForKey("P", &p);
        u.decodeObjectForKey("T1", &t1);
        u.decodeObjectForKey("T2", &t2);
        u.decodeObjectForKey("T3", &t3);
        u.decodeObjectForKey("C", &c);
        u.decodeObjectForKey("S1", &s1);
        u.decodeObjectForKey("S2", &s2);
        u.decodeObjectForKey("Sect", &sect);
    });
    EXPECT_EQ(p, process);
    EXPECT_EQ(t1, threadCopy1);
    // T2 held nothing but a reference, so equality here shows that the reference was resolved to
    // the full thread.
    EXPECT_EQ(t2, threadCopy1);
    EXPECT_EQ(t3, otherThread);
    // The parent came from a reference too and ends at the interned process, the same object the
    // test wrote.
    EXPECT_EQ(&t3.asProcessId(), &process);
    EXPECT_EQ(c, context);
    EXPECT_EQ(s1, symbol);
    EXPECT_EQ(s2, symbol);
    EXPECT_EQ(sect, symbol.asSectionId());
}

// The same object is written twice on purpose: with uniquing off, even an identical address must
// not produce a reference.
TEST(UniquedArchive, OffWritesEveryOccurrenceInFull) {
    const QLThreadId thread(QLProcessId(SystemAbc5(), 42, 7ul), 4242, 7ul);
    const std::string document = WriteDocument(
        [&](QLArchiver& a) {
            a.encodeObjectForKey(&thread, "T1");
            a.encodeObjectForKey(&thread, "T2");
        },
        false);
    EXPECT_EQ(qltest::XPathNumber(document, "count(//@objid)"), "0");
    EXPECT_EQ(qltest::XPathNumber(document, "count(//@objref)"), "0");
    EXPECT_EQ(qltest::XPathString(document, "/Root/T2/NativeId"), "4242");
}

// Two equal disks at different addresses are both written with their names, in contrast to threads
// and symbols. Their common system is still shared: the second disk's SysId refers to the one
// written in full inside the first.
TEST(UniquedArchive, DisksAreNotUniquedByValue) {
    const QLDiskId a(SystemAbc5(), "sda"), b(SystemAbc5(), "sda");
    const std::string document = WriteDocument(
        [&](QLArchiver& ar) {
            ar.encodeObjectForKey(&a, "D1");
            ar.encodeObjectForKey(&b, "D2");
        },
        true);
    EXPECT_EQ(qltest::XPathString(document, "/Root/D2/Name"), "sda");
    EXPECT_EQ(qltest::XPathString(document, "/Root/D2/SysId/@objref"),
              qltest::XPathString(document, "/Root/D1/SysId/@objid"));
}
