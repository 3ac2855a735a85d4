// Fuzz target: an ELF image or static archive read as a module from memory.
// The bytes sit in a buffer of exactly their size, so that a read past them
// is caught; every lazy answer is asked (sections, symbols at each section's
// start and middle, labels, relocations, undefined names). A file libelf
// cannot give a class header for may throw the reader's QLException; nothing
// else may escape, crash or read out of bounds.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Elf/QLElfArchiveHeader.h"
#include "QLSymbol/Elf/QLElfHeader.h"
#include "QLSymbol/Elf/QLModuleElf.h"
#include "QLCore/QLException.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLLogging.h"
#include "QLSymbol/QLModuleReader.h"
#include "QLSymbol/QLSymbol.h"

using namespace Quellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (_QLLogWarning = false, _QLPrintWarning = false, true);
    (void)quiet;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    QLArchitecture architecture = QLElfHeader(bytes.get(), size, 0).architecture();
    if (architecture == QLArchitectureUnknown) architecture = QLElfArchiveHeader(bytes.get(), size, 0).architecture();
    if (architecture == QLArchitectureUnknown) architecture = QLArchitectureX86_64;
    const QLModuleId& id = QLModuleId::uniqueModuleId(QLFileId::uniqueFileId("/fuzz/elf_module"), architecture);
    try {
        QLModuleElf module(id, bytes.get(), size, "fuzz");
        for (const boost::shared_ptr<QLSection>& section : module.sections()) {
            const QLModuleReader* reader = section->moduleReader();
            if (!reader) continue;
            QLRange<int> range;
            section->symbolAtSectionOffset(0, range);
            const long length = section->fileOffsetRange().length();
            // Scavenged where nothing covers it (code of an archive member too).
            section->symbolAtSectionOffset(int(length / 2), range, true);
            QLRangeMap<int, boost::shared_ptr<QLSymbol>> symbols;
            reader->getSymbolMapForSection(*section, symbols, false);
            for (auto it = symbols.begin(); it != symbols.end(); ++it) {
                boost::shared_ptr<QLData> contents;
                reader->getDataForSymbol(*it.value(), contents);
                std::vector<QLReloc> entries;
                reader->getRelocationEntriesForSymbol(*it.value(), entries);
            }
            QLRangeMap<int, QLReloc> relocations;
            reader->getRelocationEntriesForSection(*section, relocations, false);
            section->labels();
            unsigned long bytesInSection = 0;
            // The section's position among its own reader's sections.
            reader->sectionData(section->sectionId().index() - reader->sections().front()->sectionId().index(),
                                bytesInSection);
        }
        module.undefinedSymbols();
        module.symbolWithName("main");
    } catch (const QLException&) {
    }
    QLSymbol::flushRegisteredSymbols();
    return 0;
}
