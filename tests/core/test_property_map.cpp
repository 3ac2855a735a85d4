// Property maps: setters never replace, typed text forms, equality without
// order, merging and the archived form.
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLCore/QLData.h"
#include "QLCore/QLPropertyMap.h"

using namespace Quellora;
using namespace qltest;

// A key keeps its first text whichever setter comes later and whatever its type: after "a", both
// "b" and true are ignored. To change a value a caller must erase the key first. eraseKey answers
// true only when it removed something, so the second call gives false.
TEST(QLPropertyMap, SettersNeverReplace) {
    QLPropertyMap map;
    map.setStringForKey("a", "k");
    map.setStringForKey("b", "k");
    map.setBooleanForKey(true, "k");
    EXPECT_EQ(map.stringForKey("k"), "a");
    EXPECT_TRUE(map.eraseKey("k"));
    EXPECT_FALSE(map.eraseKey("k"));
    map.setStringForKey("b", "k");
    EXPECT_EQ(map.stringForKey("k"), "b");
}

TEST(QLPropertyMap, TypedTexts) {
    QLPropertyMap map;
    map.setBooleanForKey(true, "bool");
    // The signedness of the argument picks the text: unsigned 255 becomes hex 0xff and an unsigned
    // zero still carries its 0x prefix, while the int -1 becomes decimal.
    map.setIntegerForKey(255u, "unsigned");
    map.setIntegerForKey(-1, "signed");
    map.setIntegerForKey(uint64_t(0), "zero");
    map.setFloatForKey(0.5, "float");
    const boost::posix_time::ptime t = boost::posix_time::time_from_string("2011-03-04 05:06:07");
    map.setTimeForKey(t, "time");
    map.setTimeForKey(boost::posix_time::ptime(), "nadt");
    map.setBytesForKey("abcd", 4, "bytes");
    EXPECT_EQ(map.stringForKey("bool"), "true");
    EXPECT_EQ(map.stringForKey("unsigned"), "0xff");
    EXPECT_EQ(map.stringForKey("signed"), "-1");
    EXPECT_EQ(map.stringForKey("zero"), "0x0");
    EXPECT_EQ(map.stringForKey("float"), "0.5000000000");
    EXPECT_EQ(map.stringForKey("time"), "2011-03-04T05:06:07.0");
    EXPECT_EQ(map.stringForKey("nadt"), "not-a-date-time");
    // Base64 turns three bytes into four characters, so four bytes give one full and one padded
    // group, here with CR LF between them. bytesForKey has to read past that break to return the
    // same four bytes.
    EXPECT_EQ(map.stringForKey("bytes"), "YWJj\r\nZA==");

    boost::posix_time::ptime read;
    map.timeForKey("time", read);
    EXPECT_EQ(read, t);
    map.timeForKey("bool", read);  // not a time: unchanged
    EXPECT_EQ(read, t);
    boost::shared_ptr<QLData> bytes;
    map.bytesForKey("bytes", bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->bytes()), bytes->size()), "abcd");
    // The pointer still holds the four bytes of the last call. An absent key must replace them
    // with an object of size 0, not null, whereas timeForKey left its output alone on text it
    // could not read.
    map.bytesForKey("absent", bytes);
    EXPECT_EQ(bytes->size(), 0u);
}

TEST(QLPropertyMap, BooleanTexts) {
    const std::vector<std::pair<std::string, bool>> cases = {{"TRUE", true}, {"True", true}, {"1", true},
                                                             {"yes", false}, {"01", false},  {" true", false}};
    for (const auto& c : cases) {
        QLPropertyMap map;
        map.setStringForKey(c.first, "k");
        // Starting from the opposite of the expected answer makes a call that leaves the output
        // untouched fail.
        bool value = !c.second;
        map.booleanForKey("k", value);
        EXPECT_EQ(value, c.second) << c.first;
    }
    QLPropertyMap map;
    bool value = true;
    map.booleanForKey("absent", value);
    EXPECT_FALSE(value);
}

TEST(QLPropertyMap, AbsentKeysShareOneEmptyString) {
    QLPropertyMap a, b;
    // Addresses are compared here, not texts: a miss returns a reference to one empty string
    // common to both maps. The look-ups insert nothing either, which the isEmpty check below
    // shows.
    EXPECT_EQ(&a.stringForKey("x"), &a.stringForKey("y"));
    EXPECT_EQ(&a.stringForKey("x"), &b.stringForKey("x"));
    EXPECT_EQ(a.stringForKey("x"), "");
    EXPECT_TRUE(a.isEmpty());
    EXPECT_FALSE(a.hasValueForKey("x"));
}

