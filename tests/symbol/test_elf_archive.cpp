// The static-archive header: archives made by ar at test time (long names in
// the extended name table, a text member of odd size between two objects,
// duplicate names, big-endian PowerPC members) against `ar tvO` and
// readelf -h; single member headers; and damaged archives (every truncation,
// sizes and long-name references past the end, not an archive at all, a
// FIFO) that must give what could be read, without exceptions or log entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Elf/QLElfArchiveHeader.h"
#include "Elf/QLElfArchiveMemberHeader.h"
#include "ElfTestSupport.h"
#include "QLTruncationSweep.h"

using namespace Quellora;
using namespace ElfTest;

namespace {

typedef QLElfArchiveMemberHeader Member;

// A member header: name and size fields padded with blanks, the other fields
// plausible, the end marker last.
std::string MemberHeader(const std::string& name, const std::string& size) {
    std::string header;
    auto field = [&](const std::string& text, size_t width) {
        header += text.substr(0, width) + std::string(width - std::min(width, text.size()), ' ');
    };
    field(name, 16);
    field("0", 12);
    field("0", 6);
    field("0", 6);
    field("644", 8);
    field(size, 10);
    header += "`\n";
    return header;
}

// An archive with a symbol table, an extended name table, two objects with
// long names and an odd-sized text member between them, made by ar.
class ArchiveFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QLTEST_SKIP_IF(qltest::missingTool("ar", "binutils"));
        QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
        const std::string gcc = qltest::findOnPath("gcc");
        ASSERT_EQ(CompileObject(gcc, {"-c"}, dir_.path(), first_), "");
        ASSERT_EQ(CompileObject(gcc, {"-c", "-O2"}, dir_.path(), second_), "");
        ASSERT_TRUE(qltest::writeFile(dir_.file(text_), "eleven byte"));
        archive_ = dir_.file("libfixture.a");
        ASSERT_EQ(MakeArchive("rcs", archive_, {dir_.file(first_), dir_.file(text_), dir_.file(second_)}), "");
        std::string error;
        ASSERT_TRUE(ArMembers(archive_, ar_, error)) << error;
        ASSERT_EQ(ar_.size(), 3u);
        bytes_ = qltest::readFile(archive_);
    }

    qltest::TempDir dir_;
    const std::string first_ = "first_object_with_a_long_name.o";
    const std::string second_ = "second_object_named_at_length.o";
    const std::string text_ = "notes.txt";
    std::string archive_;
    std::vector<ArMember> ar_;
    std::string bytes_;
};

// The regular members of `header` are those ar lists: names, sizes and
// contents offsets (plus `shift` when the archive starts there).
void ExpectMembersLikeAr(const QLElfArchiveHeader& header, const std::vector<ArMember>& ar, long shift = 0) {
    const auto& members = header.memberHeaders();
    const auto& headerRanges = header.memberHeaderRanges();
    const auto& fileRanges = header.memberFileRanges();
    ASSERT_EQ(headerRanges.size(), members.size());
    ASSERT_EQ(fileRanges.size(), members.size());
    std::vector<ArMember> regular;
    for (size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(headerRanges[i], QLRange<long>(fileRanges[i].location() - 60, 60)) << i;
        if (members[i].kind() != Member::MemberKindRegular) continue;
        ArMember m;
        m.name = members[i].name();
        m.size = members[i].size();
        m.offset = static_cast<unsigned long>(fileRanges[i].location() - shift);
        EXPECT_EQ(static_cast<unsigned long>(fileRanges[i].length()), m.size) << m.name;
        regular.push_back(m);
    }
    ASSERT_EQ(regular.size(), ar.size());
    for (size_t i = 0; i < ar.size(); ++i) {
        EXPECT_EQ(regular[i].name, ar[i].name) << i;
        EXPECT_EQ(regular[i].size, ar[i].size) << ar[i].name;
        EXPECT_EQ(regular[i].offset, ar[i].offset) << ar[i].name;
    }
}

