// The reader of one 64-bit ELF image (a file, an archive member, an image in
// memory or a separate debug file): its sections, symbols, PLT and .opd
// symbols and relocation entries.
#ifndef QLSYMBOL_ELF_QLELF64READER_H
#define QLSYMBOL_ELF_QLELF64READER_H

#include "Elf/QLElfClassReader.h"

namespace Quellora {

class QLElf64Reader : public QLElfClassReader<QLElf64Class> {
public:
    // Arguments as QLModuleReader's. Throws QLException "illegal ELF file
    // header" for bytes libelf opened but cannot read a 64-bit header from
    // (bytes that are not ELF, or of the other class).
    QLElf64Reader(const std::string& path, const QLModuleId& moduleId, const void* data, unsigned long size,
                  const QLModuleReader* ownerReader, long archiveOffset, unsigned long archiveAddress,
                  int archiveSectionIndex, bool debug);
    ~QLElf64Reader() override;
};

}  // namespace Quellora

#endif
