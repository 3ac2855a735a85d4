// The Linux debugger's address-space map of live targets: sections placed
// where /proc/<pid>/maps and readelf say, module starts, the vDSO module, the
// architecture check of the vDSO and the unwinder's mapping look-up.
#include <unistd.h>
#include <utime.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <set>
#include <thread>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <regex>
#include <gtest/gtest.h>

#include "Capabilities.h"
#include "ChildProcess.h"
#include "Commands.h"
#include "Files.h"
#include "FixturePrograms.h"
#include "LinuxTargets.h"
#include "LogCapture.h"
#include "ProcessMaps.h"
#include "ProfileTestSupport.h"
#include "QLCore/QLFileId.h"
#include "QLProfile/QLAbstractCallStack.h"
#include "QLProfile/QLCallStack.h"
#include "QLProfile/QLDebuggerLinux.h"
#include "QLSymbol/QLModule.h"
#include "QLProfile/QLProcessLinux.h"
#include "QLSymbol/QLSection.h"
#include "QLProfile/QLSegment.h"
#include "QLSymbol/QLSymbol.h"
#include "QLUnwindAddressSpacesLinux.h"
#include "TempDir.h"
#include "UnwindTargets.h"

using namespace Quellora;
using namespace ProfileTest;
using qltest::UnwindTarget;

namespace {

class AddressSpaceMapTest : public ProfileRegistryTest {};

TEST_F(AddressSpaceMapTest, SectionsSitWhereMapsAndReadelfPlaceThem) {
    QLTEST_SKIP_IF(qltest::missingTool("readelf", "binutils"));
    Target target("threads", {"4"});
    ASSERT_TRUE(target.waitFor("ready"));
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(target.pid(), true);
    ASSERT_TRUE(process);
    const boost::shared_ptr<QLDebuggerLinux> debugger =
        boost::dynamic_pointer_cast<QLDebuggerLinux>(process->debugger());
    ASSERT_TRUE(debugger);
    const QLDebugger::SectionMap& sections = debugger->sectionMap(false);
    ASSERT_FALSE(sections.isEmpty());

    const std::vector<MapLine> maps = ReadMaps(target.pid());
    std::map<std::string, MapLine> firstExecutable;
    uint64_t vdsoStart = 0;
    for (const MapLine& line : maps) {
        if (line.permissions.find('x') == std::string::npos) continue;
        if (line.path == "[vdso]") vdsoStart = line.start;
        if (line.path.empty() || line.path[0] != '/') continue;
        firstExecutable.emplace(line.path, line);
        // Every executable file mapping is a segment.
        QLRange<unsigned long> range(0, 0);
        const QLSegment& segment = debugger->segmentMap().valueAndRangeForLocation(line.start, range, true);
        EXPECT_EQ(range.location(), line.start) << line.path;
        EXPECT_EQ(range.length(), line.end - line.start) << line.path;
        EXPECT_EQ(segment, QLSegment(line.offset, line.path));
    }
    ASSERT_GE(firstExecutable.size(), 2u);  // the program and at least the C library

    std::size_t checked = 0;
    for (const auto& entry : firstExecutable) {
        const MapLine& first = entry.second;
        const QLModuleId& id = QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(first.path), process->architecture());
        EXPECT_EQ(debugger->moduleStartAddress(id), first.start) << first.path;
        uint64_t mappedAddress = 0;
        ASSERT_TRUE(AddressOfOffset(first.path, first.offset, mappedAddress)) << first.path;
        const uint64_t bias = first.start - mappedAddress;
        for (const ElfSection& section : ReadelfSections(first.path)) {
            // Thread-local zero-fill takes no room of its own.
            if (section.flags.find('A') == std::string::npos || section.size == 0) continue;
            if (section.type == "NOBITS" && section.flags.find('T') != std::string::npos) continue;
            QLRange<unsigned long> range(0, 0);
            const boost::shared_ptr<QLSection>& found =
                sections.valueAndRangeForLocation(section.address + bias, range, true);
            ASSERT_TRUE(found) << first.path << " " << section.name;
            EXPECT_EQ(found->name(), section.name) << first.path;
            EXPECT_EQ(range.location(), section.address + bias) << first.path << " " << section.name;
            EXPECT_EQ(range.length(), section.size) << first.path << " " << section.name;
            ++checked;
        }
    }
    EXPECT_GT(checked, 20u);

