// Metric archives that are not what the writer made: hand-written documents
// with elements missing, misplaced or doubled, and real documents cut at
// every element boundary. Each reads as far as it can or throws the
// unarchiver's QLException, keeping what was read before the failure.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "MetricTestValues.h"
#include "QLCore/QLLogging.h"
#include "QLProfile/QLMetricData.h"
#include "QLProfile/QLMetricInfo.h"
#include "QLProfile/QLMetricSamplerConfig.h"

using namespace Quellora;
using namespace qltest;

namespace {

// The identifier element of the test machine as the archiver writes it.
std::string systemIdElement() {
    const QLSystemId system = MetricIds().system;
    // The element is pasted into hand-written documents later, so it is written with uniquing
    // turned off, which is the first false.
    std::string document =
        WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&system, "SystemId"); }, false, false);
    // The opening tag is searched for without its closing bracket, so it is found with or without
    // attributes. The 11 is the length of "</SystemId>", which brings the end tag into the cut.
    const std::size_t begin = document.find("<SystemId");
    const std::size_t end = document.find("</SystemId>") + 11;
    return document.substr(begin, end - begin);
}

std::string diskIdElement(const std::string& name) {
    // Built on the same system as MetricIds, so that tests can look the disk up with
    // QLDiskId(ids.system, name).
    const QLDiskId disk(MetricIds().system, name);
    std::string document = WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&disk, "DiskId"); }, false, false);
    const std::size_t begin = document.find("<DiskId");
    // The 9 is the length of "</DiskId>".
    const std::size_t end = document.find("</DiskId>") + 9;
    return document.substr(begin, end - begin);
}

std::string pair(const std::string& key, const std::string& value) {
    // Nothing is escaped here, so keys and values must not contain characters that have a meaning
    // in XML.
    return "<Pair><Key>" + key + "</Key><Val>" + value + "</Val></Pair>";
}

// A data block whose lists are given; empty ones for the rest.
std::string dataDocument(const std::string& disks, const std::string& systems = "") {
    // The unused lists are written as empty elements because the reader treats a missing list as
    // an error. The range is fixed at 0x10 and 0x20, which a test below checks.
    return "<Root><Data><TimeRange><Loc>0x10</Loc><Len>0x20</Len></TimeRange><SystemSamples>" + systems +
           "</SystemSamples><ProcessSamples/><ThreadSamples/><ProcessorSamples/><DiskSamples>" + disks +
           "</DiskSamples><NetworkSamples/></Data></Root>";
}

std::string readError(const std::string& document, QLUnarchivable& object, const std::string& key = "Data") {
    // An empty result means that the read went through without an exception. The object belongs to
    // the caller, who can look at what it holds after a failure.
    return ThrownMessage([&] { ReadDocument(document, [&](QLUnarchiver& u) { u.decodeObjectForKey(key, &object); }); });
}

// Positions at which an element begins or ends.
std::vector<std::size_t> elementBoundaries(const std::string& document) {
    std::vector<std::size_t> cuts;
    // For "<a>b</a>" the cuts are 0, 3, 4 and 8. Where one tag follows another directly, as in
    // "<a><b>", position 3 is listed twice. No tag follows the last '>', so the complete document
    // is listed once, and the tests that expect exactly one whole read depend on that.
    for (std::size_t i = 0; i < document.size(); ++i) {
        if (document[i] == '<') cuts.push_back(i);
        if (document[i] == '>') cuts.push_back(i + 1);
    }
    return cuts;
}

// Reads the cut document; only a QLException may come out.
template <class Object>
bool readCut(const std::string& cut, Object& object) {
    try {
        // The object is filled in place, so after a failure it holds what was read up to that
        // point. An exception of another type is not caught and fails the test.
        ReadDocument(cut, [&](QLUnarchiver& u) { u.decodeObjectForKey("Obj", &object); });
        return true;
    } catch (const QLException&) {
        return false;
    }
}

