// Metric samples: the value map, the interned identifier of each kind, their
// archived and text forms.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "MetricTestValues.h"
#include "QLProfile/QLMetricInfo.h"
#include "QLProfile/QLMetricSampleDisk.h"
#include "QLProfile/QLMetricSampleNetwork.h"
#include "QLProfile/QLMetricSampleProcess.h"
#include "QLProfile/QLMetricSampleProcessor.h"
#include "QLProfile/QLMetricSampleSystem.h"
#include "QLProfile/QLMetricSampleThread.h"

using namespace Quellora;
using namespace qltest;

namespace {

std::string describe(const QLMetricSample& sample) {
    std::ostringstream out;
    out << sample;
    return out.str();
}

// Writes a filled sample of the kind, checks the document with xmllint and
// reads it back into a default sample: same values, and the identifier read
// is the interned instance of the written one.
template <class Sample, class Id>
void roundTrip(const Id& id, const Id& (Sample::*identifierOf)() const, const std::string& key) {
    // Names the kind in the failure messages, since the six calls share these lines. A failed
    // ASSERT below leaves only this function, and the caller goes on with the next kind.
    SCOPED_TRACE(key);
    Sample written(id);
    // One value through each numeric setter, including a negative one, makes the three Pair
    // elements counted below.
    written.values().setFloatForKey(1.5, QLMetricInfo::METRIC_ID_SYSTEM_USER_TIME);
    written.values().setIntegerForKey(uint64_t(4096), QLMetricInfo::METRIC_ID_DISK_READ_BYTES);
    written.values().setIntegerForKey(int64_t(-3), QLMetricInfo::METRIC_ID_PROCESS_THREAD_COUNT);
    // Addresses are compared, not values: the sample must refer to the interned instance and not
    // to the caller's id or a private copy.
    EXPECT_EQ(&(written.*identifierOf)(), &Sample::internId(id));
    const std::string document = WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&written, "Sample"); });
    ASSERT_TRUE(WellFormed(document));
    // The value map comes first and the identifier second, under a name that depends on the kind,
    // for example "MetricMap/DiskId".
    EXPECT_EQ(XPathString(document, "concat(name(/Root/Sample/*[1]),'/',name(/Root/Sample/*[2]))"), "MetricMap/" + key);
    EXPECT_EQ(XPathString(document, "count(/Root/Sample/MetricMap/Pair)"), "3");
    ReadDocument(document, [&](QLUnarchiver& u) {
        Sample read;
        // Starting from the invalid identifier makes sure that the matches after decoding come
        // from the document.
        EXPECT_EQ(&(read.*identifierOf)(), &Sample::invalidId());
        u.decodeObjectForKey("Sample", &read);
        EXPECT_EQ(read.values(), written.values());
        EXPECT_EQ((read.*identifierOf)(), id);
        EXPECT_EQ(&(read.*identifierOf)(), &(written.*identifierOf)());
    });
}

}  // namespace

TEST(QLMetricSample, EveryKindReadsBackWithItsInternedIdentifier) {
    QLTEST_SKIP_IF(missingXmllint());
    const MetricIds ids;
    // The pointer to member lets one template serve kinds whose accessors have different names;
    // the sample and identifier types are deduced from the arguments. The last argument is the
    // element name expected in the archive.
    roundTrip(ids.system, &QLMetricSampleSystem::systemId, "SystemId");
    roundTrip(ids.process, &QLMetricSampleProcess::processId, "ProcessId");
    roundTrip(ids.thread, &QLMetricSampleThread::threadId, "ThreadId");
    roundTrip(ids.processor, &QLMetricSampleProcessor::processorId, "ProcessorId");
    roundTrip(ids.disk, &QLMetricSampleDisk::diskId, "DiskId");
    roundTrip(ids.network, &QLMetricSampleNetwork::networkId, "NetworkId");
}

