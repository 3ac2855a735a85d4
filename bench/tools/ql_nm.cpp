// A symbol lister as a program of its own: opens an ELF file as a module,
// loads every section's symbols and prints one line per symbol, address and
// name, section by section in address order:
//   ql_nm <file>
#include <cstdio>
#include <string>

#include "QLCore/QLLogging.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLModuleFunctions.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"

using namespace Quellora;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ql_nm <file>\n");
        return 2;
    }
    const boost::shared_ptr<QLModule> module = openModule(argv[1]);
    if (!module) {
        std::fprintf(stderr, "ql_nm: cannot open %s\n", argv[1]);
        return 3;
    }
    module->loadAllSymbols();
    static char out[1 << 16];
    std::setvbuf(stdout, out, _IOFBF, sizeof(out));
    for (const boost::shared_ptr<QLSection>& section : module->sections()) {
        const unsigned long base = section->addressRange().location();
        const QLSection::SymbolMap& symbols = section->symbolMap();
        for (QLSection::SymbolMap::const_iterator it = symbols.begin(); it != symbols.end(); ++it)
            std::printf("%016lx %s\n", base + static_cast<unsigned long>(it.range().location()),
                        it.value()->mangledName().c_str());
    }
    return std::fflush(stdout) == 0 ? 0 : 4;
}
