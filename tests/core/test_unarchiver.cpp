// The XML unarchiver: reading order, the reader's errors, text conversions,
// object identity and documents reformatted by xmllint.
#include <boost/any.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "Holder.h"
#include "Widget.h"

using namespace Quellora;
using namespace qltest;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

// The XML declaration must be the first bytes of a document, so each handwritten document below is
// this string with the elements appended.
const std::string Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Runs body on a document and returns the QLException message and source.
std::pair<std::string, std::string> ReadError(const std::string& document,
                                              const std::function<void(QLUnarchiver&)>& body) {
    std::string file;
    // The stream and the reader are made inside the callable, so an error thrown while the reader
    // is created is captured like one thrown by body. The stream is declared first and therefore
    // outlives the reader that was given a reference to it.
    const std::string message = ThrownMessage(
        [&] {
            std::istringstream in(document);
            auto u = QLUnarchiver::createUnarchiver(in);
            // Nothing has been entered yet when body runs, so the bodies enter or skip Root
            // themselves. Callbacks given to ReadDocument, in contrast, start inside Root.
            body(*u);
        },
        &file);
    return {message, file};
}

}  // namespace

// Each case brings the reader to a position and then makes one call that must fail there. Two
// situations are kept apart: with no start tag left in the document the message is a parse
// failure, while a different element or an end tag at the current position gives "no element".
TEST(QLUnarchiver, ReaderErrorsNameTheKey) {
    struct Case {
        const char* name;
        std::string document;
        std::function<void(QLUnarchiver&)> read;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"string at the end of the document", Declaration + "<Root/>",
         [](QLUnarchiver& u) {
             std::string s;
             // Skipping the only element leaves the reader at the end of the document, which is
             // what turns the next call into the parse failure form of the message.
             u.skipElementWithName("Root");
             u.decodeStringForKey("Name", s);
         },
         "parse failure - no start tag for element 'Name'"},
        {"string under another name", Declaration + "<Root><Other>x</Other></Root>",
         [](QLUnarchiver& u) {
             std::string s;
             u.enterElementWithName("Root");
             // The reader stands on Other here. It doesn't search ahead for a match, it only
             // compares the next start tag with the key.
             u.decodeStringForKey("Name", s);
         },
         "no element 'Name'"},
        {"enter at the end of the document", Declaration + "<Root/>",
         [](QLUnarchiver& u) {
             u.skipElementWithName("Root");
             u.enterElementWithName("Next");
         },
         "parse failure - no start tag for element 'Next'"},
        {"enter under another name", Declaration + "<Root/>",
         [](QLUnarchiver& u) { u.enterElementWithName("Session"); }, "no element 'Session'"},
        {"exit of another element", Declaration + "<Root><A>1</A></Root>",
         [](QLUnarchiver& u) {
             u.enterElementWithName("Root");
             // Root is the element last entered, so an exit under another name is refused even
             // though the unread child A could otherwise simply be skipped.
             u.exitElementWithName("Wrong");
         },
         "mismatched element enter/exit for element 'Wrong'"},
        {"absent key at the end of an element", Declaration + "<Root><Obj><A>1</A></Obj><B>2</B></Root>",
         [](QLUnarchiver& u) {
             std::string s;
             u.enterElementWithName("Root");
             u.enterElementWithName("Obj");
             u.decodeStringForKey("A", s);
             // After A the reader is at the end tag of Obj. B follows outside Obj, and the lookup
             // for C must stop at that end tag instead of running on to B.
             u.decodeStringForKey("C", s);
         },
         "no element 'C'"},
        {"objref before its objid", Declaration + "<Root><W objref=\"0x5\"/></Root>",
         [](QLUnarchiver& u) {
             boost::shared_ptr<Widget> w;
             u.enterElementWithName("Root");
             // No earlier element carried objid 0x5, so the reference has nothing to resolve to.
             // Objects must be defined before they are referred to in document order.
             u.decodeObjectForKey("W", w);
         },
         "no mapping for objref for element 'W'"},
        {"objref before its objid, in place", Declaration + "<Root><Parent objref=\"0x5\"/></Root>",
         [](QLUnarchiver& u) {
             Holder h;
             u.enterElementWithName("Root");
             // Holder reads its Parent into a member and not through a shared pointer. The same
             // lookup failure must be reported on that path too, naming the element inside the
             // holder.
             h.decodeWithUnarchiver(&u);
         },
         "no mapping for objref for element 'Parent'"},
    };
    for (const Case& c : cases) {
        const auto error = ReadError(c.document, c.read);
        EXPECT_EQ(error.first, c.message) << c.name;
        // Either source name is accepted because the table mixes errors that may be raised at
        // different levels of the reader. The exact message is what identifies the failure.
        EXPECT_TRUE(error.second == "QLUnarchiverXmlPull" || error.second == "QLUnarchiver")
            << c.name << ": " << error.second;
    }
}

