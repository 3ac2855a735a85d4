// The XML archiver: scalar text forms, strings XML cannot carry, object
// identity, document shape, checked against xmllint.
#include <climits>
#include <cstdint>
#include <limits>
#include <set>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "Commands.h"
#include "QLCore/QLData.h"
#include "QLCore/QLPropertyMap.h"
#include "Widget.h"

using namespace Quellora;
using namespace qltest;
using boost::posix_time::milliseconds;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

// One row of the scalar table. The write function gets an archiver and a key and makes a single
// encode call; the name only labels a failure.
struct ScalarCase {
    const char* name;
    std::function<void(QLArchiver&, const std::string&)> write;
    // What XPath must read back as the element's string. An empty text also means the element must
    // have no child node at all.
    std::string text;
};

// Gives an object id in the text form the archiver uses for objid and objref: lower-case hex with
// no leading zeros, so 26 becomes "0x1a". The cast makes the argument match %llx, and even a full
// 64-bit value needs only 19 of the 32 bytes.
std::string Hex(uint32_t id) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
    return text;
}

}  // namespace

// All cases go into one document, each under its own key K0, K1 and so on, and the index ties an
// element back to its row. That way one written document serves the whole table.
TEST(QLArchiver, ScalarTextForms) {
    QLTEST_SKIP_IF(missingXmllint());
    const ptime t = time_from_string("2011-03-04 05:06:07");
    // The argument's type chooses the form: signed integers come out in decimal, unsigned ones in
    // hex, so short(-300) gives "-300" and uint8_t(200) gives "0xc8" rather than a character.
    // Floats carry ten decimals. A whole second ends in ".0", any fraction in nine digits. The
    // last row passes the length 5 so that the NUL is really inside the string; the written text
    // stops there, at "ab".
    const std::vector<ScalarCase> cases = {
        {"true", [](QLArchiver& a, const std::string& k) { a.encodeBooleanForKey(true, k); }, "true"},
        {"false", [](QLArchiver& a, const std::string& k) { a.encodeBooleanForKey(false, k); }, "false"},
        {"char", [](QLArchiver& a, const std::string& k) { a.encodeCharacterForKey('x', k); }, "x"},
        {"nul char", [](QLArchiver& a, const std::string& k) { a.encodeCharacterForKey('\0', k); }, ""},
        {"signed -1", [](QLArchiver& a, const std::string& k) { a.encodeIntegerForKey(-1, k); }, "-1"},
        {"int64 min",
         [](QLArchiver& a, const std::string& k) { a.encodeIntegerForKey(std::numeric_limits<int64_t>::min(), k); },
         "-9223372036854775808"},
        {"short", [](QLArchiver& a, const std::string& k) { a.encodeIntegerForKey(short(-300), k); }, "-300"},
        {"unsigned 255", [](QLArchiver& a, const std::string& k) { a.encodeIntegerForKey(255u, k); }, "0xff"},
        {"unsigned 0", [](QLArchiver& a, const std::string& k) { a.encodeIntegerForKey(0u, k); }, "0x0"},
        {"uint8", [](QLArchiver& a, const std::string& k) { a.encodeIntegerForKey(uint8_t(200), k); }, "0xc8"},
        {"uint64 max",
         [](QLArchiver& a, const std::string& k) { a.encodeIntegerForKey(std::numeric_limits<uint64_t>::max(), k); },
         "0xffffffffffffffff"},
        {"double", [](QLArchiver& a, const std::string& k) { a.encodeFloatForKey(0.5, k); }, "0.5000000000"},
        {"float", [](QLArchiver& a, const std::string& k) { a.encodeFloatForKey(-2.25f, k); }, "-2.2500000000"},
        {"whole second", [t](QLArchiver& a, const std::string& k) { a.encodeTimeForKey(t, k); },
         "2011-03-04T05:06:07.0"},
        {"fraction", [t](QLArchiver& a, const std::string& k) { a.encodeTimeForKey(t + milliseconds(250), k); },
         "2011-03-04T05:06:07.250000000"},
        {"nanoseconds",
         [t](QLArchiver& a, const std::string& k) { a.encodeTimeForKey(t + boost::posix_time::nanoseconds(7), k); },
         "2011-03-04T05:06:07.000000007"},
        {"not a time",
         [](QLArchiver& a, const std::string& k) { a.encodeTimeForKey(ptime(boost::posix_time::not_a_date_time), k); },
         "not-a-date-time"},
        {"+infinity",
         [](QLArchiver& a, const std::string& k) { a.encodeTimeForKey(ptime(boost::posix_time::pos_infin), k); },
         "+infinity"},
        {"-infinity",
         [](QLArchiver& a, const std::string& k) { a.encodeTimeForKey(ptime(boost::posix_time::neg_infin), k); },
         "-infinity"},
        {"empty string", [](QLArchiver& a, const std::string& k) { a.encodeStringForKey("", k); }, ""},
        {"string to NUL",
         [](QLArchiver& a, const std::string& k) { a.encodeStringForKey(std::string("ab\0cd", 5), k); }, "ab"},
    };
    const std::string document = WriteDocument([&](QLArchiver& a) {
        // The letter in front of the index is needed because an XML name cannot begin with a
        // digit.
        for (size_t i = 0; i < cases.size(); ++i) cases[i].write(a, "K" + std::to_string(i));
    });
    ASSERT_TRUE(WellFormed(document));
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string path = "/Root/K" + std::to_string(i);
        // The count has to be checked as well as the text: XPath gives an empty string for a
        // missing element, so the rows that expect "" would pass even if nothing had been written.
        EXPECT_EQ(XPathNumber(document, "count(" + path + ")"), "1") << cases[i].name;
        EXPECT_EQ(XPathString(document, path), cases[i].text) << cases[i].name;
        // A value is one text node and an empty value is none, which also shows that no stray
        // child or padding was added.
        EXPECT_EQ(XPathNumber(document, "count(" + path + "/node())"), cases[i].text.empty() ? "0" : "1")
            << cases[i].name;
    }
}

