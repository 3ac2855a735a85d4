// Call frames resolved through a process: the section map with its exact
// look-up and debugger cache, symbols found by section offset, modules,
// source lines, and the frame descriptions built from them.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Commands.h"
#include "ProfileTestSupport.h"
#include "QLProfile/QLCallStack.h"
#include "SymbolStandIns.h"

using namespace Quellora;
using namespace ProfileTest;
using qltest::CountingReader;

namespace {

const unsigned long kTextAt = 0x7f0000010000ul;

// One module with a code section of 0x100 bytes, mapped at kTextAt in a
// process, and a symbol "_ZN3foo3barEv" at offsets [0x20, 0x30) of it.
class FrameResolutionTest : public ProfileRegistryTest {
protected:
    FrameResolutionTest() {
        text = reader.addSection(
            ".text", QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_READABLE | QLSection::ATTRIBUTE_EXECUTABLE,
            QLRange<unsigned long>(0x1000, 0x100), QLRange<long>(0x1000, 0x100));
        bar = reader.addSymbol(text, QLRange<int>(0x20, 0x10), "_ZN3foo3barEv");
        qltest::RegisterModule(module, "libframes.so", reader.sections());
        process->setSectionAtAddressRange(section(), QLRange<unsigned long>(kTextAt, 0x100));
    }

    const boost::shared_ptr<QLSection>& section() { return reader.sections()[std::size_t(text)]; }

    // A one-frame stack at address, resolving through the process.
    QLCallStack& stackAt(uint64_t address) {
        stack.setFrames(std::vector<uint64_t>{address});
        stack.setSymbolSource(process.get());
        return stack;
    }

    std::string describe(uint64_t address, std::vector<bool> flags) {
        std::ostringstream os;
        stackAt(address).frameAtIndex(0)->getDescription(os, flags[0], flags[1], flags[2], flags[3], flags[4], flags[5],
                                                         flags[6], flags[7], flags[8]);
        return os.str();
    }

    const QLModuleId& module = qltest::ModuleId("/usr/lib/libframes.so");
    // Code without return bytes, in which the scavenger finds no function.
    CountingReader reader{module, std::vector<unsigned char>(0x2000, 0x00)};
    int text = -1;
    boost::shared_ptr<QLSymbol> bar;
    boost::shared_ptr<QLProcess> process = MakeProcess(ProcessId(300));
    QLCallStack stack;
};

}  // namespace

TEST_F(FrameResolutionTest, LastAddressOfASectionResolvesItsEndAddressDoesNot) {
    QLRange<unsigned long> range;
    EXPECT_EQ(stackAt(kTextAt + 0xff).frameAtIndex(0)->section(range), section());
    EXPECT_EQ(range, QLRange<unsigned long>(kTextAt, 0x100));
    EXPECT_EQ(stackAt(kTextAt).frameAtIndex(0)->section(range), section());

    range.setValue(1, 1);
    EXPECT_FALSE(stackAt(kTextAt + 0x100).frameAtIndex(0)->section(range));
    EXPECT_EQ(range, QLRange<unsigned long>(0, 0));
    range.setValue(1, 1);
    EXPECT_FALSE(stackAt(kTextAt + 0x100).frameAtIndex(0)->symbol(range));
    EXPECT_EQ(range, QLRange<unsigned long>(0, 0));
    EXPECT_FALSE(stackAt(kTextAt + 0x100).frameAtIndex(0)->module());
    range.setValue(1, 1);
    EXPECT_FALSE(stackAt(kTextAt - 1).frameAtIndex(0)->section(range));
    EXPECT_EQ(range, QLRange<unsigned long>(0, 0));
}

