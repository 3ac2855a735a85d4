// Byte blobs: the base64 layout, decoding of foreign texts, ownership rules
// and the archived form.
#include <random>

#include <boost/weak_ptr.hpp>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "Commands.h"
#include "QLCore/QLData.h"
#include "TempFile.h"

using namespace Quellora;
using namespace qltest;

namespace {

// The third constructor argument false makes the blob wrap the caller's bytes instead of copying
// them, so `bytes` must stay alive for as long as `data` is used.
std::string Base64(const std::string& bytes) {
    QLData data(bytes.data(), bytes.size(), false);
    std::string text;
    data.getBase64EncodedBytes(text);
    return text;
}

// Decoding replaces the blob's content, so it starts from a default blob; a wrapped one would
// throw. The explicit size keeps NUL bytes in the result.
std::string Decoded(const std::string& text) {
    QLData data;
    data.setBase64EncodedBytes(text);
    return std::string(reinterpret_cast<const char*>(data.bytes()), data.size());
}

}  // namespace

TEST(QLData, Base64Layout) {
    EXPECT_EQ(Base64(""), "");
    EXPECT_EQ(Base64("a"), "YQ==\r\n");
    EXPECT_EQ(Base64("abc"), "YWJj\r\n");
    // The second line holds one group of its possible 19, so no break follows it, while the first
    // group gets its break even when it is the whole text.
    EXPECT_EQ(Base64("abcd"), "YWJj\r\nZA==");
    // One group, a break, 19 groups (76 characters), a break.
    const std::string sixty(60, 'x');
    // 60 bytes make 20 groups or 80 characters, and the two breaks add 4, which gives 84.
    const std::string text = Base64(sixty);
    ASSERT_EQ(text.size(), 84u);
    EXPECT_EQ(text.substr(4, 2), "\r\n");
    EXPECT_EQ(text.substr(82, 2), "\r\n");
    // The search starts just past the first break, so a hit at 82 shows that the 76 characters
    // between hold no other break.
    EXPECT_EQ(text.find('\r', 6), 82u);
    // The 61st byte opens a 21st group, padded to four characters with no break after it.
    EXPECT_EQ(Base64(std::string(61, 'x')).size(), 84u + 4u);
    for (const std::string& bytes :
         {std::string("a"), std::string("abc"), std::string("abcd"), sixty, std::string("\0\xff\x80", 3)})
        EXPECT_EQ(Decoded(Base64(bytes)), bytes);
}

TEST(QLData, Base64DecodesForeignTexts) {
    // Q stands for 16, so "QQ" is read as "QQAA" and gives 0x41, 0, 0. Without "=" padding the
    // group yields its full three bytes.
    EXPECT_EQ(Decoded("QQ"), std::string("A\0\0", 3));  // missing characters count as "A"
    EXPECT_EQ(Decoded("Q"), std::string("\x40\0\0", 3));
    EXPECT_EQ(Decoded(""), "");
    EXPECT_EQ(Decoded("\r\n"), "");
    EXPECT_EQ(Decoded("YWJj\nZA=="), "abcd");           // line ends turned into line feeds
    EXPECT_EQ(Decoded("  YW Jj\r\n\tZA==  "), "abcd");  // blanks and tabs of other writers
    EXPECT_EQ(Decoded("YWJjZA=="), "abcd");
}

TEST(QLData, RandomMegabyteMatchesCoreutils) {
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 random(12345);
    std::string bytes(1 << 20, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::string text = Base64(bytes);
    EXPECT_EQ(Decoded(text), bytes);
    // The skip comes after the round trip, so that part is checked even where the tool is absent.
    QLTEST_SKIP_IF(missingTool("base64", "coreutils"));
    // With -w0 the tool writes one unbroken line. The temporary file object lives until the end of
    // this statement, hence while the command runs.
    const CommandResult r = runCommand({"base64", "-w0", TempFile(bytes).path()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string plain;
    for (char c : text)
        if (c != '\r' && c != '\n') plain += c;
    EXPECT_EQ(plain, r.out);
}

TEST(QLData, HexAndByteAccess) {
    std::string hex;
    QLData("\x00\xab\xff", 3, true).getHexString(hex);
    EXPECT_EQ(hex, "00abff");
    QLData data("abcdef", 6, true);
    // The zero fill of `large` terminates the six copied bytes, which the std::string built from
    // it below relies on.
    char small[3], large[10] = {};
    // getBytes copies no more than the smaller of buffer and blob, and returns that count.
    EXPECT_EQ(data.getBytes(small, sizeof small), 3u);
    EXPECT_EQ(std::string(small, 3), "abc");
    EXPECT_EQ(data.getBytes(large, sizeof large), 6u);
    EXPECT_EQ(std::string(large), "abcdef");
    data.setBytes("XYZXYZXYZ", 9);  // never beyond the size
    EXPECT_EQ(data.size(), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.bytes()), 6), "XYZXYZ");
    data.setSize(2);
    data.setSize(4);
    // Only the two bytes that survived the shrink are compared; the content of the two regained
    // ones is left open.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.bytes()), 2), "XY");
    QLData zeros(5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(zeros.bytes()), 5), std::string(5, '\0'));
    EXPECT_EQ(QLData::EMPTY_DATA_PTR->size(), 0u);
}

