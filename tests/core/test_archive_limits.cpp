// Limits of the XML archive found by fuzzing: start tags with very many
// attributes, encodings the reader cannot follow, libxml2's own messages,
// names and attributes the writer must refuse, and doubles too long for a
// small text buffer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <regex>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLCore/QLPropertyMap.h"

using namespace Quellora;
using namespace qltest;

namespace {

const std::string Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string Repeated(const std::string& text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += text;
    return out;
}

// Attributes(2) gives ` a0="v0" a1="v1"`. The numbered names differ, so a document is not
// malformed through a repeated attribute, and the leading blank lets the text follow an element
// name directly. Since only double quotes occur, the whole text also fits inside a single-quoted
// value.
std::string Attributes(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
    return text;
}

// A Root whose element E carries the attributes.
std::string DocumentWithAttributes(size_t count) {
    return Declaration + "<Root><E" + Attributes(count) + "/><B>b</B></Root>";
}

// Reads Root, its element E and the text of B; the exception's message, or
// empty when the document reads.
std::string ReadEB(const std::string& document, std::string* attribute = nullptr, std::string* b = nullptr) {
    // Attribute "a" is looked up only when the caller passes a place for it, because documents
    // built from Attributes alone carry a0, a1 and so on but no "a". The text of B is handed over
    // after its decoding succeeded, so a refused document leaves the caller's string as it was.
    return ThrownMessage([&] {
        ReadDocument(document, [&](QLUnarchiver& u) {
            u.enterElementWithName("E");
            if (attribute) u.getStringAttribute("a", *attribute);
            u.exitElementWithName("E");
            std::string text;
            u.decodeStringForKey("B", text);
            if (b) *b = text;
        });
    });
}

// Widens each character with one zero byte, which is right for ASCII input only: "<" becomes 3C 00
// in little-endian and 00 3C in big-endian order. The byte-order mark is optional, so that a text
// can also be built from several pieces with a mark on the first one only.
std::string Utf16(const std::string& ascii, bool bigEndian, bool bom) {
    std::string out;
    if (bom) out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        if (bigEndian) out += '\0';
        out += c;
        if (!bigEndian) out += '\0';
    }
    return out;
}

