// The module of an ELF executable, shared library, object file or static
// archive of object files: it decides what the module's bytes hold and makes
// one ELF reader per image in them (one for a plain image, one per ELF
// member of an archive), whose sections become the module's sections.
// Everything else is loaded lazily through those readers.
#ifndef QLSYMBOL_ELF_QLMODULEELF_H
#define QLSYMBOL_ELF_QLMODULEELF_H

#include "QLSymbol/QLSymbolExport.h"

#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLSymbol/Elf/QLElfHeader.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLModuleReader.h"

namespace Quellora {

class QLSYMBOL_EXPORT QLModuleElf : public QLModule {
public:
    // The id is derived from the file: its path's file id with the
    // architecture of its ELF header or of its archive's first ELF member;
    // invalid (and nothing read) when the file is neither.
    QLModuleElf(const std::string& path, long offset, const std::string& name);
    // The image starts offset bytes into the file at path (empty: the id's
    // file), mapped read-only.
    QLModuleElf(const QLModuleId& moduleId, const std::string& path, long offset, const std::string& name);
    // The image starts offset bytes into the regular file open on fd, which
    // the caller opened and checked and keeps; the path (empty: the id's
    // file) only names the module.
    QLModuleElf(const QLModuleId& moduleId, int fd, const std::string& path, long offset, const std::string& name);
    // The image is the caller's memory, which must outlive the module.
    QLModuleElf(const QLModuleId& moduleId, const void* data, unsigned long size, const std::string& name);
    ~QLModuleElf() override;

protected:
    // Classifies the bytes (plain image or archive) and makes the readers.
    void _initFromMemory(const void* data, unsigned long size);
    // Makes the reader of one image, adds it and its sections to the module
    // and answers it.
    boost::shared_ptr<QLModuleReader> _processElf(const QLElfHeader& header, const void* data, unsigned long size,
                                                  const long& archiveOffset, const unsigned long& archiveAddress,
                                                  const int& archiveSectionIndex, const std::string& memberName);

private:
    void initIfValid();
};

}  // namespace Quellora

#endif
