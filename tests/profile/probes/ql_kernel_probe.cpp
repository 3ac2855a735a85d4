// Test probe: makes this machine's kernel process in a fresh program run (it
// is made once per run) and prints what it holds, so that a test can look at
// it inside the mount namespace it made, where the kernel's files are
// fixtures at their real paths.
//   usage: ql_kernel_probe load|noload|noload-then-load [--symbols] [--resolve FILE]
// Output lines (numbers in hexadecimal):
//   kptr-before N / kptr-after N      the kernel-pointer setting around it
//   same 1                            a second call answered the same object
//   registered 1 / thread idle        registry entries of process and thread
//   image PATH START LENGTH           the image module
//   module NAME PATH START LENGTH SECTION(0|1)
//   section NAME START LENGTH         the process's section map, in order
//   symbol MODULE NAME OFFSET LENGTH VISIBILITY BYTES(hex or -) LINES(0|1)
//   resolve ADDRESS NAME|? START LENGTH
//   tempfile PATH                     the image path when it is an unpacked image
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "QLProfile/QLCallStack.h"
#include "QLProfile/QLAbstractCallFrame.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemId.h"
#include "QLProfile/QLKernelModuleLinux.h"
#include "QLProfile/QLKernelSectionLinux.h"
#include "QLProfile/QLProcessLinuxKernel.h"
#include "QLProfile/QLThread.h"

using namespace Quellora;

namespace {

std::string hex(unsigned long value) {
    std::ostringstream os;
    os << std::hex << value;
    return os.str();
}

void printSymbols(const QLKernelModuleLinux& module) {
    const boost::shared_ptr<QLKernelSectionLinux>& section = module.section();
    if (!section) return;
    const QLKernelModuleLinux::SymbolRangeMap& symbols = module.symbolRangeMap();
    for (QLKernelModuleLinux::SymbolRangeMap::const_iterator it = symbols.begin(); it != symbols.end(); ++it) {
        // Asked through the section, which makes the module the owner.
        QLRange<int> range;
        const boost::shared_ptr<QLSymbol> symbol = section->symbolAtSectionOffset(it.range().location(), range);
        if (!symbol) continue;
        std::string bytes;
        const boost::shared_ptr<QLData> data = symbol->data();
        const unsigned char* p = data->bytes();
        for (uint64_t i = 0; i < data->size(); ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", p[i]);
            bytes += two;
        }
        std::cout << "symbol " << module.name() << " " << symbol->mangledName() << " " << hex(range.location()) << " "
                  << hex(range.length()) << " " << int(symbol->visibility()) << " " << (bytes.empty() ? "-" : bytes)
                  << " " << symbol->haveSourceLocationInfo() << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s load|noload|noload-then-load [--symbols] [--resolve FILE]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    bool symbols = false;
    std::string resolveFile;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--symbols") symbols = true;
        if (arg == "--resolve" && i + 1 < argc) resolveFile = argv[++i];
    }
    std::cout << "kptr-before " << GetRestrictedKernelPointers() << std::endl;
    const QLSystemId& system = QLSystemId::currentSystemId();
    const boost::shared_ptr<QLProcess> kernel = QLProcess::kernelProcessForSystem(system, mode == "load");
    std::cout << "kptr-after " << GetRestrictedKernelPointers() << std::endl;
    if (!kernel) {
        std::cout << "no kernel process\n";
        return 1;
    }
    const boost::shared_ptr<QLProcess> again = QLProcess::kernelProcessForSystem(system, mode != "noload");
    std::cout << "same " << (again == kernel) << "\n";
    std::cout << "registered " << (QLProcess::processWithId(kernel->processId()) == kernel) << "\n";
    std::cout << "running " << kernel->isRunning() << "\n";
    std::cout << "type " << kernel->properties().stringForKey(QLProcess::PROPERTY_PROCESS_TYPE) << "\n";
    const boost::shared_ptr<QLThread> thread =
        QLThread::threadWithId(QLThreadId::uniqueThreadId(kernel->processId(), 0, LocalMachineBootTime()));
    if (thread) std::cout << "thread " << thread->properties().stringForKey(QLThread::PROPERTY_THREAD_TYPE) << "\n";

    const QLProcessLinuxKernel& process = dynamic_cast<const QLProcessLinuxKernel&>(*kernel);
    const QLKernelModuleLinux& image = *process.imageModule();
    std::cout << "image " << image.path() << " " << hex(image.addressRange().location()) << " "
              << hex(image.addressRange().length()) << " " << image.version() << "\n";
    if (image.path().compare(0, 31, "/var/tmp/quellora-kernelmodule.") == 0)
        std::cout << "tempfile " << image.path() << "\n";
    for (const auto& module : process.moduleList())
        std::cout << "module " << module->name() << " " << module->path() << " "
                  << hex(module->addressRange().location()) << " " << hex(module->addressRange().length()) << " "
                  << (module->section() ? 1 : 0) << "\n";
    const QLProcess::SectionMap& sections = kernel->sectionMap();
    for (QLProcess::SectionMap::const_iterator it = sections.begin(); it != sections.end(); ++it)
        std::cout << "section " << it.value()->name() << " " << hex(it.range().location()) << " "
                  << hex(it.range().length()) << "\n";
    if (symbols) {
        printSymbols(image);
        for (const auto& module : process.moduleList()) printSymbols(*module);
    }
    if (!resolveFile.empty()) {
        std::ifstream in(resolveFile);
        std::vector<uint64_t> addresses;
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) addresses.push_back(std::strtoull(line.c_str(), nullptr, 16));
        // Each address alone, as the innermost frame of a stack: it is
        // looked up as it is, not as a return address.
        for (const uint64_t address : addresses) {
            QLCallStack stack;
            stack.setFrames(std::vector<uint64_t>(1, address));
            stack.setSymbolSource(kernel.get());
            QLRange<unsigned long> range;
            const boost::shared_ptr<QLSymbol> symbol = stack.frameAtIndex(0)->symbol(range);
            std::cout << "resolve " << hex(address) << " " << (symbol ? symbol->mangledName() : "?") << " "
                      << hex(range.location()) << " " << hex(range.length()) << "\n";
        }
    }
    std::cout.flush();
    return 0;
}
