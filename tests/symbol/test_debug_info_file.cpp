// Debug-info file records: construction, which fields equality compares, the
// text form, and the archive form with its number texts read back.
#include <string>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLSymbol/QLDebugInfoFile.h"
#include "QLTestSupport.h"
#include "SymbolTestSupport.h"

using namespace Quellora;
using namespace SymbolTest;

namespace {

// Archives one record under the key that Read asks for, so the two helpers are exact counterparts
// and the key must change in both. The uniquing flag goes straight to WriteDocument.
std::string Written(const QLDebugInfoFile& record, bool uniquing = false) {
    return qltest::WriteDocument([&](QLArchiver& archiver) { archiver.encodeObjectForKey(&record, "DebugInfoFile"); },
                                 uniquing);
}

// Decodes into a default-constructed record and lets an exception from the unarchiver pass to the
// caller, which the missing-element check at the end of the archive tests relies on.
QLDebugInfoFile Read(const std::string& document) {
    QLDebugInfoFile record;
    qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) {
        unarchiver.decodeObjectForKey("DebugInfoFile", static_cast<QLUnarchivable*>(&record));
    });
    return record;
}

// Edits the first occurrence only; an empty replacement deletes the text. If the text is not
// found, the test is marked failed and the document comes back unchanged, so a changed archive
// form cannot quietly turn a case into a plain round trip.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::string::size_type at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // EXPECT_NE does not stop the function, and replace at npos would throw std::out_of_range.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Returns a reference because the tests compare addresses: a record must point at this very
// object, not at an equal one.
const QLModuleId& Module() { return ModuleId("/usr/lib/libdebugged.so"); }

}  // namespace

TEST(DebugInfoFile, ConstructorsStoreTheInternedIdAndStartWithoutAProblem) {
    const QLDebugInfoFile empty;
    EXPECT_EQ(&empty.moduleId(), &QLModuleId::invalidModuleId());
    EXPECT_EQ(empty.buildId(), "");
    EXPECT_EQ(empty.debugLink(), "");
    EXPECT_EQ(empty.path(), "");
    EXPECT_EQ(empty.expectedCrc32(), 0u);
    EXPECT_EQ(empty.calculatedCrc32(), 0u);
    EXPECT_EQ(empty.problem(), 0);

    // The temporary QLModuleId has an address of its own and dies with this statement, so the
    // address check below holds only if the constructor keeps the interned id instead of its
    // argument.
    const QLDebugInfoFile made(QLModuleId(Module()), "0a1b", "libdebugged.so.debug", 0xdeadbeef, "/usr/lib/debug/x");
    EXPECT_EQ(&made.moduleId(), &Module());
    EXPECT_EQ(made.buildId(), "0a1b");
    EXPECT_EQ(made.debugLink(), "libdebugged.so.debug");
    EXPECT_EQ(made.expectedCrc32(), 0xdeadbeefu);
    EXPECT_EQ(made.path(), "/usr/lib/debug/x");
    EXPECT_EQ(made.calculatedCrc32(), 0u);
    EXPECT_EQ(made.problem(), 0);

    QLDebugInfoFile set;
    // The same check for the setter, again with a temporary.
    set.setModuleId(QLModuleId(Module()));
    EXPECT_EQ(&set.moduleId(), &Module());
    // A copy copies every field.
    set.setProblem(QLDebugInfoFile::PROBLEM_UNREADABLE);
    set.setCalculatedCrc32(9);
    const QLDebugInfoFile copy(set);
    // The literal 3 pins the numeric value of PROBLEM_UNREADABLE, which a comparison with the
    // enumerator would not.
    EXPECT_EQ(copy.problem(), 3);
    EXPECT_EQ(copy.calculatedCrc32(), 9u);
    EXPECT_EQ(copy.objectId(), set.objectId());
}

