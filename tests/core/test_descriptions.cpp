// The hardware, machine and processor descriptions: their one-line text and
// their keyed archive form, written and read back.
#include <gtest/gtest.h>

#include <sstream>
#include <typeinfo>

#include <boost/make_shared.hpp>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLHardwareInfo.h"
#include "QLCore/QLMachineInfo.h"
#include "QLCore/QLMachineInfoLinux.h"
#include "QLCore/QLProcessorInfo.h"
#include "QLCore/QLUnarchiver.h"

using namespace Quellora;

namespace {

// Encodes one object under the key and returns the finished XML. The inner block releases this
// function's archiver before the stream's text is read, and finishEncoding must come after the
// last object.
std::string archive(const QLArchivable& object, const std::string& key) {
    std::ostringstream out;
    {
        boost::shared_ptr<QLArchiver> archiver = QLArchiver::createArchiver(out);
        archiver->encodeObjectForKey(&object, key);
        archiver->finishEncoding();
    }
    return out.str();
}

// Reads one object back from text made by archive(). The pointer starts out null and the decoder
// fills it in, so callers assert on it before using the result. The input stream is declared first
// and therefore outlives the unarchiver that reads it.
template <class T>
boost::shared_ptr<T> unarchive(const std::string& xml, const std::string& key) {
    std::istringstream in(xml);
    boost::shared_ptr<QLUnarchiver> unarchiver = QLUnarchiver::createUnarchiver(in);
    boost::shared_ptr<T> object;
    unarchiver->decodeObjectForKey(key, object);
    unarchiver->finishDecoding();
    return object;
}

// Returns the raw text between the first matching opening tag and the next closing tag. It looks
// for a tag without attributes and does not undo XML escapes. The 2 added to the key length covers
// the angle brackets: for "Type" the value starts 6 characters after the "<". The text "<missing>"
// tells an absent element from an empty one.
std::string element(const std::string& xml, const std::string& key) {
    const auto open = xml.find("<" + key + ">");
    if (open == std::string::npos) return "<missing>";
    const auto start = open + key.size() + 2;
    return xml.substr(start, xml.find("</" + key + ">", start) - start);
}

}  // namespace

TEST(ProcessorInfo, ValidityAndDescription) {
    QLProcessorInfo info;
    EXPECT_FALSE(info.isValid());
    info.setType(QLProcessor_NEHALEM);
    // A known type is not enough; the description becomes valid once the clock frequency is set as
    // well.
    EXPECT_FALSE(info.isValid());
    info.setClockFrequency(2400000000ul);
    EXPECT_TRUE(info.isValid());
    info.setName("Xeon");
    info.setVersion("family 6, model 26, stepping 5");
    std::ostringstream os;
    os << info;
    EXPECT_EQ(os.str(),
              "type:Intel Nehalem name:Xeon version:family 6, model 26, stepping 5 "
              "frequency:2.40GHz");
    std::ostringstream zero;
    zero << boost::make_shared<QLProcessorInfo>();
    EXPECT_EQ(zero.str(), "type:Unknown name: version: frequency:0.00Hz");
    std::ostringstream none;
    // A null pointer prints nothing at all, whereas the default object above prints every label
    // with empty or zero values.
    none << boost::shared_ptr<QLProcessorInfo>();
    EXPECT_EQ(none.str(), "");
}

TEST(ProcessorInfo, ArchiveRoundTrip) {
    // The name holds characters that are markup in XML, so the round trip also proves that they
    // are escaped on writing and restored on reading.
    QLProcessorInfo info(QLProcessor_NEHALEM, "Xeon <&>", "family 6", 2400000000ul);
    info.mutableProperties().setStringForKey("GenuineIntel", "vendor_id");
    const std::string xml = archive(info, "ProcessorInfo");
    EXPECT_EQ(element(xml, "Type"), "x86_64:nehalem");
    // Frequencies are written in hexadecimal: 0x8f0d1800 is 2400000000.
    EXPECT_EQ(element(xml, "ClockFreq"), "0x8f0d1800");
    const auto back = unarchive<QLProcessorInfo>(xml, "ProcessorInfo");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type(), QLProcessor_NEHALEM);
    EXPECT_EQ(back->name(), "Xeon <&>");
    EXPECT_EQ(back->version(), "family 6");
    EXPECT_EQ(back->clockFrequency(), 2400000000ul);
    EXPECT_EQ(back->properties(), info.properties());

    QLProcessorInfo zero;
    const std::string zeroXml = archive(zero, "ProcessorInfo");
    EXPECT_EQ(element(zeroXml, "ClockFreq"), "0x0");
    EXPECT_EQ(element(zeroXml, "Type"), "unknown:unknown");
}