// Each text is written twice, as the content of an S element and as the attribute of an A element,
// because XML has different rules for the two places. The result is then read by xmllint and by
// QLUnarchiver, so a mistake shared by the project's writer and reader would still show.
TEST(QLArchiver, MarkupCharactersRoundTripExactly) {
    QLTEST_SKIP_IF(missingXmllint());
    // The line-end and blank cases matter because an XML parser turns a raw CR or CR LF into LF,
    // and a raw tab or newline inside an attribute into a space. These texts come back unchanged
    // only if such characters are written as character references.
    const std::vector<std::string> texts = {"a & b < c > d \" e ' f",
                                            "line\r\nbreak\rcr only",
                                            "\ttab and  two blanks ",
                                            " ",
                                            "\n",
                                            "Grüße, 東京, \xF0\x9F\x98\x80",
                                            "]]> not a section end",
                                            "&amp; stays literal",
                                            "back\\slash \\x41",
                                            "\x7f delete is allowed"};
    const std::string document = WriteDocument([&](QLArchiver& a) {
        for (size_t i = 0; i < texts.size(); ++i) {
            a.encodeStringForKey(texts[i], "S" + std::to_string(i));
            a.beginElementWithName("A" + std::to_string(i));
            // The value comes first and the name second, while getStringAttribute takes the name
            // first. Both are strings, so swapping them still compiles.
            a.setStringAttribute(texts[i], "value");
            a.endElementWithName("A" + std::to_string(i));
        }
    });
    ASSERT_TRUE(WellFormed(document));
    // Ordinary strings are written as they are, never in the escaped form.
    EXPECT_EQ(XPathNumber(document, "count(//@escaped)"), "0");
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(XPathString(document, "/Root/S" + std::to_string(i)), texts[i]) << i;
        EXPECT_EQ(XPathString(document, "/Root/A" + std::to_string(i) + "/@value"), texts[i]) << i;
    }
    // The elements are read back in the order they were written, S0, A0, S1, A1 and so on.
    ReadDocument(document, [&](QLUnarchiver& u) {
        for (size_t i = 0; i < texts.size(); ++i) {
            std::string text, attribute;
            u.decodeStringForKey("S" + std::to_string(i), text);
            EXPECT_EQ(text, texts[i]) << i;
            u.enterElementWithName("A" + std::to_string(i));
            u.getStringAttribute("value", attribute);
            EXPECT_EQ(attribute, texts[i]) << i;
            u.exitElementWithName("A" + std::to_string(i));
        }
    });
}

