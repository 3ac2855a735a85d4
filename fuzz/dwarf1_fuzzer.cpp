// Fuzz target: the DWARF 1 reader over mutated ".debug", ".line" and
// ".debug_str" sections. Input: a flag byte (bit 0 big-endian, bit 1 64-bit,
// bit 2 relocatable), three 16-bit little-endian sizes of the three sections,
// then their bytes one after another. A minimal reader puts them beside a
// code section of two text symbols, whose lines and properties are asked.
// Any answer is acceptable; crashes, reads outside the sections and
// undefined behaviour are not.
#include <cstdint>
#include <vector>

#include "QLCore/QLFileId.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLSystemId.h"
#include "QLSymbol/QLDwarf1Reader.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSourceFile.h"
#include "QLSymbol/QLSymbol.h"
#include "SilentModuleReader.h"

namespace {

using namespace Quellora;

const unsigned long kCodeAddress = 0x1000;
const long kHeader = 7;

class FuzzReader : public qltest::SilentModuleReader {
public:
    FuzzReader(const QLModuleId& id, const unsigned char* data, unsigned long size, unsigned int flags,
               const long (&sizes)[3])
        : SilentModuleReader("/fuzz/dwarf1", id, data, size, nullptr, 0, 0, 0, false) {
        architecture_ = flags & 2 ? QLArchitecturePPC64 : QLArchitecturePPC;
        needSwap_ = (flags & 1) != 0;
        is64Bit_ = (flags & 2) != 0;
        isRelocatable_ = (flags & 4) != 0;
        const char* names[] = {".debug", ".line", ".debug_str"};
        long offset = kHeader;
        for (int i = 0; i < 3; ++i) {
            add(names[i], QLSection::ATTRIBUTE_READABLE, QLRange<unsigned long>(0, 0), QLRange<long>(offset, sizes[i]));
            offset += sizes[i];
        }
        text_ = add(".text", QLSection::ATTRIBUTE_EXECUTABLE | QLSection::ATTRIBUTE_NO_FILE_CONTENTS,
                    QLRange<unsigned long>(kCodeAddress, 0x400), QLRange<long>(0, 0));
        definedSymbolsLoaded_ = true;
    }
    void define(const boost::shared_ptr<QLSymbol>& symbol, const QLRange<int>& range) {
        symbolMaps_[std::size_t(text_)].setValueForRange(symbol, range);
    }
    const QLSectionId& textId() const { return sections_[std::size_t(text_)]->sectionId(); }

    bool haveSymbolInfo() const override { return true; }

private:
    int add(const char* name, unsigned int attributes, const QLRange<unsigned long>& addresses,
            const QLRange<long>& offsets) {
        return appendSection(QLSectionId::uniqueSectionId(moduleId(), int(sections_.size())), name, attributes,
                             addresses, offsets);
    }
    int text_ = -1;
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
    if (size < std::size_t(kHeader)) return 0;
    long sizes[3];
    long total = kHeader;
    for (int i = 0; i < 3; ++i) {
        sizes[i] = long(data[1 + 2 * i]) | long(data[2 + 2 * i]) << 8;
        total += sizes[i];
    }
    if (total != long(size)) return 0;
    // A copy of exactly the input's size, so that reads past it are caught.
    std::vector<unsigned char> image(data, data + size);
    {
        const QLFileId& file = QLFileId::uniqueFileId(QLFileId(QLSystemId::currentSystemId(), "/fuzz/dwarf1", 1000ul));
        const QLModuleId& id = QLModuleId::uniqueModuleId(QLModuleId(file, QLArchitecturePPC));
        boost::shared_ptr<FuzzReader> reader(new FuzzReader(id, image.data(), image.size(), data[0], sizes));
        boost::shared_ptr<FuzzModule> module(new FuzzModule(id, image.data(), image.size()));
        module->attach(reader);
        QLModule::registerModule(module);
        {
            QLDwarf1Reader dwarf1(reader.get(), false);
            std::vector<boost::shared_ptr<QLSymbol>> symbols;
            const QLRange<int> ranges[] = {QLRange<int>(0, 0x100), QLRange<int>(0x100, 0x300)};
            for (const QLRange<int>& range : ranges) {
                boost::shared_ptr<QLSymbol> symbol(
                    new QLSymbol(QLSymbolId::uniqueSymbolId(reader->textId(), range.location()), "f",
                                 QLSymbol::QLSymbolTypeText, QLSymbol::QLSymbolVisibilityGlobal, QLArchitecturePPC));
                symbol->setSymbolOwner(&dwarf1);
                reader->define(symbol, range);
                symbols.push_back(symbol);
            }
            for (const boost::shared_ptr<QLSymbol>& symbol : symbols) {
                QLSourceLocationMap<int> map;
                QLPropertyMap properties;
                dwarf1.haveSourceLocationInfoForSymbol(*symbol);
                dwarf1.getSourceLocationsForSymbol(*symbol, map);
                dwarf1.getPropertiesForSymbol(*symbol, properties);
            }
        }
        // The symbols the section registered on the way go with each input.
        QLSymbol::flushRegisteredSymbols();
        QLModule::flushRegisteredModules();
        QLSourceFile::flushRegisteredSourceFiles();
    }
    return 0;
}