TEST(ProcessorInfo, UnknownTypeAndDecimalFrequencyDecode) {
    std::string xml = archive(QLProcessorInfo(QLProcessor_HASWELL, "n", "v", 0x10), "ProcessorInfo");
    // The 14 characters of "x86_64:haswell" give way to a type name with no match, which must
    // decode as unknown without spoiling the other fields.
    xml.replace(xml.find("x86_64:haswell"), 14, "x86_64:future");
    // Without the 0x prefix the number must be read as decimal. Taken as hexadecimal, 1000 would
    // come out as 4096.
    xml.replace(xml.find("0x10"), 4, "1000");
    const auto back = unarchive<QLProcessorInfo>(xml, "ProcessorInfo");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type(), QLProcessor_UNKNOWN);
    EXPECT_EQ(back->name(), "n");
    EXPECT_EQ(back->clockFrequency(), 1000ul);
}

TEST(MachineInfo, ArchiveRoundTripAndDecimalSizes) {
    const auto current = QLMachineInfo::currentMachineInfo();
    ASSERT_TRUE(current);
    EXPECT_TRUE(dynamic_cast<QLMachineInfoLinux*>(current.get()));
    std::string xml = archive(*current, "MachineInfo");
    char memory[32];
    std::snprintf(memory, sizeof memory, "0x%llx", static_cast<unsigned long long>(current->memorySize()));
    EXPECT_EQ(element(xml, "Memory"), memory);
    const auto back = unarchive<QLMachineInfo>(xml, "MachineInfo");
    ASSERT_TRUE(back);
    // typeid compares the exact class. The archived object was a QLMachineInfoLinux, but what
    // comes back is the plain base class carrying its values.
    EXPECT_EQ(typeid(*back), typeid(QLMachineInfo));
    EXPECT_EQ(back->name(), current->name());
    EXPECT_EQ(back->memorySize(), current->memorySize());
    EXPECT_EQ(back->pageSize(), current->pageSize());
    EXPECT_EQ(back->swapSize(), current->swapSize());

    const std::string page = element(xml, "Page");
    // The 6 is the length of "<Page>". Searching for the tag together with its value keeps the
    // replacement away from the same number in another element.
    xml.replace(xml.find("<Page>" + page), 6 + page.size(), "<Page>4096");
    EXPECT_EQ(unarchive<QLMachineInfo>(xml, "MachineInfo")->pageSize(), 4096u);
    QLMachineInfo plain;
    EXPECT_EQ(plain.name(), "Unknown");
    EXPECT_EQ(plain.memorySize(), 0u);
    EXPECT_TRUE(plain.properties().isEmpty());
}

TEST(HardwareInfo, ArchiveRoundTrip) {
    const auto current = QLHardwareInfo::currentHardwareInfo();
    const std::string xml = archive(*current, "HardwareInfo");
    EXPECT_EQ(xml.find("objid"), std::string::npos);
    const auto back = unarchive<QLHardwareInfo>(xml, "HardwareInfo");
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->machineInfo());
    EXPECT_EQ(typeid(*back->machineInfo()), typeid(QLMachineInfo));
    // Decoding builds its own machine description and does not hand out the shared current one;
    // the pointers differ while the names agree.
    EXPECT_NE(back->machineInfo(), QLMachineInfo::currentMachineInfo());
    EXPECT_EQ(back->machineInfo()->name(), current->machineInfo()->name());
    // The loop indexes both processor lists with one counter, so a difference in length has to end
    // the test here.
    ASSERT_EQ(back->processorCount(), current->processorCount());
    for (size_t i = 0; i < back->processors().size(); ++i) {
        EXPECT_EQ(back->processors()[i]->name(), current->processors()[i]->name());
        EXPECT_EQ(back->processors()[i]->version(), current->processors()[i]->version());
        EXPECT_EQ(back->processors()[i]->clockFrequency(), current->processors()[i]->clockFrequency());
        EXPECT_EQ(back->processors()[i]->properties(), current->processors()[i]->properties());
    }
    // A default description holds the current machine description and no processors.
    QLHardwareInfo plain;
    EXPECT_EQ(plain.machineInfo(), QLMachineInfo::currentMachineInfo());
    EXPECT_EQ(plain.processorCount(), 0u);
}

TEST(HardwareInfo, EmptyProcessorListDiscardsHeldProcessors) {
    QLHardwareInfo empty;
    const std::string xml = archive(empty, "HardwareInfo");
    std::istringstream in(xml);
    boost::shared_ptr<QLUnarchiver> unarchiver = QLUnarchiver::createUnarchiver(in);
    // Decode into a description that already holds processors.
    auto target = QLHardwareInfo::currentHardwareInfo();
    // Decoding goes into a copy, not into the description that currentHardwareInfo() returned.
    QLHardwareInfo copy(*target);
    // Without a processor to begin with, the final count of zero would prove nothing.
    ASSERT_GT(copy.processorCount(), 0u);
    // Passing the address of an existing object makes the decoder fill it in place. An archived
    // empty list must replace the held processors, not leave them there.
    unarchiver->decodeObjectForKey("HardwareInfo", static_cast<QLUnarchivable*>(&copy));
    EXPECT_EQ(copy.processorCount(), 0u);
}
