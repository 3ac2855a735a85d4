// Configuration base: version attributes and the archived form.
#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLCore/QLConfig.h"

using namespace Quellora;
using namespace qltest;

namespace {

// Gives the configuration other version numbers and one more key. The base class writes the
// version through these virtual getters, so a subclass changes it without repeating the base
// encoding.
class Version5Config : public QLConfig {
public:
    Version5Config() : QLConfig("", "") {}
    int getCurrentMajorVersion() const override { return 5; }
    int getCurrentMinorVersion() const override { return 3; }
    void encodeWithArchiver(QLArchiver* archiver) const override {
        // The base call must come first: it sets the version attributes, and the archiver refuses
        // an attribute once a child such as Extra has been written. Decoding keeps the same order.
        QLConfig::encodeWithArchiver(archiver);
        archiver->encodeIntegerForKey(extra, "Extra");
    }
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override {
        QLConfig::decodeWithUnarchiver(unarchiver);
        unarchiver->decodeIntegerForKey("Extra", extra);
    }
    int extra = 0;
};

}  // namespace

TEST(QLConfig, WritesVersionAttributesAndKeys) {
    QLTEST_SKIP_IF(missingXmllint());
    const QLConfig plain("n", "d");
    Version5Config derived;
    derived.setName("sub");
    derived.extra = 9;
    // The derived object has an empty description and the plain one has no Extra, so the two show
    // the shared form and the extended one.
    const std::string document = WriteDocument([&](QLArchiver& a) {
        a.encodeObjectForKey(&plain, "Config");
        a.encodeObjectForKey(&derived, "Derived");
    });
    ASSERT_TRUE(WellFormed(document));
    EXPECT_EQ(XPathString(document, "/Root/Config/@majorVersion"), "2");
    EXPECT_EQ(XPathString(document, "/Root/Config/@minorVersion"), "0");
    EXPECT_EQ(XPathString(document, "/Root/Config/Name"), "n");
    EXPECT_EQ(XPathString(document, "/Root/Config/Description"), "d");
    // Fixes the order of the keys as well, with Name as the first child.
    EXPECT_EQ(XPathString(document, "name(/Root/Config/*[1])"), "Name");
    EXPECT_EQ(XPathString(document, "/Root/Derived/@majorVersion"), "5");
    EXPECT_EQ(XPathString(document, "/Root/Derived/@minorVersion"), "3");
    EXPECT_EQ(XPathString(document, "/Root/Derived/Extra"), "9");
    ReadDocument(document, [](QLUnarchiver& u) {
        QLConfig plain("", "");
        Version5Config derived;
        u.decodeObjectForKey("Config", &plain);
        u.decodeObjectForKey("Derived", &derived);
        EXPECT_EQ(plain.name(), "n");
        EXPECT_EQ(plain.description(), "d");
        EXPECT_EQ(derived.name(), "sub");
        EXPECT_EQ(derived.extra, 9);
    });
}

TEST(QLConfig, ReadsAnyVersion) {
    // One start tag claims a later version and the other has none. Both must decode alike, so the
    // version is information and not a condition for reading.
    for (const char* element : {"<Config majorVersion=\"7\" minorVersion=\"1\">", "<Config>"}) {
        const std::string document =
            std::string("<Root>") + element + "<Name>n</Name><Description>d</Description></Config></Root>";
        ReadDocument(document, [](QLUnarchiver& u) {
            QLConfig config("", "");
            u.decodeObjectForKey("Config", &config);
            EXPECT_EQ(config.name(), "n");
            EXPECT_EQ(config.description(), "d");
        });
    }
}

// The configuration neither replaces a missing name with a default nor rewords the failure; the
// reader's exception passes through unchanged.
TEST(QLConfig, MissingNameIsTheReadersError) {
    EXPECT_EQ(ThrownMessage([] {
                  ReadDocument("<Root><Config><Description>d</Description></Config></Root>", [](QLUnarchiver& u) {
                      QLConfig config("", "");
                      u.decodeObjectForKey("Config", &config);
                  });
              }),
              "no element 'Name'");
}