    // The vDSO module's sections sit at the target's [vdso].
    ASSERT_NE(vdsoStart, 0u);
    const boost::shared_ptr<QLModule>& vdso = QLDebuggerLinux::vdsoModule();
    ASSERT_TRUE(vdso);
    EXPECT_EQ(debugger->moduleStartAddress(vdso->moduleId()), vdsoStart);
    std::size_t vdsoSections = 0;
    for (const boost::shared_ptr<QLSection>& section : vdso->sections()) {
        if (!(section->attributes() & QLSection::ATTRIBUTE_ALLOCATED) || section->addressRange().length() == 0)
            continue;
        QLRange<unsigned long> range(0, 0);
        const uint64_t at = vdsoStart + section->addressRange().location() - vdso->baseAddress();
        const boost::shared_ptr<QLSection>& found = sections.valueAndRangeForLocation(at, range, true);
        ASSERT_TRUE(found) << section->name();
        EXPECT_EQ(found->name(), section->name());
        EXPECT_EQ(range.location(), at);
        ++vdsoSections;
    }
    EXPECT_GT(vdsoSections, 0u);
    // No segment for the vDSO: the unwinder finds no file there.
    EXPECT_FALSE(debugger->segmentMap().containsValueForLocation(vdsoStart));

    // A module id the map does not hold answers 0 and is then held with 0.
    const QLModuleId& unknown =
        QLModuleId::uniqueModuleId(QLFileId::uniqueFileId("/no/such/file"), process->architecture());
    EXPECT_EQ(debugger->moduleStartAddress(unknown), 0u);
}

// The vDSO of another architecture is refused with the mismatch warning.
TEST_F(AddressSpaceMapTest, VdsoOfAnotherArchitectureIsNotPlaced) {
    Target target("threads", {"1"});
    ASSERT_TRUE(target.waitFor("ready"));
    QLProcessLinux process(QLProcessIdFromNativeIdentifier(target.pid()), std::string(), std::string());
    process.setArchitecture(QLArchitectureI386);
    const boost::shared_ptr<QLDebugger> debugger = process.debugger();
    ASSERT_TRUE(QLDebuggerLinux::vdsoModule());
    const std::string log = qltest::LogCapture::during([&] { debugger->sectionMap(false); });
    std::ostringstream expected;
    expected << "unable to add vdso module to " << process.processId() << " due to architecture mismatch ("
             << QLDebuggerLinux::vdsoModule()->moduleId().architecture() << " != " << QLArchitectureI386;
    EXPECT_NE(log.find(expected.str()), std::string::npos) << log;
    uint64_t vdsoStart = 0;
    for (const MapLine& line : ReadMaps(target.pid()))
        if (line.path == "[vdso]") vdsoStart = line.start;
    ASSERT_NE(vdsoStart, 0u);
    EXPECT_FALSE(debugger->sectionMap(false).containsValueForLocation(vdsoStart));
    EXPECT_EQ(debugger->moduleStartAddress(QLDebuggerLinux::vdsoModule()->moduleId()), 0u);
}

TEST_F(AddressSpaceMapTest, VdsoOfARealThirtyTwoBitTargetIsNotPlaced) {
    QLTEST_SKIP_IF(qltest::missingThirtyTwoBitExecution());
    qltest::TempDir dir;
    const qltest::CommandResult built = qltest::buildThirtyTwoBitProgram(dir.path(), "pause32",
                                                                         ".globl _start\n_start:\n"
                                                                         "1: movl $29, %eax\n int $0x80\n jmp 1b\n");
    ASSERT_EQ(built.status, 0) << built.err;
    qltest::ChildProcess child(dir.path() + "/pause32", {"pause32"});
    if (child.execError() != 0)
        GTEST_SKIP() << "the 32-bit program does not run here: " << std::strerror(child.execError());
    ASSERT_TRUE(waitUntil(
        [&] { return ReadFile("/proc/" + std::to_string(child.pid()) + "/maps").find("[vdso]") != std::string::npos; },
        std::chrono::seconds(5)));
    QLProcessLinux process(QLProcessIdFromNativeIdentifier(child.pid()), std::string(), std::string());
    ASSERT_EQ(process.architecture(), QLArchitectureI386);
    const std::string log = qltest::LogCapture::during([&] { process.debugger()->sectionMap(false); });
    EXPECT_NE(log.find("due to architecture mismatch ("), std::string::npos) << log;
}

