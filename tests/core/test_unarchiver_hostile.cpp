// Hostile and broken documents: each must end in a QLException, never in a
// crash, a hang, or a partial success.
#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLCore/QLPropertyMap.h"
#include "Widget.h"

using namespace Quellora;
using namespace qltest;

namespace {

const std::string Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Reads a Root holding the strings A and B; the exception's message, or
// empty when the document read without one.
std::string ReadAB(const std::string& document, std::string* a = nullptr) {
    return ThrownMessage([&] {
        ReadDocument(document, [&](QLUnarchiver& u) {
            std::string s;
            u.decodeStringForKey("A", s);
            // Copied out before B is read, so a caller can inspect what A yielded even when the
            // document fails later.
            if (a) *a = s;
            u.decodeStringForKey("B", s);
        });
    });
}

// Puts depth empty elements inside one another within B. Nested(2) holds <n><n></n></n> in B, and
// its innermost element is at level 4, counting Root and B.
std::string Nested(size_t depth) {
    std::string document = Declaration + "<Root><A>x</A><B>";
    for (size_t i = 0; i < depth; ++i) document += "<n>";
    for (size_t i = 0; i < depth; ++i) document += "</n>";
    return document + "</B></Root>";
}

}  // namespace

TEST(QLUnarchiverHostile, EveryTruncationIsAnError) {
    QLPropertyMap map;
    map.setStringForKey("value", "key");
    // The control character makes the writer use its escaped form, so some of the cuts fall inside
    // that form as well.
    map.setStringForKey("x\x01y", "control");
    Widget widget("w", 1);
    const std::string document = WriteDocument(
        [&](QLArchiver& a) {
            a.encodeObjectForKey(&map, "Map");
            a.encodeObjectForKey(&widget, "W1");
            // The same widget again, so that the document also ends with a reference to an earlier
            // object.
            a.encodeObjectForKey(&widget, "W2");
        },
        true);
    const auto read = [](const std::string& text) {
        ReadDocument(text, [](QLUnarchiver& u) {
            QLPropertyMap m;
            boost::shared_ptr<Widget> w1, w2;
            u.decodeObjectForKey("Map", &m);
            u.decodeObjectForKey("W1", w1);
            u.decodeObjectForKey("W2", w2);
        });
    };
    // The uncut document must read without error; otherwise the failures expected below would
    // prove nothing about the cuts.
    ASSERT_EQ(ThrownMessage([&] { read(document); }), "");
    // 7 is the length of "</Root>". Each cut below this position loses at least the final '>',
    // while a loss of white space after the root would be harmless and isn't tested.
    const size_t complete = document.rfind("</Root>") + 7;
    for (size_t cut = 0; cut < complete; ++cut)
        EXPECT_NE(ThrownMessage([&] { read(document.substr(0, cut)); }), "") << "cut at " << cut;
}

TEST(QLUnarchiverHostile, MalformedDocumentsAreErrors) {
    // Each document is the good one at the end of the test with a single defect, and the message
    // may be any non-empty one. A document type is refused even when it declares nothing.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty input", ""},
        {"no element", Declaration},
        {"mismatched tags", Declaration + "<Root><A>x</B><B>y</B></Root>"},
        {"undefined entity", Declaration + "<Root><A>&undefined;</A><B>y</B></Root>"},
        {"invalid UTF-8 in the input", Declaration + "<Root><A>caf\xe9</A><B>y</B></Root>"},
        {"control character in the input", Declaration + "<Root><A>\x01</A><B>y</B></Root>"},
        {"character reference to NUL", Declaration + "<Root><A>&#0;</A><B>y</B></Root>"},
        {"unquoted attribute", Declaration + "<Root><A v=1>x</A><B>y</B></Root>"},
        {"duplicate attribute", Declaration + "<Root><A v=\"1\" v=\"2\">x</A><B>y</B></Root>"},
        {"content after the root", Declaration + "<Root><A>x</A><B>y</B></Root><Root/>"},
        {"harmless document type", Declaration + "<!DOCTYPE Root><Root><A>x</A><B>y</B></Root>"},
        {"internal entity", Declaration + "<!DOCTYPE Root [<!ENTITY e \"expanded\">]><Root><A>&e;</A><B>y</B></Root>"},
        {"external entity", Declaration + "<!DOCTYPE Root [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
                                          "<Root><A>&xxe;</A><B>y</B></Root>"},
        {"external subset",
         Declaration + "<!DOCTYPE Root SYSTEM \"http://127.0.0.1:9/evil.dtd\"><Root><A>x</A><B>y</B></Root>"},
    };
    for (const auto& c : cases) {
        std::string a;
        EXPECT_NE(ReadAB(c.second, &a), "") << c.first;
        // "root:" is how a passwd file usually begins. It must not turn up in A, which would mean
        // that the external entity had been read before the error was raised.
        EXPECT_EQ(a.find("root:"), std::string::npos) << c.first;
    }
    // The control case: the same shape without a defect reads cleanly.
    EXPECT_EQ(ReadAB(Declaration + "<Root><A>x</A><B>y</B></Root>"), "");
}

