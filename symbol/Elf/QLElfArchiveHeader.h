// The table of contents of a static archive of ELF objects ("!<arch>\n", the
// format of the ar tool), read as a probe: its member headers with where
// each header and each member's contents lie, a map from member name to
// contents, and the ELF header of the first regular member, which stands for
// the whole archive's class, byte order, operating system and architecture.
//
// Nothing is thrown or logged: what cannot be read is absent. Offsets count
// from the start of the bytes given (the file, or the block of memory).
// Member sizes are not tested against the bytes: a reader of a member tests
// its file range first.
#ifndef QLSYMBOL_ELF_QLELFARCHIVEHEADER_H
#define QLSYMBOL_ELF_QLELFARCHIVEHEADER_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/unordered_map.hpp>

#include "Elf/QLElfArchiveMemberHeader.h"
#include "QLSymbol/Elf/QLElfHeader.h"
#include "QLSymbol/Elf/QLModuleHeader.h"
#include "QLCore/QLArchitecture.h"
#include "QLCore/QLOperatingSystem.h"
#include "QLCore/QLRange.h"

namespace Quellora {

class QLElfArchiveHeader : public QLModuleHeader, private boost::noncopyable {
public:
    typedef std::vector<QLElfArchiveMemberHeader> MemberHeaders;
    typedef std::vector<QLRange<long>> Ranges;
    typedef boost::unordered_map<std::string, QLRange<long>> FileNameRangeMap;

    // Bytes of the archive magic "!<arch>\n".
    static constexpr std::size_t MAGIC_SIZE = 8;

    // The archive in the file at `path`, from `offset`. Only a regular file
    // is read, opened without waiting; anything else gives no members.
    QLElfArchiveHeader(const std::string& path, unsigned long offset);
    // The archive in the `size` bytes at `data`, from `offset`.
    QLElfArchiveHeader(const void* data, unsigned long size, unsigned long offset);
    ~QLElfArchiveHeader() override;

    // Probes that keep nothing: isArchive() of a header read as above.
    static bool isArchive(const std::string& path, unsigned long offset);
    static bool isArchive(const void* data, unsigned long size, unsigned long offset);

    // The magic is right and the first regular member is ELF.
    bool isArchive() const;
    // The first regular member's answers when it is ELF; otherwise false,
    // false, unknown and unknown.
    bool is64Bit() const;
    bool needSwap() const;
    QLOperatingSystem operatingSystem() const;
    QLArchitecture architecture() const;

    // Every member header read, in file order (symbol table and extended
    // name table included), with two parallel lists: where each 60-byte
    // header lies, and where each member's contents lie (offset after the
    // header, length the member's size).
    const MemberHeaders& memberHeaders() const { return memberHeaders_; }
    const Ranges& memberHeaderRanges() const { return memberHeaderRanges_; }
    const Ranges& memberFileRanges() const { return memberFileRanges_; }
    // Member name to contents; of two members of one name, the later.
    const FileNameRangeMap& fileNameRangeMap() const { return fileNameRangeMap_; }

protected:
    // Reads the magic and the member headers up to the end of the bytes.
    // Throws std::length_error "truncated static archive magic" and
    // std::invalid_argument "invalid static archive magic", and passes on
    // the member header's exceptions; what was read before stays.
    void _initFromMemory(const void* data, unsigned long size, unsigned long offset);

private:
    // The ELF header of the first regular member, when it is ELF.
    const QLElfHeader* elfMember() const;

    char magic_[MAGIC_SIZE];
    MemberHeaders memberHeaders_;
    Ranges memberHeaderRanges_;
    Ranges memberFileRanges_;
    FileNameRangeMap fileNameRangeMap_;
    std::unique_ptr<QLElfHeader> firstMemberHeader_;
};

}  // namespace Quellora

#endif