// The member names and ranges of a header, to compare two headers.
std::vector<std::string> Listing(const QLElfArchiveHeader& header) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < header.memberHeaders().size(); ++i) {
        const Member& m = header.memberHeaders()[i];
        lines.push_back(m.name() + " kind " + std::to_string(m.kind()) + " size " + std::to_string(m.size()) +
                        " header " + std::to_string(header.memberHeaderRanges()[i].location()) + " contents " +
                        std::to_string(header.memberFileRanges()[i].location()));
    }
    return lines;
}

// The offset of the first occurrence of `text` in `bytes`.
size_t Find(const std::string& bytes, const std::string& text) {
    const size_t at = bytes.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    return at;
}

}  // namespace

TEST_F(ArchiveFixture, MembersAsArListsThem) {
    const QLElfArchiveHeader header(archive_, 0);
    ASSERT_TRUE(header.isArchive());
    EXPECT_TRUE(QLElfArchiveHeader::isArchive(archive_, 0));
    ExpectMembersLikeAr(header, ar_);

    // The symbol table and the extended name table come first.
    const auto& members = header.memberHeaders();
    ASSERT_EQ(members.size(), 5u);
    EXPECT_EQ(members[0].kind(), Member::MemberKindSymbolTable);
    EXPECT_EQ(members[0].name(), "/");
    EXPECT_EQ(members[1].kind(), Member::MemberKindExtendedNames);
    EXPECT_EQ(members[1].name(), "//");
    EXPECT_EQ(header.memberHeaderRanges()[0].location(), 8);
    // The long names are references into the table; the short one is not.
    EXPECT_EQ(std::string(members[2].rawHeader(), 1), "/");
    EXPECT_EQ(std::string(members[3].rawHeader(), 10), "notes.txt/");
    EXPECT_EQ(std::string(members[4].rawHeader() + 58, 2), "`\n");
    // The odd-sized text member is followed by a pad byte.
    EXPECT_EQ(members[3].size(), 11u);
    EXPECT_EQ(header.memberHeaderRanges()[4].location(), header.memberFileRanges()[3].end() + 1);

    // The name map: every member by name.
    for (const ArMember& m : ar_) {
        const auto found = header.fileNameRangeMap().find(m.name);
        ASSERT_NE(found, header.fileNameRangeMap().end()) << m.name;
        EXPECT_EQ(found->second, QLRange<long>(long(m.offset), long(m.size))) << m.name;
    }
    EXPECT_EQ(header.fileNameRangeMap().size(), 5u);
}

TEST_F(ArchiveFixture, FirstObjectStandsForTheArchiveLikeReadelf) {
    QLTEST_SKIP_IF(qltest::missingTool("readelf", "binutils"));
    const QLElfArchiveHeader header(archive_, 0);
    ReadelfHeader object;
    std::string error;
    ASSERT_TRUE(Readelf(dir_.file(first_), object, error)) << error;
    EXPECT_EQ(header.architecture(), ArchitectureOfReadelfMachine(object.machine));
    EXPECT_EQ(header.is64Bit(), object.fileClass == "ELF64");
    EXPECT_EQ(header.needSwap(), object.data.find("big endian") != std::string::npos);
    EXPECT_EQ(header.operatingSystem(), QLOperatingSystemUnknown);
    // Each member's contents hold what was put in: the objects' headers, and
    // no header in the text.
    for (const ArMember& m : ar_) {
        const QLElfHeader member(archive_, m.offset);
        EXPECT_EQ(member.isElf(), m.name != text_) << m.name;
        if (member.isElf()) {
            EXPECT_EQ(member.architecture(), header.architecture()) << m.name;
        }
    }
}