// Text decoding may not descend into children: "a" is followed by the start tag of b, and the call
// must throw instead of returning "a" or "ac". Only the presence of 'b' in the message is checked,
// so the rest of the wording is free to change.
TEST(QLUnarchiver, ScalarHoldingAnElementIsAParserError) {
    const auto error = ReadError(Declaration + "<Root><Name>a<b/>c</Name></Root>", [](QLUnarchiver& u) {
        std::string s;
        u.enterElementWithName("Root");
        u.decodeStringForKey("Name", s);
    });
    EXPECT_NE(error.first.find("'b'"), std::string::npos) << error.first;
    EXPECT_EQ(error.second, "QLUnarchiverXmlPull");
}

// One pass over one document, so each step depends on where the previous one left the reader.
// Inserting or dropping a call shifts every later expectation.
TEST(QLUnarchiver, PositionRules) {
    const std::string document = Declaration +
                                 "<Root>\n"
                                 "  <Obj kind=\"outer\"><A id=\"a\">1</A><B><x><y/></x></B><C/><D>4</D><E>5</E></Obj>\n"
                                 "  <Items><Item>1</Item><Item>2</Item><Other/></Items>\n"
                                 "  <Ref objref=\"0x9\"/>\n"
                                 "  <Empty></Empty>\n"
                                 "</Root>\n";
    ReadDocument(document, [](QLUnarchiver& u) {
        std::string s;
        u.enterElementWithName("Obj");
        // Right after an enter, attribute queries answer for the element entered, here Obj.
        EXPECT_TRUE(u.hasAttribute("kind"));
        u.decodeStringForKey("A", s);
        EXPECT_EQ(s, "1");
        // Attributes now describe the scalar just read.
        EXPECT_FALSE(u.hasAttribute("kind"));
        u.getStringAttribute("id", s);
        EXPECT_EQ(s, "a");
        // Leaving skips the four unread children, whatever their nesting.
        u.exitElementWithName("Obj");
        u.enterElementWithName("Items");
        std::vector<std::string> items;
        // hasValueForKey only peeks. It answers true for the two Item elements and false on Other,
        // which ends the loop without consuming Other.
        while (u.hasValueForKey("Item")) {
            u.decodeStringForKey("Item", s);
            items.push_back(s);
        }
        EXPECT_EQ(items, (std::vector<std::string>{"1", "2"}));
        EXPECT_TRUE(u.hasValueForKey("Other"));
        std::vector<boost::shared_ptr<Widget>> widgets;
        // Reading a list whose first element has another name gives an empty list and no error.
        // The reader stays on Other, which is why the skip that follows can succeed.
        u.decodeObjectsForKey("Widget", widgets);
        EXPECT_TRUE(widgets.empty());
        u.skipElementWithName("Other");
        // At the end tag of the current element.
        EXPECT_FALSE(u.hasValueForKey("Item"));
        // Asked a second time to show that a query at an end tag doesn't step over it. If it did,
        // the exit from Items would no longer match.
        EXPECT_FALSE(u.hasValueForKey("Item"));
        u.exitElementWithName("Items");
        // 0x9 is defined nowhere in the document. Entering and leaving the element raises no
        // error, since the reference is resolved only when an object is decoded.
        u.enterElementWithName("Ref");
        u.exitElementWithName("Ref");
        // At this point s still holds "2" from the Item loop, so the check proves that an empty
        // element overwrites the target with an empty string.
        u.decodeStringForKey("Empty", s);
        EXPECT_EQ(s, "");
    });
    // Leaving at the end of the document is no error.
    std::istringstream in(Declaration + "<Root/>");
    // Made directly and not through ReadDocument, because Root itself has to be skipped to reach
    // the end of the document.
    auto u = QLUnarchiver::createUnarchiver(in);
    u->skipElementWithName("Root");
    EXPECT_NO_THROW(u->exitElementWithName("Root"));
    EXPECT_FALSE(u->hasValueForKey("Root"));
    EXPECT_TRUE(u->finishDecoding());
}

