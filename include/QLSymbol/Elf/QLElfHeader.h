// The ELF file header of a file or of bytes in memory, read as a cheap probe
// before a reader commits to them: whether they are ELF, their class, byte
// order, OS ABI, file type and machine, with the display names of OS ABIs,
// file types and section types.
//
// Only the 64 bytes at the given offset are read and only the magic is
// tested. Nothing is thrown or logged: bytes that cannot be read leave the
// header zero, which is not ELF. After a read the multi-byte fields stand in
// host byte order.
#ifndef QLSYMBOL_ELF_QLELFHEADER_H
#define QLSYMBOL_ELF_QLELFHEADER_H

#include "QLSymbol/QLSymbolExport.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "QLSymbol/Elf/QLModuleHeader.h"
#include "QLCore/QLArchitecture.h"
#include "QLCore/QLOperatingSystem.h"

namespace Quellora {

class QLSYMBOL_EXPORT QLElfHeader : public QLModuleHeader {
public:
    // The bytes held: the size of a 64-bit file header. A 32-bit header
    // fills the first 52 and the rest is what followed it.
    static constexpr std::size_t HEADER_SIZE = 64;

    // The header of the `size` bytes at `data`, at `offset`: read only when
    // at least HEADER_SIZE bytes stand there.
    QLElfHeader(const void* data, unsigned long size, unsigned long offset);
    // The header of the file at `path`, at `offset`. Only a regular file is
    // read, opened without waiting; a missing, unreadable, empty or short
    // file, a FIFO or a device leaves the header zero.
    QLElfHeader(const std::string& path, unsigned long offset);
    ~QLElfHeader() override;

    QLElfHeader(const QLElfHeader&) = default;
    QLElfHeader& operator=(const QLElfHeader&) = default;

    // Probes that keep nothing: isElf() of a header read as above.
    static bool isElf(const std::string& path, unsigned long offset);
    static bool isElf(const void* data, unsigned long size, unsigned long offset);

    // The four magic bytes are 0x7F 'E' 'L' 'F'.
    bool isElf() const;
    // ELFCLASS64; not tested for ELF.
    bool is64Bit() const;
    // The byte order is not little-endian (also for EI_DATA 0); not tested
    // for ELF.
    bool needSwap() const;
    // Linux for EI_OSABI 3, FreeBSD for 9, unknown otherwise (System V's 0
    // included) and when not ELF.
    QLOperatingSystem operatingSystem() const;
    // EI_OSABI, EI_ABIVERSION and e_type; 0 when not ELF.
    unsigned char elfAbi() const;
    unsigned char elfAbiVersion() const;
    unsigned int elfFileType() const;
    // The architecture of e_machine, 0 (unknown) for machines without one;
    // not tested for ELF, so a zero header gives 0.
    QLArchitecture architecture() const;

    // Display name of an OS ABI value ("UNIX - System V", ...), or null for
    // a value without one.
    static const char* elfAbiName(unsigned char abi);
    // Display name of an e_type value ("DYN - Shared object file", ...);
    // other values are formatted with the value. Each call answers its own
    // text.
    static std::string elfFileTypeName(unsigned int type);
    // Display name of a section type ("PROGBITS", ...); other values are
    // formatted. Each call answers its own text.
    static std::string elfSectionTypeName(unsigned int type);

protected:
    // Copies the HEADER_SIZE bytes at data + offset when they are all inside
    // the `size` bytes, then, for ELF bytes that are not little-endian,
    // reverses each multi-byte field of the class's layout.
    void _initFromMemory(const void* data, unsigned long size, unsigned long offset);

private:
    uint16_t hostU16(std::size_t at) const;

    unsigned char header_[HEADER_SIZE];
};

}  // namespace Quellora

#endif