// Control characters and invalid UTF-8 (paths, command lines and symbol
// names can hold them) cannot appear in XML 1.0; they travel escaped.
TEST(QLArchiver, StringsXmlCannotCarryRoundTrip) {
    QLTEST_SKIP_IF(missingXmllint());
    // The bad UTF-8 comes in several kinds: a lone byte, a cut sequence, an encoded surrogate and
    // an overlong form. The non-character is valid UTF-8 but outside XML's character range. The
    // row with a control byte followed by a literal \x01 shows that the escape keeps a real
    // backslash apart from one it adds itself.
    const std::vector<std::string> texts = {
        "bell\a and escape \x1b[0m",
        "latin-1 caf\xe9",
        "truncated \xe6\x9d",
        "surrogate \xed\xa0\x80",
        "overlong \xc0\xaf",
        "non-character \xef\xbf\xbe",
        "\x01\\x01 and a real backslash \\",
        "\x7f\x80\xff",
    };
    const std::string document = WriteDocument([&](QLArchiver& a) {
        for (size_t i = 0; i < texts.size(); ++i) {
            a.encodeStringForKey(texts[i], "S" + std::to_string(i));
            a.beginElementWithName("A" + std::to_string(i));
            // An ordinary attribute before the escaped one, and a child after it, show that
            // escaping one value leaves its neighbours readable.
            a.setStringAttribute("plain", "first");
            a.setStringAttribute(texts[i], "value");
            a.encodeStringForKey("child", "Child");
            a.endElementWithName("A" + std::to_string(i));
        }
    });
    ASSERT_TRUE(WellFormed(document));
    // The marker says which part is escaped: "#text" for the element's content, or the attribute's
    // name. No XML name can contain '#', so the content marker cannot clash with an attribute.
    EXPECT_EQ(XPathString(document, "/Root/S0/@escaped"), "#text");
    // The bell character is byte 7 and becomes the four characters \x07; the printable text around
    // it stays as it was.
    EXPECT_EQ(XPathString(document, "/Root/S0"), "bell\\x07 and escape \\x1b[0m");
    EXPECT_EQ(XPathString(document, "/Root/A0/@escaped"), "value");
    ReadDocument(document, [&](QLUnarchiver& u) {
        for (size_t i = 0; i < texts.size(); ++i) {
            std::string text, first, attribute, child;
            u.decodeStringForKey("S" + std::to_string(i), text);
            EXPECT_EQ(text, texts[i]) << i;
            // The marker on S must no longer show once its decode has returned, or it could be
            // taken to apply to what follows.
            EXPECT_FALSE(u.hasAttribute("escaped"));
            u.enterElementWithName("A" + std::to_string(i));
            u.getStringAttribute("first", first);
            u.getStringAttribute("value", attribute);
            EXPECT_EQ(first, "plain");
            EXPECT_EQ(attribute, texts[i]) << i;
            u.decodeStringForKey("Child", child);
            EXPECT_EQ(child, "child");
            u.exitElementWithName("A" + std::to_string(i));
        }
    });
}

// The writer uses this attribute to mark escaped values, so a caller's own attribute of the same
// name would be mistaken for the marker. It is refused by name, whatever its value.
TEST(QLArchiver, EscapeMarkerNameIsReserved) {
    std::string file;
    const std::string message =
        ThrownMessage([] { WriteDocument([](QLArchiver& a) { a.setStringAttribute("x", "escaped"); }); }, &file);
    EXPECT_EQ(message, "invalid_argument: the attribute name 'escaped' is reserved");
}

TEST(QLArchiver, UniquingWritesOneObjidAndThenObjrefs) {
    QLTEST_SKIP_IF(missingXmllint());
    const Widget widget("w", 7);
    QLPropertyMap map;
    map.setStringForKey("v", "k");
    // The final argument of WriteDocument, true below, turns object uniquing on; leaving it out
    // keeps it off.
    const std::string document = WriteDocument(
        [&](QLArchiver& a) {
            a.encodeObjectForKey(&widget, "First");
            a.encodeObjectForKey(&widget, "Second");
            a.encodeObjectForKey(&map, "Map");
            a.encodeObjectForKey(&map, "MapAgain");
        },
        true);
    ASSERT_TRUE(WellFormed(document));
    EXPECT_EQ(XPathString(document, "/Root/First/@objid"), Hex(widget.objectId()));
    EXPECT_EQ(XPathString(document, "/Root/First/Label"), "w");
    EXPECT_EQ(XPathString(document, "/Root/First/Count"), "7");
    // The second occurrence carries only the id of the first, and the next two checks make sure
    // that it has neither content nor an objid of its own.
    EXPECT_EQ(XPathString(document, "/Root/Second/@objref"), Hex(widget.objectId()));
    EXPECT_EQ(XPathNumber(document, "count(/Root/Second/node())"), "0");
    EXPECT_EQ(XPathNumber(document, "count(/Root/Second/@objid)"), "0");
    // A property map has no identity.
    EXPECT_EQ(XPathNumber(document, "count(/Root/Map/@* | /Root/MapAgain/@* | //Pair/@*)"), "0");
    EXPECT_EQ(XPathString(document, "/Root/MapAgain/Pair/Val"), "v");
}