// Offsets count from the start of the bytes given, also when the archive
// starts further in.
TEST_F(ArchiveFixture, OffsetsCountFromTheStartOfTheBytes) {
    const std::string shifted = "12345" + bytes_;
    const QLElfArchiveHeader header(shifted.data(), shifted.size(), 5);
    ASSERT_TRUE(header.isArchive());
    ExpectMembersLikeAr(header, ar_, 5);
    EXPECT_EQ(header.memberHeaderRanges()[0].location(), 13);
    qltest::TempDir dir;
    ASSERT_TRUE(qltest::writeFile(dir.file("shifted"), shifted));
    EXPECT_EQ(Listing(QLElfArchiveHeader(dir.file("shifted"), 5)), Listing(header));
    EXPECT_FALSE(QLElfArchiveHeader::isArchive(dir.file("shifted"), 0));
}

// Every prefix of the archive: the members read are the first members of
// the whole archive, and the list ends where a header is cut short.
TEST_F(ArchiveFixture, EveryTruncationKeepsTheMembersBeforeTheCut) {
    const QLElfArchiveHeader whole(bytes_.data(), bytes_.size(), 0);
    const std::vector<std::string> full = Listing(whole);
    const std::string log = qltest::LogCapture::during([&] {
        qltest::truncationSweep(bytes_, [&](std::string_view prefix) {
            const QLElfArchiveHeader header(prefix.data(), prefix.size(), 0);
            const std::vector<std::string> listing = Listing(header);
            ASSERT_LE(listing.size(), full.size()) << prefix.size();
            for (size_t i = 0; i < listing.size(); ++i) ASSERT_EQ(listing[i], full[i]) << prefix.size();
            // A header is read when its 60 bytes are there.
            size_t expected = 0;
            while (expected < full.size() && size_t(whole.memberHeaderRanges()[expected].end()) <= prefix.size())
                ++expected;
            ASSERT_EQ(listing.size(), expected) << prefix.size();
            // The archive counts as one once the first object's header is in.
            const size_t firstObject = size_t(whole.memberFileRanges()[2].location());
            ASSERT_EQ(header.isArchive(), prefix.size() >= firstObject + QLElfHeader::HEADER_SIZE) << prefix.size();
        });
    });
    EXPECT_EQ(log, "");
}

// A member size past the end is kept as read; a long-name reference past the
// table ends the list before its member.
TEST_F(ArchiveFixture, DamagedMemberHeadersEndTheListQuietly) {
    const size_t sizeField = 48;
    // The text member claims nearly ten gigabytes.
    std::string huge = bytes_;
    const size_t text = Find(huge, "notes.txt/");
    huge.replace(text + sizeField, 10, "9999999999");
    // The second object's long name points past the extended name table.
    std::string pastTable = bytes_;
    const QLElfArchiveHeader whole(bytes_.data(), bytes_.size(), 0);
    const size_t second = size_t(whole.memberHeaderRanges()[4].location());
    pastTable.replace(second, 16, "/99999          ");
    // A size field that is no number.
    std::string notANumber = bytes_;
    notANumber.replace(text + sizeField, 10, "eleven    ");

    const std::string log = qltest::LogCapture::during([&] {
        const QLElfArchiveHeader hugeHeader(huge.data(), huge.size(), 0);
        EXPECT_TRUE(hugeHeader.isArchive());
        ASSERT_EQ(hugeHeader.memberHeaders().size(), 4u);
        EXPECT_EQ(hugeHeader.memberFileRanges()[3].length(), 9999999999l);

        const QLElfArchiveHeader pastHeader(pastTable.data(), pastTable.size(), 0);
        EXPECT_TRUE(pastHeader.isArchive());
        ASSERT_EQ(pastHeader.memberHeaders().size(), 4u);
        EXPECT_EQ(pastHeader.memberHeaders()[3].name(), text_);

        // Size 0: the next header is looked for inside the text; whatever
        // is found there, the member itself reads as empty.
        const QLElfArchiveHeader numberHeader(notANumber.data(), notANumber.size(), 0);
        ASSERT_GE(numberHeader.memberHeaders().size(), 4u);
        EXPECT_EQ(numberHeader.memberHeaders()[3].size(), 0u);
        EXPECT_EQ(numberHeader.memberFileRanges()[3].length(), 0);
    });
    EXPECT_EQ(log, "");
}

