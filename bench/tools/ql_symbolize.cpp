// A symbolizer as a program of its own: opens one ELF file as a module and
// answers each address read on standard input (hexadecimal, one a line,
// with or without 0x) with the name of its function and its source file and
// line, then a blank line:
//   <name>
//   <file>:<line>
// "??" stands for a name, a file or a line that is not known.
//   ql_symbolize <file>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QLCore/QLFileId.h"
#include "QLCore/QLRange.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLModuleFunctions.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSourceLocationMap.h"
#include "QLSymbol/QLSymbol.h"

using namespace Quellora;

namespace {

// The section holding an address, found from the last one used.
boost::shared_ptr<QLSection> SectionAt(const QLModule& module, unsigned long address,
                                       boost::shared_ptr<QLSection>& last) {
    if (last && last->addressRange().contains(address)) return last;
    for (const boost::shared_ptr<QLSection>& section : module.sections())
        if (section->addressRange().length() > 0 && section->addressRange().contains(address)) return last = section;
    return boost::shared_ptr<QLSection>();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ql_symbolize <file>\n");
        return 2;
    }
    const boost::shared_ptr<QLModule> module = openModule(argv[1]);
    if (!module) {
        std::fprintf(stderr, "ql_symbolize: cannot open %s\n", argv[1]);
        return 3;
    }
    static char out[1 << 16];
    std::setvbuf(stdout, out, _IOFBF, sizeof(out));
    boost::shared_ptr<QLSection> last;
    char line[128];
    while (std::fgets(line, sizeof(line), stdin)) {
        char* end = nullptr;
        const unsigned long address = std::strtoul(line, &end, 16);
        if (end == line) continue;
        const boost::shared_ptr<QLSection> section = SectionAt(*module, address, last);
        QLRange<int> range;
        const int offset = section ? static_cast<int>(address - section->addressRange().location()) : 0;
        const boost::shared_ptr<QLSymbol> symbol = section ? section->symbolAtSectionOffset(offset, range) : nullptr;
        if (!symbol) {
            std::fputs("??\n??:0\n\n", stdout);
            continue;
        }
        const QLSourceLocationMap<int>& lines = symbol->sourceLocationMap();
        const int within = offset - range.location();
        const QLFileId& file = lines.sourceFileAtOffset(within);
        const int number = lines.sourceLineAtOffset(within);
        const std::string path = file.isValid() ? file.path() : std::string("??");
        std::printf("%s\n%s:%d\n\n", symbol->mangledName().c_str(), path.c_str(), number > 0 ? number : 0);
    }
    return std::fflush(stdout) == 0 ? 0 : 4;
}
