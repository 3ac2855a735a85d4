// Labels and relocation entries: text forms, addresses, ordering and their
// archive forms.
#include <algorithm>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLSymbol/QLLabel.h"
#include "QLSymbol/QLReloc.h"
#include "SymbolTestSupport.h"

using namespace Quellora;
using namespace SymbolTest;

namespace {
// Fixture with one module id and no registered module: a test that needs label addresses registers
// the module itself, so it can also check the answers before and after.
class LabelTest : public RegistryTest {
protected:
    const QLModuleId& module = ModuleId("/lib/liblabels.so");
};
}  // namespace

TEST_F(LabelTest, DescriptionsUseTheWordsOfTheTableAndTheStreamsBase) {
    // The leading space comes from the empty name, which is written before the bracket. A default
    // label has visibility -1, shown with its number, while its type has the plain word "unknown";
    // type 3 below is not in the table and shows its number.
    EXPECT_EQ(Text(QLLabel()), " [unknown visibility (-1), unknown]");
    EXPECT_EQ(Text(QLLabel(SectionId(module, 1), 0, "_Z1fv", QLSymbol::QLSymbolTypeOther,
                           QLSymbol::QLSymbolVisibilityScavenged)),
              "f() [scavenged, other]");
    EXPECT_EQ(
        Text(QLLabel(SectionId(module, 1), 0, "m", QLSymbol::QLSymbolType(3), QLSymbol::QLSymbolVisibilityGlobal)),
        "m [global, unknown type (3)]");
    // Numbers in the text follow the base set on the stream: under std::hex, visibility 11 becomes
    // b and type 26 becomes 1a.
    std::ostringstream os;
    os << std::hex
       << QLLabel(SectionId(module, 1), 0, "m", QLSymbol::QLSymbolType(26), QLSymbol::QLSymbolVisibility(11));
    EXPECT_EQ(os.str(), "m [unknown visibility (b), unknown type (1a)]");
    EXPECT_EQ(Text(boost::shared_ptr<QLLabel>()), "");
}

TEST_F(LabelTest, AddressIsTheSectionStartPlusTheOffsetWhileTheModuleIsRegistered) {
    boost::shared_ptr<QLSection> first(
        new QLSection(SectionId(module, 0), ".init", 0, QLRange<unsigned long>(0x500, 0x10), QLRange<long>(0, 0)));
    boost::shared_ptr<QLSection> text(new QLSection(SectionId(module, 1), ".text", QLSection::ATTRIBUTE_EXECUTABLE,
                                                    QLRange<unsigned long>(0x1000, 0x100), QLRange<long>(0, 0)));
    QLLabel label(SectionId(module, 1), -16, "mark", QLSymbol::QLSymbolTypeUnknown, QLSymbol::QLSymbolVisibilityLocal);
    // No section can be found before the module is registered, and the label then answers 0
    // instead of failing.
    EXPECT_EQ(label.address(), 0u);
    RegisterModule(module, "liblabels.so", {first, text});
    // A negative offset is not clamped to the section: 0x1000 - 0x10 = 0xff0, which lies below the
    // start of .text.
    EXPECT_EQ(label.address(), 0xff0u);
    label.setSectionId(SectionId(module, 0));
    EXPECT_EQ(&label.sectionId(), &SectionId(module, 0));
    // Changing the section id keeps the offset of -16, so the address is now 0x500 - 0x10 = 0x4f0.
    EXPECT_EQ(label.address(), 0x4f0u);
    QLModule::flushRegisteredModules();
    // The address is worked out on each call, not remembered, so flushing the registry takes it
    // back to 0.
    EXPECT_EQ(label.address(), 0u);
}

TEST_F(LabelTest, ArchiveRoundTripKeepsTypeMinusOneAndNegativeOffsets) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    const QLLabel label(SectionId(module, 2), -16, "_Z4markv", QLSymbol::QLSymbolTypeUnknown,
                        QLSymbol::QLSymbolVisibilityLocal);
    const std::string document = qltest::WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&label, "Label"); });
    EXPECT_TRUE(qltest::WellFormed(document));
    EXPECT_EQ(qltest::XPathString(document, "/Root/Label/SectOff"), "-16");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Label/Name"), "_Z4markv");
    // The type -1 is stored as an unsigned 64-bit hex number, while the offset above is signed
    // decimal; reading has to turn all those f digits back into -1.
    EXPECT_EQ(qltest::XPathString(document, "/Root/Label/Type"), "0xffffffffffffffff");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Label/Visible"), "0x1");
    boost::shared_ptr<QLLabel> read;
    qltest::ReadDocument(document, [&](QLUnarchiver& u) { u.decodeObjectForKey("Label", read); });
    // Compares addresses, not values: decoding must arrive at the same shared section id object
    // that the original label refers to.
    EXPECT_EQ(&read->sectionId(), &label.sectionId());
    EXPECT_EQ(read->sectionOffset(), -16);
    EXPECT_EQ(read->type(), QLSymbol::QLSymbolTypeUnknown);
    EXPECT_EQ(read->visibility(), QLSymbol::QLSymbolVisibilityLocal);
    EXPECT_EQ(read->demangledName(), "mark()");
}

// ---- relocation entries ----

TEST(Reloc, EqualityAndOrderIgnoreTheSymbolFields) {
    // The arguments are offset, addend, info and order, then the symbol's name, section index,
    // value and info. The two entries agree in the first four and differ in each of the last four.
    const QLReloc a(0x10, 4, 2, 1, "one", 3, 0x100, 0x12);
    const QLReloc b(0x10, 4, 2, 1, "two", -1, 0x200, 0x13);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a != b);
}