TEST(ElfArchive, BigEndianPowerPcMembers) {
    QLTEST_SKIP_IF(qltest::missingTool("ar", "binutils"));
    const std::string clang = Clang();
    QLTEST_SKIP_IF(clang.empty() ? std::string("clang is not installed (package clang-14)") : std::string());
    qltest::TempDir dir;
    ASSERT_EQ(CompileObject(clang, {"-target", "powerpc-linux-gnu", "-c"}, dir.path(), "ppc32.o"), "");
    ASSERT_EQ(CompileObject(clang, {"-target", "powerpc64-linux-gnu", "-c"}, dir.path(), "ppc64.o"), "");
    struct Case {
        std::vector<std::string> members;
        QLArchitecture architecture;
        bool is64Bit;
    };
    const Case cases[] = {{{"ppc32.o", "ppc64.o"}, QLArchitecturePPC, false},
                          {{"ppc64.o", "ppc32.o"}, QLArchitecturePPC64, true}};
    for (const Case& c : cases) {
        const std::string archive = dir.file("lib" + c.members[0] + ".a");
        ASSERT_EQ(MakeArchive("rcs", archive, {dir.file(c.members[0]), dir.file(c.members[1])}), "");
        std::vector<ArMember> ar;
        std::string error;
        ASSERT_TRUE(ArMembers(archive, ar, error)) << error;
        const QLElfArchiveHeader header(archive, 0);
        ASSERT_TRUE(header.isArchive()) << archive;
        ExpectMembersLikeAr(header, ar);
        EXPECT_EQ(header.architecture(), c.architecture);
        EXPECT_EQ(header.is64Bit(), c.is64Bit);
        EXPECT_TRUE(header.needSwap());
    }
}

// Members of one name (ar q appends): both are listed, the map keeps the later.
TEST(ElfArchive, DuplicateNamesMapToTheLaterMember) {
    QLTEST_SKIP_IF(qltest::missingTool("ar", "binutils"));
    qltest::TempDir dir;
    ASSERT_EQ(CompileObject(qltest::findOnPath("gcc"), {"-c"}, dir.path(), "same.o"), "");
    const std::string archive = dir.file("libsame.a");
    ASSERT_EQ(MakeArchive("q", archive, {dir.file("same.o"), dir.file("same.o")}), "");
    std::vector<ArMember> ar;
    std::string error;
    ASSERT_TRUE(ArMembers(archive, ar, error)) << error;
    ASSERT_EQ(ar.size(), 2u);
    const QLElfArchiveHeader header(archive, 0);
    ASSERT_TRUE(header.isArchive());
    ExpectMembersLikeAr(header, ar);
    ASSERT_EQ(header.fileNameRangeMap().count("same.o"), 1u);
    EXPECT_EQ(header.fileNameRangeMap().at("same.o").location(), long(ar[1].offset));
}

// An archive whose first regular member is text is not an archive here,
// although its members are read.
TEST(ElfArchive, TextFirstMemberIsNoArchive) {
    QLTEST_SKIP_IF(qltest::missingTool("ar", "binutils"));
    qltest::TempDir dir;
    ASSERT_EQ(CompileObject(qltest::findOnPath("gcc"), {"-c"}, dir.path(), "object.o"), "");
    ASSERT_TRUE(qltest::writeFile(dir.file("readme.txt"),
                                  "plain text, long enough to fill an ELF header's sixty-four bytes\n"));
    const std::string archive = dir.file("libtext.a");
    ASSERT_EQ(MakeArchive("rc", archive, {dir.file("readme.txt"), dir.file("object.o")}), "");
    std::vector<ArMember> ar;
    std::string error;
    ASSERT_TRUE(ArMembers(archive, ar, error)) << error;
    const QLElfArchiveHeader header(archive, 0);
    EXPECT_FALSE(header.isArchive());
    ExpectMembersLikeAr(header, ar);
    EXPECT_EQ(header.architecture(), QLArchitectureUnknown);
    EXPECT_FALSE(header.is64Bit());
    EXPECT_FALSE(header.needSwap());
}