TEST(QLPropertyMap, EqualityAndMerge) {
    QLPropertyMap ab, ba, a;
    ab.setStringForKey("1", "a");
    ab.setStringForKey("2", "b");
    ba.setStringForKey("2", "b");
    ba.setStringForKey("1", "a");
    a.setStringForKey("1", "a");
    EXPECT_TRUE(ab == ba);
    EXPECT_TRUE(a != ab);
    // The third argument counts when pairs are compared, although the text form of a pair leaves
    // it out.
    EXPECT_TRUE(QLPropertyMapPair("k", "v", 0) != QLPropertyMapPair("k", "v", 1));

    QLPropertyMap other;
    other.setStringForKey("2", "a");
    other.setStringForKey("3", "b");
    // The left operand wins: "a" keeps 1 over the other map's 2, and only "b" is new, arriving as
    // 3.
    QLPropertyMap merged = a + other;
    EXPECT_EQ(merged.stringForKey("a"), "1");
    EXPECT_EQ(merged.stringForKey("b"), "3");
    merged += merged;
    EXPECT_EQ(merged, a + other);

    std::vector<std::string> keys;
    merged.getKeys(keys);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
    merged.clear();
    EXPECT_TRUE(merged.isEmpty());
}

TEST(QLPropertyMap, Description) {
    std::ostringstream pair;
    pair << QLPropertyMapPair("k", "v", 0);
    EXPECT_EQ(pair.str(), "key=\"k\" \tvalue=\"v\"");
    QLPropertyMap map;
    map.setStringForKey("v", "k");
    std::ostringstream os;
    os << map;
    EXPECT_EQ(os.str(), "key=\"k\" \tvalue=\"v\"\n");
    std::ostringstream none;
    none << QLPropertyMap();
    EXPECT_EQ(none.str(), "");
}

TEST(QLPropertyMap, ArchiveRoundTripAndMergeOnRead) {
    QLTEST_SKIP_IF(missingXmllint());
    QLPropertyMap map;
    map.setStringForKey("/usr/bin/a b & <c>", "path");
    // The value above needs XML escaping. This one holds a control character that XML 1.0 does not
    // allow as it stands, so the writer must encode it some other way for the document to be well
    // formed and the text to come back equal.
    map.setStringForKey("cmd\x01line", "control");
    map.setIntegerForKey(42, "answer");
    const std::string document = WriteDocument(
        [&](QLArchiver& a) {
            a.encodeObjectForKey(&map, "Map");
            a.encodeObjectForKey(&map, "Again");
        },
        true);
    ASSERT_TRUE(WellFormed(document));
    EXPECT_EQ(XPathNumber(document, "count(/Root/Map/Pair)"), "3");
    EXPECT_EQ(XPathNumber(document, "count(/Root/Map/Pair/Type)"), "0");
    EXPECT_EQ(XPathString(document, "/Root/Map/Pair[Key='path']/Val"), "/usr/bin/a b & <c>");
    ReadDocument(document, [&](QLUnarchiver& u) {
        QLPropertyMap read, merged;
        // Decoding merges like the setters: "answer" is already taken, so the archived value is
        // dropped, while "extra" is not in the archive and stays.
        merged.setStringForKey("mine", "answer");
        merged.setStringForKey("x", "extra");
        u.decodeObjectForKey("Map", &read);
        EXPECT_TRUE(read == map);
        u.decodeObjectForKey("Again", &merged);
        EXPECT_EQ(merged.stringForKey("answer"), "mine");
        EXPECT_EQ(merged.stringForKey("control"), "cmd\x01line");
        EXPECT_EQ(merged.stringForKey("extra"), "x");
    });
    // The first of two pairs with one key wins; a Type element is read and dropped.
    ReadDocument(
        "<Root><Map><Pair><Key>k</Key><Val>first</Val><Type>3</Type></Pair>"
        "<Pair><Key>k</Key><Val>second</Val></Pair><Other/></Map></Root>",
        [](QLUnarchiver& u) {
            QLPropertyMap read;
            u.decodeObjectForKey("Map", &read);
            EXPECT_EQ(read.stringForKey("k"), "first");
            QLPropertyMap expected;
            expected.setStringForKey("first", "k");
            EXPECT_TRUE(read == expected);
        });
    // A broken pair inserts nothing.
    QLPropertyMap untouched;
    // The first pair is complete, yet it must not arrive either: the missing Val of the second
    // throws before anything is inserted, so a failed decode leaves the map as it was.
    EXPECT_EQ(ThrownMessage([&] {
                  ReadDocument("<Root><Map><Pair><Key>a</Key><Val>1</Val></Pair><Pair><Key>b</Key></Pair></Map></Root>",
                               [&](QLUnarchiver& u) { u.decodeObjectForKey("Map", &untouched); });
              }),
              "parse failure - no start tag for element 'Val'");
    EXPECT_TRUE(untouched.isEmpty());
}