// A program whose file was deleted, and another file put at its path: the
// mapping keeps its segment (the unwinder reads the mapped file itself), but
// neither the old nor the new file is taken as the module of the path.
TEST_F(AddressSpaceMapTest, DeletedFileIsReadFromItsMappingEvenWithAnotherFileAtItsPath) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    UnwindTarget target({"-O2"}, 1, 2);
    ASSERT_EQ(target.error(), "");
    ASSERT_EQ(unlink(target.program().c_str()), 0);
    const qltest::CommandResult copied = qltest::runCommand({"cp", "/usr/bin/true", target.program()});
    ASSERT_EQ(copied.status, 0) << copied.err;
    // Modules are told apart by path and modification time: the new file
    // is a later one, as an upgrade's is.
    struct utimbuf later = {time(nullptr) + 100, time(nullptr) + 100};
    ASSERT_EQ(utime(target.program().c_str(), &later), 0);

    QLProcessLinux process(QLProcessIdFromNativeIdentifier(target.pid()), std::string(), std::string());
    const boost::shared_ptr<QLDebuggerLinux> debugger =
        boost::dynamic_pointer_cast<QLDebuggerLinux>(process.debugger());
    ASSERT_TRUE(debugger);
    std::string log = qltest::LogCapture::during([&] { debugger->sectionMap(false); });
    EXPECT_EQ(log.find("failed to find"), std::string::npos) << log;
    MapLine program;
    for (const MapLine& line : ReadMaps(target.pid()))
        if (line.permissions.find('x') != std::string::npos && line.path == target.program() + " (deleted)")
            program = line;
    ASSERT_NE(program.start, 0u);
    QLRange<unsigned long> range(0, 0);
    EXPECT_EQ(debugger->segmentMap().valueAndRangeForLocation(program.start, range, true),
              QLSegment(program.offset, target.program()));
    // The module is the mapped program, under its path, never the file now
    // at that path.
    QLCallStack stack;
    stack.setFrames(std::vector<uint64_t>(1, program.start + 16));
    stack.setSymbolSource(&process);
    const boost::shared_ptr<QLModule> module = stack.frameAtIndex(0)->module();
    ASSERT_TRUE(module);
    EXPECT_EQ(module->path(), target.program());
    const QLModuleId& now =
        QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(target.program()), process.architecture());
    EXPECT_NE(module->moduleId(), now);
    EXPECT_EQ(debugger->moduleStartAddress(module->moduleId()), program.start);
    bool found = false;
    for (const boost::shared_ptr<QLSection>& section : module->sections()) {
        if (!section || section->name() != ".text") continue;
        section->loadAllSymbols();
        for (QLSection::SymbolMap::const_iterator it = section->symbolMap().begin(); it != section->symbolMap().end();
             ++it)
            if (it.value() && it.value()->mangledName() == "level1") found = true;
    }
    EXPECT_TRUE(found) << "the module holds the old program's functions";

    // The stack still unwinds through the deleted program.
    boost::shared_ptr<QLAbstractCallStack> unwound;
    ASSERT_TRUE(
        debugger->getThreadCallStack(QLThreadIdFromNativeIdentifier(process.processId(), target.pid()), unwound, 512));
    EXPECT_GE(unwound->size(), 8);
}