// The same pointer is encoded twice here too, but without ids the second element must hold the
// whole content, since nothing could point back to the first.
TEST(QLArchiver, WithoutUniquingEveryOccurrenceIsWrittenInFull) {
    QLTEST_SKIP_IF(missingXmllint());
    const Widget widget("w", 7);
    const std::string document = WriteDocument([&](QLArchiver& a) {
        a.encodeObjectForKey(&widget, "First");
        a.encodeObjectForKey(&widget, "Second");
    });
    EXPECT_EQ(XPathNumber(document, "count(//@objid | //@objref)"), "0");
    EXPECT_EQ(XPathString(document, "/Root/Second/Label"), "w");
}

// Identity goes by object id and not by value. The two widgets hold the same label and count, yet
// each drew its own id, so the second gets an objid and not an objref to the first.
TEST(QLArchiver, EqualButDistinctObjectsAreEachWrittenInFull) {
    QLTEST_SKIP_IF(missingXmllint());
    const Widget a("same", 1), b("same", 1);
    const std::string document = WriteDocument(
        [&](QLArchiver& ar) {
            ar.encodeObjectForKey(&a, "A");
            ar.encodeObjectForKey(&b, "B");
        },
        true);
    EXPECT_EQ(XPathString(document, "/Root/A/@objid"), Hex(a.objectId()));
    EXPECT_EQ(XPathString(document, "/Root/B/@objid"), Hex(b.objectId()));
}

TEST(QLArchiver, UniquerHookChoosesTheCanonicalInstance) {
    QLTEST_SKIP_IF(missingXmllint());
    const Widget canonical("canonical", 1), other("other", 2);
    const std::string document = WriteDocument(
        [&](QLArchiver& a) {
            // The hook is asked about an object and returns the one to write in its place. This
            // one answers with the canonical widget whatever it is given, so encoding the other
            // widget under A writes the canonical one.
            a.setObjectUniquer([&](QLArchiver*, const QLUniqueArchivable*) { return &canonical; });
            a.encodeObjectForKey(&other, "A");
            a.encodeObjectForKey(&canonical, "B");
        },
        true);
    EXPECT_EQ(XPathString(document, "/Root/A/@objid"), Hex(canonical.objectId()));
    EXPECT_EQ(XPathString(document, "/Root/A/Label"), "canonical");
    // The canonical widget already went out under A, so encoding it directly now yields only a
    // reference.
    EXPECT_EQ(XPathString(document, "/Root/B/@objref"), Hex(canonical.objectId()));
}

// Constructing a widget draws the next id from a counter shared by all objects, while copying
// keeps the source's id and draws none. If first gets 42, second gets 43 and the copy is 42 again.
// The exact step of one holds only while no other thread is creating such objects.
TEST(QLArchiver, ObjectIdsAreDrawnInOrderAndCopied) {
    const Widget first;
    const Widget second;
    EXPECT_GT(first.objectId(), 0u);
    EXPECT_EQ(second.objectId(), first.objectId() + 1);
    const Widget copy(first);
    EXPECT_EQ(copy.objectId(), first.objectId());
    // Despite its name the counter holds the last id given out, not the next one. The check also
    // proves that the copy did not advance it.
    EXPECT_EQ(QLUniqueArchivable::nextObjId_.load(), second.objectId());
}

// The counter lasts as long as the process, and other tests here advance it, so the very first ids
// can only be seen in a separate program.
TEST(QLArchiver, FreshProcessNumbersObjectsFromOne) {
    QLTEST_SKIP_IF(missingXmllint());
    const CommandResult r = runCommand({QL_FIRST_OBJECT_IDS_PATH});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(WellFormed(r.out));
    EXPECT_EQ(XPathString(r.out, "/Root/First/@objid"), "0x1");
    // The twenty-sixth id is 0x1a, a number whose hex and decimal forms differ, which the first id
    // could not show.
    EXPECT_EQ(XPathString(r.out, "/Root/TwentySixth/@objid"), "0x1a");
    EXPECT_EQ(XPathString(r.out, "/Root/FirstAgain/@objref"), "0x1");
}

