/*
 * Fixes the ELF reader template to 32-bit structures: the constructor passes its arguments through
 * and adds the 32-bit file format name, and the template does the reading.
 */
#include "Elf/QLElf32Reader.h"

#include "QLSymbol/QLModule.h"

namespace Quellora {

QLElf32Reader::QLElf32Reader(const std::string& path, const QLModuleId& moduleId, const void* data, unsigned long size,
                             const QLModuleReader* ownerReader, long archiveOffset, unsigned long archiveAddress,
                             int archiveSectionIndex, bool debug)
    : QLElfClassReader<QLElf32Class>(path, moduleId, data, size, ownerReader, archiveOffset, archiveAddress,
                                     archiveSectionIndex, debug, QLModule::VAL_ELF32) {}

QLElf32Reader::~QLElf32Reader() = default;

}  // namespace Quellora
