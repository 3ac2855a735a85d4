/*
 * Walks a static archive from its magic through one member header after another and fills parallel
 * lists and a name map. Both constructors go through _initFromMemory and swallow its exceptions,
 * so a damaged archive keeps the members read before the fault. The queries on class, byte order
 * and platform go through elfMember(), which looks at the first regular member alone.
 */
#include "Elf/QLElfArchiveHeader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "QLCore/Internal/QLMappedFile.h"
#include "QLCore/QLDataExtractor.h"
#include "QLCore/QLLogging.h"

namespace Quellora {

namespace {

constexpr std::string_view kMagic("!<arch>\n", QLElfArchiveHeader::MAGIC_SIZE);

// Buckets of the name map at the start.
constexpr std::size_t kNameMapBuckets = 11;

}  // namespace

QLElfArchiveHeader::QLElfArchiveHeader(const std::string& path, unsigned long offset)
    : magic_(), fileNameRangeMap_(kNameMapBuckets) {
    try {
        const QLMappedFile file(path);
        if (file.isOpen()) _initFromMemory(file.data(), file.size(), offset);
    } catch (const std::exception& e) {
        // What was read before stays.
        QL_LOG_DEBUG("archive header at " << offset << " read in part - " << e.what());
    }
}

QLElfArchiveHeader::QLElfArchiveHeader(const void* data, unsigned long size, unsigned long offset)
    : magic_(), fileNameRangeMap_(kNameMapBuckets) {
    try {
        _initFromMemory(data, size, offset);
    } catch (const std::exception& e) {
        // What was read before stays.
        QL_LOG_DEBUG("archive header at " << offset << " read in part - " << e.what());
    }
}

QLElfArchiveHeader::~QLElfArchiveHeader() = default;

bool QLElfArchiveHeader::isArchive(const std::string& path, unsigned long offset) {
    return QLElfArchiveHeader(path, offset).isArchive();
}

bool QLElfArchiveHeader::isArchive(const void* data, unsigned long size, unsigned long offset) {
    return QLElfArchiveHeader(data, size, offset).isArchive();
}

void QLElfArchiveHeader::_initFromMemory(const void* data, unsigned long size, unsigned long offset) {
    const QLDataExtractor bytes(data, size);
    const std::string_view magic = bytes.subView(offset, MAGIC_SIZE).view();
    if (magic.size() != MAGIC_SIZE) throw std::length_error("truncated static archive magic");
    // The bytes are stored before they are judged. The constructors swallow the exception thrown
    // for a wrong magic, so isArchive() compares the stored bytes again.
    std::memcpy(magic_, magic.data(), MAGIC_SIZE);
    if (magic != kMagic) throw std::invalid_argument("invalid static archive magic");

    // The extended name table, once a member "//" has shown it: the part of
    // its contents inside the bytes.
    bool haveNames = false;
    std::string_view names;
    const uint64_t end = bytes.size();
    for (uint64_t pos = offset + MAGIC_SIZE; pos < end;) {
        // Until the "//" member has been passed the table is null, and a name such as "/12" is
        // then cut at its leading slash and comes out empty.
        memberHeaders_.push_back(QLElfArchiveMemberHeader(data, size, pos, haveNames ? names.data() : nullptr,
                                                          haveNames ? names.size() : 0));
        const QLElfArchiveMemberHeader& member = memberHeaders_.back();
        memberHeaderRanges_.push_back(
            QLRange<long>(static_cast<long>(pos), static_cast<long>(QLElfArchiveMemberHeader::HEADER_SIZE)));
        const uint64_t contents = pos + QLElfArchiveMemberHeader::HEADER_SIZE;
        if (!haveNames && member.kind() == QLElfArchiveMemberHeader::MemberKindExtendedNames) {
            haveNames = true;
            // The subtraction cannot wrap: the member header's constructor has already thrown
            // unless all 60 header bytes lie before the end.
            names = bytes.subView(contents, std::min<uint64_t>(member.size(), end - contents)).view();
        }
        // Set once, whether or not the member is ELF: an archive whose first regular member is a
        // text file does not count as an ELF archive.
        if (!firstMemberHeader_ && member.kind() == QLElfArchiveMemberHeader::MemberKindRegular)
            firstMemberHeader_.reset(new QLElfHeader(data, size, contents));
        const QLRange<long> contentsRange(static_cast<long>(contents), static_cast<long>(member.size()));
        memberFileRanges_.push_back(contentsRange);
        fileNameRangeMap_[member.name()] = contentsRange;
        // Members start on even offsets from the archive's start.
        pos = contents + member.size();
        // With the archive at offset 0, contents at 68 and a size of 5 end at 73, so the next
        // header is read at 74.
        pos += (pos - offset) & 1;
    }
}

const QLElfHeader* QLElfArchiveHeader::elfMember() const {
    return firstMemberHeader_ && firstMemberHeader_->isElf() ? firstMemberHeader_.get() : nullptr;
}

bool QLElfArchiveHeader::isArchive() const {
    return std::string_view(magic_, MAGIC_SIZE) == kMagic && elfMember() != nullptr;
}

bool QLElfArchiveHeader::is64Bit() const { return elfMember() && elfMember()->is64Bit(); }

bool QLElfArchiveHeader::needSwap() const { return elfMember() && elfMember()->needSwap(); }

QLOperatingSystem QLElfArchiveHeader::operatingSystem() const {
    return elfMember() ? elfMember()->operatingSystem() : QLOperatingSystemUnknown;
}

QLArchitecture QLElfArchiveHeader::architecture() const {
    return elfMember() ? elfMember()->architecture() : QLArchitectureUnknown;
}

}  // namespace Quellora