TEST(QLArchiver, ObjectIdsStayUniqueAcrossThreads) {
    const int threads = 8, perThread = 20000;
    // The outer vector gets its full size before any thread starts and never grows, and each
    // thread appends only to its own inner list, so the lists need no lock.
    std::vector<std::vector<uint32_t>> ids(threads);
    std::vector<std::thread> workers;
    // The thread number is captured by value because the loop variable changes while the workers
    // run.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&ids, t] {
            for (int i = 0; i < perThread; ++i) ids[t].push_back(Widget().objectId());
        });
    // The lists may be read only after every worker has ended.
    for (std::thread& worker : workers) worker.join();
    std::set<uint32_t> all;
    for (const auto& list : ids) all.insert(list.begin(), list.end());
    // A set drops duplicates, so an id handed out twice would leave fewer than 8 * 20000 = 160000
    // entries.
    EXPECT_EQ(all.size(), static_cast<size_t>(threads * perThread));
}

// The null pointer must be refused before the start tag is written. The archiver then stays
// usable, and the document can be continued and finished with no trace of the failed element.
TEST(QLArchiver, NullObjectThrowsBeforeWriting) {
    QLTEST_SKIP_IF(missingXmllint());
    std::ostringstream out;
    auto archiver = QLArchiver::createArchiver(out);
    archiver->beginElementWithName("Root");
    std::string file;
    EXPECT_EQ(ThrownMessage([&] { archiver->encodeObjectForKey(nullptr, "Missing"); }, &file),
              "invalid_argument: null object pointer");
    EXPECT_EQ(file, "QLArchiver");
    archiver->encodeStringForKey("after", "Next");
    archiver->endElementWithName("Root");
    archiver->finishEncoding();
    EXPECT_EQ(XPathNumber(out.str(), "count(//Missing)"), "0");
    EXPECT_EQ(XPathString(out.str(), "/Root/Next"), "after");
}

TEST(QLArchiver, DocumentShapeAndPrettyPrint) {
    QLTEST_SKIP_IF(missingXmllint());
    QLData icon("abc", 3, true);
    std::ostringstream out;
    auto archiver = QLArchiver::createArchiver(out);
    EXPECT_TRUE(archiver->prettyPrint());
    EXPECT_FALSE(archiver->objectUniquingEnabled());
    // Pretty printing is on by default, so it is switched off before the first element is written.
    archiver->setPrettyPrint(false);
    // No element is open yet, so Icon itself becomes the document's root; that is why the paths
    // below begin with /Icon.
    archiver->encodeObjectForKey(&icon, "Icon");
    archiver->finishEncoding();
    const std::string document = out.str();
    ASSERT_TRUE(WellFormed(document));
    // The declaration names UTF-8 and standalone yes; then a single line.
    const size_t declarationEnd = document.find("?>");
    ASSERT_NE(declarationEnd, std::string::npos);
    const std::string declaration = document.substr(0, declarationEnd + 2);
    EXPECT_NE(declaration.find("encoding=\"UTF-8\""), std::string::npos) << declaration;
    EXPECT_NE(declaration.find("standalone=\"yes\""), std::string::npos) << declaration;
    const std::string body = document.substr(declarationEnd + 2);
    // Two blanks before a tag would be indentation.
    EXPECT_EQ(body.find("  <"), std::string::npos) << body;
    EXPECT_EQ(XPathString(document, "/Icon/Length"), "0x3");
    // The three bytes "abc" become the four base64 characters YWJj, and the line ends in CR LF.
    // The CR reaches XPath only because it is written as a reference; a raw one would be read as
    // part of a plain LF.
    EXPECT_EQ(XPathString(document, "/Icon/Bytes"), "YWJj\r\n");
    EXPECT_EQ(XPathNumber(document, "count(/Icon/*)"), "2");
}

