// Error manager: id checks, set algebra, comparison, description and the
// archived form.
#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "LogCapture.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLLogging.h"

using namespace Quellora;
using namespace qltest;

TEST(QLErrorManager, IdsOfTheWrongKindAreReportedThenAccepted) {
    QLErrorManager manager;
    // An id naming a warning is passed as an error. The manager logs the mismatch with a call
    // stack but stores the id all the same, as the later test for it shows.
    const std::string log = LogCapture::during([&] { manager.setErrorId("QLSamplerWarningBufferOverflow"); });
    EXPECT_NE(log.find("ERROR: invalid error id: QLSamplerWarningBufferOverflow  [QLErrorManager:"), std::string::npos)
        << log;
    // The call stack follows the entry.
    EXPECT_GT(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_TRUE(manager.testErrorId("QLSamplerWarningBufferOverflow"));
    EXPECT_NE(LogCapture::during([&] { manager.setWarningId("QLDriverErrorNoDriver"); }).find("invalid warning id: "),
              std::string::npos);
    // Clearing an id that is not held is silent, provided the id is of the right kind.
    EXPECT_EQ(LogCapture::during([&] { manager.clearErrorId("QLDriverErrorNotSet"); }), "");
    // The one error is the misnamed id from the start; the misnamed warning went to the other set.
    EXPECT_EQ(manager.errorCount(), 1u);
}

TEST(QLErrorManager, SetAlgebra) {
    QLErrorManager a;
    a.setErrorId("AErrorOne");
    a.setErrorId("AErrorOne");
    a.setWarningId("AWarningOne");
    EXPECT_EQ(a.errorCount(), 1u);
    EXPECT_EQ(a.warningCount(), 1u);

    QLErrorManager b;
    b.setErrorId("BErrorTwo");
    b.setWarningId("AWarningOne");
    // The union holds AErrorOne and BErrorTwo, while the warning common to both sides counts once.
    QLErrorManager sum = a + b;
    EXPECT_EQ(sum.errorCount(), 2u);
    EXPECT_EQ(sum.warningCount(), 1u);
    // Subtraction removes what b holds, wherever it came from. The shared warning therefore
    // disappears although a had contributed it too.
    sum -= b;
    EXPECT_TRUE(sum.testErrorId("AErrorOne"));
    EXPECT_FALSE(sum.testErrorId("BErrorTwo"));
    EXPECT_EQ(sum.warningCount(), 0u);

    QLErrorManager self = a;
    // Here both operands are the same object, so the operators must cope with changing the very
    // sets they read from. Adding changes nothing and subtracting empties both.
    self += self;
    EXPECT_TRUE(self == a);
    self -= self;
    EXPECT_EQ(self.errorCount() + self.warningCount(), 0u);

    QLErrorManager x, y;
    x.setErrorId("E1Error");
    x.setErrorId("E2Error");
    y.setErrorId("E2Error");
    y.setErrorId("E1Error");
    // The two ids were entered in opposite order, so equality must not depend on the order of
    // insertion.
    EXPECT_TRUE(x == y);
    y.setWarningId("W1Warning");
    EXPECT_TRUE(x != y);
    y.clear();
    EXPECT_EQ(y.errorCount() + y.warningCount(), 0u);
}

TEST(QLErrorManager, DescriptionListsErrorsFirst) {
    QLErrorManager manager;
    // The warning is set first on purpose: the output puts errors ahead of it regardless.
    manager.setWarningId("SomeWarning");
    manager.setErrorId("SomeError");
    std::ostringstream os;
    os << manager;
    EXPECT_EQ(os.str(), "SomeError\nSomeWarning\n");
}

TEST(QLErrorManager, ArchivesAndMergesOnRead) {
    QLTEST_SKIP_IF(missingXmllint());
    QLErrorManager empty, full;
    full.setErrorId("QLProfileDriverErrorNoDriver");
    full.setErrorId("QLSamplerErrorStart");
    full.setWarningId("QLSamplerWarningBufferOverflow");
    const std::string document = WriteDocument([&](QLArchiver& a) {
        a.encodeObjectForKey(&empty, "Empty");
        a.encodeObjectForKey(&full, "Full");
    });
    ASSERT_TRUE(WellFormed(document));
    // An empty set is still written, as an element without content.
    EXPECT_EQ(XPathNumber(document, "count(/Root/Empty/ErrorIds[not(node())])"), "1");
    EXPECT_EQ(XPathNumber(document, "count(/Root/Empty/WarningIds[not(node())])"), "1");
    EXPECT_EQ(XPathNumber(document, "count(/Root/Full/ErrorIds/ErrorId)"), "2");
    EXPECT_EQ(XPathString(document, "/Root/Full/WarningIds/WarningId"), "QLSamplerWarningBufferOverflow");
    ReadDocument(document, [&](QLUnarchiver& u) {
        QLErrorManager kept, read;
        // Decoding adds to what the object already holds. Reading the empty manager leaves
        // KeptError in place with a count of 1, and a fresh object ends up equal to the one
        // archived.
        kept.setErrorId("KeptError");
        u.decodeObjectForKey("Empty", &kept);
        EXPECT_EQ(kept.errorCount(), 1u);
        u.decodeObjectForKey("Full", &read);
        EXPECT_TRUE(read == full);
    });
}