// What the body writes to file descriptor 2.
std::string StandardErrorOf(const std::function<void()>& body) {
    char name[] = "/tmp/ql_stderr_XXXXXX";
    const int file = mkstemp(name);
    if (file < 0) throw std::runtime_error("mkstemp failed");
    // With its name removed at once, the file lives only as long as its descriptor, and nothing
    // stays in /tmp however the function ends.
    unlink(name);
    // Text buffered before the switch must reach the real standard error; otherwise it would land
    // in the file and count as output of the body.
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(file, 2);
    try {
        body();
    } catch (...) {
        // Descriptor 2 is put back before the exception travels on, or what later tests write
        // there would vanish into the unlinked file.
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        close(file);
        throw;
    }
    // Flushing has to come before the descriptor is restored, so that text of the body still in
    // the buffer goes to the file and not to the terminal.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Descriptors made by dup2 share one file offset, which stands behind the last byte written.
    // Without going back to the start, the read loop would find nothing and report silence.
    lseek(file, 0, SEEK_SET);
    while ((n = read(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(file);
    return text;
}

}  // namespace

TEST(QLArchiveLimits, StartTagWithTooManyAttributesIsRefused) {
    // Carries no declaration, so the UTF-8 and the two UTF-16 cases can each put their own in
    // front of the same markup.
    const std::string many = "<Root><E" + Attributes(80000) + "/><B>b</B></Root>";
    const struct {
        const char* name;
        std::string document;
    } refused[] = {
        {"80000 attributes", Declaration + many},
        {"65 attributes", DocumentWithAttributes(65)},
        {"80000 attributes in UTF-16LE", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + many, false, true)},
        {"80000 attributes in UTF-16BE", Utf16("<?xml version=\"1.0\"?>" + many, true, false)},
        {"80000 quotes without names", Declaration + "<Root><E" + Repeated(" ''", 80000) + "/><B>b</B></Root>"},
    };
    for (const auto& c : refused) {
        const std::string message = ReadEB(c.document);
        // The limit's own message is required, not just any failure. This matters for the quotes
        // without names, which are malformed XML: a plain syntax error would not do, the count has
        // to be what stops them.
        EXPECT_NE(message.find("more than 64 attributes in one start tag"), std::string::npos)
            << c.name << ": " << message;
    }
    std::string b;
    // The other side of the boundary: 65 attributes are refused above, 64 must read, and B after
    // the crowded tag must still arrive.
    EXPECT_EQ(ReadEB(DocumentWithAttributes(64), nullptr, &b), "");
    EXPECT_EQ(b, "b");
}

// Quotes outside start tags, and inside attribute values of the other kind,
// are no attributes.
TEST(QLArchiveLimits, MarkupOutsideStartTagsIsNotCounted) {
    // As a real start tag these 100 attributes would be refused, so a case passes only if the
    // surrounding construct is recognised. The endings are near misses on purpose: "- ->" does not
    // close the comment, and the CDATA case splits "]]>" over two sections. The text case leaves
    // an odd apostrophe open, and one value contains a ">" that must not end its tag.
    const std::string quoted = "<Q" + Attributes(100) + ">";
    const struct {
        const char* name;
        std::string body;
        std::string attribute;
    } cases[] = {
        {"comment", "<!-- " + quoted + " - ->--><E a='x'/>", "x"},
        {"CDATA section", "<E a='x'/><![CDATA[" + quoted + "]]]]><![CDATA[>]]>", "x"},
        {"processing instruction", "<?pi " + quoted + " ?><E a='x'/>", "x"},
        {"text", "<E a='x'/>" + std::string(200, '"') + "'", "x"},
        {"value with the other quote", "<E a='" + Attributes(100) + " >'/>", Attributes(100) + " >"},
        {"value with character references", "<E a=\"" + Repeated(" b=&quot;1&quot;", 100) + "\"/>",
         Repeated(" b=\"1\"", 100)},
    };
    for (const auto& c : cases) {
        std::string attribute, b;
        EXPECT_EQ(ReadEB(Declaration + "<Root>" + c.body + "<B>b</B></Root>", &attribute, &b), "") << c.name;
        EXPECT_EQ(attribute, c.attribute) << c.name;
        // Reading B shows that the markup after the construct is followed normally again.
        EXPECT_EQ(b, "b") << c.name;
    }
}

// The input is screened many bytes at a time: where the markup falls among
// those bytes changes nothing counted.
TEST(QLArchiveLimits, AttributesAreCountedWhereverTheMarkupFalls) {
    // Holds one of several constructs, among them a bare ">" in text, a comment with 100 quoted
    // attributes and a processing instruction with quotes. None of them may add to the count of
    // the E tag that follows.
    const std::string before = "<A>t</A>\n  <B/>x > y<!-- <Q" + Attributes(100) + "> --><C></C><?pi '' ?>\n<D>" +
                               Repeated("<F>1</F>", 6) + "</D>";
    const std::string gap(40, ' ');
    const struct {
        const char* name;
        // The tag's own a='x' counts as well: 63 + 1 = 64 is read, 64 + 1 = 65 is refused. In the
        // last row 10 + 54 + 1 = 65 attributes surround a stray "<", which must not start the
        // count afresh; the 40 blanks on both sides move the two groups apart.
        std::string tag;
        bool refused;
    } tags[] = {
        {"64 attributes", "<E" + Attributes(63) + " a='x'/>", false},
        {"65 attributes", "<E" + Attributes(64) + " a='x'/>", true},
        {"65 attributes around a '<'", "<E" + Attributes(10) + gap + "<" + gap + Attributes(54) + " a='x'/>", true},
    };
    // Each step moves the earlier markup by one byte and the E tag by two, because the blanks are
    // inserted both before and after that markup.
    for (size_t shift = 0; shift < 72; ++shift) {
        std::string lineEnds(shift, ' ');
        for (size_t i = 0; i < shift; i += 3) lineEnds[i] = '\n';
        const std::string start = Declaration + "<Root>" + std::string(shift, ' ') + before + lineEnds;
        const std::string line = "line " + std::to_string(1 + std::count(start.begin(), start.end(), '\n')) + ": ";
        for (const auto& c : tags) {
            std::string a, attribute, b;
            const std::string message = ThrownMessage([&] {
                ReadDocument(start + c.tag + "<B>b</B></Root>", [&](QLUnarchiver& u) {
                    u.decodeStringForKey("A", a);
                    // Elements are taken in document order. This is the empty B of the earlier
                    // markup; the B with text comes after E and is decoded last.
                    u.skipElementWithName("B");
                    u.skipElementWithName("C");
                    u.skipElementWithName("D");
                    u.enterElementWithName("E");
                    u.getStringAttribute("a", attribute);
                    u.exitElementWithName("E");
                    u.decodeStringForKey("B", b);
                });
            });
            if (c.refused) {
                EXPECT_EQ(message, line + "more than 64 attributes in one start tag") << c.name << ", shift " << shift;
            } else {
                EXPECT_EQ(message, "") << c.name << ", shift " << shift;
                EXPECT_EQ(a, "t") << c.name << ", shift " << shift;
                EXPECT_EQ(attribute, "x") << c.name << ", shift " << shift;
                EXPECT_EQ(b, "b") << c.name << ", shift " << shift;
            }
        }
    }
}

TEST(QLArchiveLimits, OnlyEncodingsWhoseMarkupCanBeFollowedAreRead) {
    // The byte E9 is an accented e in ISO-8859-1 and ISO-8859-15 but incomplete as UTF-8. The
    // expected text C3 A9 therefore proves that the declared encoding was applied and the result
    // handed out as UTF-8.
    const std::string body = "<Root><E a='x'/><B>caf\xe9</B></Root>";
    const struct {
        const char* name;
        // The UCS-4 row gives its length of 16 explicitly, since it starts with a zero byte and
        // would otherwise be an empty string.
        std::string document;
        const char* b;  // nullptr: refused
    } cases[] = {
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body, "caf\xc3\xa9"},
        {"iso-8859-15 in lower case", "<?xml version='1.0' encoding='iso-8859-15'?>" + body, "caf\xc3\xa9"},
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root><E a='x'/><B>caf\xc3\xa9</B></Root>",
         "caf\xc3\xa9"},
        {"no declaration", "<Root><E a='x'/><B>b</B></Root>", "b"},
        {"UTF-16LE with a byte-order mark",
         Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><Root><E a='x'/><B>b</B></Root>", false, true), "b"},
        {"UTF-16BE without one", Utf16("<?xml version=\"1.0\"?><Root><E a='x'/><B>b</B></Root>", true, false), "b"},
        {"Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + body, nullptr},
        {"UTF-7, where markup can hide", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADw-Root/+AD4-", nullptr},
        {"ISO-2022-JP", "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>" + body, nullptr},
        {"a second encoding", "<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"UTF-7\"?>" + body, nullptr},
        {"declaration left open", "<?xml version=\"1.0\" encoding=\"UTF-7\" +ADw-Root/+AD4-", nullptr},
        {"UTF-16 named in single bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, nullptr},
        {"UTF-16BE named in UTF-16LE",
         Utf16("<?xml version=\"1.0\" encoding=\"UTF-16BE\"?><Root><E a='x'/><B>b</B></Root>", false, true), nullptr},
        {"UCS-4", std::string("\0\0\0<\0\0\0R\0\0\0/\0\0\0>", 16), nullptr},
        {"EBCDIC", "\x4C\x6F\xA7\x94\x93\x40", nullptr},
    };
    for (const auto& c : cases) {
        std::string b;
        const std::string message = ReadEB(c.document, nullptr, &b);
        if (c.b) {
            EXPECT_EQ(message, "") << c.name;
            EXPECT_EQ(b, c.b) << c.name;
        } else {
            // Refusals only need some message here, as the reason differs between a contradictory
            // declaration, an unfinished one and an unsupported name.
            EXPECT_NE(message, "") << c.name;
        }
    }
    // Index 6 is the Shift_JIS row, so a row inserted above it means adjusting this number.
    EXPECT_EQ(ReadEB(cases[6].document), "XML encoding 'Shift_JIS' is not supported");
}

// libxml2 reports broken bytes in another encoding through its global error
// handlers, which print to standard error unless the reader takes them.
TEST(QLArchiveLimits, BrokenBytesInAnotherEncodingPrintNothing) {
    // The surrogate case is joined from three pieces: D800 in little-endian order is followed by
    // "x" instead of a low surrogate. Only the first piece has a byte-order mark, because the last
    // one continues the same document.
    const struct {
        const char* name;
        std::string document;
    } cases[] = {
        {"UTF-16 lone surrogate", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><Root><E/><B>", false, true) +
                                      std::string("\x00\xD8", 2) + Utf16("x</B></Root>", false, false)},
        {"byte ISO-8859-3 leaves undefined",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-3\"?><Root><E/><B>\xa5</B></Root>"},
        {"Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><Root><E/><B>\x81\xff\x82</B></Root>"},
    };
    for (const auto& c : cases) {
        std::string message;
        const std::string printed = StandardErrorOf([&] { message = ReadEB(c.document); });
        // The failure must still reach the caller as a message; silence on standard error alone
        // would also be met by a reader that ignores the broken bytes.
        EXPECT_NE(message, "") << c.name;
        EXPECT_EQ(printed, "") << c.name;
    }
}

TEST(QLArchiveLimits, WriterRefusesWhatTheReaderRefusesOrLoses) {
    // Setter calls take the value first and the name second, so "1" and "2" below are two values
    // for the same attribute n.
    const std::vector<std::pair<const char*, std::function<void(QLArchiver&)>>> cases = {
        {"key with invalid UTF-8", [](QLArchiver& a) { a.encodeStringForKey("x", "N\xbd"); }},
        {"element with invalid UTF-8", [](QLArchiver& a) { a.beginElementWithName("N\xbd"); }},
        {"attribute name with invalid UTF-8",
         [](QLArchiver& a) {
             a.beginElementWithName("E");
             a.setStringAttribute("x", "N\xbd");
         }},
        {"attribute set twice",
         [](QLArchiver& a) {
             a.beginElementWithName("E");
             a.setStringAttribute("1", "n");
             a.setStringAttribute("2", "n");
         }},
        {"attribute set twice, escaped once",
         [](QLArchiver& a) {
             a.beginElementWithName("E");
             a.setStringAttribute("1", "n");
             // A control character as the second value checks that a repeated name is noticed even
             // when the two values are written in different forms.
             a.setStringAttribute("\x01", "n");
         }},
        {"prefixed namespace declaration",
         [](QLArchiver& a) {
             a.beginElementWithName("E");
             a.setStringAttribute("urn:x", "xmlns:p");
         }},
        {"default namespace declaration",
         [](QLArchiver& a) {
             a.beginElementWithName("E");
             a.setStringAttribute("urn:x", "xmlns");
         }},
        {"65 attributes",
         [](QLArchiver& a) {
             a.beginElementWithName("E");
             for (int i = 0; i < 65; ++i) a.setStringAttribute("v", "a" + std::to_string(i));
         }},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        auto archiver = QLArchiver::createArchiver(out);
        // Every case gets a fresh archiver, so one refusal cannot influence the next. Root is
        // opened outside the guarded call, and no element is closed afterwards: the refusal has to
        // come from the case's own calls, not from finishing the document.
        archiver->beginElementWithName("Root");
        EXPECT_NE(ThrownMessage([&] { c.second(*archiver); }), "") << c.first;
    }
    // The same names on different elements, and as many attributes as the
    // reader takes, read back.
    const std::string document = WriteDocument([](QLArchiver& a) {
        for (const char* element : {"E", "F"}) {
            a.beginElementWithName(element);
            // Both elements use the names a0 to a63, so the record of used names and the count
            // have to start anew with each element; carried over, F would be refused at its first
            // attribute.
            for (int i = 0; i < 64; ++i) a.setStringAttribute(std::to_string(i), "a" + std::to_string(i));
            a.endElementWithName(element);
        }
    });
    ReadDocument(document, [](QLUnarchiver& u) {
        for (const char* element : {"E", "F"}) {
            u.enterElementWithName(element);
            std::string value;
            u.getStringAttribute("a63", value);
            EXPECT_EQ(value, "63") << element;
            u.exitElementWithName(element);
        }
    });
}

// Every double is written in full as "%.10f": the largest ones used to be cut
// at 255 characters and read back as another number (1e300 as 1e254).
TEST(QLArchiveLimits, DoublesOfEveryMagnitudeRoundTrip) {
    // A number with 255 digits before the point shows the old cut: 1e300 has 301 digits, and its
    // first 255 read as 1e254. 1e243 just fits, with 244 digits, the point and ten decimals making
    // 255 characters. At the small end, values below the tenth decimal become zero but keep their
    // sign, and 0.12345678906 is rounded up to 0.1234567891.
    const struct {
        const char* name;
        double value;
        const char* text;  // nullptr: any plain "%.10f" text
        double read;       // what reads back
    } cases[] = {
        {"1e243", 1e243, nullptr, 1e243},
        {"1e254", 1e254, nullptr, 1e254},
        {"1e255", 1e255, nullptr, 1e255},
        {"1e300", 1e300, nullptr, 1e300},
        {"largest", DBL_MAX, nullptr, DBL_MAX},
        {"most negative", -DBL_MAX, nullptr, -DBL_MAX},
        {"float's largest", FLT_MAX, nullptr, FLT_MAX},
        {"smallest normal", DBL_MIN, "0.0000000000", 0.0},
        {"denormal", 4.9406564584124654e-324, "0.0000000000", 0.0},
        {"negative denormal", -4.9406564584124654e-324, "-0.0000000000", -0.0},
        {"ten decimals", 0.12345678906, "0.1234567891", 0.1234567891},
        {"infinity", HUGE_VAL, "inf", HUGE_VAL},
        {"negative infinity", -HUGE_VAL, "-inf", -HUGE_VAL},
    };
    // Ten decimals exactly and no exponent; since regex_match covers the whole text, a number cut
    // short anywhere fails.
    const std::regex plain("-?[0-9]+\\.[0-9]{10}");
    const std::string document = WriteDocument([&](QLArchiver& a) {
        // The values share the key D, so they are told apart by position alone, and both reading
        // passes must walk the table in this order.
        for (const auto& c : cases) a.encodeFloatForKey(c.value, "D");
        a.encodeFloatForKey(std::nan(""), "NaN");
    });
    ReadDocument(document, [&](QLUnarchiver& u) {
        for (const auto& c : cases) {
            // Starts at 1, which no row expects, so a decode that leaves the variable alone is
            // noticed.
            double value = 1;
            u.decodeFloatForKey("D", value);
            EXPECT_EQ(value, c.read) << c.name;
            // Needed besides the comparison because -0.0 equals 0.0.
            EXPECT_EQ(std::signbit(value), std::signbit(c.read)) << c.name;
        }
        double nan = 0;
        // NaN is unequal even to itself, so it cannot be a row of the table and gets its own key
        // and check.
        u.decodeFloatForKey("NaN", nan);
        EXPECT_TRUE(std::isnan(nan));
    });
    ReadDocument(document, [&](QLUnarchiver& u) {
        for (const auto& c : cases) {
            std::string text;
            u.decodeStringForKey("D", text);
            if (c.text)
                EXPECT_EQ(text, c.text) << c.name;
            else
                EXPECT_TRUE(std::regex_match(text, plain)) << c.name << ": " << text;
        }
    });
}

// The property map keeps floating values in the same text form.
TEST(QLArchiveLimits, PropertyMapKeepsLargeDoublesWhole) {
    QLPropertyMap map;
    for (double value : {1e300, -DBL_MAX}) {
        const std::string key = std::to_string(value);
        map.setFloatForKey(value, key);
        // Exact equality after parsing: a text cut short would give a number many magnitudes
        // smaller.
        EXPECT_EQ(std::strtod(map.stringForKey(key).c_str(), nullptr), value) << key;
    }
}