// Elements with the same name are consumed in document order, so the arrays of expected values
// must list them in the order in which they stand in the document.
TEST(QLUnarchiver, TextConversions) {
    const std::string document = Declaration +
                                 "<Root>"
                                 "<B>TRUE</B><B>1</B><B>yes</B><B>0</B><B></B><B>True</B>"
                                 "<I>0x10</I><I>010</I><I>-3</I><I>abc</I><I>12abc</I>"
                                 "<U>0xffffffffffffffff</U><F>-2.5000000000</F><C>xyz</C><C/>"
                                 "<T>2011-03-04T05:06:07.0</T><T>2011-03-04T05:06:07.250000000</T>"
                                 "<T>not-a-date-time</T><T>garbage</T><T>2011-03-04T05:06:08.0</T>"
                                 "<A n=\"0x1a\" b=\"TRUE\"/>"
                                 "</Root>";
    ReadDocument(document, [](QLUnarchiver& u) {
        // "TRUE", "1" and "True" read as true. "yes", "0" and an empty element read as false
        // without an error.
        const bool booleans[] = {true, true, false, false, false, true};
        for (bool expected : booleans) {
            // Starting from the opposite value makes a decode that writes nothing fail the check.
            bool b = !expected;
            u.decodeBooleanForKey("B", b);
            EXPECT_EQ(b, expected);
        }
        // The prefix selects the base: 0x10 is 16 and 010 is octal 8. Text that is no number gives
        // 0, and 12abc gives the 12 from its leading digits.
        const int integers[] = {16, 8, -3, 0, 12};
        for (int expected : integers) {
            // 99 is none of the expected results, so the 0 for "abc" is shown to be written and
            // not left over.
            int i = 99;
            u.decodeIntegerForKey("I", i);
            EXPECT_EQ(i, expected);
        }
        uint64_t big = 0;
        // All 64 bits are set, a value beyond the signed range, so the conversion for this type
        // has to be an unsigned one.
        u.decodeIntegerForKey("U", big);
        EXPECT_EQ(big, UINT64_MAX);
        double f = 0;
        u.decodeFloatForKey("F", f);
        EXPECT_EQ(f, -2.5);
        char c = 'q';
        // Only the first character of the text counts. The empty element read next must replace
        // that 'x' with a zero character.
        u.decodeCharacterForKey("C", c);
        EXPECT_EQ(c, 'x');
        u.decodeCharacterForKey("C", c);
        EXPECT_EQ(c, '\0');
        const ptime second = time_from_string("2011-03-04 05:06:07");
        ptime t;
        u.decodeTimeForKey("T", t);
        EXPECT_EQ(t, second);
        // Nine fraction digits are nanoseconds: 250000000 is a quarter of a second, hence 250
        // milliseconds past the whole second.
        u.decodeTimeForKey("T", t);
        EXPECT_EQ(t, second + boost::posix_time::milliseconds(250));
        u.decodeTimeForKey("T", t);
        EXPECT_TRUE(t.is_not_a_date_time());
        // The previous read left t as not-a-date-time, so a known value is set here to tell
        // "unchanged" apart from "reset" after the unparsable text.
        t = second;
        u.decodeTimeForKey("T", t);
        EXPECT_EQ(t, second);  // garbage leaves the time as it was
        u.decodeTimeForKey("T", t);
        EXPECT_EQ(t, second + boost::posix_time::seconds(1));  // nothing carried over
        u.enterElementWithName("A");
        // missing starts at 1 and must end as 0: asking for an absent integer attribute writes
        // zero and doesn't throw. The attribute n uses the same base prefixes as element text, so
        // 0x1a is 26.
        uint32_t n = 1, missing = 1;
        bool b = false;
        u.getIntegerAttribute("n", n);
        u.getIntegerAttribute("missing", missing);
        u.getBooleanAttribute("b", b);
        EXPECT_EQ(n, 26u);
        EXPECT_EQ(missing, 0u);
        EXPECT_TRUE(b);
        u.exitElementWithName("A");
    });
}

