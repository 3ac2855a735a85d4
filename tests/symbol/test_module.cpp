// Modules: the registry and the two section maps that setSections builds.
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