// With object uniquing on, identifiers are written once and referred to
// afterwards; both read back.
TEST(QLMetricSample, ReadsIdentifiersWrittenWithUniquing) {
    const MetricIds ids;
    QLMetricSampleDisk first(ids.disk), second(ids.disk);
    // The value comes first and the key second: "1" is stored under "a". Only this sample gets a
    // value, which tells it apart from the second one on reading.
    first.values().setStringForKey("1", "a");
    const std::string document = WriteDocument(
        [&](QLArchiver& a) {
            // Both samples go under the same key, and successive decodes return them in the order
            // written.
            a.encodeObjectForKey(&first, "Sample");
            a.encodeObjectForKey(&second, "Sample");
        },
        true);
    // Makes sure a reference really occurs in the document; without one, the checks below would
    // say nothing about resolving it.
    EXPECT_NE(document.find("objref"), std::string::npos) << document;
    ReadDocument(document, [&](QLUnarchiver& u) {
        QLMetricSampleDisk a, b;
        u.decodeObjectForKey("Sample", &a);
        u.decodeObjectForKey("Sample", &b);
        EXPECT_EQ(&a.diskId(), &first.diskId());
        EXPECT_EQ(&b.diskId(), &first.diskId());
        EXPECT_EQ(a.values().stringForKey("a"), "1");
    });
}

TEST(QLMetricSample, DefaultSampleHoldsTheInvalidIdentifier) {
    QLTEST_SKIP_IF(missingXmllint());
    const QLMetricSampleProcess sample;
    EXPECT_EQ(&sample.processId(), &QLProcessId::invalidProcessId());
    EXPECT_EQ(describe(sample), "");
    const std::string document = WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&sample, "Sample"); });
    ASSERT_TRUE(WellFormed(document));
    EXPECT_EQ(XPathString(document, "count(/Root/Sample/MetricMap/*)"), "0");
    // The invalid identifier is written as an element like any other, not left out.
    EXPECT_EQ(XPathString(document, "name(/Root/Sample/*[2])"), "ProcessId");
    ReadDocument(document, [](QLUnarchiver& u) {
        // The sample starts with a valid identifier so that the check below proves decoding
        // replaced it. The temporary MetricIds ends with this statement, but the sample refers to
        // the interned instance.
        QLMetricSampleProcess read(MetricIds().process);
        u.decodeObjectForKey("Sample", &read);
        EXPECT_EQ(&read.processId(), &QLProcessId::invalidProcessId());
    });
}

TEST(QLMetricSample, EqualIdentifiersShareOneInternedInstance) {
    const QLSystemId system("metric-test-machine", 1700000000UL);
    // Two separate but equal temporaries, so sharing can only come from the interning.
    const QLMetricSampleDisk a(QLDiskId(system, "sdz")), b(QLDiskId(system, "sdz"));
    EXPECT_EQ(&a.diskId(), &b.diskId());
    EXPECT_EQ(&a.diskId(), &QLDiskId::uniqueDiskId(system, "sdz"));
}

TEST(QLMetricSample, DescriptionIsTheValueMapAlone) {
    QLMetricSampleNetwork sample(MetricIds().network);
    sample.values().setIntegerForKey(uint64_t(255), "net.receive_bytes");
    // Unsigned integers are kept as hexadecimal text, 255 as "0xff". Nothing of the network
    // identifier is printed.
    EXPECT_EQ(describe(sample), "key=\"net.receive_bytes\" \tvalue=\"0xff\"\n");
}

TEST(QLMetricSample, AssignmentReplacesTheValues) {
    const MetricIds ids;
    QLMetricSampleThread source(ids.thread), target;
    source.values().setStringForKey("1", "one");
    source.values().setStringForKey("2", "two");
    // Four keys are foreign to the source and "one" is common to both. As setters keep a value
    // already present, an assignment that only added entries would leave "one" as "old" and five
    // others beside it or more than two keys in all.
    for (const char* key : {"a", "b", "c", "d", "one"}) target.values().setStringForKey("old", key);
    target = source;
    std::vector<std::string> keys;
    target.values().getKeys(keys);
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(target.values().stringForKey("one"), "1");
    EXPECT_EQ(target.values(), source.values());
    EXPECT_EQ(&target.threadId(), &source.threadId());
    // The vector still holds the two keys from the first call; a size of 2 and not 4 shows that
    // getKeys replaces its contents.
    source.values().getKeys(keys);
    EXPECT_EQ(keys.size(), 2u);
}

// Setters keep the value already present under a key.
TEST(QLMetricSample, SettersKeepTheFirstValue) {
    QLMetricSampleSystem sample(MetricIds().system);
    sample.values().setFloatForKey(0.25, "system.loadavg.1min");
    sample.values().setFloatForKey(9.0, "system.loadavg.1min");
    // The 0.25 of the first call stands, printed with ten decimals; the 9.0 is ignored.
    EXPECT_EQ(sample.values().stringForKey("system.loadavg.1min"), "0.2500000000");
}