// The same address is encoded twice with uniquing on. The second element then refers to the first,
// and both shared pointers must come back holding one object, not two equal ones.
TEST(QLUnarchiver, ObjrefResolvesToTheSameObject) {
    Widget widget("shared", 3);
    const std::string document = WriteDocument(
        [&](QLArchiver& a) {
            a.encodeObjectForKey(&widget, "First");
            a.encodeObjectForKey(&widget, "Second");
        },
        true);
    ReadDocument(document, [](QLUnarchiver& u) {
        boost::shared_ptr<Widget> first, second;
        u.decodeObjectForKey("First", first);
        u.decodeObjectForKey("Second", second);
        // Stops the callback before a null pointer is dereferenced below.
        ASSERT_TRUE(first);
        EXPECT_EQ(first.get(), second.get());
        EXPECT_EQ(first->label, "shared");
        EXPECT_EQ(first->count, 3);
    });
}

// Value members (parent ids inside identifiers) written with uniquing: the
// second occurrence is an empty objref element, read back as a copy.
TEST(QLUnarchiver, InPlaceObjectsReadUniquedDocuments) {
    Holder one, two;
    one.widget = Widget("parent", 42);
    // The two members have different addresses, so the writer can only recognise them as one
    // object through the identity that the copy carries along.
    two.widget = one.widget;  // the same identity
    const std::string document = WriteDocument(
        [&](QLArchiver& a) {
            a.encodeObjectForKey(&one, "One");
            a.encodeObjectForKey(&two, "Two");
            a.encodeObjectForKey(&one.widget, "Widget");
        },
        true);
    // Guards the purpose of the test: had the writer repeated the object in full, the reads below
    // would succeed without resolving any reference.
    ASSERT_NE(document.find("objref"), std::string::npos);
    ReadDocument(document, [](QLUnarchiver& u) {
        Holder one, two;
        boost::shared_ptr<Widget> shared;
        // The holders are filled in place. The parent inside One is therefore a plain member that
        // no shared pointer owns, yet later references to it must still produce a copy for Two and
        // a shared Widget for the last element.
        u.decodeObjectForKey("One", &one);
        u.decodeObjectForKey("Two", &two);
        u.decodeObjectForKey("Widget", shared);
        EXPECT_EQ(two.widget.label, "parent");
        EXPECT_EQ(two.widget.count, 42);
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->label, "parent");
    });
}

