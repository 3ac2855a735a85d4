// Fuzz target: the static-archive header. The first byte of the input is an
// offset; the rest is the bytes, in a buffer of exactly their size so that
// a read past them is caught. The three member lists must stay parallel,
// every header read must lie inside the bytes, in order and on even offsets
// from the archive's start, with its contents right after it; the name map
// must hold each name's last member; and the answers must not depend on
// where the archive starts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Elf/QLElfArchiveHeader.h"
#include "FuzzCheck.h"

namespace {

using namespace Quellora;

constexpr char kCheckSubject[] = "archive header";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned long offset = data[0] & 0x0f;
    const size_t length = size - 1;
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(bytes.get(), data + 1, length);

    const QLElfArchiveHeader header(bytes.get(), length, offset);
    const auto& members = header.memberHeaders();
    const auto& headerRanges = header.memberHeaderRanges();
    const auto& fileRanges = header.memberFileRanges();
    CHECK(headerRanges.size() == members.size() && fileRanges.size() == members.size(), "lists not parallel");
    long next = static_cast<long>(offset) + 8;
    for (size_t i = 0; i < members.size(); ++i) {
        const QLElfArchiveMemberHeader& member = members[i];
        CHECK(headerRanges[i].location() == next, "header not where the previous member ends");
        CHECK(headerRanges[i].length() == 60, "header length");
        CHECK(static_cast<size_t>(headerRanges[i].end()) <= length, "header outside the bytes");
        CHECK(((headerRanges[i].location() - static_cast<long>(offset)) & 1) == 0, "header on an odd offset");
        CHECK(fileRanges[i].location() == headerRanges[i].end(), "contents not after the header");
        CHECK(static_cast<uint64_t>(fileRanges[i].length()) == member.size(), "contents length");
        CHECK(member.size() <= 9999999999ull, "size beyond ten digits");
        CHECK(member.kind() == QLElfArchiveMemberHeader::MemberKindRegular ||
                  (member.kind() == QLElfArchiveMemberHeader::MemberKindSymbolTable && member.name() == "/") ||
                  (member.kind() == QLElfArchiveMemberHeader::MemberKindExtendedNames && member.name() == "//"),
              "kind and name disagree");
        CHECK(std::memcmp(member.rawHeader(), bytes.get() + headerRanges[i].location(), 60) == 0, "raw header");
        next = fileRanges[i].end();
        next += (next - static_cast<long>(offset)) & 1;
    }
    for (size_t i = 0; i < members.size(); ++i) {
        size_t last = i;
        for (size_t j = i + 1; j < members.size(); ++j)
            if (members[j].name() == members[i].name()) last = j;
        const auto found = header.fileNameRangeMap().find(members[i].name());
        CHECK(found != header.fileNameRangeMap().end() && found->second == fileRanges[last], "name map");
    }
    CHECK(header.fileNameRangeMap().size() <= members.size(), "names without members");
    // The first regular member stands for the archive when it is ELF.
    size_t first = 0;
    while (first < members.size() && members[first].kind() != QLElfArchiveMemberHeader::MemberKindRegular) ++first;
    const bool elfMember =
        first < members.size() && QLElfHeader(bytes.get(), length, fileRanges[first].location()).isElf();
    CHECK(header.isArchive() == elfMember, "archive without an ELF first member");
    if (elfMember) {
        const QLElfHeader elf(bytes.get(), length, fileRanges[first].location());
        CHECK(header.architecture() == elf.architecture() && header.is64Bit() == elf.is64Bit() &&
                  header.needSwap() == elf.needSwap() && header.operatingSystem() == elf.operatingSystem(),
              "answers not the first member's");
    } else {
        CHECK(header.architecture() == QLArchitectureUnknown && !header.is64Bit() && !header.needSwap() &&
                  header.operatingSystem() == QLOperatingSystemUnknown,
              "answers without an ELF member");
    }

    // The same archive moved to offset 0 reads alike, shifted.
    if (offset <= length) {
        const QLElfArchiveHeader moved(bytes.get() + offset, length - offset, 0);
        CHECK(moved.memberHeaders().size() == members.size(), "member count depends on the start");
        CHECK(moved.isArchive() == header.isArchive() && moved.architecture() == header.architecture(),
              "answers depend on the start");
        for (size_t i = 0; i < members.size(); ++i)
            CHECK(moved.memberFileRanges()[i].location() + static_cast<long>(offset) == fileRanges[i].location() &&
                      moved.memberHeaders()[i].name() == members[i].name(),
                  "members depend on the start");
    }
    return 0;
}
