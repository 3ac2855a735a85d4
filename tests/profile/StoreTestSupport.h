// Test support of the sample stores: one user library and one kernel image,
// each a registered module with a code section and two symbols, mapped in a
// registered user process and in the kernel process of this
// machine, so that sample frames resolve to known symbols.
#ifndef QLTESTS_STORETESTSUPPORT_H
#define QLTESTS_STORETESTSUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "ProfileTestSupport.h"
#include "QLProfile/QLAbstractCallStack.h"
#include "SymbolStandIns.h"

namespace ProfileTest {

const unsigned long kUserTextAt = 0x7f0000010000ul;
const unsigned long kKernelTextAt = 0xffffffff81000000ul;

// A registered module of one code section (0x100 bytes) with the symbols
// "first" at [0x20, 0x30) and "second" at [0x40, 0x50), mapped at address in
// process; its code holds no return byte, so nothing is scavenged between the
// symbols. A second, data section makes "all sections of a module" visible.
struct MappedModule {
    MappedModule(const std::string& path, QLProcess& process, unsigned long address)
        : id(qltest::ModuleId(path)), reader(id, std::vector<unsigned char>(0x2000, 0x00)) {
        reader.haveLines = true;
        text = reader.addSection(
            ".text", QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_READABLE | QLSection::ATTRIBUTE_EXECUTABLE,
            QLRange<unsigned long>(0x1000, 0x100), QLRange<long>(0x1000, 0x100));
        reader.addSection(".data", QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_READABLE,
                          QLRange<unsigned long>(0x1800, 0x100), QLRange<long>(0x1800, 0x100));
        first = reader.addSymbol(text, QLRange<int>(0x20, 0x10), "first");
        second = reader.addSymbol(text, QLRange<int>(0x40, 0x10), "second");
        module = qltest::RegisterModule(id, path, reader.sections());
        process.setSectionAtAddressRange(reader.sections()[std::size_t(text)], QLRange<unsigned long>(address, 0x100));
    }

    const QLModuleId& id;
    qltest::CountingReader reader;
    int text = -1;
    boost::shared_ptr<QLSymbol> first;
    boost::shared_ptr<QLSymbol> second;
    boost::shared_ptr<QLModule> module;
};

// The mangled names of a stack's frames, innermost first; "?" for none.
inline std::vector<std::string> SymbolNames(const QLAbstractCallStack& stack) {
    std::vector<std::string> names;
    for (int i = 0; i < stack.size(); ++i) {
        QLRange<unsigned long> range;
        const boost::shared_ptr<QLSymbol> symbol = stack.frameAtIndex(i)->symbol(range);
        names.push_back(symbol ? symbol->mangledName() : "?");
    }
    return names;
}

class StoreTest : public ProfileRegistryTest {
protected:
    const QLProcessId& userId = ProcessId(300);
    const QLProcessId& kernelId = ProcessId(0, ThisSystem().order());
    boost::shared_ptr<QLProcess> user = RegisterProcess(userId, "user", "/usr/bin/user");
    // This machine's kernel process, made once per program run (without its
    // symbols, by whichever test asks first) and kept across tests.
    boost::shared_ptr<QLProcess> kernel = QLProcess::kernelProcessForSystem(ThisSystem(), false);
    MappedModule library{"/usr/lib/libstore.so", *user, kUserTextAt};
    MappedModule image{"/boot/vmlinux-store", *kernel, kKernelTextAt};
    const QLThreadId& thread = ThreadId(userId, 301);

    const QLContext& context(QLContext::ThreadState state, const QLThreadId* of = nullptr, unsigned cpu = 0) {
        return QLContext::uniqueContext(of ? *of : thread, cpu, state);
    }
};

}  // namespace ProfileTest

#endif