// The same samples of every kind, whatever the order of the maps.
template <class Map>
::testing::AssertionResult SameMap(const Map& a, const Map& b) {
    // With equal sizes, finding every key of `a` in `b` is enough to show that both hold the same
    // keys.
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " samples, not " << b.size();
    for (const auto& entry : a) {
        const auto found = b.find(entry.first);
        if (found == b.end()) return ::testing::AssertionFailure() << "missing " << entry.first;
        if (!(found->second.values() == entry.second.values()))
            return ::testing::AssertionFailure() << "other values for " << entry.first;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameSamples(const QLMetricData& a, const QLMetricData& b) {
    // The comparisons of all six kinds are made first, then the first failure is returned. Time
    // ranges are not compared here.
    for (const ::testing::AssertionResult& r :
         {SameMap(a.systemSamples(), b.systemSamples()), SameMap(a.processSamples(), b.processSamples()),
          SameMap(a.threadSamples(), b.threadSamples()), SameMap(a.processorSamples(), b.processorSamples()),
          SameMap(a.diskSamples(), b.diskSamples()), SameMap(a.networkSamples(), b.networkSamples())})
        if (!r) return r;
    return ::testing::AssertionSuccess();
}

struct QuietErrors {
    // The old settings are saved in the member initialisers, which run before the body turns both
    // flags off.
    QuietErrors() : log(_QLLogError), print(_QLPrintError) { _QLLogError = _QLPrintError = false; }
    // Restoring in the destructor also covers a test that an ASSERT leaves early, so the global
    // flags do not stay off for later tests.
    ~QuietErrors() {
        _QLLogError = log;
        _QLPrintError = print;
    }
    bool log, print;
};

}  // namespace

TEST(QLMetricDocuments, DiskSampleWithoutItsIdentifierKeepsValuesAndFormerIdentifier) {
    const MetricIds ids;
    QLMetricSampleDisk sample(ids.disk);
    const std::string document =
        "<Root><Data><MetricMap>" + pair("disk.read_count", "0x5") + "</MetricMap></Data></Root>";
    // The values are read before the identifier, so they are already in place when the missing
    // DiskId ends the read.
    EXPECT_EQ(readError(document, sample), "parse failure - no start tag for element 'DiskId'");
    EXPECT_EQ(sample.values().stringForKey("disk.read_count"), "0x5");
    EXPECT_EQ(&sample.diskId(), &QLDiskId::uniqueDiskId(ids.disk));
    QLMetricSampleDisk second(ids.disk);
    // Here the identifier is present but the map is not. The read ends at the map, so "sdq" is
    // never taken over and the sample keeps its former disk.
    EXPECT_EQ(readError("<Root><Data>" + diskIdElement("sdq") + "</Data></Root>", second), "no element 'MetricMap'");
    EXPECT_EQ(&second.diskId(), &QLDiskId::uniqueDiskId(ids.disk));
}

TEST(QLMetricDocuments, DataBlockLists) {
    const MetricIds ids;
    const std::string sdq = diskIdElement("sdq");
    // Two samples of one disk: one entry, the later values.
    {
        QLMetricData data;
        const std::string disks = "<Sample><MetricMap>" + pair("a", "1") + pair("b", "2") + "</MetricMap>" + sdq +
                                  "</Sample><Sample><MetricMap>" + pair("c", "3") + "</MetricMap>" + sdq + "</Sample>";
        EXPECT_EQ(readError(dataDocument(disks), data), "");
        ASSERT_EQ(data.diskSamples().size(), 1u);
        const QLMetricSampleDisk& sample = data.sampleForDisk(QLDiskId(ids.system, "sdq"));
        // The later sample replaces the values instead of adding to them: "c" is there and "a" is
        // gone.
        EXPECT_EQ(sample.values().stringForKey("c"), "3");
        EXPECT_FALSE(sample.values().hasValueForKey("a"));
    }
    // The list ends at its first child not named Sample; the rest is skipped.
    {
        QLMetricData data;
        // The first child already has another name, so the list ends before the sample is reached,
        // and without an error.
        const std::string disks = "<Other/><Sample><MetricMap/>" + sdq + "</Sample>";
        EXPECT_EQ(readError(dataDocument(disks), data), "");
        EXPECT_TRUE(data.diskSamples().empty());
        const std::string later =
            "<Sample><MetricMap/>" + sdq + "</Sample><Other/><Sample><MetricMap/>" + diskIdElement("sdr") + "</Sample>";
        // The block is reused, but the read above left it without disks, so the one sample counted
        // comes from this document: "sdq" is stored, and "sdr" after the foreign element is not.
        EXPECT_EQ(readError(dataDocument(later), data), "");
        EXPECT_EQ(data.diskSamples().size(), 1u);
    }
    // A disk sample without its identifier fails there: the range and the
    // samples stored before stay.
    {
        QLMetricData data;
        // The system list comes before the disk list, so this sample is complete and stored by the
        // time the disk sample fails.
        const std::string systems =
            "<Sample><MetricMap>" + pair("s", "1") + "</MetricMap>" + systemIdElement() + "</Sample>";
        const std::string disks = "<Sample><MetricMap>" + pair("d", "1") + "</MetricMap></Sample>";
        EXPECT_EQ(readError(dataDocument(disks, systems), data), "no element 'DiskId'");
        EXPECT_EQ(data.timeRange(), QLRange<unsigned long>(0x10, 0x20));
        EXPECT_EQ(data.sampleForSystem(ids.system).values().stringForKey("s"), "1");
        // The failed disk sample leaves no entry behind, although its values came before the point
        // of failure.
        EXPECT_TRUE(data.diskSamples().empty());
    }
    // A missing sample map or a missing list is the reader's error.
    {
        QLMetricData data;
        EXPECT_EQ(readError(dataDocument("<Sample>" + sdq + "</Sample>"), data), "no element 'MetricMap'");
        // ProcessSamples is left out between its neighbours. The reader asks for the lists by name
        // and reports the one it misses instead of taking ThreadSamples in its place.
        const std::string noList =
            "<Root><Data><TimeRange><Loc>1</Loc><Len>2</Len></TimeRange><SystemSamples/>"
            "<ThreadSamples/></Data></Root>";
        EXPECT_EQ(readError(noList, data), "no element 'ProcessSamples'");
    }
}

TEST(QLMetricDocuments, ConfigurationsAndDescriptors) {
    QLMetricSamplerConfig config(1.0, 60.0);
    config.setSystemMetricIds({"system.kept"});
    // Fields are taken in order up to the missing Window. Name and interval are already new by
    // then, while the window and the metric list keep their old values, even though the document
    // does contain a new list.
    EXPECT_EQ(readError("<Root><Config><Name>n</Name><Description/><Interval>2</Interval>"
                        "<SystemMetricIds><MetricId>system.new</MetricId></SystemMetricIds></Config></Root>",
                        config, "Config"),
              "no element 'Window'");
    EXPECT_EQ(config.name(), "n");
    EXPECT_EQ(config.interval(), 2.0);
    EXPECT_EQ(config.window(), 60.0);
    EXPECT_EQ(config.systemMetricIds(), QLMetricSamplerConfig::MetricIds({"system.kept"}));
    // Text that is no number reads as 0.
    EXPECT_EQ(readError("<Root><Config><Name>n</Name><Description/><Interval>often</Interval>"
                        "<Window>0x10</Window></Config></Root>",
                        config, "Config"),
              "");
    EXPECT_EQ(config.interval(), 0.0);
    // The number is read with its hexadecimal prefix, so 0x10 becomes 16.
    EXPECT_EQ(config.window(), 16.0);
    // An unknown enumeration name reads as value 0.
    QLMetricInfo info;
    // PROCES, DELTA and DOWN are no known names and fall back to the entry with value 0 of their
    // enumeration. BYTES is known and shows that the fallback is made field by field.
    EXPECT_EQ(readError("<Root><Info><Type>PROCES</Type><Id/><Group/><Name/><Description/><Units>BYTES</Units>"
                        "<Views><View>DELTA</View></Views><Sort>DOWN</Sort></Info></Root>",
                        info, "Info"),
              "");
    EXPECT_EQ(info.type(), QLMetricInfo::METRIC_TYPE_OTHER);
    EXPECT_EQ(info.units(), QLMetricInfo::METRIC_UNITS_BYTES);
    EXPECT_EQ(info.views(), QLMetricInfo::Views({QLMetricInfo::METRIC_VIEW_VALUE}));
    EXPECT_EQ(info.sort(), QLMetricInfo::METRIC_SORT_ASCENDING);
}

// Every cut of a real data block reads a prefix of it: the range once it is
// whole, and only whole samples, each under its own identifier with the
// values written.
TEST(QLMetricDocuments, DataBlockCutAtEveryElementBoundary) {
    // Almost every cut ends in an error, so error output is switched off for the whole test.
    QuietErrors quiet;
    const MetricIds ids;
    QLMetricData written(QLRange<unsigned long>(7, 9));
    written.addSystemSample(ids.system).values().setStringForKey("1", "system.time.user");
    written.addProcessSample(ids.process).values().setStringForKey("2", "process.time.user");
    written.addProcessSample(QLProcessId(ids.system, 77, 1)).values().setStringForKey("3", "process.time.user");
    // A sample without values is included, so that the full comparison at the end covers an empty
    // one too.
    written.addThreadSample(ids.thread);
    written.addProcessorSample(ids.processor).values().setStringForKey("4", "x");
    written.addDiskSample(ids.disk).values().setStringForKey("5", "disk.read_count");
    written.addNetworkSample(ids.network).values().setStringForKey("6", "net.send_count");
    // The cuts are made for both ways of writing identifiers, since uniquing may change the
    // elements and with them the places to cut.
    for (bool uniquing : {false, true}) {
        const std::string document =
            WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&written, "Obj"); }, uniquing);
        // This is where the end tag begins. A cut at exactly this position lacks the tag, so the
        // range is checked only for later cuts, the first of which lies 12 characters on, behind
        // "</TimeRange>".
        const std::size_t rangeEnd = document.find("</TimeRange>");
        int whole = 0;
        for (std::size_t cut : elementBoundaries(document)) {
            SCOPED_TRACE(cut);
            // A new block for each cut, so nothing read from a shorter cut can hide a loss in a
            // longer one.
            QLMetricData read;
            // readCut returns true for a read without error, which adds 1, so `whole` counts the
            // cuts that read to the end.
            whole += readCut(document.substr(0, cut), read);
            if (cut > rangeEnd) {
                EXPECT_EQ(read.timeRange(), written.timeRange());
            }
            for (const auto& entry : read.processSamples()) {
                EXPECT_EQ(&entry.second.processId(), &QLProcessId::uniqueProcessId(entry.first));
                // A sample stored with only part of its values would differ from the written one.
                // An identifier that was never written would look up the shared empty sample.
                EXPECT_EQ(entry.second.values(), written.sampleForProcess(entry.first).values());
            }
            for (const auto& entry : read.diskSamples()) {
                EXPECT_EQ(&entry.second.diskId(), &QLDiskId::uniqueDiskId(entry.first));
                EXPECT_EQ(entry.second.values(), written.sampleForDisk(entry.first).values());
            }
        }
        EXPECT_EQ(whole, 1) << "only the whole document reads without error";
        QLMetricData read;
        // Every block read in the loop is gone by now, so the complete document is read once more
        // and compared in all kinds.
        ASSERT_TRUE(readCut(document, read));
        EXPECT_TRUE(SameSamples(read, written));
    }
}