TEST_F(FrameResolutionTest, SymbolRangeIsTranslatedIntoTheProcessAddresses) {
    QLRange<unsigned long> range;
    for (uint64_t at : {kTextAt + 0x20, kTextAt + 0x24, kTextAt + 0x2f}) {
        EXPECT_EQ(stackAt(at).frameAtIndex(0)->symbol(range), bar) << std::hex << at;
        EXPECT_EQ(range, QLRange<unsigned long>(kTextAt + 0x20, 0x10));
    }
    // In the section but outside every symbol, in code where no function
    // can be scavenged: nothing is made.
    range.setValue(1, 1);
    EXPECT_FALSE(stackAt(kTextAt + 0x30).frameAtIndex(0)->symbol(range));
    EXPECT_EQ(range, QLRange<unsigned long>(0, 0));
    EXPECT_EQ(stackAt(kTextAt + 0x24).frameAtIndex(0)->module(), QLModule::moduleWithId(module));
}

TEST_F(FrameResolutionTest, MissesAskTheDebuggerOnceAndCacheItsSection) {
    boost::shared_ptr<FakeDebugger> debugger(new FakeDebugger(*process));
    const boost::shared_ptr<QLSection> other(new QLSection(qltest::SectionId(module, 7), ".other",
                                                           QLSection::ATTRIBUTE_EXECUTABLE,
                                                           QLRange<unsigned long>(0, 0x40), QLRange<long>(0, 0)));
    debugger->sections.setValueForRange(other, QLRange<unsigned long>(0x500000, 0x40));
    process->setDebugger(debugger);

    QLRange<unsigned long> range;
    EXPECT_EQ(stackAt(0x500010).frameAtIndex(0)->section(range), other);
    EXPECT_EQ(range, QLRange<unsigned long>(0x500000, 0x40));
    EXPECT_EQ(stackAt(0x500020).frameAtIndex(0)->section(range), other);
    EXPECT_EQ(stackAt(0x50003f).frameAtIndex(0)->section(range), other);
    EXPECT_EQ(debugger->sectionQuestions, 1);
    // Misses the debugger cannot answer are asked each time.
    EXPECT_FALSE(stackAt(0x600000).frameAtIndex(0)->section(range));
    EXPECT_FALSE(stackAt(0x600000).frameAtIndex(0)->section(range));
    EXPECT_EQ(debugger->sectionQuestions, 3);
    // The map holds entries now: it is never copied from the debugger.
    EXPECT_EQ(process->sectionMap().size(), 2);
    EXPECT_EQ(debugger->sectionMapQuestions, 0);
}

TEST_F(FrameResolutionTest, EmptySectionMapIsCopiedFromTheDebuggerOnce) {
    boost::shared_ptr<QLProcess> fresh = MakeProcess(ProcessId(301));
    EXPECT_TRUE(fresh->sectionMap().isEmpty());  // no debugger: stays empty
    boost::shared_ptr<FakeDebugger> debugger(new FakeDebugger(*fresh));
    debugger->sections.setValueForRange(section(), QLRange<unsigned long>(0x400000, 0x100));
    fresh->setDebugger(debugger);
    EXPECT_EQ(fresh->sectionMap().size(), 1);
    EXPECT_EQ(debugger->sectionMapQuestions, 1);
    // A copy: later changes of the debugger's map do not reach it.
    debugger->sections.setValueForRange(section(), QLRange<unsigned long>(0x800000, 0x100));
    EXPECT_EQ(fresh->sectionMap().size(), 1);
    EXPECT_EQ(fresh->mutableSectionMap().size(), 1);
    EXPECT_EQ(debugger->sectionMapQuestions, 1);
}

TEST_F(FrameResolutionTest, FramesWithoutSourceResolveToNothing) {
    QLCallStack bare;
    bare.setFrames(std::vector<uint64_t>{kTextAt + 0x24});
    const QLAbstractCallFrame& frame = *bare.frameAtIndex(0);
    QLRange<unsigned long> range(5, 5);
    EXPECT_FALSE(frame.symbol(range));
    EXPECT_EQ(range, QLRange<unsigned long>(0, 0));
    range.setValue(5, 5);
    EXPECT_FALSE(frame.section(range));
    EXPECT_EQ(range, QLRange<unsigned long>(0, 0));
    EXPECT_FALSE(frame.module());
    int line = 99;
    EXPECT_EQ(&frame.sourceLocation(line), &QLFileId::invalidFileId());
    EXPECT_EQ(line, -1);
    EXPECT_EQ(Text(frame), "0x7f0000010024 ");
}

