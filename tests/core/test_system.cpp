// The machine record against the running machine, the registry's rules, and
// the record's archive form (checked with xmllint and read back).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/unordered_set.hpp>

#include "ArchiveDocuments.h"
#include "Capabilities.h"
#include "Commands.h"
#include "CpuInfo.h"
#include "Files.h"
#include "QLCore/QLHardwareInfo.h"
#include "QLCore/QLNetworkUtils.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLSoftwareInfoLinux.h"
#include "QLCore/QLSystem.h"
#include "QLCore/QLSystemLinux.h"
#include "Text.h"

using namespace Quellora;
using qltest::cpuInfoValues;

namespace {

// Path of a helper program that the registry cases run as a child. They look at the first call
// made in a process, and in this test program another case may already have built the local
// record.
const std::string kRecordHelper = QL_SYSTEM_RECORD_PATH;

// Gives a command's standard output without its trailing newlines, so that "x86_64\n" can be
// compared as "x86_64". The exit status is not looked at: a command that fails and prints nothing
// gives an empty string, and it is the caller's comparison that has to notice.
std::string commandOutput(const std::vector<std::string>& argv) {
    std::string out = qltest::runCommand(argv).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A record of another machine, as one read from an archive would be.
class FixtureSystem : public QLSystem {
public:
    FixtureSystem(const QLSystemId& id, const std::string& name, const std::string& mac)
        : QLSystem(id, QLOperatingSystemLinux, QLArchitectureX86_64) {
        name_ = name;
        ethernetMAC_ = mac;
        // 3723 seconds are 01:02:03, so hour, minute and second differ and none is zero; a field
        // lost or swapped on the way through an archive shows up in the comparison.
        bootTime_ = boost::posix_time::ptime(boost::gregorian::date(2026, 12, 1), boost::posix_time::seconds(3723));
        // Both descriptions have to exist: expectSameRecord dereferences them, and encoding a
        // record whose software description is null throws.
        softwareInfo_.reset(new QLSoftwareInfo());
        hardwareInfo_.reset(new QLHardwareInfo());
        // Set to true so that the written document contains the VM element that the virtual
        // machine case cuts out.
        virtualMachine_ = true;
    }
    void dropSoftwareInfo() { softwareInfo_.reset(); }
};

// Compares a record read from an archive with the one it was written from. The ASSERT lines leave
// just this function, so a caller goes on after a fatal failure here.
void expectSameRecord(const QLSystem& read, const QLSystem& written) {
    // Addresses, not values: equal ids are interned to one object, so a decoded id has to be the
    // very object the written record refers to.
    EXPECT_EQ(&read.systemId(), &written.systemId());
    EXPECT_EQ(read.operatingSystem(), written.operatingSystem());
    EXPECT_EQ(read.architecture(), written.architecture());
    EXPECT_EQ(read.name(), written.name());
    EXPECT_EQ(read.ethernetMAC(), written.ethernetMAC());
    EXPECT_TRUE(read.iconImageData().empty());
    EXPECT_EQ(read.bootTime(), written.bootTime());
    EXPECT_EQ(read.isVirtualMachine(), written.isVirtualMachine());
    EXPECT_TRUE(read.properties() == written.properties());

    const auto software = read.softwareInfo();
    const auto writtenSoftware = written.softwareInfo();
    ASSERT_TRUE(software);
    // Whatever class the written description had, reading must not produce the Linux one.
    EXPECT_EQ(dynamic_cast<QLSoftwareInfoLinux*>(software.get()), nullptr);
    EXPECT_EQ(software->operatingSystemName(), writtenSoftware->operatingSystemName());
    EXPECT_EQ(software->operatingSystemVersion(), writtenSoftware->operatingSystemVersion());
    EXPECT_EQ(software->operatingSystemBuild(), writtenSoftware->operatingSystemBuild());
    EXPECT_TRUE(software->operatingSystemProperties() == writtenSoftware->operatingSystemProperties());
    EXPECT_EQ(software->applicationName(), writtenSoftware->applicationName());
    EXPECT_EQ(software->applicationVersion(), writtenSoftware->applicationVersion());
    EXPECT_EQ(software->applicationBuild(), writtenSoftware->applicationBuild());
    EXPECT_TRUE(software->applicationProperties() == writtenSoftware->applicationProperties());

    const auto hardware = read.hardwareInfo();
    const auto writtenHardware = written.hardwareInfo();
    ASSERT_TRUE(hardware);
    // The two records must not share one machine description, or the four comparisons that follow
    // would compare an object with itself and could not fail.
    EXPECT_NE(hardware->machineInfo(), writtenHardware->machineInfo());
    EXPECT_EQ(hardware->machineInfo()->name(), writtenHardware->machineInfo()->name());
    EXPECT_EQ(hardware->machineInfo()->memorySize(), writtenHardware->machineInfo()->memorySize());
    EXPECT_EQ(hardware->machineInfo()->pageSize(), writtenHardware->machineInfo()->pageSize());
    EXPECT_EQ(hardware->machineInfo()->swapSize(), writtenHardware->machineInfo()->swapSize());
    // Fatal, because the loop uses one index for both processor lists.
    ASSERT_EQ(hardware->processorCount(), writtenHardware->processorCount());
    for (size_t i = 0; i < hardware->processors().size(); ++i) {
        const auto& p = *hardware->processors()[i];
        const auto& q = *writtenHardware->processors()[i];
        EXPECT_EQ(p.type(), q.type());
        EXPECT_EQ(p.name(), q.name());
        EXPECT_EQ(p.version(), q.version());
        EXPECT_EQ(p.clockFrequency(), q.clockFrequency());
        EXPECT_TRUE(p.properties() == q.properties());
    }
}

// Decodes into a pointer to the base class and lets the reader create the object. The pointer
// starts out null, so callers assert on it before they use it.
boost::shared_ptr<QLSystem> readRecord(const std::string& document, const std::string& key) {
    boost::shared_ptr<QLSystem> read;
    qltest::ReadDocument(document, [&](QLUnarchiver& in) { in.decodeObjectForKey(key, read); });
    return read;
}

}  // namespace

TEST(SystemRecord, LocalRecordAgreesWithTheMachine) {
    const boost::shared_ptr<QLSystem> local = QLSystem::currentSystem();
    ASSERT_TRUE(local);
    // Shared pointers compare by address, so this demands one shared record and not two equal
    // ones.
    EXPECT_EQ(local, QLSystem::currentSystem());
    EXPECT_NE(dynamic_cast<QLSystemLinux*>(local.get()), nullptr);
    EXPECT_EQ(&local->systemId(), &QLSystemId::currentSystemId());

    EXPECT_EQ(local->name(), commandOutput({"hostname"}));
    EXPECT_EQ(OperatingSystemToString(local->operatingSystem()), "linux");
    EXPECT_EQ(ArchitectureToString(local->architecture()), commandOutput({"uname", "-m"}));
    // The hardware address, boot time and virtual machine flag are compared with the library's own
    // functions. These lines show that the record agrees with those functions, not that the
    // functions are right; the name and architecture are checked against outside commands.
    EXPECT_EQ(local->ethernetMAC(), LocalMachineUniqueIdentifier());
    EXPECT_EQ(local->bootTime(), LocalMachineBootTime());
    EXPECT_EQ(local->isVirtualMachine(), LocalMachineIsVM());
    EXPECT_TRUE(local->iconImageData().empty());

    const auto software = local->softwareInfo();
    ASSERT_EQ(software, QLSoftwareInfo::currentSoftwareInfo());
    EXPECT_EQ(software->operatingSystemVersion(), commandOutput({"uname", "-r"}));
    // The build text is the kernel's version string followed by the machine type in parentheses,
    // in the form "#1 SMP (x86_64)".
    EXPECT_EQ(software->operatingSystemBuild(),
              commandOutput({"uname", "-v"}) + " (" + commandOutput({"uname", "-m"}) + ")");

    const auto hardware = local->hardwareInfo();
    ASSERT_EQ(hardware, QLHardwareInfo::currentHardwareInfo());
    // With --all, nproc counts the installed processors; without it the count would shrink when
    // the test runs under a restricted CPU affinity.
    EXPECT_EQ(std::to_string(hardware->processorCount()), commandOutput({"nproc", "--all"}));
    uint64_t memTotalKb = 0;
    for (const std::string& line : qltest::lines(qltest::readFile("/proc/meminfo")))
        if (line.compare(0, 9, "MemTotal:") == 0) memTotalKb = std::stoull(line.substr(9));
    // The file gives kB and the record holds bytes. std::stoull skips the padding after the colon
    // and stops before the unit, so "MemTotal:       16384 kB" gives 16384, and 16384 * 1024 =
    // 16777216.
    EXPECT_EQ(hardware->machineInfo()->memorySize(), memTotalKb * 1024);
    EXPECT_EQ(std::to_string(hardware->machineInfo()->pageSize()), commandOutput({"getconf", "PAGESIZE"}));

    // Processor 0's maximum scaling frequency, in kHz, overrides "cpu MHz".
    uint64_t maxKhz = 0;
    // Where the file does not exist the extraction fails and maxKhz stays 0, which selects the
    // "cpu MHz" figures further down.
    std::ifstream("/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq") >> maxKhz;
    const auto names = cpuInfoValues("model name");
    const auto families = cpuInfoValues("cpu family");
    const auto models = cpuInfoValues("model");
    const auto steppings = cpuInfoValues("stepping");
    const auto megahertz = cpuInfoValues("cpu MHz");
    // Fatal, because the loops index the record's processors by position in this list.
    ASSERT_EQ(names.size(), hardware->processorCount());
    for (size_t i = 0; i < names.size(); ++i) {
        const QLProcessorInfo& p = *hardware->processors()[i];
        std::string name = names[i];
        // Each mark is cut out wherever it occurs and nothing is put in its place: "A(R) B(TM) C"
        // becomes "A B C".
        for (const std::string mark : {"(R)", "(TM)"})
            for (auto at = name.find(mark); at != std::string::npos; at = name.find(mark)) name.erase(at, mark.size());
        EXPECT_EQ(p.name(), name);
        EXPECT_EQ(p.version(), "family " + families[i] + ", model " + models[i] + ", stepping " + steppings[i]);
    }
    // Without a scaling limit the expected value is a second reading of "cpu MHz", which can move
    // between the record's reading and this one. The skip stands after the name and version checks
    // so that those still run.
    if (!maxKhz) QLTEST_SKIP_IF(qltest::missingSteadyCpuMegahertz());
    for (size_t i = 0; i < names.size(); ++i) {
        // Both sources are brought to Hz: 3600000 kHz * 1000 = 3600000000, and "2400.5" MHz *
        // 1000000 = 2400500000, with a remaining fraction cut off. The limit of processor 0 is
        // expected for all processors.
        const uint64_t expected =
            maxKhz ? maxKhz * 1000 : static_cast<uint64_t>(std::strtod(megahertz.at(i).c_str(), nullptr) * 1000000.0);
        EXPECT_EQ(hardware->processors()[i]->clockFrequency(), expected) << megahertz.at(i);
    }
}

TEST(SystemRecord, Description) {
    FixtureSystem named(QLSystemId("description-test", 1), "box", "00:11:22:33:44:55");
    std::ostringstream os;
    os << named;
    EXPECT_EQ(os.str(), "box [00:11:22:33:44:55]");
    FixtureSystem bare(QLSystemId("description-test", 2), "bare", "");
    os.str("");
    // A null record pointer must print nothing at all, since the expected text holds just the
    // second record.
    os << boost::shared_ptr<QLSystem>() << bare;
    EXPECT_EQ(os.str(), "bare []");
}

TEST(SystemRegistry, DuplicateAndInvalidIds) {
    const QLSystemId id("registry-test", 17);
    // Nothing here takes the record out of the registry again, so its id must not be used by
    // another case in this program.
    const boost::shared_ptr<QLSystem> first(new FixtureSystem(id, "first", "a"));
    QLSystem::registerSystem(first);
    QLSystem::registerSystem(first);  // the same record again: accepted silently
    EXPECT_EQ(QLSystem::systemWithId(id), first);

    // Another record under an equal id (a separate value, interned to the same id).
    const boost::shared_ptr<QLSystem> second(new FixtureSystem(QLSystemId("registry-test", 17), "second", "b"));
    std::string file;
    // The refusal must name the id, and `file` receives the place that raised it. The lookup
    // afterwards shows that the failed call left the first record registered.
    EXPECT_EQ(qltest::ThrownMessage([&] { QLSystem::registerSystem(second); }, &file),
              "duplicate system id: System registry-test");
    EXPECT_EQ(file, "QLSystem");
    EXPECT_EQ(QLSystem::systemWithId(id), first);

    // A default-constructed record carries the invalid id: it cannot be registered, and looking
    // that id up finds nothing.
    const boost::shared_ptr<QLSystem> empty(new QLSystem());
    EXPECT_EQ(qltest::ThrownMessage([&] { QLSystem::registerSystem(empty); }), "invalid system id");
    EXPECT_FALSE(QLSystem::systemWithId(QLSystemId::invalidSystemId()));
    // Same name but 18 instead of 17: both parts of an id take part in the lookup.
    EXPECT_FALSE(QLSystem::systemWithId(QLSystemId("registry-test", 18)));

    boost::unordered_set<QLSystemId> ids;
    // Put in beforehand to show that getSystemIds replaces the contents of the set and does not
    // add to them.
    ids.insert(QLSystemId("stale", 1));
    QLSystem::getSystemIds(ids);
    EXPECT_EQ(ids.count(id), 1u);
    EXPECT_EQ(ids.count(QLSystemId::currentSystemId()), 1u);
    EXPECT_EQ(ids.count(QLSystemId("stale", 1)), 0u);
}

TEST(SystemRegistry, FirstLookupBuildsTheLocalRecordAndFlushKeepsIt) {
    // The flush empties the list of ids, yet a later lookup of the local id still has to answer
    // with the current record.
    const auto r = qltest::runCommand({kRecordHelper, "first-lookup"});
    EXPECT_EQ(r.out,
              "found yes\nis current yes\nids 1 with current yes\n"
              "after flush ids 0\nafter flush lookup is current yes\n")
        << r.err;
}

TEST(SystemRegistry, RecordOfThisBootRegisteredBeforeTheLocalOne) {
    const auto r = qltest::runCommand({kRecordHelper, "duplicate-current"});
    // Finding the text at position 0 means that the output starts with it. The rest of that line
    // depends on the machine's own id, so it is left open.
    EXPECT_EQ(r.out.find("first call: duplicate system id: System "), 0u) << r.out << r.err;
    // The first call fails on the duplicate, the second succeeds, and a lookup keeps answering
    // with the record registered earlier. The leading newline ties the match to the start of a
    // line.
    EXPECT_NE(r.out.find("\nsecond call: yes\nlookup answers earlier yes\nids 1\n"), std::string::npos)
        << r.out << r.err;
}

TEST(SystemRegistry, ConcurrentFirstCallsShareOneCompleteRecord) {
    const auto r = qltest::runCommand({kRecordHelper, "concurrent-first-calls"});
    EXPECT_EQ(r.out, "same yes complete yes ids 1\n") << r.err;
}

TEST(SystemArchive, LocalRecordPassesXmllintAndReadsBackEqual) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    const boost::shared_ptr<QLSystem> local = QLSystem::currentSystem();
    // Uniquing decides whether an object met again is written as a reference; both forms must read
    // back equal.
    for (const bool uniquing : {false, true}) {
        const std::string document =
            qltest::WriteDocument([&](QLArchiver& out) { out.encodeObjectForKey(local.get(), "System"); }, uniquing);
        ASSERT_TRUE(qltest::WellFormed(document));
        EXPECT_EQ(qltest::XPathString(document, "/Root/System/OS"), "linux");
        EXPECT_EQ(qltest::XPathString(document, "/Root/System/SystemId/NativeId"), local->ethernetMAC());
        EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/System/Icons/*)"), "0");
        // node() also counts text, so the element must be completely empty, not just free of child
        // elements.
        EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/System/SysCalls/node())"), "0");
        EXPECT_EQ(qltest::XPathNumber(document, "count(/Root/System/HardwareInfo/Processors/ProcessorInfo)"),
                  std::to_string(local->hardwareInfo()->processorCount()));
        const boost::shared_ptr<QLSystem> read = readRecord(document, "System");
        ASSERT_TRUE(read);
        // A record from an archive is a plain description, even when it describes the machine it
        // is read on.
        EXPECT_EQ(dynamic_cast<QLSystemLinux*>(read.get()), nullptr);
        expectSameRecord(*read, *local);
    }
}

TEST(SystemArchive, UniquedDocumentWithRepeatedIdsKeepsThem) {
    QLTEST_SKIP_IF(qltest::missingXmllint());
    // Held by reference because the checks after reading compare its address.
    const QLSystemId& id = QLSystemId::uniqueSystemId("uniqued-test", 99);
    const boost::shared_ptr<QLSystem> record(new FixtureSystem(id, "uniqued", "m"));
    // The value comes first and the key second. One entry gives the comparison of properties
    // something to lose.
    record->mutableProperties().setStringForKey("v", "k");
    const QLProcessId process(id, 4321, 7);
    // The system id is written in full by whichever comes first and as a
    // reference by the other; the record met again is a reference.
    for (const bool processFirst : {true, false}) {
        const std::string document = qltest::WriteDocument(
            [&](QLArchiver& out) {
                if (processFirst) out.encodeObjectForKey(&process, "Process");
                out.encodeObjectForKey(record.get(), "System");
                out.encodeObjectForKey(record.get(), "Again");
                if (!processFirst) out.encodeObjectForKey(&process, "Process");
            },
            true);
        ASSERT_TRUE(qltest::WellFormed(document));
        // Names the id that was written second and must therefore be the reference: an objref
        // attribute and no child elements.
        const std::string referring = processFirst ? "/Root/System/SystemId" : "/Root/Process/SysId";
        EXPECT_NE(qltest::XPathString(document, referring + "/@objref"), "") << document;
        EXPECT_EQ(qltest::XPathNumber(document, "count(" + referring + "/*)"), "0");
        EXPECT_NE(qltest::XPathString(document, "/Root/Again/@objref"), "");

        QLProcessId readProcess;
        boost::shared_ptr<QLSystem> read, again;
        // Reading follows the order of writing, so that the full form of the id is decoded before
        // the reference to it.
        qltest::ReadDocument(document, [&](QLUnarchiver& in) {
            if (processFirst) in.decodeObjectForKey("Process", &readProcess);
            in.decodeObjectForKey("System", read);
            in.decodeObjectForKey("Again", again);
            if (!processFirst) in.decodeObjectForKey("Process", &readProcess);
        });
        ASSERT_TRUE(read);
        EXPECT_EQ(&read->systemId(), &id);
        EXPECT_EQ(&readProcess.asSystemId(), &id);
        EXPECT_EQ(readProcess.nativeIdentifier(), 4321);
        // The same object, not an equal copy: the reference has to resolve to the record already
        // read.
        EXPECT_EQ(again, read);
        expectSameRecord(*read, *record);
    }
}

TEST(SystemArchive, VirtualMachineFlagWithoutItsElementAndSkippedSysCalls) {
    // With the VM element gone, the flag must come from the IsVirtualMachine property of the
    // software description: "true" and "1" count as yes, "no" and a missing property as no.
    for (const char* property : std::initializer_list<const char*>{"true", "1", "no", nullptr}) {
        FixtureSystem record(QLSystemId("vm-test", 1), "vm", "m");
        if (property) record.softwareInfo()->operatingSystemProperties().setStringForKey(property, "IsVirtualMachine");
        std::string document =
            qltest::WriteDocument([&](QLArchiver& out) { out.encodeObjectForKey(&record, "System"); }, false, false);
        const auto vm = document.find("<VM>true</VM>");
        ASSERT_NE(vm, std::string::npos) << document;
        document.erase(vm, std::string("<VM>true</VM>").size());
        const auto sysCalls = document.find("<SysCalls/>");
        ASSERT_NE(sysCalls, std::string::npos) << document;
        // A child element and loose text inside SysCalls must both be passed over without
        // disturbing the rest of the record.
        document.replace(sysCalls, std::string("<SysCalls/>").size(),
                         "<SysCalls><Call><Name>read</Name></Call>text</SysCalls>");
        const boost::shared_ptr<QLSystem> read = readRecord(document, "System");
        ASSERT_TRUE(read);
        const bool expected = property && (std::string(property) == "true" || std::string(property) == "1");
        EXPECT_EQ(read->isVirtualMachine(), expected) << (property ? property : "absent");
        EXPECT_EQ(read->name(), "vm");
    }
}

TEST(SystemArchive, RecordWithoutSoftwareDescriptionIsRefused) {
    FixtureSystem record(QLSystemId("refused-test", 1), "r", "m");
    record.dropSoftwareInfo();
    std::ostringstream out;
    // The archiver is created outside the checked call, so the expected message can come from
    // nothing but the encoding.
    const auto archiver = QLArchiver::createArchiver(out);
    EXPECT_EQ(qltest::ThrownMessage([&] { archiver->encodeObjectForKey(&record, "System"); }),
              "invalid_argument: null object pointer");
}
