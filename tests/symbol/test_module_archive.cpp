// The archive form of a module: what the document holds (checked with
// xmllint where it is installed) and the module read back from it.
#include <cstdio>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLTestSupport.h"
#include "SymbolTestSupport.h"
#include "ReaderModule.h"

using namespace Quellora;
using namespace SymbolTest;
using ::testing::HasSubstr;

namespace {

// The fixture builds one module over a reader with three sections and one debug-file record. Tests
// turn the module into a document with write() and make a second module from it with read(), so
// the expectations compare two separate objects.
class ModuleArchiveTest : public RegistryTest {
protected:
    ModuleArchiveTest() {
        // Sections and debug record are put into the reader before the module attaches it, so that
        // attach() meets a finished reader.
        reader.reset(new TableReader(id, "/usr/lib/libarchived.so", image.data(), image.size()));
        reader->addSection(".text", QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_EXECUTABLE,
                           QLRange<unsigned long>(0x401000, 0x100), QLRange<long>(0x100, 0x100));
        reader->addSection(".data", QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_WRITABLE,
                           QLRange<unsigned long>(0x402000, 0x80), QLRange<long>(0x200, 0x80));
        reader->addSection(".bss", QLSection::ATTRIBUTE_ALLOCATED | QLSection::ATTRIBUTE_NO_FILE_CONTENTS,
                           QLRange<unsigned long>(0x403000, 0x40), QLRange<long>(0x280, 0));
        QLDebugInfoFile record(id, "c0ffee", "libarchived.so.debug", 0xfeedface, "/usr/lib/debug/libarchived.so.debug");
        // Set apart from the CRC given to the constructor, because the read-back test checks that
        // the calculated value survives as well.
        record.setCalculatedCrc32(0xfeedface);
        // The record comes with a null reader: there is a debug file to name in the document, but
        // none to take symbols from.
        reader->setDebugFile(record, boost::shared_ptr<TableReader>());
        module.reset(new ReaderModule(id, image.data(), image.size(), "archived"));
        module->attach(reader);
        module->setVersion("1.2.3");
        module->setBase(0x400000, 0x100);
        module->mutableProperties().setStringForKey(QLModule::VAL_ELF64, QLModule::PROPERTY_FILE_FORMAT);
    }

    // The key "Module" becomes the element name, which is why the XPath expressions below start at
    // /Root/Module. The flag is handed on to the document writer, and the read-back test runs with
    // both of its values.
    std::string write(bool uniquing) const {
        return qltest::WriteDocument([&](QLArchiver& archiver) { archiver.encodeObjectForKey(module.get(), "Module"); },
                                     uniquing);
    }
    // An exception thrown while decoding passes through to the caller, which the test with the
    // missing name relies on.
    static boost::shared_ptr<QLModule> read(const std::string& document) {
        boost::shared_ptr<QLModule> decoded;
        qltest::ReadDocument(document,
                             [&](QLUnarchiver& unarchiver) { unarchiver.decodeObjectForKey("Module", decoded); });
        return decoded;
    }

    const QLModuleId& id = ModuleId("/usr/lib/libarchived.so");
    // Declared before the reader and the module: the bytes must exist when the constructor body
    // hands out their address, and members are destroyed in reverse order, so they also outlive
    // both.
    std::vector<unsigned char> image = std::vector<unsigned char>(0x300, 0x90);
    boost::shared_ptr<TableReader> reader;
    boost::shared_ptr<ReaderModule> module;
};

}  // namespace