TEST(QLData, WrappedBytesAreNeverResized) {
    char bytes[] = "abc";
    QLData wrapped(bytes, 3, false);
    EXPECT_EQ(wrapped.bytes(), reinterpret_cast<unsigned char*>(bytes));
    std::string file;
    EXPECT_EQ(ThrownMessage([&] { wrapped.setSize(10); }, &file), "attempt to resize non-owned array");
    EXPECT_EQ(file, "QLArray");
    // The refusal comes before anything is changed: size and bytes are the same afterwards.
    EXPECT_EQ(ThrownMessage([&] { wrapped.setBase64EncodedBytes("QQ=="); }), "attempt to clear non-owned array");
    EXPECT_EQ(wrapped.size(), 3u);
    EXPECT_EQ(std::string(bytes), "abc");
    // A copy owns its bytes.
    QLData copy(wrapped);
    copy.setSize(1);
    EXPECT_EQ(copy.size(), 1u);
    EXPECT_NE(copy.bytes(), wrapped.bytes());
}

TEST(QLData, AKeepAliveLivesAsLongAsTheBlobAndItsCopies) {
    boost::shared_ptr<std::string> holder(new std::string("kept bytes"));
    boost::weak_ptr<std::string> watch(holder);
    boost::shared_ptr<QLData> wrapped(
        new QLData(holder->data(), holder->size(), boost::shared_ptr<const void>(holder)));
    // From here on only the blob's keep-alive can hold the string.
    holder.reset();
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wrapped->bytes()), wrapped->size()), "kept bytes");
    EXPECT_EQ(ThrownMessage([&] { wrapped->setSize(1); }), "attempt to resize non-owned array");
    {
        const QLData copy(*wrapped);
        EXPECT_EQ(copy.keepAlive(), wrapped->keepAlive());
        // The original goes first, so the copy must hold the string through its own reference to
        // the shared keep-alive.
        wrapped.reset();
        EXPECT_FALSE(watch.expired());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.bytes()), copy.size()), "kept bytes");
    }
    EXPECT_TRUE(watch.expired());
    // Other blobs hold nothing.
    EXPECT_FALSE(QLData("x", 1, false).keepAlive());
    EXPECT_FALSE(QLData("x", 1, true).keepAlive());
}

TEST(QLData, ArchivedForm) {
    QLTEST_SKIP_IF(missingXmllint());
    const QLData icon("abcd", 4, true);
    const std::string document = WriteDocument([&](QLArchiver& a) {
        a.encodeObjectForKey(&icon, "Icon");
        a.encodeBytesForKey("xyz", 3, "Raw");
        a.encodeBytesForKey(nullptr, 0, "None");
    });
    ASSERT_TRUE(WellFormed(document));
    EXPECT_EQ(XPathString(document, "/Root/Icon/Length"), "0x4");
    // XML parsing turns a raw CR LF into a single LF, so the carriage return has to be written as
    // a character reference to show up here.
    EXPECT_EQ(XPathString(document, "/Root/Icon/Bytes"), "YWJj\r\nZA==");
    EXPECT_EQ(XPathString(document, "/Root/Raw"), "eHl6\r\n");
    ReadDocument(document, [](QLUnarchiver& u) {
        boost::shared_ptr<QLData> icon, raw, none;
        u.decodeObjectForKey("Icon", icon);
        u.decodeBytesForKey("Raw", raw);
        u.decodeBytesForKey("None", none);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon->bytes()), icon->size()), "abcd");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->bytes()), raw->size()), "xyz");
        // A null pointer with length 0 comes back as an empty blob, not as a null pointer.
        ASSERT_TRUE(none);
        EXPECT_EQ(none->size(), 0u);
    });
    // The size is what Bytes decodes to, whatever Length says.
    ReadDocument("<Root><Icon><Length>0x99</Length><Bytes>YWJj</Bytes></Icon></Root>", [](QLUnarchiver& u) {
        QLData data;
        u.decodeObjectForKey("Icon", &data);
        EXPECT_EQ(data.size(), 3u);
    });
}
