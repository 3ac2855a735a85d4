// Call stacks of their own addresses: frame order and navigation, replacing
// frames, equality, the stack description with its depth labels, and the
// "Frames" text with its tolerant reading.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "ProfileTestSupport.h"
#include "QLProfile/QLCallStack.h"
#include "QLProfile/QLSymbolSource.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

// A source that knows nothing.
class EmptySource : public QLSymbolSource {
public:
    // Both look-ups hand back an empty pointer and set the range to (0, 0). The equality test only
    // needs this object's address, to give one stack a symbol source that another lacks.
    boost::shared_ptr<QLSection> sectionForCallFrame(const QLAbstractCallFrame&,
                                                     QLRange<unsigned long>& range) const override {
        range.setValue(0, 0);
        return boost::shared_ptr<QLSection>();
    }
    boost::shared_ptr<QLSymbol> symbolForCallFrame(const QLAbstractCallFrame&,
                                                   QLRange<unsigned long>& range) const override {
        range.setValue(0, 0);
        return boost::shared_ptr<QLSymbol>();
    }
};

std::string Description(const QLAbstractCallStack& stack) {
    std::ostringstream os;
    os << stack;
    return os.str();
}

// The stack encodes its fields straight into the element that is open, so the helper opens "Stack"
// around it. The tests then find the text at /Root/Stack/Frames.
std::string FramesDocument(const QLCallStack& stack) {
    return qltest::WriteDocument([&](QLArchiver& archiver) {
        archiver.beginElementWithName("Stack");
        stack.encodeWithArchiver(&archiver);
        archiver.endElementWithName("Stack");
    });
}

// Writes the text by hand instead of encoding a stack, so the decoder can be given forms the
// encoder does not produce, such as "16;0x20". The result comes from a new stack because decoding
// appends to the frames already there.
std::vector<uint64_t> ReadFrames(const std::string& text) {
    const std::string document = qltest::WriteDocument([&](QLArchiver& archiver) {
        archiver.beginElementWithName("Stack");
        archiver.encodeStringForKey(text, "Frames");
        archiver.endElementWithName("Stack");
    });
    QLCallStack stack;
    // The enter and exit calls must mirror the begin and end calls of the writer, or the decoder
    // would look for "Frames" in the wrong element.
    qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) {
        unarchiver.enterElementWithName("Stack");
        stack.decodeWithUnarchiver(&unarchiver);
        unarchiver.exitElementWithName("Stack");
    });
    return stack.addresses();
}

}  // namespace

TEST(CallStack, EmptyStackHasNoFramesNoTextAndReadsBackEmpty) {
    QLCallStack stack;
    EXPECT_EQ(stack.size(), 0);
    // Both vectors start with one entry, so the checks below fail if getFrames appends to its
    // output or leaves it alone instead of replacing its content.
    std::vector<const QLAbstractCallFrame*> frames{nullptr};
    std::vector<uint64_t> addresses{1};
    stack.getFrames(frames);
    stack.getFrames(addresses);
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(addresses.empty());
    EXPECT_EQ(Description(stack), "");
    if (!qltest::missingXmllint().empty()) GTEST_SKIP() << qltest::missingXmllint();
    const std::string document = FramesDocument(stack);
    EXPECT_TRUE(qltest::WellFormed(document));
    // The count shows that an empty stack still writes its "Frames" element. The string check
    // after it could not tell, since XPath gives "" for a missing element too.
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Stack/Frames)"), "1");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Stack/Frames"), "");
    EXPECT_TRUE(ReadFrames("").empty());
}

