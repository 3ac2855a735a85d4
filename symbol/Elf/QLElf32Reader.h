// The reader of one 32-bit ELF image (a file, an archive member, an image in
// memory or a separate debug file): its sections, symbols, PLT and .opd
// symbols and relocation entries.
#ifndef QLSYMBOL_ELF_QLELF32READER_H
#define QLSYMBOL_ELF_QLELF32READER_H

#include "Elf/QLElfClassReader.h"

namespace Quellora {

class QLElf32Reader : public QLElfClassReader<QLElf32Class> {
public:
    // Arguments as QLModuleReader's. Throws QLException "illegal ELF file
    // header" for bytes libelf opened but cannot read a 32-bit header from
    // (bytes that are not ELF, or of the other class).
    QLElf32Reader(const std::string& path, const QLModuleId& moduleId, const void* data, unsigned long size,
                  const QLModuleReader* ownerReader, long archiveOffset, unsigned long archiveAddress,
                  int archiveSectionIndex, bool debug);
    ~QLElf32Reader() override;
};

}  // namespace Quellora

#endif
