// System-call and thread tenures: their text forms, their archive forms
// with the tolerant reading of numbers, letters and argument lists, and the
// stores that write them as consecutive elements.
#include <cstdint>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "ProfileTestSupport.h"
#include "QLProfile/QLSystemCallTenure.h"
#include "QLProfile/QLSystemCallTenureArchiver.h"
#include "QLProfile/QLThreadTenure.h"
#include "QLProfile/QLThreadTenureArchiver.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

// Archives the object under the key "Sample", which puts it at /Root/Sample, where Element and
// Read look for it.
template <class T>
std::string Write(const T& object) {
    return qltest::WriteDocument([&](QLArchiver& archiver) { archiver.encodeObjectForKey(&object, "Sample"); });
}

// Decodes into the caller's existing object through its QLUnarchivable base, so values it held
// before must be overwritten by the reading itself.
template <class T>
void Read(const std::string& document, T& object) {
    qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) {
        unarchiver.decodeObjectForKey("Sample", static_cast<QLUnarchivable*>(&object));
    });
}

// XPath's string() yields an empty text for a missing element as well as for an empty one, so a
// comparison with "" does not prove that the element exists.
std::string Element(const std::string& document, const std::string& name) {
    return qltest::XPathString(document, "string(/Root/Sample/" + name + ")");
}

// The document of a default tenure with one element's text replaced.
template <class T>
std::string WithText(const std::string& name, const std::string& text) {
    // The text goes in as it is, without escaping, so it must not contain markup. The element has
    // to exist without attributes, since the search looks for the bare tag; only its first
    // occurrence is changed.
    std::string document = Write(T());
    const std::size_t open = document.find("<" + name + ">");
    const std::size_t close = document.find("</" + name + ">");
    if (open == std::string::npos) {
        // An empty text may be written as an empty element.
        const std::size_t empty = document.find("<" + name + "/>");
        // The length covers the name plus "<" and "/>": for "Args" that is 4 + 3 = 7 characters,
        // the whole of "<Args/>".
        return document.replace(empty, name.size() + 3, "<" + name + ">" + text + "</" + name + ">");
    }
    // The replaced part starts behind the opening tag and ends before the closing one. With
    // "<EndReason>X</EndReason>" at position 0, close is 12 and the length is 12 - 0 - 9 - 2 = 1,
    // just the "X".
    return document.replace(open + name.size() + 2, close - open - name.size() - 2, text);
}

}  // namespace

TEST(SystemCallTenure, TextForm) {
    QLSystemCallTenure call(QLContext::invalidContext(), 5, 5, 60);
    // Frames are set to show that they do not appear in the text form.
    call.setFrames(std::vector<uint64_t>{0x10, 0x20});
    EXPECT_EQ(Text(call), "System Call - number:60");
    // Printing through the base class must still give the system call's own text.
    EXPECT_EQ(Text(static_cast<const QLAbstractCallStack&>(call)), "System Call - number:60");
    std::ostringstream hex;
    // The number follows the base set on the stream: 60 becomes 3c, without a prefix.
    hex << std::hex << call;
    EXPECT_EQ(hex.str(), "System Call - number:3c");
    EXPECT_EQ(Text(boost::shared_ptr<QLAbstractSystemCallTenure>()), "");
}

