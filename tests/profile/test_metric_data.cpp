// Metric data: samples by identifier per kind, the shared empty samples, and
// the archived and text forms of a data block.
#include <sstream>
#include <string>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "MetricTestValues.h"
#include "QLCore/QLFormat.h"
#include "QLProfile/QLMetricData.h"

using namespace Quellora;
using namespace qltest;

namespace {

// Exercises QLMetricData, which keeps one list of samples per kind, keyed by identifier, together
// with a time range. The tests add, look up and remove samples, print the block as text, and send
// it through an archive and back. Many checks compare addresses instead of values, because the
// identity of a sample or of its identifier is itself part of the behaviour tested. MetricIds
// supplies the same set of identifiers to each test, and fill puts one recognisable sample of each
// kind into a block.
std::string text(const QLMetricData& data) {
    std::ostringstream out;
    out << data;
    return out.str();
}

template <class Id>
std::string titleOf(const Id& id) {
    // The title is whatever the identifier's own stream operator prints, so the expected texts
    // follow that format instead of spelling it out.
    std::ostringstream title;
    title << id;
    return title.str();
}

// The three lines that head a sample: 80 hyphens, the object, 80 hyphens.
template <class Id>
std::string banner(const Id& id) {
    const std::string rule(80, '-');
    return rule + "\n" + titleOf(id) + "\n" + rule + "\n";
}

// One sample of every kind, each with one value naming its kind.
void fill(QLMetricData& data, const MetricIds& ids) {
    // Each value is a different letter, so a sample that ended up in another kind's list would
    // show in the printed text.
    data.addSystemSample(ids.system).values().setStringForKey("s", "system.time.user");
    data.addProcessSample(ids.process).values().setStringForKey("p", "process.time.user");
    data.addThreadSample(ids.thread).values().setStringForKey("t", "thread.time.user");
    data.addProcessorSample(ids.processor).values().setStringForKey("c", "cpu");
    data.addDiskSample(ids.disk).values().setStringForKey("d", "disk.read_count");
    data.addNetworkSample(ids.network).values().setStringForKey("n", "net.send_count");
}

}  // namespace

TEST(QLMetricData, AddingAnIdentifierTwiceReturnsTheSameSample) {
    const MetricIds ids;
    QLMetricData data(QLRange<unsigned long>(100, 50));
    // The reference is used again after the second add, so adding an identifier that is already
    // there must not move or replace its sample.
    QLMetricSampleProcess& first = data.addProcessSample(ids.process);
    first.values().setStringForKey("7", "process.thread_count");
    // An equal identifier built apart finds the same entry.
    QLMetricSampleProcess& again = data.addProcessSample(QLProcessId(ids.system, 4242, 1700000100UL));
    EXPECT_EQ(&again, &first);
    // The value set through the first reference is still there: a repeated add does not clear the
    // sample.
    EXPECT_EQ(again.values().stringForKey("process.thread_count"), "7");
    EXPECT_EQ(data.processSamples().size(), 1u);
    EXPECT_EQ(&data.sampleForProcess(ids.process), &first);
    // The sample refers to the shared unique instance of its identifier, not to the caller's
    // object, so the addresses can be compared.
    EXPECT_EQ(&first.processId(), &QLProcessId::uniqueProcessId(ids.process));
}

TEST(QLMetricData, AddRemoveAddGivesAnEmptySample) {
    const MetricIds ids;
    QLMetricData data;
    data.addDiskSample(ids.disk).values().setStringForKey("1", "disk.read_count");
    // Removal returns the number of samples removed: 1 at first, then 0 for an identifier that is
    // no longer there.
    EXPECT_EQ(data.removeDiskSample(ids.disk), 1u);
    EXPECT_EQ(data.removeDiskSample(ids.disk), 0u);
    // Adding the disk again starts from nothing; the earlier read count does not come back.
    EXPECT_TRUE(data.addDiskSample(ids.disk).values().isEmpty());
    EXPECT_EQ(data.diskSamples().size(), 1u);
}