TEST(QLMetricDocuments, ConfigurationAndDescriptorCutAtEveryElementBoundary) {
    QuietErrors quiet;
    QLMetricSamplerConfig config(0.25, 8.0);
    config.setProcessMetricIds({"process.time.user", "process.time.system"});
    config.setNetworkMetricIds({"net.send_count"});
    const std::string document = WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&config, "Obj"); });
    // The reader may need to see past an element's end before it hands
    // the element over, so the interval is checked once the window is whole.
    const std::size_t windowEnd = document.find("</Window>");
    int whole = 0;
    for (std::size_t cut : elementBoundaries(document)) {
        SCOPED_TRACE(cut);
        // The values of -1 appear nowhere in the document, so an interval of 0.25 must have been
        // read from it.
        QLMetricSamplerConfig read(-1.0, -1.0);
        whole += readCut(document.substr(0, cut), read);
        if (cut > windowEnd) {
            // 0.25 has an exact binary form, so the comparison needs no tolerance.
            EXPECT_EQ(read.interval(), 0.25);
        }
        // The identifiers form a set, so the count is 1 for a written identifier and 0 for a
        // shortened one. Fewer than were written is allowed, because the cut may fall inside the
        // list.
        for (const std::string& id : read.processMetricIds()) EXPECT_EQ(config.processMetricIds().count(id), 1u);
        EXPECT_LE(read.networkMetricIds().size(), 1u);
    }
    // Although the metric lists may be absent, a cut after Window still fails, because the end
    // tags are missing.
    EXPECT_EQ(whole, 1);

    QLMetricInfo info(QLMetricInfo::METRIC_TYPE_NETWORK, "net.send_count", "Network", "Sent", "Packets sent.",
                      QLMetricInfo::METRIC_UNITS_COUNT);
    const std::string infoDocument = WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&info, "Obj"); });
    whole = 0;
    // For the descriptor just the outcome is checked: each shortened document must throw a
    // QLException, and the full one must read without error.
    for (std::size_t cut : elementBoundaries(infoDocument)) {
        QLMetricInfo read;
        whole += readCut(infoDocument.substr(0, cut), read);
    }
    EXPECT_EQ(whole, 1);
}