TEST(CallStack, FramesAreInnermostFirstAndNavigateByIndex) {
    QLCallStack stack;
    // Index 0 is the innermost frame. A caller is therefore one index up and a callee one index
    // down, with null past either end.
    stack.setFrames(std::vector<uint64_t>{0xa, 0xb, 0xc});
    ASSERT_EQ(stack.size(), 3);
    const QLAbstractCallFrame* leaf = stack.frameAtIndex(0);
    const QLAbstractCallFrame* outer = stack.frameAtIndex(2);
    EXPECT_TRUE(stack.isLeaf(*leaf));
    EXPECT_FALSE(stack.isLeaf(*outer));
    EXPECT_EQ(stack.callee(*leaf), nullptr);
    EXPECT_EQ(stack.caller(*leaf), stack.frameAtIndex(1));
    EXPECT_EQ(stack.callee(*outer), stack.frameAtIndex(1));
    EXPECT_EQ(stack.caller(*outer), nullptr);
    std::vector<const QLAbstractCallFrame*> frames;
    stack.getFrames(frames);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], leaf);
    EXPECT_EQ(frames[2]->address(), 0xcu);
    // Frames handed out stay put while more are appended.
    stack.addFrame(0xd);
    EXPECT_EQ(stack.frameAtIndex(0), leaf);
    EXPECT_EQ(stack.frameAtIndex(3)->address(), 0xdu);
    // Frame 0xc was the outermost and had no caller until 0xd was appended at index 3, so
    // navigation has to follow the present size of the stack.
    EXPECT_EQ(stack.caller(*outer), stack.frameAtIndex(3));

    QLCallStack one;
    const uint64_t address = 0x1234;
    one.setFrames(&address, 1);
    EXPECT_TRUE(one.isLeaf(*one.frameAtIndex(0)));
    EXPECT_EQ(one.caller(*one.frameAtIndex(0)), nullptr);
    EXPECT_EQ(one.callee(*one.frameAtIndex(0)), nullptr);
}

TEST(CallStack, SetFramesReplacesEveryFrame) {
    QLCallStack stack;
    // Five frames go first and three after, so 4 and 5 would show up in addresses() if setting
    // overwrote only the leading entries.
    stack.setFrames(std::vector<uint64_t>{1, 2, 3, 4, 5});
    const uint64_t three[] = {7, 8, 9};
    stack.setFrames(three, 3);
    EXPECT_EQ(stack.addresses(), (std::vector<uint64_t>{7, 8, 9}));
    EXPECT_EQ(stack.frameAtIndex(2)->address(), 9u);
    // A count of zero clears the stack even though the pointer is valid. A negative count likewise
    // leaves it with no frames.
    stack.setFrames(three, 0);
    EXPECT_EQ(stack.size(), 0);
    stack.setFrames(three, -2);
    EXPECT_EQ(stack.size(), 0);

    boost::shared_ptr<QLCallStack> other(new QLCallStack());
    other->setFrames(std::vector<uint64_t>{0x40, 0x50});
    stack.setFrames(boost::shared_ptr<QLAbstractCallStack>(other));
    EXPECT_EQ(stack.addresses(), (std::vector<uint64_t>{0x40, 0x50}));
    // Here the input comes from the stack itself. If addresses() hands out the stack's own vector,
    // clearing the frames before copying the input would lose both.
    stack.setFrames(stack.addresses());
    EXPECT_EQ(stack.addresses(), (std::vector<uint64_t>{0x40, 0x50}));
}

TEST(CallStack, EqualityComparesAddressesOnly) {
    const EmptySource source;
    QLCallStack a, b, c;
    a.setFrames(std::vector<uint64_t>{1, 2});
    b.setFrames(std::vector<uint64_t>{1, 2});
    // Only b gets a source, and it must still equal a, which has none.
    b.setSymbolSource(&source);
    EXPECT_EQ(b.symbolSource(), &source);
    // First c has a and b's frames plus one more, so a comparison that stops at the shorter stack
    // would call them equal. Later it has the same length and differs in the last address.
    c.setFrames(std::vector<uint64_t>{1, 2, 3});
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a != c);
    c.setFrames(std::vector<uint64_t>{1, 3});
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(*a.frameAtIndex(0) == *b.frameAtIndex(0));
    EXPECT_TRUE(*a.frameAtIndex(0) != *a.frameAtIndex(1));
}