TEST(SystemCallTenure, ArchiveForm) {
    const std::string bare = Write(QLSystemCallTenure());
    EXPECT_EQ(Element(bare, "SysCallNum"), "-1");
    EXPECT_EQ(Element(bare, "Args"), "");
    EXPECT_EQ(Element(bare, "Result"), "0x0");
    QLSystemCallTenure back;
    // A value other than the default, so that the -1 found after reading must have come from the
    // document.
    back.setNumber(5);
    Read(bare, back);
    EXPECT_EQ(back.number(), -1);
    EXPECT_TRUE(back.arguments().empty());
    EXPECT_EQ(back.result(), 0u);

    const QLContext& context = QLContext::uniqueContext(ThreadId(ProcessId(10), 11), 2, QLContext::USER);
    QLSystemCallTenure call(context, 7, 9, 1);
    call.setArguments({0, 255});
    // Has the top bit set, as a negative result would (-14 when read as signed), so any loss of
    // the upper bits or of the unsigned reading would show.
    call.setResult(0xfffffffffffffff2ull);
    call.setFrames(std::vector<uint64_t>{0x401000});
    const std::string document = Write(call);
    // A blank follows every argument, the last one included.
    EXPECT_EQ(Element(document, "Args"), "0x0 0xff ");
    EXPECT_EQ(Element(document, "Result"), "0xfffffffffffffff2");
    QLSystemCallTenure read;
    Read(document, read);
    // Compares addresses, not values: reading must find the one shared context object again
    // instead of making an equal copy.
    EXPECT_EQ(&read.context(), &context);
    EXPECT_EQ(read.number(), 1);
    EXPECT_EQ(read.arguments(), (std::vector<uint64_t>{0, 255}));
    EXPECT_EQ(read.result(), 0xfffffffffffffff2ull);
    EXPECT_EQ(read.addresses(), std::vector<uint64_t>{0x401000});
    // The symbol source is not part of the archive, so a decoded call starts without one.
    EXPECT_EQ(read.symbolSource(), nullptr);

    struct Case {
        const char* element;
        const char* text;
        int number;
        std::vector<uint64_t> arguments;
    };
    // Numbers take a 0x or a leading 0 as hexadecimal or octal, so "010" is 8. 4294967297 is 2^32
    // + 1 and leaves 1 in the int. Commas, semicolons and blanks separate arguments, and a word
    // that is no number counts as 0 instead of being dropped. The field not replaced keeps its
    // default, -1 or an empty list.
    const Case cases[] = {
        {"SysCallNum", "0x10", 16, {}},  {"SysCallNum", "none", 0, {}},     {"SysCallNum", "4294967297", 1, {}},
        {"Args", "0x1,0x2", -1, {1, 2}}, {"Args", " 010 ; x ", -1, {8, 0}},
    };
    for (const Case& c : cases) {
        QLSystemCallTenure tolerant;
        Read(WithText<QLSystemCallTenure>(c.element, c.text), tolerant);
        EXPECT_EQ(tolerant.number(), c.number) << c.text;
        EXPECT_EQ(tolerant.arguments(), c.arguments) << c.text;
    }
}

TEST(ThreadTenure, TextForm) {
    const QLContext& context = QLContext::uniqueContext(ThreadId(ProcessId(1200), 1234), 3, QLContext::USER);
    QLThreadTenure tenure(context, 100, 350, QLAbstractThreadTenure::SLEEP, 20);
    EXPECT_EQ(Text(tenure), "Thread Tenure - cpu:3 tid:1234 duration:250ticks endReason:Sleep");
    // The end now lies one tick before the start. The duration is an unsigned difference, 99 -
    // 100, which wraps to 2^64 - 1 and is printed as such.
    tenure.setEndTick(99);
    EXPECT_EQ(Text(tenure), "Thread Tenure - cpu:3 tid:1234 duration:18446744073709551615ticks endReason:Sleep");
    // Indexed by the numeric reason. The last entry stands for 5, a value past the known reasons,
    // which prints like 0.
    const char* names[] = {"Unknown", "Preempted", "Yield", "Sleep", "Exit", "Unknown"};
    for (int reason = 0; reason <= 5; ++reason) {
        tenure.setEndReason(static_cast<QLAbstractThreadTenure::EndReason>(reason));
        EXPECT_EQ(Text(boost::shared_ptr<QLAbstractThreadTenure>(
                      new QLThreadTenure(context, 0, 1, static_cast<QLAbstractThreadTenure::EndReason>(reason), 0))),
                  std::string("Thread Tenure - cpu:3 tid:1234 duration:1ticks endReason:") + names[reason]);
    }
    EXPECT_EQ(Text(boost::shared_ptr<QLAbstractThreadTenure>()), "");
}