TEST(Reloc, OrderComesFirstThenOffsetInfoAndAddend) {
    struct Case {
        QLReloc less, more;
    };
    // In the first three rows the fields of lower rank point the other way, so comparing them too
    // early fails: row one has order 1 < 2 but offset 0x900 > 0x10. The last two rows would flip
    // under signed comparison, where ~0ul and 0xffffffff count as -1.
    const Case cases[] = {
        {QLReloc(0x900, 9, 9, 1, "", 0, 0, 0), QLReloc(0x10, 0, 0, 2, "", 0, 0, 0)},    // order
        {QLReloc(-4, 9, 9, 5, "", 0, 0, 0), QLReloc(4, 0, 0, 5, "", 0, 0, 0)},          // signed offset
        {QLReloc(4, 9, 1, 5, "", 0, 0, 0), QLReloc(4, 0, 2, 5, "", 0, 0, 0)},           // info
        {QLReloc(4, 1, 2, 5, "", 0, 0, 0), QLReloc(4, ~0ul, 2, 5, "", 0, 0, 0)},        // unsigned addend
        {QLReloc(4, 0, 2, 0, "", 0, 0, 0), QLReloc(4, 0, 2, 0xffffffffu, "", 0, 0, 0)}  // unsigned order
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.less < c.more) << c.less << " / " << c.more;
        EXPECT_FALSE(c.more < c.less);
        EXPECT_TRUE(c.more > c.less);
        EXPECT_TRUE(c.less != c.more);
    }
    // Sorting by offset would give "bca"; only sorting by order gives "abc".
    std::vector<QLReloc> entries = {QLReloc(0x30, 0, 0, 3, "c", 0, 0, 0), QLReloc(0x50, 0, 0, 1, "a", 0, 0, 0),
                                    QLReloc(0x10, 0, 0, 2, "b", 0, 0, 0)};
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries[0].getSymbolName() + entries[1].getSymbolName() + entries[2].getSymbolName(), "abc");
}

TEST(Reloc, TextFormAndDefaults) {
    const QLReloc reloc(-2, 0x1f, 0xa0000000bul, 7, "printf", 12, 0x400, 0x22);
    std::ostringstream os;
    // The trailing 10 shows that the entry restores the stream's decimal base after its hex
    // fields; otherwise it would print as "a". The offset -2 appears as its 32-bit pattern,
    // 0xfffffffe.
    os << reloc << " " << 10;
    EXPECT_EQ(os.str(),
              "reloc @ section offset 0xfffffffe addend=0x1f info=0xa0000000b order=7relative to \"printf\" 10");
    const QLReloc none;
    EXPECT_EQ(none.getSymbolSectionIndex(), -1);
    EXPECT_EQ(none.getOffset(), 0);
    EXPECT_EQ(none.getAddend(), 0u);
    EXPECT_EQ(none.getOrder(), 0u);
    EXPECT_EQ(none.getSymbolName(), "");
    EXPECT_EQ(Text(QLReloc(0x10, 0, 0, 7, "x", 0, 0, 0)),
              "reloc @ section offset 0x10 addend=0x0 info=0x0 order=7relative to \"x\"");
}

TEST(Reloc, ArchiveRoundTripKeepsEveryField) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    const QLReloc none;
    // Extreme values for each field: the smallest int, all bits set, and an info with just its top
    // and bottom bits. The name needs escaping in XML.
    const QLReloc full(-0x7fffffff - 1, ~0ul, 0x8000000000000001ul, 0xffffffffu, "sym <&>", -1, ~0ul, 0x1234);
    const std::string document = qltest::WriteDocument(
        [&](QLArchiver& a) {
            // Both entries use the same key and become sibling elements, so they must be decoded
            // in the order they were written.
            a.encodeObjectForKey(&none, "Reloc");
            a.encodeObjectForKey(&full, "Reloc");
        },
        true);
    EXPECT_TRUE(qltest::WellFormed(document));
    // A plain value: never an identity attribute.
    EXPECT_EQ(document.find("objid"), std::string::npos);
    EXPECT_EQ(qltest::XPathString(document, "/Root/Reloc[1]/SymSect"), "-1");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Reloc[2]/Offset"), "-2147483648");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Reloc[2]/Addend"), "0xffffffffffffffff");
    EXPECT_EQ(qltest::XPathString(document, "/Root/Reloc[2]/Order"), "0xffffffff");
    QLReloc a, b;
    qltest::ReadDocument(document, [&](QLUnarchiver& u) {
        u.decodeObjectForKey("Reloc", static_cast<QLUnarchivable*>(&a));
        u.decodeObjectForKey("Reloc", static_cast<QLUnarchivable*>(&b));
    });
    EXPECT_EQ(a, none);
    EXPECT_EQ(a.getSymbolSectionIndex(), -1);
    // Equality skips the symbol fields, so those are checked one by one below.
    EXPECT_EQ(b, full);
    EXPECT_EQ(b.getSymbolName(), "sym <&>");
    EXPECT_EQ(b.getSymbolSectionIndex(), -1);
    EXPECT_EQ(b.getSymbolValue(), ~0ul);
    EXPECT_EQ(b.getSymbolInfo(), 0x1234u);
    EXPECT_EQ(b.getInfo(), 0x8000000000000001ul);
}