// The wording is checked because this document has no other defect, and the message must say that
// the declaration itself is the reason.
TEST(QLUnarchiverHostile, DocumentTypeIsRefusedByName) {
    const std::string message = ReadAB(Declaration + "<!DOCTYPE Root><Root><A>x</A><B>y</B></Root>");
    EXPECT_NE(message.find("document type declarations are not allowed"), std::string::npos) << message;
}

TEST(QLUnarchiverHostile, ExponentialEntitiesAreRefused) {
    std::string document = Declaration + "<!DOCTYPE Root [\n<!ENTITY e0 \"lollollollollollollollollol\">\n";
    // Each entity is ten references to the one before it, so e1 stands for 10 copies of e0 and e12
    // for 10^12. Expanding it would exhaust memory or time long before any result.
    for (int i = 1; i <= 12; ++i) {
        document += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) document += "&e" + std::to_string(i - 1) + ";";
        document += "\">\n";
    }
    document += "]>\n<Root><A>&e12;</A><B>y</B></Root>";
    EXPECT_NE(ReadAB(document), "");
}

TEST(QLUnarchiverHostile, NestingIsLimited) {
    const auto read = [](size_t depth) {
        return ThrownMessage([&] {
            ReadDocument(Nested(depth), [](QLUnarchiver& u) {
                std::string s;
                u.decodeStringForKey("A", s);
                // B holds elements, so it can't be decoded as a string. Skipping it still makes
                // the reader walk through all the levels.
                u.skipElementWithName("B");
            });
        });
    };
    // Root and B make two levels.
    EXPECT_EQ(read(254), "");
    // 255 levels plus Root and B make 257, the first depth over the limit; 254 make exactly 256
    // and must pass.
    EXPECT_NE(read(255).find("nested deeper than 256"), std::string::npos) << read(255);
    // Only some error is required at this depth, which a reader recursing once per level might not
    // survive.
    EXPECT_NE(read(100000), "");
}

TEST(QLUnarchiverHostile, HugeValuesAreErrors) {
    const std::string big(16 * 1024 * 1024, 'v');
    EXPECT_NE(ReadAB(Declaration + "<Root><A big=\"" + big + "\">x</A><B>y</B></Root>"), "");
    // The limit has to hold for element text as well as for the attribute value tested above.
    EXPECT_NE(ReadAB(Declaration + "<Root><A>" + big + "</A><B>y</B></Root>"), "");
    // Split into many text nodes by comments, the total still counts.
    std::string pieces;
    // Six pieces of 2,000,000 bytes add up to 12,000,000 in one element, although the comments
    // divide them into separate nodes.
    for (int i = 0; i < 6; ++i) pieces += std::string(2 * 1000 * 1000, 'p') + "<!-- -->";
    EXPECT_NE(ReadAB(Declaration + "<Root><A>" + pieces + "</A><B>y</B></Root>"), "");
    // Well below the limit is fine.
    std::string a;
    EXPECT_EQ(ReadAB(Declaration + "<Root><A>" + std::string(1000000, 'a') + "</A><B>y</B></Root>", &a), "");
    EXPECT_EQ(a.size(), 1000000u);
}

TEST(QLUnarchiverHostile, FailingInputStreamIsAnError) {
    // A stream that throws on a read error, half-way through a document.
    class FailingBuffer : public std::streambuf {
    public:
        // The get area covers only the first half of the text, so underflow is called once that
        // half has been consumed. text_ has to be filled before setg, since the area points into
        // it.
        explicit FailingBuffer(std::string text) : text_(std::move(text)) {
            setg(&text_[0], &text_[0], &text_[0] + text_.size() / 2);
        }

    protected:
        int_type underflow() override { throw std::runtime_error("device error"); }

    private:
        std::string text_;
    };
    // A takes up nearly the whole document, so the half-way mark falls inside its text and the
    // failure comes in the middle of a value.
    const std::string document = Declaration + "<Root><A>" + std::string(100000, 'x') + "</A><B>y</B></Root>";
    // With the default mask the stream swallows the buffer's exception and just sets badbit. With
    // badbit in the mask it rethrows the runtime_error. The reader must turn both into the same
    // QLException, neither taking the first for a normal end of input nor letting the second
    // through.
    for (bool throwing : {false, true}) {
        FailingBuffer buffer(document);
        std::istream in(&buffer);
        if (throwing) in.exceptions(std::ios::badbit);
        const std::string message = ThrownMessage([&] {
            // Created inside the callable because the first block may already be read here and hit
            // the failure.
            auto u = QLUnarchiver::createUnarchiver(in);
            u->enterElementWithName("Root");
            std::string s;
            u->decodeStringForKey("A", s);
            u->decodeStringForKey("B", s);
        });
        EXPECT_EQ(message, "the input stream failed") << throwing;
    }
}