TEST(ThreadTenure, ArchiveForm) {
    const std::string bare = Write(QLThreadTenure());
    EXPECT_EQ(Element(bare, "EndReason"), "X");
    EXPECT_EQ(Element(bare, "Priority"), "-1");
    struct Case {
        int reason;
        const char* letter;
        int readBack;
    };
    // Reasons 1 to 4 each have a letter of their own. Values outside that range, 5 and -1 as well
    // as 0, are all written as "X" and so come back as 0, not as the value that was set.
    const Case cases[] = {{1, "P", 1}, {2, "Y", 2}, {3, "S", 3}, {4, "E", 4}, {0, "X", 0}, {5, "X", 0}, {-1, "X", 0}};
    for (const Case& c : cases) {
        QLThreadTenure tenure(QLContext::invalidContext(), 1, 2,
                              static_cast<QLAbstractThreadTenure::EndReason>(c.reason), -20);
        const std::string document = Write(tenure);
        EXPECT_EQ(Element(document, "EndReason"), c.letter) << c.reason;
        QLThreadTenure back;
        Read(document, back);
        EXPECT_EQ(back.endReason(), c.readBack) << c.reason;
        EXPECT_EQ(back.priority(), -20);
    }
    // Inside this test the struct hides the Text() helper used by the text-form tests.
    struct Text {
        const char* text;
        int reason;
    };
    // Only the first letter counts, and its case matters: "Preempted" reads like "P", while "p"
    // and an empty text give 0.
    for (const Text& t : {Text{"p", 0}, Text{"Preempted", 1}, Text{"", 0}}) {
        QLThreadTenure back;
        Read(WithText<QLThreadTenure>("EndReason", t.text), back);
        EXPECT_EQ(back.endReason(), t.reason) << t.text;
    }
}

TEST(SampleTenureStores, WriteAndReadConsecutiveElements) {
    const QLContext& context = QLContext::uniqueContext(ThreadId(ProcessId(10), 11), 0, QLContext::USER);
    QLSystemCallTenureArchiver calls;
    calls.archive(context, 1, 1, 3, std::vector<uint64_t>{0x10, 0x20});
    calls.archive(context, 2, 2, 4, std::vector<uint64_t>{});
    QLThreadTenureArchiver tenures;
    tenures.archive(context, 1, 4, QLAbstractThreadTenure::EXIT, 5);
    const std::string document = qltest::WriteDocument([&](QLArchiver& archiver) {
        archiver.beginElementWithName("Calls");
        calls.encodeWithArchiver(&archiver);
        archiver.endElementWithName("Calls");
        archiver.beginElementWithName("Tenures");
        tenures.encodeWithArchiver(&archiver);
        archiver.endElementWithName("Tenures");
    });
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Calls/SysCall)"), "2");
    EXPECT_EQ(qltest::XPathString(document, "string(/Root/Calls/SysCall[1]/Args)"), "");
    EXPECT_EQ(qltest::XPathString(document, "string(/Root/Calls/SysCall[1]/Result)"), "0x0");
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Tenures/Tenure)"), "1");

    QLSystemCallTenureArchiver callsBack;
    // Starts with a sample that is not in the document, so the size of 2 checked below shows that
    // decoding drops old content first.
    callsBack.archive(context, 9, 9, 9, std::vector<uint64_t>{});
    QLThreadTenureArchiver tenuresBack;
    qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) {
        unarchiver.enterElementWithName("Calls");
        callsBack.decodeWithUnarchiver(&unarchiver);
        unarchiver.exitElementWithName("Calls");
        unarchiver.enterElementWithName("Tenures");
        tenuresBack.decodeWithUnarchiver(&unarchiver);
        unarchiver.exitElementWithName("Tenures");
    });
    ASSERT_EQ(callsBack.size(), 2u);
    EXPECT_EQ(callsBack.samples()[0]->number(), 3);
    std::vector<uint64_t> frames;
    callsBack.samples()[0]->getFrames(frames);
    EXPECT_EQ(frames, (std::vector<uint64_t>{0x10, 0x20}));
    ASSERT_EQ(tenuresBack.size(), 1u);
    EXPECT_EQ(tenuresBack.samples()[0]->endReason(), QLAbstractThreadTenure::EXIT);

    // Where no element of the store's kind follows, the store ends empty.
    qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) {
        // The elements are entered the wrong way round for the stores. Both still hold samples
        // from the first reading, so their zero sizes show that they were cleared, and leaving
        // each element must work although its children were not decoded.
        unarchiver.enterElementWithName("Calls");
        tenuresBack.decodeWithUnarchiver(&unarchiver);
        unarchiver.exitElementWithName("Calls");
        unarchiver.enterElementWithName("Tenures");
        callsBack.decodeWithUnarchiver(&unarchiver);
        unarchiver.exitElementWithName("Tenures");
    });
    EXPECT_EQ(callsBack.size(), 0u);
    EXPECT_EQ(tenuresBack.size(), 0u);
}
