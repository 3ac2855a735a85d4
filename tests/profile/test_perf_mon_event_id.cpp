// Performance-monitor event ids: equality, byte order and the hash by
// identifier alone (the hash checked against an independent python3
// computation of the formula), descriptions, the archived form, and the
// error and warning id constants of the library.
#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Commands.h"
#include "ConfigTestSupport.h"
#include "QLProfile/QLPerfMonEventId.h"
#include "QLProfile/QLProfileDriver.h"
#include "QLProfile/QLProfileErrorIds.h"

using namespace Quellora;

namespace {

std::string Hex(const std::string& bytes) {
    std::string hex;
    char pair[3];
    // The loop variable is unsigned so that bytes from 0x80 up print as two digits. As a signed
    // char, 0x80 would be widened to ffffff80, and the three-byte buffer would keep just "ff".
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

std::string Text(const QLPerfMonEventId& id) {
    std::ostringstream os;
    os << id;
    return os.str();
}

// The id read back from the object element Id of a document.
QLPerfMonEventId ReadId(const std::string& document) {
    // The reader fills an existing object through its QLUnarchivable base, so this starts as the
    // default, null id. An exception from decoding passes straight through, which the tests of
    // damaged documents depend on.
    QLPerfMonEventId id;
    qltest::ReadDocument(document,
                         [&](QLUnarchiver& u) { u.decodeObjectForKey("Id", static_cast<QLUnarchivable*>(&id)); });
    return id;
}

}  // namespace

TEST(QLPerfMonEventId, HashAgreesWithAnIndependentComputation) {
    if (qltest::findOnPath("python3").empty()) GTEST_SKIP() << "python3 is not installed";
    // The choices matter most around the sign boundary: 0x7f stays positive, while 0x80 counts as
    // -128 and is extended to 0xffffffffffffff80 before it is added. The empty string skips the
    // loop entirely, and 300 letters push the shifted value past 64 bits many times.
    const std::vector<std::string> identifiers = {
        "",     "a",    "cpu.cycles",         "cpu.last_level_cache_misses", "\x7f",
        "\x80", "\xff", "caf\xc3\xa9.events", "\xfe\xff\x01 mixed \x9e",     std::string(300, 'z')};
    // The formula written out in 64-bit arithmetic, bytes taken as signed.
    const std::string script =
        "import sys\n"
        "M = (1 << 64) - 1\n"
        "for arg in sys.argv[1:]:\n"
        "    h = 0\n"
        "    for b in bytes.fromhex(arg):\n"
        "        v = (b - 256 if b > 127 else b) & M\n"
        "        h = (h ^ ((v + 0x9e3779b9 + ((h << 6) & M) + (h >> 2)) & M)) & M\n"
        "    print((h + 0x9e3779b9) & M)\n";
    std::vector<std::string> argv = {"python3", "-c", script};
    // Hex keeps control bytes and invalid UTF-8 intact on the command line. The empty identifier
    // becomes an empty argument, which still produces its own output line, so lines and
    // identifiers stay in step.
    for (const std::string& identifier : identifiers) argv.push_back(Hex(identifier));
    const qltest::CommandResult r = qltest::runCommand(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    for (const std::string& identifier : identifiers) {
        std::string expected;
        // A missing line would leave nothing to compare, so the test stops here instead of
        // reporting a mismatch for every later identifier.
        ASSERT_TRUE(std::getline(lines, expected));
        // For "a", byte value 97, the loop leaves 97 + 2654435769 = 2654435866, and the closing
        // addition gives 5308871635. Name and group are the same throughout, as they play no part
        // in the hash.
        EXPECT_EQ(std::to_string(hash_value(QLPerfMonEventId(identifier, "n", "g"))), expected) << Hex(identifier);
    }
    // The null id has an empty identifier, so h stays 0 and only the closing constant 0x9e3779b9,
    // 2654435769 in decimal, remains. This check doesn't go through python.
    EXPECT_EQ(hash_value(QLPerfMonEventId::EVENT_ID_NULL), 2654435769u);
}

TEST(QLPerfMonEventId, EqualityOrderAndHashUseTheIdentifierAlone) {
    // The two ids differ in both name and group, so any use of either field in equality or hashing
    // would show up.
    const QLPerfMonEventId a("cpu.cycles", "Cycles", "Built-In"), b("cpu.cycles", "Other", "");
    EXPECT_EQ(a, b);
    EXPECT_EQ(hash_value(a), hash_value(b));
    QLPerfMonEventIdSet set;
    set.insert(a);
    set.insert(b);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.begin()->name(), "Cycles") << "the first inserted stays";
    EXPECT_EQ(QLPerfMonEventId(), QLPerfMonEventId::EVENT_ID_NULL);

    // Plain unsigned byte order: a prefix first, upper case before lower
    // case, bytes above 0x7F after every ASCII byte.
    const std::vector<std::string> sorted = {"", "A", "Ab", "a", "ab", "abc", "b", "\x7f", "\x80", "\xc3\xa9", "\xff"};
    // All 121 pairs of the 11 strings are tried, each string with itself included, so the position
    // in the list predicts every result. A comparison of signed chars would put "\x80" before "A"
    // and fail.
    for (std::size_t i = 0; i < sorted.size(); ++i)
        for (std::size_t j = 0; j < sorted.size(); ++j) {
            const QLPerfMonEventId x(sorted[i], "", ""), y(sorted[j], "", "");
            EXPECT_EQ(x < y, i < j) << Hex(sorted[i]) << " vs " << Hex(sorted[j]);
            EXPECT_EQ(x >= y, i >= j);
            EXPECT_EQ(x != y, i != j);
        }
}

TEST(QLPerfMonEventId, BuiltInEventsAndDescriptions) {
    struct Case {
        // The table refers to the library's own constants instead of copying them, so the objects
        // under test are the ones other code uses.
        const QLPerfMonEventId& id;
        const char* identifier;
        const char* description;
    };
    const Case cases[] = {
        {QLPerfMonEventId::EVENT_ID_NULL, "", " []"},
        {QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS, "cpu.branch_instructions",
         "Built-In:Branch Instructions [cpu.branch_instructions]"},
        {QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS, "cpu.branch_mispredicts",
         "Built-In:Branch Mispredicts [cpu.branch_mispredicts]"},
        {QLPerfMonEventId::EVENT_ID_CPU_CYCLES, "cpu.cycles", "Built-In:Cycles [cpu.cycles]"},
        {QLPerfMonEventId::EVENT_ID_CPU_INSTRUCTIONS_COMPLETED, "cpu.instructions_completed",
         "Built-In:Instructions Completed [cpu.instructions_completed]"},
        {QLPerfMonEventId::EVENT_ID_CPU_LAST_LEVEL_CACHE_MISSES, "cpu.last_level_cache_misses",
         "Built-In:Last Level Cache Misses [cpu.last_level_cache_misses]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.id.identifier(), c.identifier);
        EXPECT_EQ(Text(c.id), c.description);
    }
    // The description is the group, a colon, the name, and the identifier in brackets. The colon
    // goes away with an empty group, which is also why the null id reads " []": an empty name, the
    // blank and empty brackets.
    EXPECT_EQ(Text(QLPerfMonEventId("x.y", "Name", "")), "Name [x.y]");
}

TEST(QLPerfMonEventId, ArchivesItsThreeElementsAndReadsThemBack) {
    // The three strings hold the characters XML has to escape (<, &, > and quotes) and a two-byte
    // UTF-8 letter, so a lost or doubled escape would change what is read back.
    const QLPerfMonEventId id("vendor.\xc3\xa9v<&>", "A & B", "Group \"1\"");
    const std::string document = ConfigTest::WriteObject(id, "Id");
    // The checks on the document's structure need xmllint and are left out without it; the round
    // trip below runs either way. The element order is checked because the reader depends on it.
    if (qltest::missingXmllint().empty()) {
        ASSERT_TRUE(qltest::WellFormed(document));
        EXPECT_EQ(ConfigTest::ChildNames(document, "/Root/Id"),
                  (std::vector<std::string>{"Identifier", "Name", "Group"}));
        EXPECT_EQ(qltest::XPathString(document, "/Root/Id/Name"), "A & B");
    }
    const QLPerfMonEventId back = ReadId(document);
    EXPECT_EQ(back.identifier(), id.identifier());
    EXPECT_EQ(back.name(), id.name());
    EXPECT_EQ(back.group(), id.group());

    // An id without Group, or with its elements in another order, fails
    // naming the element it wanted.
    EXPECT_NE(qltest::ThrownMessage([&] { ReadId(ConfigTest::WithoutElement(document, "Group")); }).find("Group"),
              std::string::npos);
    // All three elements are present, but Name is written first. The reader asks for Identifier
    // first and must fail there instead of searching ahead, so the error names Identifier.
    const std::string swapped = qltest::WriteDocument([](QLArchiver& a) {
        a.beginElementWithName("Id");
        a.encodeStringForKey("x", "Name");
        a.encodeStringForKey("x", "Identifier");
        a.encodeStringForKey("x", "Group");
        a.endElementWithName("Id");
    });
    EXPECT_NE(qltest::ThrownMessage([&] { ReadId(swapped); }).find("Identifier"), std::string::npos);
}

TEST(QLProfileErrorIds, ConstantsAreDistinctAndCarryTheirKind) {
    struct Case {
        const std::string& id;
        bool error;
    };
    const Case cases[] = {
        {QLNotifyDriverErrorNoDriver, true},
        {QLNotifyDriverErrorUnknown, true},
        {QLNotifyWarningBufferOverflow, false},
        {QLNotifyWarningBufferCorrupt, false},
        {QLProfileDriverErrorUnknown, true},
        {QLProfileDriverErrorNoDriver, true},
        {QLProfileDriverErrorDriverConflict, true},
        {QLProfileDriverErrorIncompatibleConfig, true},
        {QLProfileDriverErrorTriggerNotAvailable, true},
        {QLProfileDriverWarningUnknown, false},
        {QLProfileDriverWarningLowCPUFrequency, false},
        {QLProfileDriverWarningLowMemory, false},
        {QLProfileDriverWarningNoEventList, false},
        {QLProfileDriverWarningNoFramePointer, false},
        {QLProfileDriverWarningVirtualMachine, false},
        {QLProfileDriverWarningUnableToDisablePowerManagement, false},
        {QLSamplerErrorInsufficientSamples, true},
        {QLSamplerWarningBufferOverflow, false},
        {QLSamplerWarningBufferCorrupt, false},
        {QLSamplerWarningSampleLimitReached, false},
        {QLSamplerWarningSamplingIntervalChanged, false},
        {QLSamplerProcessErrorUnableToSampleTargetProcess, true},
        {QLSamplerProcessWarningTargetProcessExited, false},
        {QLSamplerProcessWarningIntervalNotAchieved, false},
        {QLNotifyLinuxErrorFailedToStop, true},
        {QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly, true},
        {QLPerfTraceRecorderLinuxErrorPerfNotRecording, true},
        {QLProfileDriverLinuxErrorOprofileStuckInEventMode, true},
        {QLProfileDriverLinuxErrorOprofileStuckInTimerMode, true},
        {QLProfileDriverLinuxErrorTriggerIntervalTooLarge, true},
        {QLProfileDriverLinuxWarningTriggerIntervalTooSmall, false},
        {QLSamplerLinuxErrorFailedToStop, true},
        {QLSamplerFreeBSDWarningBufferOverflow, false},
    };
    std::set<std::string> values;
    for (const Case& c : cases) {
        // insert reports false when the text is already in the set, so two constants sharing a
        // value are caught at the second one, and the message prints that value.
        EXPECT_TRUE(values.insert(c.id).second) << "shared value " << c.id;
        // The kind is looked for in the text, not in the C++ name, because the text is what
        // reports carry.
        EXPECT_NE(c.id.find(c.error ? "Error" : "Warning"), std::string::npos) << c.id;
    }
    // The total equals the number of rows above, so adding a constant to the table means raising
    // it too.
    EXPECT_EQ(values.size(), 33u);
    // The constant's name contains "Linux" but its text doesn't, so the text can't be worked out
    // from the name. The next check shows a constant whose text and name agree.
    EXPECT_EQ(QLProfileDriverLinuxErrorTriggerIntervalTooLarge, "QLProfileDriverErrorTriggerIntervalTooLarge");
    EXPECT_EQ(QLSamplerWarningBufferOverflow, "QLSamplerWarningBufferOverflow");

    // A sampler id is not the base driver's to explain.
    QLProfileDriver driver(QLProfileDriver::QL_PROFILE_DRIVER_ID_UNKNOWN);
    std::ostringstream os;
    // For an id it doesn't explain, the driver must return false and write nothing. Both calls
    // share one stream, so a single check for an empty string covers the two.
    EXPECT_FALSE(driver.getWarningMessage(os, QLSamplerWarningBufferOverflow));
    EXPECT_FALSE(driver.getErrorMessage(os, QLSamplerErrorInsufficientSamples));
    EXPECT_EQ(os.str(), "");
}
