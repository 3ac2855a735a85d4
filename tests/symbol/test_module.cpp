// Modules: the registry and the two section maps that setSections builds.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "SymbolTestSupport.h"

using namespace Quellora;
using namespace SymbolTest;

namespace {

boost::shared_ptr<QLSection> Section(const QLModuleId& module, int index, const QLRange<unsigned long>& addresses,
                                     const QLRange<long>& offsets) {
    return boost::shared_ptr<QLSection>(new QLSection(SectionId(module, index), "s" + std::to_string(index), 0,
                                                      addresses, offsets));
}

class ModuleTest : public RegistryTest {};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

TEST_F(ModuleTest, RegistryKeepsTheFirstModuleOfAnIdAndNamesTheDuplicate) {
    const QLModuleId& id = ModuleId("/lib/libmodule.so");
    boost::shared_ptr<QLModule> first(new TestModule(id, "first"));
    QLModule::registerModule(first);
    QLModule::registerModule(first);
    boost::shared_ptr<QLModule> second(new TestModule(id, "second"));
    std::string file;
    EXPECT_EQ(qltest::ThrownMessage([&] { QLModule::registerModule(second); }, &file),
              "duplicate module id: " + Text(id));
    EXPECT_EQ(file, "QLModule");
    EXPECT_EQ(QLModule::moduleWithId(id), first);
    EXPECT_EQ(qltest::ThrownMessage([] {
                  QLModule::registerModule(boost::shared_ptr<QLModule>(new TestModule(QLModuleId(), "none")));
              }),
              "invalid module id");
    EXPECT_FALSE(QLModule::moduleWithId(ModuleId("/lib/libother.so")));
    // Flushing drops the registry's reference only.
    QLModule::flushRegisteredModules();
    EXPECT_FALSE(QLModule::moduleWithId(id));
    EXPECT_EQ(first->name(), "first");
    EXPECT_EQ(&first->moduleId(), &id);
}

TEST_F(ModuleTest, SetSectionsBuildsBothMapsLaterSectionsOwningOverlaps) {
    const QLModuleId& id = ModuleId("/lib/libmaps.so");
    TestModule module(id, "libmaps.so");
    const boost::shared_ptr<QLSection> a = Section(id, 0, QLRange<unsigned long>(0x1000, 0x100), QLRange<long>(0, 0x100));
    const boost::shared_ptr<QLSection> b = Section(id, 1, QLRange<unsigned long>(0x1080, 0x100), QLRange<long>(0x80, 0x100));
    // No file contents: found by address only.
    const boost::shared_ptr<QLSection> bss = Section(id, 2, QLRange<unsigned long>(0x2000, 0x40), QLRange<long>(0x180, 0));
    // No address: found by file offset only.
    const boost::shared_ptr<QLSection> note = Section(id, 3, QLRange<unsigned long>(0, 0), QLRange<long>(0x200, 0x20));
    module.setSections({a, b, bss, note});
    EXPECT_EQ(module.sections().size(), 4u);

    QLRange<long> offsets;
    EXPECT_EQ(module.sectionModuleOffsetMap().valueAndRangeForLocation(0x10, offsets, true), a);
    EXPECT_EQ(offsets, QLRange<long>(0, 0x80));
    EXPECT_EQ(module.sectionModuleOffsetMap().valueAndRangeForLocation(0x80, offsets, true), b);
    EXPECT_EQ(module.sectionModuleOffsetMap().valueAndRangeForLocation(0x210, offsets, true), note);
    EXPECT_FALSE(module.sectionModuleOffsetMap().valueAndRangeForLocation(0x180, offsets, true));
    QLRange<unsigned long> addresses;
    EXPECT_EQ(module.sectionDefaultAddressMap().valueAndRangeForLocation(0x107f, addresses, true), a);
    EXPECT_EQ(addresses, QLRange<unsigned long>(0x1000, 0x80));
    EXPECT_EQ(module.sectionDefaultAddressMap().valueAndRangeForLocation(0x2000, addresses, true), bss);
    EXPECT_EQ(module.sectionDefaultAddressMap().size(), 3);

    // A new list replaces both maps.
    module.setSections({bss});
    EXPECT_TRUE(module.sectionModuleOffsetMap().isEmpty());
    EXPECT_EQ(module.sectionDefaultAddressMap().size(), 1);
}

TEST_F(ModuleTest, RangeMapsDescribeSectionsSymbolsAndRelocationEntriesByTheirTextForms) {
    const QLModuleId& id = ModuleId("/lib/libtext.so");
    RegisterModule(id, "libtext.so", {});
    QLRangeMap<long, boost::shared_ptr<QLSection>> sections;
    sections.setValueForRange(Section(id, 1, QLRange<unsigned long>(), QLRange<long>()), QLRange<long>(0x10, 0x10));
    sections.setValueForRange(boost::shared_ptr<QLSection>(), QLRange<long>(0x40, 0x10));
    QLRangeMap<int, boost::shared_ptr<QLSymbol>> symbols;
    symbols.setValueForRange(MakeSymbol(SymbolId(id, 1, 0), "_Z1fv"), QLRange<int>(0, 8));
    QLRangeMap<int, QLReloc> relocations;
    relocations.setValueForRange(QLReloc(4, 0, 1, 2, "g", 1, 0, 0), QLRange<int>(4, 1));

    std::ostringstream os;
    sections.getDescription(os);
    symbols.getDescription(os);
    relocations.getDescription(os);
    const std::vector<std::string> lines = Lines(os.str());
    ASSERT_EQ(lines.size(), 4u);
    auto valueText = [](const std::string& line) { return line.substr(line.find("] ") + 2); };
    EXPECT_EQ(valueText(lines[0]), "libtext.so:s1");
    EXPECT_EQ(valueText(lines[1]), "");  // an empty pointer writes nothing
    EXPECT_EQ(valueText(lines[2]), "f() [global, text]");
    EXPECT_EQ(valueText(lines[3]), "reloc @ section offset 0x4 addend=0x0 info=0x1 order=2relative to \"g\"");
}
