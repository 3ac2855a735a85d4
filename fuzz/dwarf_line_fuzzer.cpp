// Fuzz target: the DWARF line-table reader over a mutated debug file. The
// input is an ELF image; a minimal reader makes one section per section
// header (libelf), the DWARF reader opens libdwarf over the same libelf
// handle as the ELF readers do, and every executable section is asked for
// its lines as one text symbol. Any answer is acceptable; crashes, reads
// outside the image and undefined behaviour are not.
#include <gelf.h>
#include <libelf.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QLCore/QLFileId.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLSystemId.h"
#include "QLSymbol/QLDwarfReader.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSourceFile.h"
#include "QLSymbol/QLSymbol.h"
#include "SilentModuleReader.h"

namespace {

using namespace Quellora;

class FuzzReader : public qltest::SilentModuleReader {
public:
    FuzzReader(const QLModuleId& id, const unsigned char* data, unsigned long size, Elf* elf)
        : SilentModuleReader("/fuzz/image", id, data, size, nullptr, 0, 0, 0, false) {
        architecture_ = QLArchitectureX86_64;
        GElf_Ehdr header;
        if (!gelf_getehdr(elf, &header)) return;
        is64Bit_ = gelf_getclass(elf) == ELFCLASS64;
        isRelocatable_ = header.e_type == ET_REL;
        type_ = isRelocatable_ ? 1 : 2;
        std::size_t names = 0;
        if (elf_getshdrstrndx(elf, &names) != 0) names = 0;
        long lowestCode = -1;
        int index = 0;
        // A few sections are enough for the DWARF reader; the module's section
        // maps are not what is fuzzed here.
        for (Elf_Scn* scn = elf_getscn(elf, 0); scn && index < 64; scn = elf_nextscn(elf, scn), ++index) {
            GElf_Shdr sh;
            if (!gelf_getshdr(scn, &sh)) break;
            const char* name = names ? elf_strptr(elf, names, sh.sh_name) : nullptr;
            unsigned int attributes = QLSection::ATTRIBUTE_READABLE;
            if (sh.sh_flags & SHF_EXECINSTR) attributes |= QLSection::ATTRIBUTE_EXECUTABLE;
            const bool noBits = sh.sh_type == SHT_NOBITS || sh.sh_type == SHT_NULL;
            if (noBits) attributes |= QLSection::ATTRIBUTE_NO_FILE_CONTENTS;
            const long offset = long(sh.sh_offset & 0x3fffffffffffffffull);
            const long length = noBits ? 0 : long(sh.sh_size & 0x3fffffffffffffffull);
            // An address range that wraps past the top is left empty: the
            // module's section maps take only ranges that end above their
            // start.
            const unsigned long addressLength = sh.sh_addr + sh.sh_size < sh.sh_addr ? 0 : sh.sh_size;
            appendSection(QLSectionId::uniqueSectionId(id, index), name ? name : "", attributes,
                          QLRange<unsigned long>(sh.sh_addr, addressLength), QLRange<long>(offset, length));
            if ((sh.sh_flags & SHF_EXECINSTR) && (lowestCode < 0 || offset < lowestCode)) lowestCode = offset;
        }
        if (isRelocatable_ && lowestCode >= 0) baseFileOffset_ = lowestCode;
    }
};

class FuzzModule : public QLModule {
public:
    FuzzModule(const QLModuleId& id, const void* bytes, unsigned long size) : QLModule(id, bytes, size, "fuzz") {}
    void attach(const boost::shared_ptr<QLModuleReader>& reader) {
        addReader(reader);
        setSections(reader->sections());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (elf_version(EV_CURRENT) != EV_NONE);
    if (!ready || size < 64) return 0;
    // A copy of exactly the input's size, so that reads past it are caught.
    std::vector<unsigned char> image(data, data + size);
    Elf* elf = elf_memory(reinterpret_cast<char*>(image.data()), image.size());
    if (!elf) return 0;
    {
        const QLFileId& file = QLFileId::uniqueFileId(QLFileId(QLSystemId::currentSystemId(), "/fuzz/image", 1000ul));
        const QLModuleId& id = QLModuleId::uniqueModuleId(QLModuleId(file, QLArchitectureX86_64));
        boost::shared_ptr<FuzzReader> reader(new FuzzReader(id, image.data(), image.size(), elf));
        boost::shared_ptr<FuzzModule> module(new FuzzModule(id, image.data(), image.size()));
        module->attach(reader);
        QLModule::registerModule(module);
        {
            QLDwarfReader dwarf(reader.get(), elf, false);
            for (const boost::shared_ptr<QLSection>& section : reader->sections()) {
                if (!(section->attributes() & QLSection::ATTRIBUTE_EXECUTABLE)) continue;
                const long length = section->fileOffsetRange().length();
                if (length <= 0) continue;
                QLSymbol symbol(QLSymbolId::uniqueSymbolId(section->sectionId(), 0), "f", QLSymbol::QLSymbolTypeText,
                                QLSymbol::QLSymbolVisibilityGlobal, QLArchitectureX86_64);
                symbol.setSymbolOwner(reader.get());
                QLSourceLocationMap<int> map;
                dwarf.haveSourceLocationInfoForSymbol(symbol);
                dwarf.getSourceLocationsForSymbol(symbol, map);
            }
        }
        QLModule::flushRegisteredModules();
        QLSourceFile::flushRegisteredSourceFiles();
    }
    elf_end(elf);
    return 0;
}