TEST(QLMetricData, AMissReturnsTheKindsSharedEmptySample) {
    const MetricIds ids;
    QLMetricData a, b;
    fill(a, ids);
    // Uses the process of the stored thread but another thread number, so a match on the process
    // alone would wrongly find a sample in `a`.
    const QLThreadId other(ids.process, 9999, 1);
    const QLMetricSampleThread& missA = a.sampleForThread(other);
    const QLMetricSampleThread& missB = b.sampleForThread(ids.thread);
    // One block is filled and the other empty, yet both misses give the same object: the empty
    // sample belongs to the kind, not to the block.
    EXPECT_EQ(&missA, &missB);
    EXPECT_EQ(&missA.threadId(), &QLThreadId::invalidThreadId());
    EXPECT_TRUE(missA.values().isEmpty());
    // A lookup that misses adds nothing, so the filled block still has one thread sample and the
    // other has none.
    EXPECT_EQ(a.threadSamples().size(), 1u);
    EXPECT_TRUE(b.threadSamples().empty());
    EXPECT_EQ(&a.sampleForSystem(QLSystemId()), &b.sampleForSystem(ids.system));
    EXPECT_EQ(&a.sampleForNetwork(QLNetworkId(ids.system, "nope")), &b.sampleForNetwork(ids.network));
    EXPECT_EQ(&a.sampleForDisk(QLDiskId(ids.system, "nope")).diskId(), &QLDiskId::invalidDiskId());
}

TEST(QLMetricData, AnInvalidIdentifierIsStoredAndFound) {
    QLMetricData data;
    // A default identifier serves as an ordinary key: the sample stored under it is found through
    // invalidProcessorId().
    data.addProcessorSample(QLProcessorId()).values().setStringForKey("x", "k");
    const QLMetricSampleProcessor& found = data.sampleForProcessor(QLProcessorId::invalidProcessorId());
    EXPECT_EQ(found.values().stringForKey("k"), "x");
    // The shared empty sample also carries an invalid identifier, so the address check shows that
    // the lookup found the stored entry and not the answer to a miss.
    EXPECT_NE(&found, &QLMetricData().sampleForProcessor(QLProcessorId(MetricIds().system, 77)));
}

TEST(QLMetricData, TextFormIsABannerAndTheValuesPerSampleInKindOrder) {
    const MetricIds ids;
    QLMetricData data(QLRange<unsigned long>(1, 2));
    // A block without samples prints nothing, even though its time range is set.
    EXPECT_EQ(text(data), "");
    fill(data, ids);
    // Each value line has a space and a tab between key and value. Samples follow one another with
    // no blank line between them, from system to network.
    const std::string expected =
        banner(ids.system) + "key=\"system.time.user\" \tvalue=\"s\"\n" + banner(ids.process) +
        "key=\"process.time.user\" \tvalue=\"p\"\n" + banner(ids.thread) + "key=\"thread.time.user\" \tvalue=\"t\"\n" +
        banner(ids.processor) + "key=\"cpu\" \tvalue=\"c\"\n" + banner(ids.disk) +
        "key=\"disk.read_count\" \tvalue=\"d\"\n" + banner(ids.network) + "key=\"net.send_count\" \tvalue=\"n\"\n";
    EXPECT_EQ(text(data), expected);
    // The banner is put together by hand above, so this ties the expected text to the library's
    // own FormatHeader.
    EXPECT_EQ(banner(ids.disk), FormatHeader(titleOf(ids.disk), '-'));
    // rfind with position 0 can match only at the start, so a result of 0 means that the title
    // begins with "System ".
    EXPECT_EQ(titleOf(ids.system).rfind("System ", 0), 0u) << titleOf(ids.system);
    std::ostringstream viaPointer, viaNull;
    // A shared pointer prints the object it holds, and a null one prints nothing at all.
    viaPointer << boost::make_shared<QLMetricData>(data);
    viaNull << boost::shared_ptr<QLMetricData>();
    EXPECT_EQ(viaPointer.str(), expected);
    EXPECT_EQ(viaNull.str(), "");
}

