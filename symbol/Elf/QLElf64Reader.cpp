/*
 * Fixes the ELF reader template to 64-bit structures: the constructor passes its arguments through
 * and adds the 64-bit file format name, and the template does the reading.
 */
#include "Elf/QLElf64Reader.h"

#include "QLSymbol/QLModule.h"

namespace Quellora {

QLElf64Reader::QLElf64Reader(const std::string& path, const QLModuleId& moduleId, const void* data, unsigned long size,
                             const QLModuleReader* ownerReader, long archiveOffset, unsigned long archiveAddress,
                             int archiveSectionIndex, bool debug)
    : QLElfClassReader<QLElf64Class>(path, moduleId, data, size, ownerReader, archiveOffset, archiveAddress,
                                     archiveSectionIndex, debug, QLModule::VAL_ELF64) {}

QLElf64Reader::~QLElf64Reader() = default;

}  // namespace Quellora