// Byte strings and paths that hold no archive: nothing read, no archive, no
// exception and no log entry.
TEST(ElfArchive, NoArchiveAtAll) {
    qltest::TempDir dir;
    const std::string magicOnly = "!<arch>\n";
    const std::string strayBytes = magicOnly + "stray";
    struct Bytes {
        const char* what;
        std::string bytes;
        size_t members;
    };
    const Bytes cases[] = {
        {"empty", "", 0},
        {"seven bytes of magic", "!<arch>", 0},
        {"magic only", magicOnly, 0},
        {"stray bytes after the magic", strayBytes, 0},
        {"fifteen bytes", "!<arch>\n0123456", 0},
        {"text", "This is a text file, not an archive: it has no magic at all.\n", 0},
        {"thin archive", "!<thin>\n" + MemberHeader("a.o/", "0"), 0},
        {"one empty member", magicOnly + MemberHeader("a.o/", "0"), 1},
    };
    const std::string log = qltest::LogCapture::during([&] {
        for (const Bytes& c : cases) {
            const QLElfArchiveHeader header(c.bytes.data(), c.bytes.size(), 0);
            EXPECT_FALSE(header.isArchive()) << c.what;
            EXPECT_EQ(header.memberHeaders().size(), c.members) << c.what;
            EXPECT_EQ(header.architecture(), QLArchitectureUnknown) << c.what;
            const std::string path = dir.file("case");
            ASSERT_TRUE(qltest::writeFile(path, c.bytes));
            EXPECT_EQ(Listing(QLElfArchiveHeader(path, 0)), Listing(header)) << c.what;
            EXPECT_FALSE(QLElfArchiveHeader::isArchive(path, 0)) << c.what;
        }
        EXPECT_FALSE(QLElfArchiveHeader::isArchive(nullptr, 100, 0));
        EXPECT_FALSE(QLElfArchiveHeader::isArchive(magicOnly.data(), magicOnly.size(), ~0ul - 3));
        ASSERT_EQ(::mkdir(dir.file("directory").c_str(), 0700), 0);
        for (const std::string& path : {dir.file("missing"), dir.file("directory"), std::string("/dev/zero")}) {
            const QLElfArchiveHeader header(path, 0);
            EXPECT_FALSE(header.isArchive()) << path;
            EXPECT_TRUE(header.memberHeaders().empty()) << path;
        }
    });
    EXPECT_EQ(log, "");
}

TEST(ElfArchive, FifoAtThePathNeverBlocks) {
    qltest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ProbeFifo(fifo, [&] { return QLElfArchiveHeader(fifo, 0).memberHeaders().size(); }), 0u);
    EXPECT_FALSE(ProbeFifo(fifo, [&] { return QLElfArchiveHeader::isArchive(fifo, 0); }));
}