TEST(QLMetricData, ArchivesAllSevenElementsAndReadsBack) {
    QLTEST_SKIP_IF(missingXmllint());
    const MetricIds ids;
    QLMetricData written(QLRange<unsigned long>(0x1000, 0x3b9aca00));
    // In decimal the start is 4096 and the length 1000000000. The archive is expected to hold both
    // in lower-case hexadecimal.
    written.addSystemSample(ids.system).values().setFloatForKey(12.5, "system.time.user");
    // The 1 is widened before the shift, giving 1099511627776, a value that does not fit in 32
    // bits.
    written.addProcessSample(ids.process).values().setIntegerForKey(uint64_t(1) << 40, "process.memory.virtual_size");
    written.addProcessSample(QLProcessId(ids.system, 1, 2))
        .values()
        .setIntegerForKey(int64_t(3), "process.thread_count");
    // A sample without values has to survive too: the disk list is expected to have one entry
    // after reading.
    written.addDiskSample(ids.disk);
    const std::string document = WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&written, "Data"); });
    ASSERT_TRUE(WellFormed(document));
    // Joins the names of the seven children and their count into one string, so a wrong order, a
    // missing element or an extra one each makes the comparison fail.
    EXPECT_EQ(XPathString(document,
                          "concat(name(/Root/Data/*[1]),' ',name(/Root/Data/*[2]),' ',name(/Root/Data/*[3]),' ',"
                          "name(/Root/Data/*[4]),' ',name(/Root/Data/*[5]),' ',name(/Root/Data/*[6]),' ',"
                          "name(/Root/Data/*[7]),' ',count(/Root/Data/*))"),
              "TimeRange SystemSamples ProcessSamples ThreadSamples ProcessorSamples DiskSamples NetworkSamples 7");
    EXPECT_EQ(XPathString(document, "/Root/Data/TimeRange/Loc"), "0x1000");
    EXPECT_EQ(XPathString(document, "/Root/Data/TimeRange/Len"), "0x3b9aca00");
    EXPECT_EQ(XPathString(document, "count(/Root/Data/ProcessSamples/Sample)"), "2");
    // A kind without samples is still written, as a list element with no children.
    EXPECT_EQ(XPathString(document, "count(/Root/Data/ThreadSamples/*)"), "0");
    ReadDocument(document, [&](QLUnarchiver& u) {
        QLMetricData read;
        u.decodeObjectForKey("Data", &read);
        EXPECT_EQ(read.timeRange(), written.timeRange());
        EXPECT_EQ(read.systemSamples().size(), 1u);
        EXPECT_EQ(read.processSamples().size(), 2u);
        EXPECT_TRUE(read.threadSamples().empty());
        EXPECT_TRUE(read.processorSamples().empty());
        EXPECT_EQ(read.diskSamples().size(), 1u);
        EXPECT_TRUE(read.networkSamples().empty());
        // The number was stored as text with ten decimals, so 12.5 comes back as 12.5000000000.
        EXPECT_EQ(read.sampleForSystem(ids.system).values().stringForKey("system.time.user"), "12.5000000000");
        EXPECT_EQ(read.sampleForProcess(ids.process).values(), written.sampleForProcess(ids.process).values());
        // Reading finds the same unique identifier instance that the written sample uses, so the
        // addresses are equal and not just the values.
        EXPECT_EQ(&read.sampleForProcess(ids.process).processId(), &written.sampleForProcess(ids.process).processId());
        for (const auto& entry : written.processSamples())
            EXPECT_EQ(read.sampleForProcess(entry.first).values(), entry.second.values()) << entry.first;
    });
}

// Reading into data that holds samples keeps those the archive lacks,
// replaces the values of those it has, and replaces the range.
TEST(QLMetricData, ReadingMergesByIdentifier) {
    const MetricIds ids;
    QLMetricData written(QLRange<unsigned long>(5, 6));
    written.addNetworkSample(ids.network).values().setStringForKey("new", "net.send_count");
    const std::string document = WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&written, "Data"); });
    QLMetricData target(QLRange<unsigned long>(1, 1));
    // Uses a key that the archive lacks for this network, so the check below can tell replaced
    // values from merged ones.
    target.addNetworkSample(ids.network).values().setStringForKey("old", "net.receive_count");
    target.addDiskSample(ids.disk).values().setStringForKey("kept", "disk.read_count");
    ReadDocument(document, [&](QLUnarchiver& u) { u.decodeObjectForKey("Data", &target); });
    EXPECT_EQ(target.timeRange(), QLRange<unsigned long>(5, 6));
    // The whole value sets are compared: had net.receive_count stayed beside the new key, they
    // would differ.
    EXPECT_EQ(target.sampleForNetwork(ids.network).values(), written.sampleForNetwork(ids.network).values());
    EXPECT_EQ(target.sampleForDisk(ids.disk).values().stringForKey("disk.read_count"), "kept");
}