// The unwinder's look-up of the file mapped at an address.
TEST_F(AddressSpaceMapTest, ElfPathLookUp) {
    UnwindTarget target({"-O0"}, 1, 1);
    ASSERT_EQ(target.error(), "");
    QLProcessLinux process(QLProcessIdFromNativeIdentifier(target.pid()), std::string(), std::string());
    const boost::shared_ptr<QLDebuggerLinux> debugger =
        boost::dynamic_pointer_cast<QLDebuggerLinux>(process.debugger());
    ASSERT_TRUE(debugger);
    // The address space is only a key of the user-data table here.
    int key = 0;
    unw_addr_space* const as = reinterpret_cast<unw_addr_space*>(&key);
    uint64_t base = 1, offset = 1;
    char path[4096];
    EXPECT_EQ(QLDebuggerLinux::_get_elf_path(as, 0x1000, &base, &offset, path, sizeof path), -1);  // no debugger
    QLUnwindAddressSpacesLinux::setAuxData(as, debugger.get());

    MapLine program, vdso;
    for (const MapLine& line : ReadMaps(target.pid())) {
        if (line.permissions.find('x') == std::string::npos) continue;
        if (line.path == "[vdso]") vdso = line;
        if (line.path == target.program() && program.path.empty()) program = line;
    }
    ASSERT_FALSE(program.path.empty());
    ASSERT_NE(vdso.start, 0u);
    // The segment map is read on first need.
    const uint64_t inside = program.start + (program.end - program.start) / 2;
    EXPECT_EQ(QLDebuggerLinux::_get_elf_path(as, inside, &base, &offset, path, sizeof path), 0);
    EXPECT_EQ(base, program.start);
    EXPECT_EQ(offset, program.offset);
    EXPECT_EQ(std::string(path), program.path);

    struct Case {
        const char* what;
        uint64_t address;
        uint64_t size;
        int result;
    };
    const Case cases[] = {
        {"vDSO", vdso.start, sizeof path, -1},
        {"anonymous executable page", target.anonymousPage(), sizeof path, -1},
        {"path without room for its NUL", inside, program.path.size(), -1},
        {"path that just fits", inside, program.path.size() + 1, 0},
        {"address 0", 0, sizeof path, -1},
    };
    ASSERT_NE(target.anonymousPage(), 0u);
    for (const Case& c : cases) {
        std::memset(path, 'x', sizeof path);
        EXPECT_EQ(QLDebuggerLinux::_get_elf_path(as, c.address, &base, &offset, path, c.size), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(std::string(path), program.path) << c.what;
        }
    }
    QLUnwindAddressSpacesLinux::setAuxData(as, nullptr);
}

// Copies of one library under file names that are unusual but legal, each
// loaded by a program that bears such a name itself: every mapping gets
// its module under its own name, and the program's path is the exe link's.
TEST_F(AddressSpaceMapTest, UnusualFileNamesEachGetTheirModule) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    qltest::TempDir dir;
    const std::string library = dir.path() + "/library.so";
    ASSERT_EQ(Compile({"-O2", "-shared", "-fPIC", "-o", library, FixtureSource("replaced_lib.c")}), "");
    const std::string program = dir.path() + "/prog (deleted)";
    ASSERT_EQ(Compile({"-O2", "-o", program, FixtureSource("hostile_names_target.c"), "-ldl"}), "");
    // A path of 4,080 bytes, below PATH_MAX, makes a maps line longer than
    // a page.
    std::string deep = dir.path();
    const std::string leaf = "/deep.so";
    while (deep.size() + leaf.size() < 4080) {
        const std::size_t room = 4080 - leaf.size() - deep.size() - 1;
        deep += "/" + std::string(std::min<std::size_t>(200, room == 0 ? 1 : room), 'd');
        ASSERT_EQ(qltest::runCommand({"mkdir", "-p", deep}).status, 0);
    }
    deep += leaf;
    ASSERT_EQ(deep.size(), 4080u);
    const std::vector<std::string> names = {dir.path() + "/mid (deleted)x.so", dir.path() + "/lit (deleted)",
                                            dir.path() + "/trail.so ",         dir.path() + "/new\nline.so",
                                            dir.path() + "/a.#prelink#b.so",   deep};
    for (const std::string& name : names) ASSERT_TRUE(qltest::copyFile(library, name)) << name;
    FixtureProgram target(program, names, dir.path());
    ASSERT_EQ(target.error(), "");
    ASSERT_EQ(target.report().find("failed"), std::string::npos) << target.report();

    QLProcessLinux process(QLProcessIdFromNativeIdentifier(target.pid()), std::string(), std::string());
    EXPECT_EQ(process.executablePath(), qltest::readLink("/proc/" + std::to_string(target.pid()) + "/exe"));
    EXPECT_EQ(process.executablePath(), program);
    const boost::shared_ptr<QLDebuggerLinux> debugger =
        boost::dynamic_pointer_cast<QLDebuggerLinux>(process.debugger());
    ASSERT_TRUE(debugger);
    debugger->sectionMap(false);
    // Each file's executable mapping: its segment names the file, and an
    // address in it resolves to a section of the module of that file.
    std::set<std::string> placed;
    const QLDebuggerLinux::SegmentMap& segments = debugger->segmentMap();
    for (QLDebuggerLinux::SegmentMap::const_iterator it = segments.begin(); it != segments.end(); ++it) {
        QLCallStack stack;
        stack.setFrames(std::vector<uint64_t>(1, it.range().location() + 16));
        stack.setSymbolSource(&process);
        const boost::shared_ptr<QLModule> module = stack.frameAtIndex(0)->module();
        if (!module) continue;
        EXPECT_EQ(module->path(), it.value().path());
        placed.insert(module->path());
    }
    for (const std::string& name : names) EXPECT_EQ(placed.count(name), 1u) << name;
    EXPECT_EQ(placed.count(program), 1u);

    // The program removed while it runs: its path without the kernel's mark.
    const std::string gone = dir.path() + "/gone";
    ASSERT_TRUE(qltest::copyFile(program, gone));
    ASSERT_EQ(chmod(gone.c_str(), 0755), 0);
    FixtureProgram removed(gone, {}, dir.path());
    ASSERT_EQ(removed.error(), "");
    ASSERT_EQ(unlink(gone.c_str()), 0);
    QLProcessLinux removedProcess(QLProcessIdFromNativeIdentifier(removed.pid()), std::string(), std::string());
    EXPECT_EQ(removedProcess.executablePath(), gone);
}