TEST_F(ModuleArchiveTest, TheDocumentHoldsTheModulesElementsInOrder) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    // The debug-info records were never asked for: writing collects them.
    const std::string document = write(true);
    ASSERT_TRUE(qltest::WellFormed(document));
    const char* order[] = {"FileId",      "FileModTime", "Name",           "Version",   "BaseVMAddr",
                           "BaseFileOff", "Sections",    "DebugInfoFiles", "Properties"};
    // The count comes first: with exactly nine children, the nine names checked below leave no
    // room for an unexpected element.
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Module/*)"), "9");
    // XPath positions start at one, hence i + 1: order[0] is compared with the first child.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(qltest::XPathString(document, "name(/Root/Module/*[" + std::to_string(i + 1) + "])"), order[i]);
    // 16 minutes and 40 seconds past the epoch, that is 16 * 60 + 40 = 1000 seconds.
    EXPECT_EQ(qltest::XPathString(document, "/Root/Module/FileModTime"), "1970-01-01T00:16:40.0");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Module/Name"), "archived");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Module/Version"), "1.2.3");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Module/BaseVMAddr"), "0x400000");
    // The offset is written in decimal while the address above is in hexadecimal: the 0x100 given
    // to setBase() reads 256 here.
    EXPECT_EQ(qltest::XPathString(document, "/Root/Module/BaseFileOff"), "256");
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Module/Sections/Section)"), "3");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Module/Sections/Section[2]/Name"), ".data");
    EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/Module/DebugInfoFiles/DebugInfoFile)"), "1");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Module/DebugInfoFiles/DebugInfoFile/DebugLink"),
              "libarchived.so.debug");
    char objid[32];
    std::snprintf(objid, sizeof objid, "0x%x", module->objectId());
    EXPECT_EQ(qltest::XPathString(document, "/Root/Module/@objid"), objid);
}

TEST_F(ModuleArchiveTest, AModuleReadBackHasWhatWasWrittenAndNothingRebuilt) {
    for (bool uniquing : {false, true}) {
        const boost::shared_ptr<QLModule> back = read(write(uniquing));
        ASSERT_TRUE(back);
        // The addresses are compared, not the values: reading must arrive at the same shared id
        // object, not at an equal copy. The section ids below are held to the same rule.
        EXPECT_EQ(&back->moduleId(), &id);
        EXPECT_EQ(back->modifiedTime(), module->modifiedTime());
        EXPECT_EQ(back->name(), "archived");
        EXPECT_EQ(back->version(), "1.2.3");
        EXPECT_EQ(back->baseAddress(), 0x400000u);
        EXPECT_EQ(back->baseFileOffset(), 0x100);
        EXPECT_EQ(back->properties().stringForKey(QLModule::PROPERTY_FILE_FORMAT), QLModule::VAL_ELF64);
        ASSERT_EQ(back->sections().size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(&back->sections()[i]->sectionId(), &module->sections()[i]->sectionId());
            EXPECT_EQ(back->sections()[i]->name(), module->sections()[i]->name());
            EXPECT_EQ(back->sections()[i]->fileOffsetRange(), module->sections()[i]->fileOffsetRange());
            EXPECT_EQ(back->sections()[i]->addressRange(), module->sections()[i]->addressRange());
        }
        // A fatal check, since the next line indexes the first record.
        ASSERT_EQ(back->debugInfoFiles().size(), 1u);
        const QLDebugInfoFile& record = back->debugInfoFiles()[0];
        EXPECT_TRUE(record == module->debugInfoFiles()[0]);
        EXPECT_EQ(record.path(), "/usr/lib/debug/libarchived.so.debug");
        EXPECT_EQ(record.calculatedCrc32(), 0xfeedfaceu);

        // Neither path, readers nor maps come back.
        EXPECT_EQ(back->path(), "");
        EXPECT_TRUE(back->undefinedSymbols().empty());
        EXPECT_FALSE(back->symbolWithName("anything"));
        // Offset 0x110 lies in .text, whose file range is [0x100, 0x200), and yet nothing is
        // found: the look-ups answer from maps that reading does not fill.
        QLRange<long> offsets;
        EXPECT_FALSE(back->sectionAtModuleOffset(0x110, offsets));
        QLRange<unsigned long> addresses;
        EXPECT_FALSE(back->sectionAtDefaultAddress(0x401010, addresses));
        // Setting the module's own sections again is enough to make the look-ups work. File offset
        // 0x110 then gives .text, and address 0x403010 gives .bss, which covers [0x403000,
        // 0x403040) although it has no bytes in the file.
        back->setSections(back->sections());
        EXPECT_EQ(back->sectionAtModuleOffset(0x110, offsets), back->sections()[0]);
        EXPECT_EQ(back->sectionAtDefaultAddress(0x403010, addresses), back->sections()[2]);
    }
}

TEST_F(ModuleArchiveTest, AnArchElementIsSkippedAndAMissingOneIsRefused) {
    const std::string document = write(false);
    std::string withArch = document;
    const std::string::size_type at = withArch.find("<BaseVMAddr>");
    ASSERT_NE(at, std::string::npos);
    // The foreign element has a child of its own, so skipping it has to pass over a whole subtree
    // and still find BaseVMAddr right behind it.
    withArch.insert(at, "<Arch>0x11<Inner>x</Inner></Arch>");
    const boost::shared_ptr<QLModule> back = read(withArch);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->baseAddress(), 0x400000u);
    EXPECT_EQ(back->sections().size(), 3u);

    std::string withoutName = document;
    const std::string name = "<Name>archived</Name>";
    // Were the element not in the document, erase() would get npos and throw std::out_of_range
    // here, outside the expectation, so the test cannot pass by removing nothing.
    withoutName.erase(withoutName.find(name), name.size());
    EXPECT_THROW(read(withoutName), QLException);
}

TEST_F(ModuleArchiveTest, ASectionOfAnotherModuleIsWrittenWithAWarning) {
    const QLModuleId& other = ModuleId("/usr/lib/libother.so");
    boost::shared_ptr<QLSection> stray(new QLSection(
        SectionId(other, 7), ".stray", 0, QLRange<unsigned long>(0x500000, 0x10), QLRange<long>(0x290, 0x10)));
    // A copy, so that the stray section reaches the module through setSections() and not by
    // changing its list in place.
    QLModule::Sections sections = module->sections();
    sections.push_back(stray);
    module->setSections(sections);
    // The capture starts after setSections(), so the warning found in it stems from the writing.
    qltest::LogCapture capture;
    const std::string document = write(false);
    const std::string log = capture.stop();
    EXPECT_THAT(
        log, HasSubstr("WARNING: inconsistent section id=" + Text(stray->sectionId()) + " for module id=" + Text(id)));
    // The warning does not drop the section: the fixture's three and the stray one make four.
    EXPECT_EQ(read(document)->sections().size(), 4u);
}