TEST(QLUnarchiver, LaterObjidReplacesEarlierOne) {
    const std::string document = Declaration +
                                 "<Root><W objid=\"0x5\"><Label>a</Label><Count>1</Count></W>"
                                 "<W objid=\"0x5\"><Label>b</Label><Count>2</Count></W><W objref=\"0x5\"/></Root>";
    ReadDocument(document, [](QLUnarchiver& u) {
        std::vector<boost::shared_ptr<Widget>> widgets;
        // Takes the whole run of adjacent W elements in one call. The third is a reference and
        // must follow the second definition of 0x5, so it is label "b" and the very object at
        // index 1.
        u.decodeObjectsForKey("W", widgets);
        ASSERT_EQ(widgets.size(), 3u);
        EXPECT_EQ(widgets[2].get(), widgets[1].get());
        EXPECT_EQ(widgets[2]->label, "b");
    });
}

TEST(QLUnarchiver, ObjrefToAnotherTypeFailsNamingTheElement) {
    const std::string document = Declaration +
                                 "<Root><W objid=\"0x5\"><Label>a</Label><Count>1</Count></W>"
                                 "<H objref=\"0x5\"/></Root>";
    ReadDocument(document, [](QLUnarchiver& u) {
        boost::shared_ptr<Widget> w;
        // Starts out non-null so that the check after the failure proves the pointer was cleared.
        boost::shared_ptr<Holder> h(new Holder);
        // Reading W is what registers 0x5 as a Widget; without it the next read would fail for a
        // missing mapping instead of a wrong type.
        u.decodeObjectForKey("W", w);
        try {
            u.decodeObjectForKey("H", h);
            ADD_FAILURE() << "an objref to a Widget was read as a Holder";
        } catch (const QLException& e) {
            EXPECT_NE(std::string(e.what()).find("another kind for element 'H'"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(h);
        // The failed read has already entered H, so the element must be left by hand before the
        // rest of Root can be read.
        u.exitElementWithName("H");
    });
}

TEST(QLUnarchiver, ReformattedDocumentsReadBack) {
    QLTEST_SKIP_IF(missingXmllint());
    // Line ends, tabs and markup characters are what XML parsers normalise or interpret, so they
    // survive only if the writer escapes them.
    Widget widget("text with\r\nline ends & <markup>\tand tab", -5);
    // Neither byte 0x01 nor a lone 0xFF may stand in a UTF-8 XML 1.0 document, so this label tests
    // the form in which the writer represents such bytes.
    Widget control("control \x01 char \xff", 9);
    for (bool pretty : {true, false}) {
        const std::string original = WriteDocument(
            [&](QLArchiver& a) {
                a.encodeObjectForKey(&widget, "First");
                a.encodeObjectForKey(&control, "Second");
                a.encodeObjectForKey(&widget, "Third");
                a.encodeStringForKey("  padded  ", "Padded");
                a.encodeStringForKey("", "Empty");
            },
            true, pretty);
        // One option adds indentation between elements and the other removes blank text. Neither
        // may alter the value of an element, including the spaces around "padded".
        for (const char* option : {"--format", "--noblanks"}) {
            const std::string document = Reformatted(original, option);
            ReadDocument(document, [&](QLUnarchiver& u) {
                boost::shared_ptr<Widget> first, second, third;
                std::string padded, empty = "x";
                u.decodeObjectForKey("First", first);
                u.decodeObjectForKey("Second", second);
                u.decodeObjectForKey("Third", third);
                u.decodeStringForKey("Padded", padded);
                u.decodeStringForKey("Empty", empty);
                EXPECT_EQ(first->label, widget.label) << option;
                EXPECT_EQ(first->count, -5) << option;
                EXPECT_EQ(second->label, control.label) << option;
                EXPECT_EQ(third.get(), first.get()) << option;
                EXPECT_EQ(padded, "  padded  ") << option;
                EXPECT_EQ(empty, "") << option;
            });
        }
    }
}

// The reader takes a document in blocks: names, texts and attributes read
// the same wherever a block ends inside them.
TEST(QLUnarchiver, ElementsReadTheSameAcrossBlockEnds) {
    const std::string head = Declaration + "<Root><Pad>";
    const std::string elements =
        "</Pad>\n  <Rec id=\"7\" p:tag=\"a&amp;b\" xmlns:p=\"urn:p\"><Index>-42</Index>"
        "<p:Label>split text</p:Label>\n    <Flag>true</Flag><Blank> </Blank></Rec>\n";
    // The reader's blocks are 64 KiB; a little either side covers other
    // block ends too.
    const size_t end = 64 * 1024 + 4;
    for (size_t cut = 0; cut <= elements.size() + 8; ++cut) {
        // Puts the start of elements at offset 65540 - cut, so a block end at 65536 falls cut - 4
        // bytes into them. At cut 0 it lies four bytes before them, at the last cut four bytes
        // after them, and in between at each byte. The std::min keeps the unsigned subtraction
        // from wrapping.
        const size_t pad = end - head.size() - std::min(cut, end - head.size());
        const std::string document = head + std::string(pad, 'x') + elements + "</Root>";
        std::string id, tag, label, blank, padText;
        int64_t index = 0;
        bool flag = false;
        // Turning an exception into a message lets the loop go on and report exactly which cuts
        // fail.
        const std::string message = ThrownMessage([&] {
            ReadDocument(document, [&](QLUnarchiver& u) {
                u.decodeStringForKey("Pad", padText);
                EXPECT_TRUE(u.hasValueForKey("Rec"));
                u.enterElementWithName("Rec");
                u.getStringAttribute("id", id);
                u.getStringAttribute("p:tag", tag);
                u.decodeIntegerForKey("Index", index);
                EXPECT_TRUE(u.hasValueForKey("p:Label"));
                // A name split by a block end must still be compared at its full length, so one
                // character less and one more are both refused.
                EXPECT_FALSE(u.hasValueForKey("p:Labe"));
                EXPECT_FALSE(u.hasValueForKey("p:Label2"));
                u.decodeStringForKey("p:Label", label);
                u.decodeBooleanForKey("Flag", flag);
                u.decodeStringForKey("Blank", blank);
                u.exitElementWithName("Rec");
            });
        });
        EXPECT_EQ(message, "") << "cut " << cut;
        EXPECT_EQ(padText.size(), pad) << "cut " << cut;
        EXPECT_EQ(id, "7") << "cut " << cut;
        EXPECT_EQ(tag, "a&b") << "cut " << cut;
        EXPECT_EQ(index, -42) << "cut " << cut;
        EXPECT_EQ(label, "split text") << "cut " << cut;
        EXPECT_TRUE(flag) << "cut " << cut;
        EXPECT_EQ(blank, " ") << "cut " << cut;
    }
}

// Names are matched whole: a key that is a prefix of the name, or the name
// a prefix of the key, or a key holding a zero byte, is another name.
TEST(QLUnarchiver, KeysMatchWholeNames) {
    const std::string document = Declaration + "<Root><Name>n</Name><q:Name xmlns:q=\"urn:q\">q</q:Name></Root>";
    // plain tells whether the key matches the first element, prefixed whether it matches the
    // second. The keys with a zero byte are built with an explicit length, since a plain literal
    // would end at the zero and become "Name" or "Na".
    const struct {
        std::string key;
        bool plain;
        bool prefixed;
    } cases[] = {
        {"Name", true, false},
        {"Nam", false, false},
        {"Names", false, false},
        {std::string("Name\0", 5), false, false},
        {std::string("Na\0e", 4), false, false},
        {"q:Name", false, true},
        {"q:Nam", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        ReadDocument(document, [&](QLUnarchiver& u) {
            EXPECT_EQ(u.hasValueForKey(c.key), c.plain) << c.key;
            // Skipped by its real name whatever the key under test, so the second query is always
            // made on q:Name.
            u.skipElementWithName("Name");
            EXPECT_EQ(u.hasValueForKey(c.key), c.prefixed) << c.key;
            u.skipElementWithName("q:Name");
        });
    }
}