// Look-ups on many threads while another reads the maps of a target whose
// mappings keep changing: each reader sees a whole map, old or new, and
// finds its section every time; a map handed out earlier stays whole.
TEST_F(AddressSpaceMapTest, LookUpsWhileTheMapsAreReadAgain) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    qltest::TempDir dir;
    const std::string program = dir.path() + "/churn";
    ASSERT_EQ(Compile({"-O2", "-o", program, FixtureSource("map_churn_target.c")}), "");
    // A file that is no ELF file: its mappings come and go in the segment
    // map, while the section map stays as it was.
    const std::string page = dir.path() + "/page";
    ASSERT_TRUE(qltest::writeFile(page, std::string(4096, 'x')));
    FixtureProgram target(program, {page}, dir.path());
    ASSERT_EQ(target.error(), "");
    QLProcessLinux process(QLProcessIdFromNativeIdentifier(target.pid()), std::string(), std::string());
    const boost::shared_ptr<QLDebuggerLinux> debugger =
        boost::dynamic_pointer_cast<QLDebuggerLinux>(process.debugger());
    ASSERT_TRUE(debugger);
    const QLDebugger::SectionMap& first = debugger->sectionMap(false);
    ASSERT_FALSE(first.isEmpty());
    const int64_t firstSize = first.size();
    std::vector<uint64_t> addresses;
    for (QLDebugger::SectionMap::const_iterator it = first.begin(); it != first.end(); ++it)
        addresses.push_back(it.range().location() + it.range().length() / 2);
    std::atomic<bool> done{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&] {
            QLCallStack stack;
            stack.setFrames(addresses);
            while (!done.load()) {
                for (int i = 0; i < stack.size(); ++i) {
                    QLRange<unsigned long> range;
                    if (!debugger->sectionForCallFrame(*stack.frameAtIndex(i), range)) ++misses;
                }
                debugger->moduleStartAddress(QLModuleId());
            }
        });
    // A new set of maps is published whenever the segments differ.
    int published = 0;
    const QLDebuggerLinux::SegmentMap* last = &debugger->segmentMap();
    for (int round = 0; round < 100 && published < 10; ++round) {
        debugger->sectionMap(true);
        if (&debugger->segmentMap() != last) ++published;
        last = &debugger->segmentMap();
        usleep(500);
    }
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_GE(published, 1);
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(first.size(), firstSize);
}

}  // namespace