// Each misuse runs on a fresh archiver with Root already open. Only the fact that something is
// thrown is checked, not its text, so a new case needs no exact message.
TEST(QLArchiver, WriterRefusesWhatWouldBreakTheDocument) {
    const std::vector<std::pair<const char*, std::function<void(QLArchiver&)>>> cases = {
        {"attribute after a child",
         [](QLArchiver& a) {
             // Attributes belong to the start tag, which is finished once a child has been
             // written.
             a.beginElementWithName("E");
             a.encodeStringForKey("x", "Child");
             a.setStringAttribute("late", "name");
         }},
        {"end of another element",
         [](QLArchiver& a) {
             a.beginElementWithName("E");
             a.endElementWithName("F");
         }},
        {"key that is no XML name", [](QLArchiver& a) { a.encodeStringForKey("x", "two words"); }},
        {"text the reader would refuse",
         [](QLArchiver& a) { a.encodeStringForKey(std::string(10000001, 't'), "Big"); }},
        {"attribute the reader would refuse",
         [](QLArchiver& a) {
             // One character more than 10000000.
             a.beginElementWithName("E");
             a.setStringAttribute(std::string(10000001, 'a'), "big");
         }},
        {"start tag the reader would refuse",
         [](QLArchiver& a) {
             // Either attribute alone is within the limit. Together with the tag's name and quotes
             // they pass 10000000, so the start tag is measured as a whole.
             a.beginElementWithName("E");
             a.setStringAttribute(std::string(5000000, 'a'), "a");
             a.setStringAttribute(std::string(5000000, 'b'), "b");
         }},
        {"attribute that grows past the limit when written",
         [](QLArchiver& a) {
             // Each ampersand is written as the five characters of &amp;, so 2500000 of them grow
             // to 12500000. An attribute is therefore measured in its written form.
             a.beginElementWithName("E");
             a.setStringAttribute(std::string(2500000, '&'), "amp");
         }},
        {"nesting the reader would refuse",
         [](QLArchiver& a) {
             // Root is already open, so the 256th of these would be level 257.
             for (int i = 0; i < 256; ++i) a.beginElementWithName("n");
         }},
        {"attribute name that is no XML name",
         [](QLArchiver& a) {
             a.beginElementWithName("E");
             a.setStringAttribute("x", "1st");
         }},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        auto archiver = QLArchiver::createArchiver(out);
        archiver->beginElementWithName("Root");
        EXPECT_FALSE(ThrownMessage([&] { c.second(*archiver); }).empty()) << c.first;
    }
}

// The largest values the writer accepts read back.
TEST(QLArchiver, LargestAcceptedValuesReadBack) {
    // Element text is measured before escaping, unlike an attribute: 9999999 ampersands are
    // accepted although they take almost 50000000 characters when written.
    const std::string text(10000000, 't'), ampersands(9999999, '&'), attribute(9000000, 'a');
    const std::string document = WriteDocument([&](QLArchiver& a) {
        a.beginElementWithName("E");
        a.setStringAttribute(attribute, "big");
        a.encodeStringForKey(text, "Text");
        a.encodeStringForKey(ampersands, "Ampersands");
        a.endElementWithName("E");
        // With Root around them the 255 elements reach level 256, the deepest the writer allows.
        for (int i = 0; i < 255; ++i) a.beginElementWithName("n");
        for (int i = 0; i < 255; ++i) a.endElementWithName("n");
    });
    ReadDocument(document, [&](QLUnarchiver& u) {
        std::string value;
        u.enterElementWithName("E");
        u.getStringAttribute("big", value);
        EXPECT_EQ(value.size(), attribute.size());
        u.decodeStringForKey("Text", value);
        EXPECT_EQ(value, text);
        u.decodeStringForKey("Ampersands", value);
        EXPECT_EQ(value, ampersands);
        u.exitElementWithName("E");
        // The whole nested chain is passed over in one call, which still makes the reader go down
        // through every level.
        u.skipElementWithName("n");
    });
}

TEST(QLArchiver, FailingStreamIsReported) {
    std::ostringstream out;
    // The stream lives outside the lambda, so it is still there when the archiver is destroyed as
    // the exception leaves. The whole sequence runs inside because the failure may surface at any
    // call after the stream breaks, up to finishEncoding.
    const std::string message = ThrownMessage([&] {
        auto archiver = QLArchiver::createArchiver(out);
        archiver->beginElementWithName("Root");
        // A standard stream does not throw for badbit unless told to, so the error must come from
        // the writer's own check of the stream.
        out.setstate(std::ios::badbit);
        archiver->encodeStringForKey(std::string(100000, 'x'), "Big");
        archiver->endElementWithName("Root");
        archiver->finishEncoding();
    });
    EXPECT_EQ(message, "XML writer: the output stream failed");
}