TEST_F(FrameResolutionTest, SourceLinesComeFromTheSymbolsLineTable) {
    // The reader gives every symbol line 42 of /src/lines.c for its first
    // four bytes.
    reader.haveLines = true;
    int line = 0;
    const QLFileId& file = stackAt(kTextAt + 0x22).frameAtIndex(0)->sourceLocation(line);
    EXPECT_EQ(file.path(), "/src/lines.c");
    EXPECT_EQ(line, 42);
    // Past the table: the invalid file id and the line left as it was.
    line = 7;
    EXPECT_EQ(&stackAt(kTextAt + 0x28).frameAtIndex(0)->sourceLocation(line), &QLFileId::invalidFileId());
    EXPECT_EQ(line, 7);
    EXPECT_EQ(describe(kTextAt + 0x28, {false, false, false, false, false, false, false, true, false}), " @:-1 ");
    EXPECT_EQ(describe(kTextAt + 0x21, {false, false, false, false, false, false, true, true, false}),
              " @/src/lines.c:42 ");
}

TEST_F(FrameResolutionTest, DescriptionsFollowTheirFlags) {
    const qltest::CommandResult filtered = qltest::runCommand({"c++filt", "_ZN3foo3barEv"});
    if (filtered.status != 0) GTEST_SKIP() << "c++filt (binutils) is not available";
    const std::string name = filtered.out.substr(0, filtered.out.find('\n'));
    ASSERT_EQ(name, "foo::bar()");
    const uint64_t at = kTextAt + 0x24;
    // The stream form: address, demangled name, module; two blanks before
    // the module.
    EXPECT_EQ(Text(*stackAt(at).frameAtIndex(0)), "0x7f0000010024 " + name + "  [libframes.so]");
    const struct {
        std::vector<bool> flags;
        std::string text;
    } cases[] = {
        {{false, true, true, false, false, false, false, false, false}, name + " "},
        {{false, true, false, false, false, false, false, false, false}, "_ZN3foo3barEv "},
        {{false, false, false, true, false, false, false, false, false}, "[16B] "},
        {{false, false, false, false, true, false, false, false, false}, "[global]"},
        {{false, false, false, false, false, true, false, false, false}, "[text]"},
        {{false, false, false, false, true, true, false, false, false}, "[global, text]"},
        {{false, false, false, false, false, false, false, false, true}, " [libframes.so]"},
        {{true, false, false, false, false, false, false, false, false}, "0x7f0000010024 "},
        {{false, false, false, false, false, false, false, false, false}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(at, c.flags), c.text);
    // Outside every symbol the address is always written; nothing else is
    // known but the module.
    EXPECT_EQ(describe(kTextAt + 0x40, {false, true, true, true, true, true, false, false, true}),
              "0x7f0000010040  [libframes.so]");
}

TEST_F(FrameResolutionTest, ScavengedAndNamelessSymbolsAreDescribedWithTheirAddress) {
    const struct {
        std::string name;
        QLSymbol::QLSymbolVisibility visibility;
    } cases[] = {{"scavenged_fn", QLSymbol::QLSymbolVisibilityScavenged}, {"", QLSymbol::QLSymbolVisibilityLocal}};
    int offset = 0x60;
    for (const auto& c : cases) {
        boost::shared_ptr<QLSymbol> symbol = qltest::MakeSymbol(qltest::SymbolId(module, text, offset), c.name,
                                                                QLSymbol::QLSymbolTypeText, c.visibility);
        section()->mutableSymbolMap().setValueForRange(symbol, QLRange<int>(offset, 0x10));
        const uint64_t at = kTextAt + static_cast<uint64_t>(offset) + 1;
        std::ostringstream expected;
        expected << std::hex << std::showbase << at << " " << c.name << " ";
        EXPECT_EQ(describe(at, {false, true, false, false, false, false, false, false, false}), expected.str());
        offset += 0x10;
    }
}