TEST(DebugInfoFile, EqualityComparesTheLookupKeysOnly) {
    const QLDebugInfoFile base(Module(), "00ff", "lib.debug", 42, "/a");
    struct Case {
        const char* change;
        void (*apply)(QLDebugInfoFile&);
        bool equal;
    };
    // Each entry changes a single field to a value different from the base, so a wrong result
    // points to that field.
    const Case cases[] = {
        {"path", [](QLDebugInfoFile& r) { r.setPath("/b"); }, true},
        {"calculated CRC-32", [](QLDebugInfoFile& r) { r.setCalculatedCrc32(1); }, true},
        {"problem", [](QLDebugInfoFile& r) { r.setProblem(5); }, true},
        {"build id", [](QLDebugInfoFile& r) { r.setBuildId("00fe"); }, false},
        {"debug link", [](QLDebugInfoFile& r) { r.setDebugLink("lib.dbg"); }, false},
        {"expected CRC-32", [](QLDebugInfoFile& r) { r.setExpectedCrc32(43); }, false},
        {"module id", [](QLDebugInfoFile& r) { r.setModuleId(ModuleId("/usr/lib/libother.so")); }, false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps earlier changes from adding up.
        QLDebugInfoFile changed(base);
        c.apply(changed);
        EXPECT_EQ(changed == base, c.equal) << c.change;
        EXPECT_EQ(changed != base, !c.equal) << c.change;
    }
}

TEST(DebugInfoFile, TextFormNamesPathAndModule) {
    // The two spaces after "file" are the empty path between its separators.
    EXPECT_EQ(Text(QLDebugInfoFile()), "debug info file  for module INVALID MODULE ID");
    const QLDebugInfoFile record(Module(), "", "", 0, "/usr/lib/debug/libdebugged.so.debug");
    EXPECT_EQ(Text(record), "debug info file /usr/lib/debug/libdebugged.so.debug for module " + Text(Module()));
}

TEST(DebugInfoFile, ArchiveFormReadsBackEveryField) {
    // 0x89abcdef has its top bit set, so passing it through a signed 32-bit number would show up
    // in the text or in the value read back.
    QLDebugInfoFile record(Module(), "9f86d081884c7d65", "libdebugged.so.debug", 0x89abcdef,
                           "/usr/lib/debug/.build-id/9f/86d081884c7d65.debug");
    record.setCalculatedCrc32(0x12345678);
    // A negative problem is written sign-extended to 64 bits, sixteen f digits, and has to narrow
    // to -1 again when read.
    record.setProblem(-1);
    for (bool uniquing : {false, true}) {
        const std::string document = Written(record, uniquing);
        // Only the XPath and well-formedness checks need xmllint; the round trip below runs
        // without it.
        if (qltest::missingXmllint().empty()) {
            EXPECT_TRUE(qltest::WellFormed(document));
            EXPECT_EQ(qltest::XPathString(document, "/Root/DebugInfoFile/ExpectCrc32"), "0x89abcdef");
            EXPECT_EQ(qltest::XPathString(document, "/Root/DebugInfoFile/Problem"), "0xffffffffffffffff");
            EXPECT_EQ(qltest::XPathString(document, "name(/Root/DebugInfoFile/*[1])"), "ModuleId");
            EXPECT_EQ(qltest::XPathString(document, "name(/Root/DebugInfoFile/*[2])"), "DebugLink");
        }
        const QLDebugInfoFile back = Read(document);
        // Equality ignores path, calculated CRC-32 and problem, hence the separate checks that
        // follow.
        EXPECT_TRUE(back == record);
        EXPECT_EQ(&back.moduleId(), &Module());
        EXPECT_EQ(back.path(), record.path());
        EXPECT_EQ(back.calculatedCrc32(), 0x12345678u);
        EXPECT_EQ(back.problem(), -1);
    }
}

// Both records carry the same module id and uniquing is on, so the second record must still
// resolve to the interned id.
TEST(DebugInfoFile, AModuleIdWrittenEarlierInTheDocumentReadsBack) {
    const QLDebugInfoFile first(Module(), "", "one.debug", 1, "");
    const QLDebugInfoFile second(Module(), "", "two.debug", 2, "");
    const std::string document = qltest::WriteDocument(
        [&](QLArchiver& archiver) {
            archiver.encodeObjectForKey(&first, "DebugInfoFile");
            archiver.encodeObjectForKey(&second, "DebugInfoFile");
        },
        true);
    QLDebugInfoFile a, b;
    qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) {
        unarchiver.decodeObjectForKey("DebugInfoFile", static_cast<QLUnarchivable*>(&a));
        // The key repeats, so decoding order selects the record: the second call must yield
        // "two.debug", not the first element again.
        unarchiver.decodeObjectForKey("DebugInfoFile", static_cast<QLUnarchivable*>(&b));
    });
    EXPECT_EQ(&b.moduleId(), &Module());
    EXPECT_EQ(b.debugLink(), "two.debug");
    EXPECT_TRUE(a == first);
}

TEST(DebugInfoFile, NumberTextsAndAMissingBuildIdReadAsDocumented) {
    const QLDebugInfoFile record(Module(), "beef", "l.debug", 3, "/p");
    const std::string document = Written(record);
    struct Case {
        const char* what;
        std::string from;
        std::string to;
        uint32_t expected;
        uint32_t calculated;
        int32_t problem;
        std::string buildId;
    };
    // The source texts must match the written document exactly. The prefix sets the base: 010 is
    // octal, 1*8+0 = 8, while 12 is decimal. Text without a number reads as 0. A CRC-32 keeps its
    // low 32 bits, so 0x123456789 becomes 0x23456789, and 4294967295 still fits as 0xffffffff.
    const Case cases[] = {
        {"decimal problem", "<Problem>0x0</Problem>", "<Problem>12</Problem>", 3, 0, 12, "beef"},
        {"octal problem", "<Problem>0x0</Problem>", "<Problem>010</Problem>", 3, 0, 8, "beef"},
        {"no number", "<Problem>0x0</Problem>", "<Problem>none</Problem>", 3, 0, 0, "beef"},
        {"long CRC-32", "<ExpectCrc32>0x3</ExpectCrc32>", "<ExpectCrc32>0x123456789</ExpectCrc32>", 0x23456789, 0, 0,
         "beef"},
        {"decimal CRC-32", "<CalcCrc32>0x0</CalcCrc32>", "<CalcCrc32>4294967295</CalcCrc32>", 3, 0xffffffff, 0, "beef"},
        {"no build id", "<BuildId>beef</BuildId>", "", 3, 0, 0, ""},
    };
    for (const Case& c : cases) {
        QLDebugInfoFile back;
        // A throw ends the whole test here, since the checks below would otherwise only see a
        // default record.
        ASSERT_NO_THROW(back = Read(Replaced(document, c.from, c.to))) << c.what;
        EXPECT_EQ(back.expectedCrc32(), c.expected) << c.what;
        EXPECT_EQ(back.calculatedCrc32(), c.calculated) << c.what;
        EXPECT_EQ(back.problem(), c.problem) << c.what;
        EXPECT_EQ(back.buildId(), c.buildId) << c.what;
        EXPECT_EQ(back.path(), "/p") << c.what;
    }
    // Any other element missing is the unarchiver's failure.
    EXPECT_THROW(Read(Replaced(document, "<Path>/p</Path>", "")), QLException);
}
