// A test-only reader of a linked ELF image for the DWARF reader tests: it
// reads the image with libelf, makes one section per ELF section header and
// the function symbols of the static symbol table, and passes the
// source-line questions to a QLDwarfReader that reaches the sections through
// the object-access callbacks (the path of readers without a libelf handle).
#ifndef QLTESTS_ELFTABLEREADER_H
#define QLTESTS_ELFTABLEREADER_H

#include <gelf.h>
#include <libelf.h>

#include <mutex>
#include <string>

#include "QLSymbol/QLDwarfReader.h"
#include "TableReader.h"

namespace SymbolTest {

using namespace Quellora;

class ElfTableReader : public TableReader {
public:
    // data/size: the image. underscoredNames: every section name that starts
    // with a dot is given "__" in its place (".debug_line" -> "__debug_line").
    ElfTableReader(const QLModuleId& id, const std::string& path, const unsigned char* data, unsigned long size,
                   bool underscoredNames = false)
        : TableReader(id, path, data, size, nullptr, 0, 0) {
        elf_version(EV_CURRENT);
        // libelf only reads the bytes: no section of the image is written.
        elf_ = elf_memory(reinterpret_cast<char*>(const_cast<unsigned char*>(data)), size);
        GElf_Ehdr header;
        if (!elf_ || !gelf_getehdr(elf_, &header)) return;
        is64Bit_ = gelf_getclass(elf_) == ELFCLASS64;
        isRelocatable_ = header.e_type == ET_REL;
        type_ = header.e_type == ET_REL ? 1 : header.e_type == ET_EXEC ? 2 : header.e_type == ET_DYN ? 3 : 0;
        std::size_t names = 0;
        elf_getshdrstrndx(elf_, &names);
        for (Elf_Scn* scn = nullptr;;) {
            const bool first = scn == nullptr;
            GElf_Shdr sh;
            if (first) {
                scn = elf_getscn(elf_, 0);
            } else {
                scn = elf_nextscn(elf_, scn);
            }
            if (!scn || !gelf_getshdr(scn, &sh)) break;
            const char* name = elf_strptr(elf_, names, sh.sh_name);
            unsigned int attributes = QLSection::ATTRIBUTE_READABLE;
            if (sh.sh_flags & SHF_ALLOC) attributes |= QLSection::ATTRIBUTE_ALLOCATED;
            if (sh.sh_flags & SHF_WRITE) attributes |= QLSection::ATTRIBUTE_WRITABLE;
            if (sh.sh_flags & SHF_EXECINSTR) attributes |= QLSection::ATTRIBUTE_EXECUTABLE;
            const bool noBits = sh.sh_type == SHT_NOBITS || sh.sh_type == SHT_NULL;
            if (noBits) attributes |= QLSection::ATTRIBUTE_NO_FILE_CONTENTS;
            std::string sectionName = name ? name : "";
            if (underscoredNames && !sectionName.empty() && sectionName[0] == '.') sectionName.replace(0, 1, "__");
            addSection(sectionName, attributes, QLRange<unsigned long>(sh.sh_addr, sh.sh_size),
                       QLRange<long>(long(sh.sh_offset), noBits ? 0 : long(sh.sh_size)));
            if (sh.sh_type == SHT_SYMTAB) symbolTable_ = scn;
        }
        defineFunctions();
    }
    ~ElfTableReader() override {
        dwarf_.reset();
        if (elf_) elf_end(elf_);
    }

    const QLDwarfReader* dwarfReader() const {
        std::lock_guard<std::mutex> lock(dwarfMutex_);
        if (!dwarf_) {
            dwarf_.reset(new QLDwarfReader(this, false));
        }
        return dwarf_.get();
    }

    bool haveSourceLocationInfo() const override { return dwarfReader()->haveSourceLocationInfo(); }
    bool haveFullUnwindInfo() const override { return dwarfReader()->haveFullUnwindInfo(); }
    bool haveExceptionUnwindInfo() const override { return dwarfReader()->haveExceptionUnwindInfo(); }
    bool getSourceLocationsForSymbol(const QLSymbol& symbol, QLSourceLocationMap<int>& map) const override {
        return dwarfReader()->getSourceLocationsForSymbol(symbol, map);
    }
    bool haveSourceLocationInfoForSymbol(const QLSymbol& symbol) const override {
        return dwarfReader()->haveSourceLocationInfoForSymbol(symbol);
    }
    bool getPropertiesForSymbol(const QLSymbol& symbol, QLPropertyMap& properties) const override {
        return dwarfReader()->getPropertiesForSymbol(symbol, properties);
    }

private:
    // Every sized function of the static symbol table, at its section offset.
    void defineFunctions() {
        if (!symbolTable_) return;
        GElf_Shdr sh;
        Elf_Data* data = elf_getdata(symbolTable_, nullptr);
        if (!data || !gelf_getshdr(symbolTable_, &sh) || sh.sh_entsize == 0) return;
        const std::size_t count = sh.sh_size / sh.sh_entsize;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, int(i), &sym)) continue;
            if (GELF_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_size == 0) continue;
            if (sym.st_shndx == SHN_UNDEF || sym.st_shndx >= sections().size()) continue;
            const QLSection& section = *sections()[sym.st_shndx];
            const char* name = elf_strptr(elf_, sh.sh_link, sym.st_name);
            const unsigned long offset = sym.st_value - section.addressRange().location();
            define(int(sym.st_shndx), QLRange<int>(int(offset), int(sym.st_size)), name ? name : "");
        }
    }

    Elf* elf_ = nullptr;
    Elf_Scn* symbolTable_ = nullptr;
    mutable std::mutex dwarfMutex_;
    mutable std::unique_ptr<QLDwarfReader> dwarf_;
};

}  // namespace SymbolTest

#endif