TEST(CallStack, DescriptionIndentsAndLabelsFramesByDepth) {
    // Without a symbol source each frame is its address and a blank.
    QLCallStack one;
    one.setFrames(std::vector<uint64_t>{0xa});
    EXPECT_EQ(Description(one), "[0] 0xa \n");

    QLCallStack three;
    three.setFrames(std::vector<uint64_t>{0xa, 0xb, 0xc});
    // Frames are written innermost first, with two more blanks for each step outwards. The label
    // of index i is size - 1 - i, so with three frames 0xa at index 0 gets [2] and the outermost
    // frame gets [0].
    EXPECT_EQ(Description(three), "[2] 0xa \n  [1] 0xb \n    [0] 0xc \n");

    // Eleven frames: labels 10 to 0, in two columns.
    QLCallStack eleven;
    std::vector<uint64_t> addresses;
    // The highest label, 10, has two digits, so the labels below it are padded to that width, as
    // in "[ 9]". The last of the eleven frames is indented by 2 * 10 = 20 blanks.
    for (uint64_t a = 0; a < 11; ++a) addresses.push_back(0x100 + a);
    eleven.setFrames(addresses);
    std::istringstream lines(Description(eleven));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 11u);
    EXPECT_EQ(got[0], "[10] 0x100 ");
    EXPECT_EQ(got[1], "  [ 9] 0x101 ");
    EXPECT_EQ(got[10], std::string(20, ' ') + "[ 0] 0x10a ");

    // The stream's own state does not leak into the labels, and is kept.
    std::ostringstream os;
    os << std::hex << std::left;
    os << three;
    EXPECT_EQ(os.str(), "[2] 0xa \n  [1] 0xb \n    [0] 0xc \n");
    // The caller goes on using the stream, so flags changed while writing the stack have to be put
    // back afterwards.
    EXPECT_TRUE(os.flags() & std::ios_base::hex);

    // A shared pointer writes the same, an empty one nothing.
    boost::shared_ptr<QLCallStack> one2(new QLCallStack());
    one2->setFrames(std::vector<uint64_t>{0xa});
    EXPECT_EQ(Text(boost::shared_ptr<QLAbstractCallStack>(one2)), "[0] 0xa \n");
    EXPECT_EQ(Text(boost::shared_ptr<QLAbstractCallStack>()), "");
}

TEST(CallStack, FramesTextIsHexadecimalWithOneBlankBetween) {
    if (!qltest::missingXmllint().empty()) GTEST_SKIP() << qltest::missingXmllint();
    QLCallStack stack;
    // Zero is written without the 0x prefix, and the largest value needs all 64 bits, which a
    // signed conversion could not hold.
    stack.setFrames(std::vector<uint64_t>{0x1000, 0, 0x7f00, UINT64_MAX});
    const std::string document = FramesDocument(stack);
    EXPECT_TRUE(qltest::WellFormed(document));
    EXPECT_EQ(qltest::XPathString(document, "/Root/Stack/Frames"), "0x1000 0 0x7f00 0xffffffffffffffff");
    QLCallStack back;
    EXPECT_EQ(ReadFrames("0x1000 0 0x7f00 0xffffffffffffffff"), stack.addresses());
}

TEST(CallStack, FramesTextSplitsAtWhiteSpaceAndPunctuation) {
    // Numbers follow the C prefixes: "16" is decimal and "020" octal, both 0x10. A minus sign is a
    // separator like other punctuation, so "-5" gives 5. A word that is no number still counts as
    // a frame of address 0, as "zz" and a bare "0x" show, while text made of separators alone
    // gives no frames.
    const struct {
        const char* text;
        std::vector<uint64_t> frames;
    } cases[] = {
        {"0x10 0x20", {0x10, 0x20}},
        {"0x10,0x20", {0x10, 0x20}},
        {"16;0x20", {0x10, 0x20}},
        {"\t0x10\n\n 0x20  ", {0x10, 0x20}},
        {"020", {0x10}},
        {"-5", {5}},
        {"0x10-0x20", {0x10, 0x20}},
        {"zz 0x10", {0, 0x10}},
        {"0x", {0}},
        {"[0x1, 0x2]", {0x1, 0x2}},
        {",;.", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadFrames(c.text), c.frames) << '"' << c.text << '"';
}

TEST(CallStack, ReadingAppendsToTheFramesAStackHas) {
    // The document is built here and not through ReadFrames, which decodes into a stack of its own
    // that starts empty.
    const std::string document = qltest::WriteDocument([&](QLArchiver& archiver) {
        archiver.beginElementWithName("Stack");
        archiver.encodeStringForKey("0x3 0x4", "Frames");
        archiver.endElementWithName("Stack");
    });
    QLCallStack stack;
    stack.setFrames(std::vector<uint64_t>{1, 2});
    qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) {
        unarchiver.enterElementWithName("Stack");
        stack.decodeWithUnarchiver(&unarchiver);
        unarchiver.exitElementWithName("Stack");
    });
    // Decoding does not clear the stack, so code that reuses one and wants only the frames read
    // must empty it first, for example with a count of zero in setFrames.
    EXPECT_EQ(stack.addresses(), (std::vector<uint64_t>{1, 2, 3, 4}));
}
