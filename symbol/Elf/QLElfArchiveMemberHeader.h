// One 60-byte member header of a static archive ("!<arch>\n", the format of
// the ar tool): the raw header, the member's name (a long name taken from
// the archive's extended name table), its size and its kind.
#ifndef QLSYMBOL_ELF_QLELFARCHIVEMEMBERHEADER_H
#define QLSYMBOL_ELF_QLELFARCHIVEMEMBERHEADER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quellora {

class QLElfArchiveMemberHeader {
public:
    // Size of a member header in the file.
    static constexpr std::size_t HEADER_SIZE = 60;

    enum MemberKind : int32_t {
        MemberKindRegular = 0,
        MemberKindSymbolTable = 1,    // name "/"
        MemberKindExtendedNames = 2,  // name "//"
    };

    // Parses the member header at `offset` of the `size` bytes at `data`.
    // A name "/N" is the long name at offset N of the extended name table
    // (`extendedNames`, `extendedNamesSize` bytes; null until the archive
    // has shown one). Throws std::length_error "truncated Elf ar_hdr" when
    // the header does not fit in the bytes, and std::invalid_argument
    // "invalid extended name table string index" for a long-name reference
    // outside the table.
    QLElfArchiveMemberHeader(const void* data, unsigned long size, unsigned long offset, const char* extendedNames,
                             unsigned long extendedNamesSize);
    virtual ~QLElfArchiveMemberHeader();

    QLElfArchiveMemberHeader(const QLElfArchiveMemberHeader&) = default;
    QLElfArchiveMemberHeader& operator=(const QLElfArchiveMemberHeader&) = default;

    // The header as in the file: name (16 bytes), date (12), user id (6),
    // group id (6), mode (8), size (10), end marker (2). Only name and size
    // are parsed; the other fields are kept as they are.
    const char* rawHeader() const { return header_; }
    // The member's name: the name field without padding and without the
    // '/' that ends short names, or the long name it refers to; "/" and "//"
    // for the symbol table and the extended name table.
    const std::string& name() const { return name_; }
    // The size field as a decimal number (digits up to the first other
    // character; none gives 0).
    uint64_t size() const { return size_; }
    MemberKind kind() const { return kind_; }

private:
    char header_[HEADER_SIZE];
    std::string name_;
    uint64_t size_;
    MemberKind kind_;
};

}  // namespace Quellora

#endif