// One member header: names, kinds, sizes and the two refusals.
TEST(ElfArchiveMember, ParsesNamesKindsAndSizes) {
    const std::string table = "a_rather_long_member_name.o/\nanother_long_member_name.o/\nlast_without_slash";
    struct Case {
        const char* what;
        std::string name;
        std::string size;
        bool withTable;
        const char* expectedName;
        Member::MemberKind kind;
        uint64_t expectedSize;
    };
    const Case cases[] = {
        {"short name", "foo.o/", "42", false, "foo.o", Member::MemberKindRegular, 42},
        {"short name, table known", "foo.o/", "42", true, "foo.o", Member::MemberKindRegular, 42},
        {"name without slash", "plain", "7", false, "plain", Member::MemberKindRegular, 7},
        {"symbol table", "/", "16", false, "/", Member::MemberKindSymbolTable, 16},
        {"name table", "//", "64", false, "//", Member::MemberKindExtendedNames, 64},
        {"first long name", "/0", "1096", true, "a_rather_long_member_name.o", Member::MemberKindRegular, 1096},
        {"second long name", "/29", "8", true, "another_long_member_name.o", Member::MemberKindRegular, 8},
        {"last name, up to the table's end", "/57", "8", true, "last_without_slash", Member::MemberKindRegular, 8},
        {"digits end at the first other character", "/29x", "8", true, "another_long_member_name.o",
         Member::MemberKindRegular, 8},
        {"reference before any table", "/29", "8", false, "", Member::MemberKindRegular, 8},
        {"size padded with tabs", "x.o/", "\t 12\t", false, "x.o", Member::MemberKindRegular, 12},
        {"size with trailing text", "x.o/", "12ab", false, "x.o", Member::MemberKindRegular, 12},
        {"empty size", "x.o/", "", false, "x.o", Member::MemberKindRegular, 0},
        {"largest size", "x.o/", "9999999999", false, "x.o", Member::MemberKindRegular, 9999999999ull},
    };
    for (const Case& c : cases) {
        const std::string bytes = "XY" + MemberHeader(c.name, c.size);
        const Member member(bytes.data(), bytes.size(), 2, c.withTable ? table.data() : nullptr,
                            c.withTable ? table.size() : 0);
        EXPECT_EQ(member.name(), c.expectedName) << c.what;
        EXPECT_EQ(member.kind(), c.kind) << c.what;
        EXPECT_EQ(member.size(), c.expectedSize) << c.what;
        EXPECT_EQ(std::string(member.rawHeader(), Member::HEADER_SIZE), bytes.substr(2)) << c.what;
    }

    // NUL padding is padding too.
    std::string nulPadded = MemberHeader("", "5");
    nulPadded.replace(0, 16, std::string("nul.o/\0\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(Member(nulPadded.data(), nulPadded.size(), 0, nullptr, 0).name(), "nul.o");
}

TEST(ElfArchiveMember, RefusesTruncatedHeadersAndReferencesOutsideTheTable) {
    const std::string header = MemberHeader("foo.o/", "1");
    EXPECT_THROW(Member(header.data(), header.size() - 1, 0, nullptr, 0), std::length_error);
    EXPECT_THROW(Member(header.data(), header.size(), 1, nullptr, 0), std::length_error);
    EXPECT_THROW(Member(header.data(), header.size(), ~0ul - 10, nullptr, 0), std::length_error);
    EXPECT_THROW(Member(nullptr, 60, 0, nullptr, 0), std::length_error);
    try {
        Member(header.data(), 10, 0, nullptr, 0);
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "truncated Elf ar_hdr");
    }

    const std::string table = "name.o/\n";
    for (const char* reference : {"/8", "/9", "/99999999999999", "/999999999999999"}) {
        const std::string bytes = MemberHeader(reference, "1");
        try {
            Member(bytes.data(), bytes.size(), 0, table.data(), table.size());
            ADD_FAILURE() << reference << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid extended name table string index") << reference;
        }
    }
    // The last byte of the table is a name of its own.
    const std::string last = MemberHeader("/7", "1");
    EXPECT_EQ(Member(last.data(), last.size(), 0, table.data(), table.size()).name(), "\n");
    // An empty table refers to nothing.
    const std::string bytes = MemberHeader("/0", "1");
    EXPECT_THROW(Member(bytes.data(), bytes.size(), 0, table.data(), 0), std::invalid_argument);
}
